/*
 * Tests the real platform layer against the operating system: child processes, lock files, file
 * identity, folders, atomic writes, names beyond ASCII and the environment. Most tests run in a
 * scratch folder that is also the current folder, so relative names land there. Work that needs a
 * second process goes to a child built with ChildCommandLine, which reports through files that the
 * test reads afterwards. Expectations that differ between Windows and POSIX are chosen at run
 * time, and setups that a system or account may refuse are passed over.
 */
#include "platform/platform.h"
#include "platform/test_harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line_quoting.h"
#include "support/test_support.h"

namespace {

// Taken from the folder separator at run time, so both branches of every test are compiled on both
// systems.
const bool onWindows = FolderSeparator == '\\';

// The names in a folder, sorted, in UTF-8.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The name comes as UTF-8 whatever the system's own path encoding is. It is made of char8_t,
    // so it has to be copied into a plain string element by element.
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // A directory iterator promises no order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

class NativePlatform : public ScratchTest {
 protected:
  Platform& platform_ = Platform::Native();

  // An absolute path, for children and for tests that must not depend on the current folder.
  std::string InScratch(const std::string& name) const {
    return scratch_.Path() + FolderSeparator + name;
  }
};

TEST_F(NativePlatform, ExitCodesPassUnchanged) {
  // A POSIX exit status keeps only the low 8 bits.
  for (std::uint32_t code : {0u, 1u, 98u, 255u, 0x80000005u, 0xFFFFFFFEu}) {
    const CommandResult result = platform_.RunAndWait(ChildCommandLine({.exitCode = code}));
    EXPECT_TRUE(result.started) << code;
    // On POSIX 0x80000005 arrives as 5 and 0xFFFFFFFE as 254, while codes up to 255 look the same
    // on both systems.
    EXPECT_EQ(result.exitCode, onWindows ? code : code & 0xFF) << code;
  }
}

TEST_F(NativePlatform, ProgramThatCannotStartIsNotStarted) {
  ASSERT_TRUE(WriteFileText("plain.txt", "not a program"));
  // An empty line, an unknown name, a file that is no program and a path through a missing folder:
  // each must be told apart from a program that ran and failed.
  for (const std::string& line :
       {std::string(), std::string("kalvo-no-such-program -x"), InScratch("plain.txt"),
        InScratch("missing") + FolderSeparator + "program"}) {
    EXPECT_FALSE(platform_.RunAndWait(line).started) << line;
    EXPECT_FALSE(TestHarness::Native().RunWithFiles(line, "", "out").started) << line;
  }
}

TEST_F(NativePlatform, BareProgramNameIsFoundInOwnFolder) {
  const std::string program = std::filesystem::path(TestProgramPath()).filename().string();
  std::string line = ChildCommandLine({.recordFile = "record", .exitCode = 7}, "found");
  // The line begins with the program's path as JoinCommandLine writes it, perhaps in quotes, so
  // the length to replace is that of the joined form and not of the path itself.
  line.replace(0, JoinCommandLine({TestProgramPath()}).size(), program);

  const CommandResult result = platform_.RunAndWait(line);

  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 7u);
  EXPECT_EQ(ReadChildRecord("record"), std::vector<std::string>{"found"});
}

// The child of RunAndWait is itself a child whose output we keep: what its
// own child prints must not reach it.
TEST_F(NativePlatform, RunAndWaitChildPrintsNothingToUs) {
  // Three levels: this test starts the parent with its output going to a file, and the parent
  // starts the noisy child through RunAndWait. The record path is absolute, so it does not depend
  // on where that child runs.
  const std::string noisyChild =
      ChildCommandLine({.recordFile = InScratch("noisy"), .printText = "noise"}, "ran");
  const std::string parent = ChildCommandLine({.runCommandLine = noisyChild});

  ASSERT_TRUE(TestHarness::Native().RunWithFiles(parent, "", "parent-output").started);

  // Proves that the noisy child really ran; otherwise the empty output below would mean nothing.
  EXPECT_EQ(ReadChildRecord("noisy"), std::vector<std::string>{"ran"});
  // Checked separately because reading a file as empty text does not show that the file is there.
  EXPECT_TRUE(platform_.PathExists("parent-output"));
  EXPECT_EQ(ReadFileText("parent-output"), "");
}

