// The POSIX stand-in, so that the whole program builds, runs and is tested on
// Linux. Process and console behaviour follow the Win32 side as far as it
// can be observed by the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <utility>

#include "platform/command_line_quoting.h"
#include "platform/platform.h"
#include "platform/test_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const nullDevice = "/dev/null";

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t interruptCount = 0;
bool catchingInterrupts = false;
// A parent that ignores SIGHUP (nohup) means the run to outlive its terminal.
bool hangUpIgnored = false;

void CountInterrupt(int) { interruptCount = interruptCount + 1; }

// At most this much of a lock holder's record is read.
constexpr std::size_t RecordLimit = 255;

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string ExecutableFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : executable.parent_path().string() + "/";
}

// A name without a folder is looked for beside our own executable first, as
// Windows looks in the application's folder, then along PATH.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const std::string ownFolder = ExecutableFolder();
  if (!ownFolder.empty() && IsExecutableFile(ownFolder + name)) {
    return ownFolder + name;
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && IsExecutableFile(folder + "/" + name)) {
      return folder + "/" + name;
    }
  }
  return std::string();
}

// Standard input from inputPath, standard output and error to outputPath;
// an empty path is the null device.
class ChildHandles {
 public:
  ChildHandles(const std::string& inputPath, const std::string& outputPath) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(
        &actions_, STDIN_FILENO, inputPath.empty() ? nullDevice : inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO,
                                     outputPath.empty() ? nullDevice : outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  // All three closed, as a service or cron job may start a program.
  struct Closed {};
  explicit ChildHandles(Closed) {
    posix_spawn_file_actions_init(&actions_);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addclose(&actions_, stream);
    }
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;
  ~ChildHandles() { posix_spawn_file_actions_destroy(&actions_); }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child leads a process group of its own, so the terminal's interrupt
// (sent to our group) never reaches it. childMask: its signal mask; null
// keeps ours.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(const sigset_t* childMask) {
    posix_spawnattr_init(&attributes_);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setpgroup(&attributes_, 0);
    // What this process ignores (see PosixPlatform) is the system's default
    // again in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (childMask != nullptr) {
      posix_spawnattr_setsigmask(&attributes_, childMask);
      flags |= POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

CommandResult ResultOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return {true, 128 + static_cast<std::uint32_t>(signal), signal};
  }
  return {true, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

// A write that a signal interrupts is resumed where it stopped.
bool WriteFully(int descriptor, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) return false;
    if (step == 0) {
      errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(step);
  }
  return true;
}

bool WriteAll(int descriptor, const std::string& content) {
  return WriteFully(descriptor, content) && fsync(descriptor) == 0;
}

// A child whose end cannot be learnt (a parent that ignored SIGCHLD makes
// children reap themselves) has no result: nothing is made up for it.
CommandResult WaitFailed(int error) {
  CommandResult result;
  result.started = true;
  result.error = error;
  return result;
}

CommandResult WaitForExit(pid_t child) {
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, 0) == child) return ResultOf(status);
    if (errno != EINTR) return WaitFailed(errno);
  }
}

// posix_spawn reports a failed exec as its own error (glibc runs the child
// with vfork semantics), so "not started" is never mistaken for an exit code.
// Gives the child's id, or 0 with errno set when it did not start.
pid_t Spawn(const std::string& commandLine, const ChildHandles& handles,
            const sigset_t* childMask) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  const std::string program = arguments.empty() ? "" : FindProgram(arguments.front());
  if (program.empty()) {
    errno = ENOENT;
    return 0;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const SpawnAttributes attributes(childMask);
  pid_t child = 0;
  if (const int error = posix_spawn(&child, program.c_str(), handles.Actions(), attributes.Get(),
                                    argv.data(), environ);
      error != 0) {
    errno = error;
    return 0;
  }
  return child;
}

timespec Remaining(std::chrono::steady_clock::duration wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// The signals of the wait are blocked while it lasts and taken by
// sigtimedwait, so the wait itself is never cut short: the child's end
// (SIGCHLD) and every interrupt wake it at once, and a tick comes once a
// second.
CommandResult WatchedWait(pid_t child, const sigset_t& signals, ChildWatch& watch) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point nextTick = start + std::chrono::seconds(1);
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return ResultOf(status);
    if (ended < 0 && errno != EINTR) return WaitFailed(errno);
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      watch.StillRunning(std::chrono::duration_cast<std::chrono::seconds>(now - start));
      nextTick = now + std::chrono::seconds(1);
      continue;
    }
    const timespec timeout = Remaining(nextTick - now);
    const int signal = sigtimedwait(&signals, nullptr, &timeout);
    if (signal > 0 && signal != SIGCHLD) {
      interruptCount = interruptCount + 1;
      watch.Interrupted();
    }
  }
}

