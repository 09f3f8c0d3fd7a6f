// For the Windows build's signed-package tests under Wine: what an
// administrator does to a machine, done to the test prefix.
//
//   trust_helper add-root <DER certificate>      into the machine's Root store
//   trust_helper remove-root <DER certificate>   out of it again
//   trust_helper policy 1|0                      RequireSignedPackages set or removed
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const PolicyKey = "SOFTWARE\\Policies\\Kalvo\\KalvoRuZuzez";

// An unopenable file and an empty one both give an empty vector, which ChangeRoot treats as
// failure.
std::vector<BYTE> ReadAll(const char* path) {
  std::vector<BYTE> bytes;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  // The variable is an int so that the byte 0xFF stays distinct from EOF; a char would end the
  // read early at such a byte.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<BYTE>(c));
  std::fclose(file);
  return bytes;
}

bool ChangeRoot(const char* path, bool add) {
  const std::vector<BYTE> der = ReadAll(path);
  if (der.empty()) return false;
  // The location flag selects the machine's store instead of the current user's.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (store == nullptr) return false;
  bool done = false;
  if (add) {
    // Replacing an existing entry makes add-root repeatable: a second run with the same
    // certificate succeeds too.
    done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
  } else if (PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                  static_cast<DWORD>(der.size()))) {
    // A certificate that is not in the store counts as removed, so remove-root can be repeated.
    // Deletion consumes only the found context; the wanted one is still ours to free.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, wanted, nullptr);
    // Deleting frees the found context.
    done = found == nullptr || CertDeleteCertificateFromStore(found) != FALSE;
    CertFreeCertificateContext(wanted);
  }
  CertCloseStore(store, 0);
  return done;
}

bool SetPolicy(bool required) {
  if (!required) {
    const LSTATUS removed =
        RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, PolicyKey, "RequireSignedPackages");
    // A missing value or key already is the state asked for, so it counts as success.
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
  }
  const DWORD one = 1;
  return RegSetKeyValueA(HKEY_LOCAL_MACHINE, PolicyKey, "RequireSignedPackages", REG_DWORD, &one,
                         sizeof one) == ERROR_SUCCESS;
}

}  // namespace

// Exits with 0 when the change is made, 1 when it failed, and 2 for a wrong argument count or an
// unknown command.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  bool done = false;
  if (command == "add-root" || command == "remove-root") {
    done = ChangeRoot(argv[2], command == "add-root");
  } else if (command == "policy") {
    // Only the exact text "1" sets the policy; any other argument removes it.
    done = SetPolicy(std::string(argv[2]) == "1");
  } else {
    return 2;
  }
  if (!done) std::fprintf(stderr, "trust_helper %s failed: %lu\n", argv[1], GetLastError());
  return done ? 0 : 1;
}