TEST_F(NativePlatform, RunWithFilesConnectsInputAndOutput) {
  ASSERT_TRUE(WriteFileText("input", "typed"));

  const CommandResult result = TestHarness::Native().RunWithFiles(
      ChildCommandLine({.printText = "said", .echoInput = true, .exitCode = 3}), "input", "output");

  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 3u);
  EXPECT_EQ(ReadFileText("output"), "saidsaidtyped");
}

// Watches nothing but what it is told.
struct RecordingWatch final : ChildWatch {
  void Started(std::uint32_t id) override { processId = id; }
  void StillRunning(std::chrono::seconds elapsed) override { ticks.push_back(elapsed); }
  void Interrupted() override { ++interrupts; }
  void SessionEnding() override { ++sessionEnds; }

  std::uint32_t processId = 0;
  std::vector<std::chrono::seconds> ticks;
  int interrupts = 0;
  int sessionEnds = 0;
};

TEST_F(NativePlatform, RunAndWaitTellsTheWatchOfTheStartAndEverySecond) {
  RecordingWatch watch;
  // 1300 milliseconds reach the first tick at one second with room to spare, and normally end
  // before a second one.
  const CommandResult result =
      platform_.RunAndWait(ChildCommandLine({.sleepMilliseconds = 1300, .exitCode = 4}), watch);

  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 4u);
  EXPECT_NE(watch.processId, 0u);
  // Has to stop the test when empty, as front() needs an element. The number of ticks is left
  // open, since a slow machine may see more than one.
  ASSERT_FALSE(watch.ticks.empty());
  EXPECT_EQ(watch.ticks.front(), std::chrono::seconds(1));
  // Neither count can be negative, so a sum of 0 means both are 0.
  EXPECT_EQ(watch.interrupts + watch.sessionEnds, 0);
}

// Only children take the lock: a test program that took it would hold it
// until it ends.
TEST_F(NativePlatform, LockFileIsHeldUntilTheHolderEnds) {
  const std::string lock = InScratch("run.lock");
  // Built first because it is nested in the next line: the first child takes the lock and, still
  // holding it, runs the second. The third starts only after the first has ended, so it must find
  // the lock free.
  const std::string second =
      ChildCommandLine({.lockFile = lock, .lockReport = InScratch("second")});
  const std::string first = ChildCommandLine(
      {.lockFile = lock, .lockReport = InScratch("first"), .runCommandLine = second});

  ASSERT_TRUE(platform_.RunAndWait(first).started);
  ASSERT_TRUE(
      platform_
          .RunAndWait(ChildCommandLine({.lockFile = lock, .lockReport = InScratch("afterwards")}))
          .started);

  EXPECT_EQ(ReadFileText("first"), "taken");
  // "held by child " is 14 characters long; what follows must be digits only, which the next check
  // searches for from position 14.
  EXPECT_EQ(ReadFileText("second").substr(0, 14), "held by child ");
  EXPECT_EQ(ReadFileText("second").find_first_not_of("0123456789", 14), std::string::npos)
      << ReadFileText("second");
  EXPECT_EQ(ReadFileText("afterwards"), "taken");
  // A folder in the place of the lock file gives a third answer, unavailable with a reason,
  // instead of taken or held.
  ASSERT_TRUE(platform_.CreateFolder("folder.lock"));
  ASSERT_TRUE(platform_
                  .RunAndWait(ChildCommandLine(
                      {.lockFile = InScratch("folder.lock"), .lockReport = InScratch("folder")}))
                  .started);
  EXPECT_EQ(ReadFileText("folder"), "unavailable: it is a folder, not a file");
}