// Files that the utility locks and replaces. They lie in folders that other
// accounts may write, so nothing is followed or written until it has shown
// to be a regular file of ours with a single name.

// A file opened for reading and writing, or why it was refused.
struct OwnFile {
  int descriptor = -1;
  std::string problem;
};

std::string ProblemOfOpen(int error) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case EISDIR:
      return "it is a folder, not a file";
    case ENOENT:
    case ENOTDIR:
      return "its folder is missing";
    case EACCES:
    case EPERM:
      return std::string("no right to open or create it (") + std::strerror(error) + ")";
    default:
      return std::strerror(error);
  }
}

std::string ProblemOfFile(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(status.st_mode)) return "it is a device or pipe, not a file";
  if (status.st_nlink != 1) {
    return "it has " + std::to_string(status.st_nlink) + " names (hard links)";
  }
  if (status.st_uid != geteuid() && status.st_uid != 0) return "it belongs to another user";
  return std::string();
}

// Made when missing; never truncated here. O_NONBLOCK keeps a pipe from
// blocking the open.
OwnFile OpenOwnFile(const std::string& path) {
  OwnFile opened;
  opened.descriptor =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (opened.descriptor < 0) {
    opened.problem = ProblemOfOpen(errno);
    return opened;
  }
  struct stat status {};
  opened.problem =
      fstat(opened.descriptor, &status) != 0 ? std::strerror(errno) : ProblemOfFile(status);
  if (!opened.problem.empty()) {
    close(opened.descriptor);
    opened.descriptor = -1;
  }
  return opened;
}

// The record only informs: the lock holds whether or not it is written.
void WriteRecord(int file, const std::string& record) {
  if (ftruncate(file, 0) == 0) {
    const ssize_t written = pwrite(file, record.data(), record.size(), 0);
    static_cast<void>(written);
  }
}

// The lock guards the machine only while its path names the locked file:
// one that was removed, replaced or moved away can be locked anew by
// another run.
bool StillNamedBy(int descriptor, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(descriptor, &opened) == 0 && opened.st_nlink == 1 &&
         lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Never closed: the lock lasts until the process ends.
class PosixLockedFile : public LockedFile {
 public:
  PosixLockedFile(int descriptor, std::string path)
      : descriptor_(descriptor), path_(std::move(path)) {}
  bool StillInPlace() const override { return StillNamedBy(descriptor_, path_); }

 private:
  int descriptor_;
  std::string path_;
};

// Tries to lock a file that someone else removes or replaces in between.
constexpr int LockAttempts = 3;

bool SameFile(int descriptor, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The temporary file has one name per target: a killed write leaves that
// one file, which the next write takes over. Writers of one target take
// turns by its lock, and a writer checks that the name it locked is still
// the temporary one (not renamed over the target by the writer before it).
ReplaceResult WriteAndRename(const std::string& path, const std::string& content) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string temporary =
      path.substr(0, nameStart) + ".kalvo-record-" + path.substr(nameStart);
  const OwnFile file = OpenOwnFile(temporary);
  if (file.descriptor < 0) {
    struct stat status {};
    if (lstat(temporary.c_str(), &status) != 0) return {false, file.problem};
    return {false,
            "the temporary file " + temporary + " is in the way (" + file.problem + "); remove it"};
  }
  ReplaceResult result{false, "another process is writing it just then"};
  if (flock(file.descriptor, LOCK_EX | LOCK_NB) == 0 && SameFile(file.descriptor, temporary)) {
    result.replaced = ftruncate(file.descriptor, 0) == 0 && fchmod(file.descriptor, 0644) == 0 &&
                      WriteAll(file.descriptor, content) &&
                      rename(temporary.c_str(), path.c_str()) == 0;
    result.problem = result.replaced ? "" : std::strerror(errno);
    if (!result.replaced) unlink(temporary.c_str());
  }
  close(file.descriptor);
  return result;
}

// The SYSTEMDRIVE a process was started with ("" when unset); nothing when
// its environment cannot be read (another account's process).
std::optional<std::string> SystemDriveOf(const fs::path& process) {
  std::FILE* file = std::fopen((process / "environ").c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string environment;
  char block[4096];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;) {
    environment.append(block, read);
  }
  std::fclose(file);
  static constexpr std::string_view Name = "SYSTEMDRIVE=";
  for (std::size_t start = 0; start < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', start), environment.size());
    const std::string_view variable(environment.data() + start, end - start);
    if (variable.starts_with(Name)) return std::string(variable.substr(Name.size()));
    start = end + 1;
  }
  return std::string();
}

// The base name of a process's image. Only its owner and root may read the
// exe link; for another account's process the kernel's name of it, which
// anyone may read, is that base name cut to 15 bytes (the tool's names fit).
// Nothing for a process without an image: a kernel thread, a zombie.
std::optional<std::string> ImageNameOf(const fs::path& process) {
  std::error_code error;
  const fs::path image = fs::read_symlink(process / "exe", error);
  if (!error) return image.filename().string();
  if (error != std::errc::permission_denied) return std::nullopt;
  std::FILE* file = std::fopen((process / "comm").c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  char name[64] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  if (!read) return std::nullopt;
  name[std::strcspn(name, "\n")] = '\0';
  return std::string(name);
}

bool IsProcessFolder(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return name.find_first_not_of("0123456789") == std::string::npos;
}

// Trust: digests through OpenSSL's libcrypto.

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

FileDigest DigestFailure(const std::string& error) { return {false, "", error}; }

std::string Hexadecimal(const unsigned char* bytes, unsigned length) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += Digits[bytes[i] >> 4];
    hex += Digits[bytes[i] & 0xF];
  }
  return hex;
}

