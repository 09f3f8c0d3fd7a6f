// Signed packages end to end: packages that tests/e2e/make-signed-packages
// signed with a throw-away CA (in the folder KALVO_E2E_SIGNED_PACKAGES
// names), each upgrading the standard adapter.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/command_line_quoting.h"
#include "platform/test_harness.h"

namespace {

using Json = nlohmann::json;

// An ordinary run-time test on the separator, so both branches of each check on it are compiled on
// both platforms and have to build there.
const bool onWindows = FolderSeparator == '\\';
const std::string SignatureFileName = "NICFWData.xml.p7s";

// SetUp makes the test CA trusted and records the package folder, UsePackage then swaps one
// prepared case into the package folder, and TearDown takes the trust and the policy back.
// UsePackage builds its source paths from packages_, so it only works once SetUp has filled that
// in.
class PackageSignatureTest : public EndToEndTest {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("KALVO_E2E_SIGNED_PACKAGES");
    // The skip leaves SetUp at once, with packages_ still empty. TearDown reads that as the sign
    // that there is nothing to undo.
    if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "no signed packages were made";
    packages_ = std::string(folder) + FolderSeparator;
    UseAdapters(PackageAdapters({"4.1.10"}));
    if (!onWindows) {
      TestHarness::Native().SetEnvironment("KALVO_TRUST_ANCHORS", packages_ + "ca.pem");
      return;
    }
    // The Windows build trusts the machine's Root store.
    ASSERT_TRUE(Helper({"add-root", packages_ + "ca.der"}));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped. packages_ is set before any trust
    // setting is touched, so an empty value means none was changed.
    if (packages_.empty()) return;
    if (onWindows) {
      // EXPECT rather than ASSERT: if removing the root fails, the policy on the next line must
      // still be reset, or it would stay in force for later tests.
      EXPECT_TRUE(Helper({"remove-root", packages_ + "ca.der"}));
      EXPECT_TRUE(Helper({"policy", "0"}));
    } else {
      TestHarness::Native().SetEnvironment("KALVO_TRUST_ANCHORS", "");
      TestHarness::Native().SetEnvironment("KALVO_REQUIRE_SIGNED_PACKAGES", "");
    }
  }
  // The administrator's policy, as each build reads it.
  void RequireSignedPackages(bool required) {
    if (onWindows) {
      EXPECT_TRUE(Helper({"policy", required ? "1" : "0"}));
    } else {
      // Not required is written as an empty value, the same state that TearDown leaves behind.
      TestHarness::Native().SetEnvironment("KALVO_REQUIRE_SIGNED_PACKAGES", required ? "1" : "");
    }
  }
  bool Helper(std::vector<std::string> arguments) {
    // The program goes in front of the caller's words: {"policy", "0"} becomes the helper's path,
    // policy, 0. That is why arguments[1] in the failure text below is the verb and not the
    // program.
    arguments.insert(arguments.begin(), Platform::Native().OwnFolder() + "trust_helper.exe");
    const RunOutcome run = RunLine(JoinCommandLine(arguments));
    EXPECT_EQ(run.exitCode, 0u) << arguments[1] << ": " << run.console;
    // Both parts count, so a helper that could not be started gives false whatever exit code the
    // outcome carries.
    return run.started && run.exitCode == 0;
  }

  // The package of that case in place of the standard one.
  void UsePackage(const std::string& name) {
    const std::string from = packages_ + name + FolderSeparator;
    // Goes through each of the three files a case may hold. One that the case lacks is deleted,
    // because the package folder still has the files of the case before: without this, the
    // signature of "valid" would stay behind for "unsigned".
    for (const std::string& file :
         {std::string(ConfigurationFileName), SignatureFileName, std::string(ImageFileName)}) {
      if (FileExists(from + file)) {
        WritePackageFile(file, ReadFileText(from + file));
      } else {
        CurrentPlatform().DeleteFile(PackageFolder() + FolderSeparator + file);
      }
    }
  }

  std::string packages_;
};

const std::string Signer = "CN=KalvoRuZuzez test packages signer, O=Kalvo Corporation";
// Stops before the end of the sentence because it is only searched for. The part up to the colon
// is what a Windows run is compared with.
const std::string NotHeld =
    "The package signature NICFWData.xml.p7s is invalid: it does not hold over the file's bytes";