// A clean-up job may remove the lock file, put another in its place or move
// its folder away while a run holds it: the holder sees that its lock no
// longer guards anything. Windows keeps the held file from being deleted or
// replaced (the change fails, and the lock stays in place); Wine, unlike
// Windows, lets its folder be renamed.
TEST_F(NativePlatform, HeldLockTellsWhenItsPathNoLongerNamesIt) {
  namespace fs = std::filesystem;
  struct Row {
    // Also the name of the row's own folder, so that a spoilt lock cannot disturb the next row.
    const char* name;
    std::function<bool(const fs::path& lock)> spoil;  // true: the change was made
  };
  const Row rows[] = {
      {"untouched", [](const fs::path&) { return false; }},
      {"removed",
       [](const fs::path& lock) {
         std::error_code error;
         return fs::remove(lock, error);
       }},
      {"replaced",
       [](const fs::path& lock) {
         std::error_code error;
         fs::rename(lock.parent_path() / "other", lock, error);
         return !error;
       }},
      {"folder moved",
       [](const fs::path& lock) {
         std::error_code error;
         fs::rename(lock.parent_path(), lock.parent_path().string() + "-moved", error);
         return !error;
       }},
  };
  for (const Row& row : rows) {
    const fs::path folder = InScratch(row.name);
    fs::create_directory(folder);
    // The file that the "replaced" row renames over the lock.
    ASSERT_TRUE(WriteFileText((folder / "other").string(), ""));
    const fs::path lock = folder / "run.lock";
    // Outside the row's folder, because that folder may be moved away while the child still has to
    // write its report.
    const std::string report = InScratch(std::string(row.name) + ".report");
    // RunAndWait blocks until the child ends, so it needs a thread of its own while the test
    // changes the files. The lambda uses lock and report by reference. They are declared before
    // the future, whose destructor waits for the thread, so they outlive it even when an assertion
    // ends the test early.
    std::future<CommandResult> holder = std::async(std::launch::async, [&] {
      return platform_.RunAndWait(ChildCommandLine(
          {.lockFile = lock.string(), .lockReport = report, .sleepMilliseconds = 1500}));
    });
    // Waits until the child has reported, at most 3000 times 10 milliseconds or about 30 seconds.
    // Changing the files earlier could come before the lock is taken.
    for (int waited = 0; ReadFileText(report).empty() && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ReadFileText(report), "taken") << row.name;
    // Has to happen within the 1500 milliseconds for which the child sleeps with the lock held.
    const bool spoilt = row.spoil(lock);
    // Waits for the child to end, so that its second report is complete before it is read.
    ASSERT_TRUE(holder.get().started);
    EXPECT_EQ(ReadFileText(report + ".after"), spoilt ? "lost" : "in place") << row.name;
    // On POSIX nothing prevents these changes. A change that failed there would leave the lock in
    // place, and the row would pass without having tested anything.
    if (!onWindows && std::string(row.name) != "untouched") {
      EXPECT_TRUE(spoilt) << row.name;
    }
  }
}

// What the lock file can be replaced with by whoever can write its folder.
// Each is refused untouched; a refused lock is not held, so the test program
// may ask itself. Rows this system or account cannot set up are passed over.
TEST_F(NativePlatform, LockFileThatIsNoFileOfOursIsRefusedUntouched) {
  namespace fs = std::filesystem;
  const std::string content = "not to be touched";
  ASSERT_TRUE(WriteFileText("target", content));
  struct Row {
    const char* name;
    // Puts the obstacle in place; false means that it could not be set up here, and the row is
    // skipped.
    std::function<bool()> make;
    const char* problem;
  };
  const Row rows[] = {
      {"folder", [] { return fs::create_directory("folder"); }, "it is a folder, not a file"},
      {"link",
       [] {
         std::error_code error;
         fs::create_symlink("target", "link", error);
         return !error;
       },
       onWindows ? "it is a symbolic link or junction" : "it is a symbolic link"},
      {"pipe", [this] { return TestHarness::Native().MakeNamedPipe("pipe"); },
       "it is a device or pipe, not a file"},
      {"hard-link",
       [] {
         std::error_code error;
         // The new name and "target" are then one file with two names, which is the count that the
         // message gives.
         fs::create_hard_link("target", "hard-link", error);
         return !error;
       },
       "it has 2 names (hard links)"},
      {"foreign",
       [this, &content] {
         // Giving a file to another user takes a privileged account. Without one chown fails and
         // the row is skipped, though the file has been written by then.
         return WriteFileText("foreign", content) && !onWindows &&
                platform_.RunAndWait("chown 65534 foreign").exitCode == 0;
       },
       "it belongs to another user"},
      {"missing/run.lock", [] { return true; }, "its folder is missing"},
  };
  for (const Row& row : rows) {
    if (!row.make()) continue;
    const HeldLock lock = platform_.LockFileUntilExit(row.name, "record");
    EXPECT_EQ(lock.state, HeldLock::State::Unavailable) << row.name;
    EXPECT_EQ(lock.problem, row.problem) << row.name;
  }
  // The link and the hard link both lead to this file, so a lock that wrote its record through
  // either of them would show here.
  EXPECT_EQ(ReadFileText("target"), content);
  // Asks for the file and not for the row, as the file exists on any system even where the row was
  // skipped.
  if (fs::exists("foreign")) {
    EXPECT_EQ(ReadFileText("foreign"), content);
  }
  // The refusal must not create the missing folder on the way.
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(NativePlatform, IdentityIsTheFileNotTheName) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(WriteFileText("file", "x"));
  // The same content as "file", so equal identities could not be explained by comparing what is
  // inside.
  ASSERT_TRUE(WriteFileText("other", "x"));
  const std::optional<FileIdentity> file = platform_.IdentityOf("file");
  ASSERT_TRUE(file);
  // A relative and an absolute name of one file give the same identity.
  EXPECT_EQ(platform_.IdentityOf(InScratch("file")), file);
  EXPECT_NE(platform_.IdentityOf("other"), file);
  EXPECT_FALSE(platform_.IdentityOf("missing"));
  EXPECT_FALSE(platform_.IsLink("file"));
  EXPECT_FALSE(platform_.IsLink("missing"));

  std::error_code error;
  // Some file systems refuse hard links, and some accounts may not create symbolic ones, so each
  // part runs only if its link was made. A call that succeeds clears the error, which lets one
  // variable serve both.
  fs::create_hard_link("file", "second-name", error);
  if (!error) {
    EXPECT_EQ(platform_.IdentityOf("second-name"), file);
  }
  fs::create_symlink("file", "link", error);
  if (!error) {
    EXPECT_TRUE(platform_.IsLink("link"));
    EXPECT_EQ(platform_.IdentityOf("link"), file) << "links are followed";
  }
}