// Reads from the start whatever the file position, so the held file can be
// hashed again and again.
FileDigest Sha256OfOpenFile(int file) {
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return DigestFailure("SHA-256 is not available");
  }
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t length = pread(file, buffer, sizeof buffer, offset);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) return DigestFailure(std::strerror(errno));
    if (length == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(length));
    offset += length;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
    return DigestFailure("SHA-256 could not be completed");
  }
  return {true, Hexadecimal(digest, digestLength), ""};
}

class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(int file, const struct stat& status)
      : file_(file),
        identity_{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)},
        size_(static_cast<std::uint64_t>(status.st_size)) {}
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;
  ~PosixHeldFile() override { close(file_); }

  FileIdentity Identity() const override { return identity_; }
  std::uint64_t Size() const override { return size_; }
  FileDigest Sha256() override { return Sha256OfOpenFile(file_); }

 private:
  int file_;
  FileIdentity identity_;
  std::uint64_t size_;
};

// A closed standard descriptor would be the next file opened (the run lock,
// the log), which would then receive the console. Each is opened on the null
// device before anything else is.
void OpenMissingStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open(nullDevice, descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

// Trust: detached signatures through libcrypto's CMS and X.509 chain.

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using CmsOwner = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;
using BioOwner = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using StoreOwner = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
using StoreContextOwner = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;
struct CertificatesFree {
  void operator()(STACK_OF(X509) * certificates) const {
    sk_X509_pop_free(certificates, X509_free);
  }
};
using CertificatesOwner = std::unique_ptr<STACK_OF(X509), CertificatesFree>;
struct SignersFree {
  void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};

// The library's words for its latest error, and its queue emptied.
std::string OpenSslReason(const char* otherwise) {
  const unsigned long code = ERR_peek_last_error();
  std::string reason = otherwise;
  if (code != 0) {
    const char* words = ERR_reason_error_string(code);
    if (words != nullptr) reason = words;
  }
  ERR_clear_error();
  return reason;
}

BioOwner MemoryOf(std::string_view bytes) {
  return BioOwner(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// "CN=..., O=..., C=...", most specific first, as Windows writes a subject.
std::string SubjectOf(X509* certificate) {
  const BioOwner out(BIO_new(BIO_s_mem()));
  if (!out) return "";
  X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0,
                     XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN |
                         ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL);
  char* text = nullptr;
  const long length = BIO_get_mem_data(out.get(), &text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

SignatureVerdict Refused(SignatureVerdict::State state, std::string reason,
                         std::string signer = "") {
  return {state, std::move(signer), std::move(reason)};
}

// The signature's own checks: its form, one SHA-256 signer, and the bytes.
SignatureVerdict CheckSignatureOver(CMS_ContentInfo* cms, std::string_view content) {
  using State = SignatureVerdict::State;
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    return Refused(State::Invalid, "it is not a CMS SignedData");
  }
  if (CMS_is_detached(cms) != 1) {
    return Refused(State::Invalid, "it is not detached: it carries content of its own");
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (sk_CMS_SignerInfo_num(signers) != 1) {
    return Refused(State::Invalid, "it must have exactly one signer");
  }
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestName = nullptr;
  X509_ALGOR_get0(&digestName, nullptr, nullptr, digest);
  if (OBJ_obj2nid(digestName) != NID_sha256) {
    return Refused(State::Invalid, "its digest is not SHA-256");
  }
  const BioOwner bytes = MemoryOf(content);
  if (CMS_verify(cms, nullptr, nullptr, bytes.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return Refused(State::Invalid, "it does not hold over the file's bytes (" +
                                       OpenSslReason("verification failed") + ")");
  }
  return {State::Valid, "", ""};
}

bool ForCodeSigning(X509* certificate) {
  return X509_get_ext_by_NID(certificate, NID_ext_key_usage, -1) >= 0 &&
         (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

StoreOwner TrustAnchors(std::string& problem) {
  StoreOwner store(X509_STORE_new());
  if (!store) {
    problem = "no certificate store";
    return nullptr;
  }
  const char* file = std::getenv("KALVO_TRUST_ANCHORS");
  const bool loaded = file != nullptr && *file != '\0'
                          ? X509_STORE_load_file(store.get(), file) == 1
                          : X509_STORE_set_default_paths(store.get()) == 1;
  if (!loaded) {
    problem = std::string("the trust anchors ") + (file != nullptr ? file : "") +
              " cannot be read (" + OpenSslReason("no certificates") + ")";
    return nullptr;
  }
  // The purpose is checked on the signer alone, below: the library's own
  // purposes know no code signing.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

SignatureVerdict CheckSigner(CMS_ContentInfo* cms) {
  using State = SignatureVerdict::State;
  // The stack is ours, its certificates the signature's.
  const std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms));
  X509* signer =
      signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
  if (signer == nullptr) return Refused(State::Invalid, "its signer's certificate is missing");
  const std::string subject = SubjectOf(signer);
  std::string problem;
  const StoreOwner store = TrustAnchors(problem);
  if (!store) return Refused(State::Untrusted, problem, subject);
  const CertificatesOwner carried(CMS_get1_certs(cms));
  const StoreContextOwner context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) != 1) {
    return Refused(State::Untrusted, "no chain could be built", subject);
  }
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    return Refused(State::Untrusted, X509_verify_cert_error_string(error), subject);
  }
  if (!ForCodeSigning(signer)) {
    return Refused(State::Untrusted, "the signer's certificate is not for code signing", subject);
  }
  return {State::Valid, subject, ""};
}

class PosixPlatform : public Platform {
 public:
  // Whatever the parent set: a pipe whose reader is gone fails a write
  // instead of ending the process, children are ours to wait for, and the
  // interrupts that an inherited mask blocks reach us (SIGTERM at a question
  // cancels it).
  PosixPlatform() {
    OpenMissingStandardDescriptors();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    struct sigaction hangUp {};
    hangUpIgnored = sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN;
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int signal : InterruptSignals) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
  }

  std::vector<std::string> ProgramArguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  // Straight to the descriptor, so that an interrupted write is resumed;
  // a stream without one (a test's memory stream) goes through the C library.
  bool WriteOutput(std::FILE* stream, std::string_view text) override {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = fileno(stream);
    if (descriptor < 0) {
      return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
             std::fflush(stream) == 0;
    }
    return WriteFully(descriptor, text);
  }

  void SetConsoleTitle(const std::string& title) override {
    if (isatty(STDOUT_FILENO)) {
      std::fputs(("\033]0;" + title + "\a").c_str(), stdout);
      std::fflush(stdout);
    }
  }

  void ResizeConsole(int, int) override {}

  std::string HostName() override {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
  }

  std::string SystemDrive() override {
    const char* drive = std::getenv("SYSTEMDRIVE");
    return drive != nullptr ? drive : "";
  }

  std::string CurrentFolder() override {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    return error ? std::string() : folder.string();
  }

  std::optional<std::string> TempFolder() override {
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    if (folder.back() != '/') {
      folder += '/';
    }
    return folder;
  }

  bool CreateFolder(const std::string& path) override { return mkdir(path.c_str(), 0777) == 0; }

  std::string PrepareMachineFolder(const std::string& path) override {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::strerror(errno);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "it is not a folder";
    if (status.st_uid != geteuid() && status.st_uid != 0) return "it belongs to another user";
    return "";
  }

  bool PathExists(const std::string& path) override {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
  }

  bool DeleteFile(const std::string& path) override { return unlink(path.c_str()) == 0; }

  ReplaceResult WriteFileAtomically(const std::string& path, const std::string& content) override {
    return WriteAndRename(path, content);
  }

  OwnedFile OpenShared(const std::string& path, const char* mode, bool) override {
    return OwnedFile(std::fopen(path.c_str(), mode));
  }

  PathKind KindOfPath(const std::string& path) override {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
      return PathKind::Missing;
    }
    return S_ISREG(status.st_mode)   ? PathKind::File
           : S_ISDIR(status.st_mode) ? PathKind::Folder
                                     : PathKind::Other;
  }

  // The descriptor is never closed: the lock lasts until the process ends.
  HeldLock LockFileUntilExit(const std::string& path, const std::string& record) override {
    for (int attempt = 1;; ++attempt) {
      const OwnFile file = OpenOwnFile(path);
      if (file.descriptor < 0) return {HeldLock::State::Unavailable, "", file.problem, nullptr};
      if (flock(file.descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        HeldLock held{HeldLock::State::Unavailable, "", std::strerror(error), nullptr};
        if (error == EWOULDBLOCK) {
          held.state = HeldLock::State::HeldElsewhere;
          char text[RecordLimit];
          const ssize_t length = pread(file.descriptor, text, sizeof text, 0);
          held.holderRecord.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        }
        close(file.descriptor);
        return held;
      }
      if (StillNamedBy(file.descriptor, path)) {
        WriteRecord(file.descriptor, record);
        return {HeldLock::State::Taken, "", "",
                std::make_shared<PosixLockedFile>(file.descriptor, path)};
      }
      close(file.descriptor);
      if (attempt == LockAttempts) {
        return {HeldLock::State::Unavailable, "",
                "it was removed or replaced each time it was being locked", nullptr};
      }
    }
  }

  bool IsLink(const std::string& path) override {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
  }

  std::uint32_t OwnProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  // The signals are blocked before the start, so the child's end cannot slip
  // by unseen; the child gets our usual mask.
  CommandResult RunAndWait(const std::string& commandLine, ChildWatch& watch) override {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGCHLD);
    if (catchingInterrupts) {
      // An ignored SIGHUP that is blocked would still be queued for the wait.
      for (int signal : InterruptSignals) {
        if (signal != SIGHUP || !hangUpIgnored) sigaddset(&signals, signal);
      }
    }
    sigset_t usual;
    pthread_sigmask(SIG_BLOCK, &signals, &usual);
    CommandResult result;
    if (const pid_t child = Spawn(commandLine, ChildHandles("", ""), &usual); child != 0) {
      watch.Started(static_cast<std::uint32_t>(child));
      result = WatchedWait(child, signals, watch);
    } else {
      result.error = errno;
    }
    pthread_sigmask(SIG_SETMASK, &usual, nullptr);
    return result;
  }

  // No SA_RESTART: a read of standard input that an interrupt breaks fails.
  void CatchInterrupts() override {
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigfillset(&action.sa_mask);
    for (int signal : InterruptSignals) {
      if (signal != SIGHUP || !hangUpIgnored) sigaction(signal, &action, nullptr);
    }
    catchingInterrupts = true;
  }

  unsigned InterruptsReceived() override { return static_cast<unsigned>(interruptCount); }

  bool ReadWasInterrupted() override { return interruptCount > 0; }

  // The signal itself breaks a read that waits.
  bool WaitForInput(std::FILE*) override { return interruptCount == 0; }

  bool OutputIsInteractive() override { return isatty(STDOUT_FILENO) != 0; }

  std::optional<std::vector<std::string>> RunningImageNames() override {
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
      return std::nullopt;
    }
    // The stand-in's machine is its system drive: the tests run many
    // machines side by side, each with SYSTEMDRIVE of its own. A process whose
    // environment cannot be read counts, whatever machine it belongs to.
    const std::string drive = SystemDrive();
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : processes) {
      if (!IsProcessFolder(entry)) {
        continue;
      }
      const std::optional<std::string> image = ImageNameOf(entry.path());
      if (image && SystemDriveOf(entry.path()).value_or(drive) == drive) {
        names.push_back(*image);
      }
    }
    return names;
  }

  std::optional<FileVersionNumbers> OwnFileVersion() override {
    return FileVersionNumbers{KALVO_VERSION_MAJOR, KALVO_VERSION_MINOR, KALVO_VERSION_PATCH,
                              KALVO_VERSION_TWEAK};
  }

  void Sleep(unsigned milliseconds) override {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }

  std::string OwnFolder() override { return ExecutableFolder(); }

  // Trust.

  // Opened without waiting, so a pipe in the image's place cannot block.
  HeldFileResult HoldFile(const std::string& path) override {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return {nullptr, std::strerror(errno)};
    struct stat status {};
    const char* problem = fstat(file, &status) != 0  ? std::strerror(errno)
                          : !S_ISREG(status.st_mode) ? "not a regular file"
                                                     : nullptr;
    if (problem != nullptr) {
      close(file);
      return {nullptr, problem};
    }
    return {std::make_unique<PosixHeldFile>(file, status), ""};
  }

  // The stand-in has no event log; syslog would reach beyond the tests'
  // scratch folders.
  EventLogResult WriteEventLogEntry(const EventLogEntry&) override {
    return {EventLogResult::State::NoEventLog, ""};
  }

  SignatureVerdict VerifyDetachedSignature(std::string_view content,
                                           std::string_view signature) override {
    const BioOwner input = MemoryOf(signature);
    const CmsOwner cms(input ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
    if (!cms) {
      return Refused(SignatureVerdict::State::Invalid,
                     "it is not a CMS signature in DER (" + OpenSslReason("unreadable") + ")");
    }
    const SignatureVerdict own = CheckSignatureOver(cms.get(), content);
    if (own.state != SignatureVerdict::State::Valid) return own;
    return CheckSigner(cms.get());
  }

  // A Linux build carries no signature of its own.
  std::optional<std::string> OwnPublisher() override { return std::nullopt; }

  bool SignedPackagesRequired() override {
    const char* setting = std::getenv("KALVO_REQUIRE_SIGNED_PACKAGES");
    return setting != nullptr && *setting != '\0' && std::string_view(setting) != "0";
  }

  int LastError() override { return errno; }

  std::string ErrorText(int code) override { return std::strerror(code); }

  std::string SignalName(int signal) override {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
  }
};