// Each row installs a package, resets the adapter, sets the policy and runs the silent upgrade.
// The outcome is then checked in the exit code, the adapter's firmware, the log and the record,
// which have to agree.
TEST_F(PackageSignatureTest, OnlyAValidOrAllowedUnsignedPackageIsFlashed) {
  struct Row {
    const char* package;
    bool required;     // the administrator's policy
    const char* word;  // packageSignature.result
    const char* failure;
    std::string message;  // on the console (empty: nothing said there)
  };
  // The signature covers NICFWData.xml, and the digest in that file covers the image. So
  // "image-changed" keeps the word "valid" and fails on the digest instead, and "no-digest" is
  // refused although it is signed. "unsigned" comes twice to show that the policy alone turns the
  // same word from flashed to refused.
  const Row rows[] = {
      {"valid", false, "valid", nullptr, ""},
      {"unsigned", false, "unsigned", nullptr, ""},
      {"config-changed", false, "invalid", "package-signature-invalid", NotHeld},
      {"other-file", false, "invalid", "package-signature-invalid", NotHeld},
      {"image-changed", false, "valid", "image-digest-mismatch",
       "The firmware image P3P_ROM.img does not match the SHA-256 digest in NICFWData.xml."},
      {"untrusted", false, "untrusted", "package-signature-invalid",
       "The package signature NICFWData.xml.p7s is not trusted: self-signed certificate in "
       "certificate chain (signer CN=KalvoRuZuzez test packages stranger, O=Kalvo "
       "Corporation)."},
      {"expired", false, "untrusted", "package-signature-invalid",
       "The package signature NICFWData.xml.p7s is not trusted: certificate has expired"},
      {"not-for-code-signing", false, "untrusted", "package-signature-invalid",
       "is not trusted: the signer's certificate is not for code signing"},
      {"no-digest", false, "invalid", "package-signature-invalid",
       "The package signature NICFWData.xml.p7s is invalid: a signed package must give the "
       "SHA-256 digest of every image it names, and NICFWData.xml gives none for P3P_ROM.img."},
      {"unsigned", true, "unsigned", "package-signature-invalid",
       "The package NICFWData.xml is not signed (no NICFWData.xml.p7s), and the administrator's "
       "policy requires signed packages."},
      {"valid", true, "valid", nullptr, ""},
  };
  for (const Row& row : rows) {
    const std::string label = std::string(row.package) + (row.required ? " (required)" : "");
    UsePackage(row.package);
    // Needed for each row, since a row that flashes leaves 5:0.0 at PackageVersion. A refused row
    // after it expects to find 4.1.10 there.
    UseAdapters(PackageAdapters({"4.1.10"}));
    RequireSignedPackages(row.required);
    const RunOutcome run = RunRecorded({"-s"});
    // A row without a failure code must flash: exit code 2 and PackageVersion on the adapter. With
    // a code it must end with 0 and the adapter still at 4.1.10.
    const bool flashes = row.failure == nullptr;
    EXPECT_EQ(run.exitCode, flashes ? 2u : 0u) << label << "\n" << run.log;
    EXPECT_EQ(run.FirmwareAt("5:0.0"), flashes ? PackageVersion : "4.1.10") << label;
    if (!row.message.empty()) {
      // Windows gives its own words for the reason.
      const std::string message =
          onWindows ? row.message.substr(0, row.message.find(':') + 1) : row.message;
      EXPECT_NE(run.log.find(message), std::string::npos) << label << "\n" << run.log;
    }
    // Json::parse throws on empty text, which would end the test before the remaining rows. A row
    // without a record is reported as a failure instead and the loop goes on.
    if (!run.record.empty()) {
      const Json record = Json::parse(run.record);
      const Json& signature = record["packageSignature"];
      EXPECT_EQ(signature["result"], row.word) << label;
      EXPECT_EQ(signature["required"], row.required) << label;
      EXPECT_TRUE(signature["publisher"].is_null()) << label;
      // "failure" is null after a run that flashed, and a const null value cannot be indexed, so
      // it is tested before "code" is read. Both sides are made Json so that null and a code
      // compare alike.
      EXPECT_EQ(record["failure"].is_null() ? Json(nullptr) : record["failure"]["code"],
                row.failure != nullptr ? Json(row.failure) : Json(nullptr))
          << label;
      if (std::string(row.word) == "valid") {
        EXPECT_EQ(signature["signer"], Signer) << label;
      }
    } else {
      ADD_FAILURE() << label << ": no record";
    }
  }
}

// The text is searched for as one piece, so the sentence about the utility's own signature must
// follow on the very next line after the signer.
TEST_F(PackageSignatureTest, AValidSignatureIsLoggedWithItsSigner) {
  UsePackage("valid");
  const RunOutcome run = RunRecorded({"-s"});
  EXPECT_NE(run.log.find("The package signature NICFWData.xml.p7s is valid: NICFWData.xml is "
                         "signed by " +
                         Signer + ".\nThis utility carries no signature of its own"),
            std::string::npos)
      << run.log;
}

// Every mode that could flash refuses before the tool gets anything; the
// listing is shown first.
TEST_F(PackageSignatureTest, EveryModeThatCanFlashRefusesFirst) {
  // The report is made first so that the "-u" row has one to apply. Otherwise that run could stop
  // over the missing report and never show the signature refusal.
  ASSERT_EQ(RunSimulator({"-flashsupport", "-d", ImageFileName, "report.xml", "-p3"}).exitCode, 0u);
  UsePackage("config-changed");
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> journal;
    std::string consoleEnd;
  };
  const std::string refusal = NotHeld;
  // The journals show how far each mode gets: "-u" is refused before any tool command, the other
  // three after discovery alone. No flashing command may appear in any of them.
  const Row rows[] = {
      {{"-y"}, {DiscoverCommand}, "Nothing is flashed.\n"},
      {{"-u", "report.xml"}, {}, "Nothing is flashed.\n"},
      {{"-n"}, {DiscoverCommand}, ").\n"},
      {{"-c"}, {DiscoverCommand}, ").\n"},
  };
  for (const Row& row : rows) {
    const std::string label = ::testing::PrintToString(row.options);
    const RunOutcome run = RunRecorded(row.options, "y\n");
    EXPECT_EQ(run.exitCode, 0u) << label;
    EXPECT_EQ(run.journal, row.journal) << label;
    // Checking the end of the console shows that nothing more is printed after the refusal.
    EXPECT_TRUE(run.console.ends_with(row.consoleEnd)) << label << "\n" << run.console;
    const std::size_t refused = run.console.find(refusal);
    EXPECT_NE(refused, std::string::npos) << label << "\n" << run.console;
    // The changed byte made that package offer 4.1.13.
    if (row.options[0] == "-c") {
      // A missing listing fails here too: find then gives npos, the largest value, which is not
      // below the position of the refusal.
      EXPECT_LT(run.console.find("4.1.10      ROM       4.1.13  Ethernet 50\n"), refused)
          << run.console;
    }
    EXPECT_EQ(Json::parse(run.record)["failure"]["code"], "package-signature-invalid") << label;
  }
}

}  // namespace