TEST_F(NativePlatform, KindOfPath) {
  ASSERT_TRUE(WriteFileText("file", "x"));
  ASSERT_TRUE(platform_.CreateFolder("folder"));
  EXPECT_EQ(platform_.KindOfPath("file"), PathKind::File);
  EXPECT_EQ(platform_.KindOfPath("folder"), PathKind::Folder);
  EXPECT_EQ(platform_.KindOfPath("missing"), PathKind::Missing);
  // Runs only where a pipe can be made as an entry in the folder.
  if (TestHarness::Native().MakeNamedPipe("pipe")) {
    EXPECT_EQ(platform_.KindOfPath("pipe"), PathKind::Other);
  }
}

TEST_F(NativePlatform, FileExistsAlsoForAFolderButNotForNoName) {
  WriteFileText("file.txt", "x");
  ASSERT_TRUE(CurrentPlatform().CreateFolder("folder"));
  EXPECT_TRUE(FileExists("file.txt"));
  EXPECT_TRUE(FileExists("folder"));
  // An empty name must not be taken for the current folder, which does exist.
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("missing.txt"));
}

TEST_F(NativePlatform, TempFolderFollowsTheEnvironment) {
  // The scratch folder has pointed the temp variables at itself. The result ends with a separator,
  // so a file name can be appended directly.
  EXPECT_EQ(platform_.TempFolder(), scratch_.Path() + FolderSeparator);
  const std::string beyondAscii = InScratch("témp λ");
  // Windows looks at TMP before TEMP. The folder is never created, so the answer must come from
  // the variable alone, without asking whether the folder exists.
  TestHarness::Native().SetEnvironment(onWindows ? "TMP" : "TMPDIR", beyondAscii);
  EXPECT_EQ(platform_.TempFolder(), beyondAscii + FolderSeparator);
  if (!onWindows) {
    // An empty value removes the variable, which leaves the POSIX default.
    TestHarness::Native().SetEnvironment("TMPDIR", "");
    EXPECT_EQ(platform_.TempFolder(), "/tmp/");
  }
}

TEST_F(NativePlatform, SystemDrive) {
  if (onWindows) {
    const std::string drive = platform_.SystemDrive();
    // Two characters, such as "C:"; the size must be right before the second one is read.
    ASSERT_EQ(drive.size(), 2u);
    EXPECT_EQ(drive[1], ':');
  } else {
    // The POSIX platform answers from the SYSTEMDRIVE variable, which the scratch folder has set
    // to its own path, and gives an empty text once the variable is gone.
    EXPECT_EQ(platform_.SystemDrive(), scratch_.Path());
    TestHarness::Native().SetEnvironment("SYSTEMDRIVE", "");
    EXPECT_EQ(platform_.SystemDrive(), "");
  }
}