class PosixTestHarness final : public TestHarness {
 public:
  CommandResult RunWithFiles(const std::string& commandLine, const std::string& inputPath,
                             const std::string& outputPath) override {
    return SpawnAndWait(commandLine, ChildHandles(inputPath, outputPath));
  }

  CommandResult RunWithoutStandardStreams(const std::string& commandLine) override {
    return SpawnAndWait(commandLine, ChildHandles(ChildHandles::Closed{}));
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }

  bool SendInterrupt(std::uint32_t processId, InterruptKind kind) override {
    const pid_t process = static_cast<pid_t>(processId);
    return kind == InterruptKind::TerminalInterrupt ? kill(-process, SIGINT) == 0
                                                    : kill(process, SIGTERM) == 0;
  }

  bool MakeNamedPipe(const std::string& path) override { return mkfifo(path.c_str(), 0666) == 0; }

  int MoveFileOver(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  std::string SecurityOf(const std::string&) override { return ""; }

  std::optional<std::string> MessageFromTable(const std::string&, std::uint32_t,
                                              const std::vector<std::string>&) override {
    return std::nullopt;
  }

 private:
  static CommandResult SpawnAndWait(const std::string& commandLine, const ChildHandles& handles) {
    const pid_t child = Spawn(commandLine, handles, nullptr);
    if (child == 0) {
      CommandResult notStarted;
      notStarted.error = errno;
      return notStarted;
    }
    return WaitForExit(child);
  }
};

}  // namespace

Platform& Platform::Native() {
  static PosixPlatform platform;
  return platform;
}

TestHarness& TestHarness::Native() {
  static PosixTestHarness harness;
  return harness;
}