TEST_F(NativePlatform, FoldersAndFiles) {
  ASSERT_TRUE(WriteFileText("file", "x"));

  EXPECT_TRUE(platform_.CreateFolder("folder"));
  // A folder that exists already counts as a failure, and in the next line a missing parent is not
  // created along the way.
  EXPECT_FALSE(platform_.CreateFolder("folder"));
  EXPECT_FALSE(platform_.CreateFolder(InScratch("missing") + FolderSeparator + "folder"));
  EXPECT_TRUE(platform_.PathExists("folder"));
  EXPECT_TRUE(platform_.PathExists("file"));
  EXPECT_FALSE(platform_.PathExists("missing"));

  // DeleteFile refuses a folder and leaves it in place, and deleting a file that is already gone
  // is a failure too.
  EXPECT_FALSE(platform_.DeleteFile("folder"));
  EXPECT_TRUE(platform_.PathExists("folder"));
  EXPECT_TRUE(platform_.DeleteFile("file"));
  EXPECT_FALSE(platform_.PathExists("file"));
  EXPECT_FALSE(platform_.DeleteFile("file"));
  EXPECT_FALSE(platform_.OpenShared(InScratch("missing") + FolderSeparator + "log", "a", true));
}

// Made for the administrators, not with the drive root's protection, under
// which any authenticated user may change what is below.
TEST_F(NativePlatform, MachineFolderIsMadeForAdministratorsOnly) {
  ASSERT_EQ(platform_.PrepareMachineFolder(InScratch("machine")), "");
  // An empty text means success, so the call can be repeated on every run.
  EXPECT_EQ(platform_.PrepareMachineFolder(InScratch("machine")), "") << "made earlier";
  if (!onWindows) {
    // Read and traverse for everyone, writing only for the owner.
    EXPECT_EQ(std::filesystem::status("machine").permissions(), std::filesystem::perms(0755));
    return;
  }
  const std::string security = TestHarness::Native().SecurityOf(InScratch("machine"));
  if (security.empty()) {
    GTEST_SKIP() << "this system keeps no security descriptor (Wine makes one up from the Unix "
                    "mode bits): the folder's owner and access list cannot be shown";
  }
  // Owner Administrators; protected from the parent; SYSTEM and Administrators
  // full control, Users read and traverse, for the folder and what is in it.
  EXPECT_TRUE(security.starts_with("O:BAD:P")) << security;
  for (const char* entry : {"(A;OICI;FA;;;SY)", "(A;OICI;FA;;;BA)", "(A;OICI;0x1200a9;;;BU)"}) {
    EXPECT_NE(security.find(entry), std::string::npos) << entry << " in " << security;
  }
  // Each access entry opens with one parenthesis, so three of them mean that there is no entry
  // beyond those found above.
  EXPECT_EQ(std::count(security.begin(), security.end(), '('), 3) << security;
}

TEST_F(NativePlatform, WriteFileAtomicallyReplacesWholeAndLeavesNothingElse) {
  const std::string path = InScratch("record.json");
  EXPECT_TRUE(platform_.WriteFileAtomically(path, "first"));
  // Replaces the first record, and its size makes a partly written file easy to notice.
  EXPECT_TRUE(platform_.WriteFileAtomically(path, std::string(100000, 'x')));
  EXPECT_EQ(ReadFileText(path), std::string(100000, 'x'));
  // A bare name has no folder part, so the write has to work in the current folder.
  EXPECT_TRUE(platform_.WriteFileAtomically("relative.json", "here"));
  EXPECT_EQ(ReadFileText(InScratch("relative.json")), "here");

  std::filesystem::create_directory(InScratch("folder"));
  // A folder cannot be replaced by a file, and a missing parent folder is not created.
  EXPECT_FALSE(platform_.WriteFileAtomically(InScratch("folder"), "over a folder"));
  EXPECT_FALSE(platform_.WriteFileAtomically(InScratch("missing") + FolderSeparator + "record.json",
                                             "nowhere"));

  // The complete list shows that neither the successful writes nor the two refused ones left a
  // temporary file behind.
  EXPECT_EQ(NamesIn(scratch_.Path()),
            (std::vector<std::string>{"folder", "record.json", "relative.json"}));
}

// A write that was killed leaves its temporary file; the next write to the
// same target takes it over, so they never pile up. A temporary file that
// is not a plain file of ours is never written through.
TEST_F(NativePlatform, WriteFileAtomicallyTakesOverTheTemporaryFileOfAKilledWrite) {
  namespace fs = std::filesystem;
  // The temporary name is a fixed beginning and the target's own name, in the target's folder.
  // Being the same each time is what lets the next write find a leftover.
  const std::string temporary = ".kalvo-record-record.json";
  // Longer than the new content, so any old bytes that were not cut off would show at the end of
  // the record.
  ASSERT_TRUE(WriteFileText(temporary, std::string(5000, 'p')));
  EXPECT_TRUE(platform_.WriteFileAtomically("record.json", "whole"));
  EXPECT_EQ(ReadFileText("record.json"), "whole");
  EXPECT_EQ(NamesIn(scratch_.Path()), std::vector<std::string>{"record.json"});

  ASSERT_TRUE(WriteFileText("precious", "keep"));
  std::error_code error;
  // Makes the temporary name a second name of "precious": writing to the one would overwrite the
  // other.
  fs::create_hard_link("precious", temporary, error);
  const std::string inTheWay = "the temporary file " + temporary + " is in the way (";
  if (!error) {
    const ReplaceResult refused =
        platform_.WriteFileAtomically("record.json", "through a hard link");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.problem, inTheWay + "it has 2 names (hard links)); remove it");
    EXPECT_EQ(ReadFileText("precious"), "keep");
    // A refused write leaves the last complete record as it was.
    EXPECT_EQ(ReadFileText("record.json"), "whole");
    // Frees the name for the symbolic link below; "precious" keeps its other name and its content.
    fs::remove(temporary);
  }
  fs::create_symlink("precious", temporary, error);
  if (!error) {
    const ReplaceResult refused = platform_.WriteFileAtomically("record.json", "through a link");
    // Only the beginning is compared, as the reason given for a link may differ between systems.
    EXPECT_TRUE(refused.problem.starts_with(inTheWay)) << refused.problem;
    EXPECT_EQ(ReadFileText("precious"), "keep");
  }
}

TEST_F(NativePlatform, HostNameIsKnown) { EXPECT_FALSE(platform_.HostName().empty()); }

// "é" is in the ANSI code page, "λ" and the emoji (a surrogate pair) are
// not, so any detour through it shows. The standard library lists the names
// and converts them to UTF-8 on its own.
TEST_F(NativePlatform, NamesBeyondAsciiReachTheFileSystemExactly) {
  const std::string folder = "café λ 😀";
  const std::string file = folder + FolderSeparator + "ünï €.txt";

  ASSERT_TRUE(platform_.CreateFolder(folder));
  // Creates an empty file for the listings below.
  ASSERT_TRUE(platform_.OpenShared(file, "wb", false));

  EXPECT_EQ(NamesIn("."), std::vector<std::string>{folder});
  // A path made from char8_t text is read as UTF-8. Made from a plain string, it would go through
  // the ANSI code page on Windows, the very detour this test is meant to reveal.
  EXPECT_EQ(NamesIn(std::u8string(folder.begin(), folder.end())),
            std::vector<std::string>{"ünï €.txt"});
  EXPECT_TRUE(platform_.PathExists(file));
  EXPECT_TRUE(platform_.DeleteFile(file));
  EXPECT_FALSE(platform_.PathExists(file));

  // Comes last, because the relative names used above no longer lead anywhere once the current
  // folder has changed.
  std::filesystem::current_path(std::u8string(folder.begin(), folder.end()));
  EXPECT_EQ(platform_.CurrentFolder(), InScratch(folder));
}

// The child reads its arguments as the utility and the tool do, through the
// platform: from the wide command line on Windows.
TEST_F(NativePlatform, ChildReceivesArgumentsBeyondAsciiExactly) {
  // An accented letter, Cyrillic with Greek, and an emoji, so both the text inside and outside a
  // usual Western code page is covered.
  const std::vector<std::string> tokens = {"café.bin", "отчёт λ.xml", "😀"};

  ASSERT_TRUE(
      TestHarness::Native()
          .RunWithFiles(ChildCommandLine({"record"}, JoinCommandLine(tokens)), "", "ausgabe λ.txt")
          .started);

  EXPECT_EQ(ReadChildRecord("record"), tokens);
  // The output file's name must arrive intact as well, and no misspelt twin of either file may
  // exist.
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"ausgabe λ.txt", "record"}));
}

// Only Windows has sharing modes; the POSIX stand-in ignores them.
TEST_F(NativePlatform, HeldFileMayBeReadButNotWrittenByOthers) {
  if (!onWindows) GTEST_SKIP() << "no sharing modes on POSIX";
  const OwnedFile writer = platform_.OpenShared("log", "a", false);
  ASSERT_TRUE(writer);
  std::fputs("line\n", writer.get());
  // Without the flush the line could still sit in the stream's buffer, and the reader would find
  // an empty file.
  std::fflush(writer.get());

  const OwnedFile reader = platform_.OpenShared("log", "r", true);
  ASSERT_TRUE(reader);
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, reader.get()), nullptr);
  EXPECT_STREQ(line, "line\n");
  // The first writer's handle is still open and decides this, whatever the newcomer asks for.
  EXPECT_FALSE(platform_.OpenShared("log", "a", true)) << "a second writer";
}

TEST_F(NativePlatform, SetEnvironmentSetsAndRemoves) {
  TestHarness::Native().SetEnvironment("KALVO_TEST_VARIABLE", "value");
  ASSERT_NE(std::getenv("KALVO_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(std::string(std::getenv("KALVO_TEST_VARIABLE")), "value");
  // An empty value removes the variable instead of setting it to nothing; the tests of the temp
  // folder and the system drive rely on that.
  TestHarness::Native().SetEnvironment("KALVO_TEST_VARIABLE", "");
  EXPECT_EQ(std::getenv("KALVO_TEST_VARIABLE"), nullptr);
}

TEST(NativePlatformProcess, RunningImageNamesHoldOurOwn) {
  const std::string ownImage = std::filesystem::path(TestProgramPath()).filename().string();

  const auto names = Platform::Native().RunningImageNames();

  ASSERT_TRUE(names.has_value());
  // Running processes are listed by file name without a folder, so our own is cut down in the same
  // way before the search.
  EXPECT_NE(std::find(names->begin(), names->end(), ownImage), names->end()) << ownImage;
}

TEST(NativePlatformProcess, OwnFolderHoldsTheTestProgram) {
  const std::string folder = Platform::Native().OwnFolder();
  // Has to stop the test when empty, as back() needs at least one character.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), FolderSeparator);
  EXPECT_TRUE(Platform::Native().PathExists(TestProgramPath()));
}

// The test program carries no version resource; the POSIX build compiles
// the project version in.
TEST(NativePlatformProcess, OwnFileVersion) {
  const auto version = Platform::Native().OwnFileVersion();
  if (onWindows) {
    EXPECT_FALSE(version.has_value());
  } else {
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, 4);
    EXPECT_EQ(version->minor, 0);
    EXPECT_EQ(version->build, 0);
    EXPECT_EQ(version->revision, 15);
  }
}

// The POSIX title is a terminal sequence on standard output; a Win32 title
// never reaches standard output.
TEST(NativePlatformProcess, TitleLeavesRedirectedOutputAlone) {
  if (onWindows) GTEST_SKIP() << "the title is no output on Windows";
  ::testing::internal::CaptureStdout();
  // Standard output is captured at this point and so is no terminal, and neither call may write
  // its control sequence into it.
  Platform::Native().SetConsoleTitle("title");
  Platform::Native().ResizeConsole(121, 65);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ScratchFolder, RedirectsAndRestores) {
  const std::string before = std::filesystem::current_path().string();
  const char* tmp = std::getenv("TMP");
  // Copied into a string, because the pointer from getenv need not stay valid once the environment
  // changes. The marker keeps an unset variable apart from one with a value.
  const std::string tmpBefore = tmp != nullptr ? tmp : "<unset>";
  std::string path;
  {
    // The inner block ends the object's life before the checks that follow, as its destructor does
    // the restoring.
    ScratchFolder scratch;
    path = scratch.Path();
    EXPECT_EQ(std::filesystem::current_path().string(), path);
    for (const char* name : {"SYSTEMDRIVE", "TMPDIR", "TMP", "TEMP"}) {
      ASSERT_NE(std::getenv(name), nullptr) << name;
      EXPECT_EQ(std::string(std::getenv(name)), path) << name;
    }
    // Left in place on purpose, so the destructor has to remove a folder that is not empty.
    EXPECT_TRUE(WriteFileText("left behind", "x"));
  }
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  // Asked for again, since the variable was changed and restored in between.
  tmp = std::getenv("TMP");
  EXPECT_EQ(tmp != nullptr ? tmp : "<unset>", tmpBefore);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
