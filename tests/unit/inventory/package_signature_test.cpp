/*
 * Tests how the verdict on a package's signature file turns into using or refusing the package. A
 * test writes the configuration, loads it into the run state, sets the fake platform's verdict,
 * own publisher and policy, then runs the check, which leaves its result and any failure in the
 * same state's facts. Loading has to come before checking, because the check judges the entries
 * that the load left in the package. A valid signature alone is not enough: the signer must fit,
 * the file must not have changed between loads, and the named images need digests.
 */
#include "inventory/package_signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/run_facts.h"
#include "unit/inventory/inventory_fixture.h"

namespace {

using Result = PackageSignatureFacts::Result;
using State = SignatureVerdict::State;

// Publisher serves both as signer and as the utility's own publisher, Stranger only as signer, so
// the two must differ for the wrong-publisher row to mean anything.
const std::string Publisher = "CN=Kalvo Firmware, O=Kalvo Corporation";
const std::string Stranger = "CN=Someone Else, O=Elsewhere";

class PackageSignatureTest : public InventoryTest {
 protected:
  // A loaded package whose one entry gives the digest of its image.
  void LoadSignedPackage() {
    // The digest has the right length, 64 hex digits, but is not that of "abc". The rows that are
    // accepted with it show that this check asks for a digest to be given and does not compare it
    // with the image.
    WriteFileText("image.bin", "abc");
    WriteConfiguration(Entry({{"fwFile", "image.bin"}, {"sha256", std::string(64, 'a')}}));
    LoadConfiguration(state_.package, state_.facts);
  }
  bool Check() { return CheckPackageSignature(state_.package, state_.facts); }
};

// The rules on top of the system's verdict: the publisher, the policy, and
// what a missing or odd signature file means. Wrong-publisher can only be
// shown here and on a signed Windows build: the POSIX stand-in is never signed.
TEST_F(PackageSignatureTest, TheVerdictPublisherAndPolicyDecide) {
  struct Row {
    const char* label;
    bool signatureFile;
    std::optional<SignatureVerdict> verdict;
    // No value stands for a utility that carries no signature of its own; then a valid signer is
    // accepted whoever it is, and the log says so.
    std::optional<std::string> publisher;
    bool required;
    Result result;
    bool accepted;
    std::string said;  // on the console when refused, else in the log
  };
  const SignatureVerdict valid{State::Valid, Publisher, ""};
  const Row rows[] = {
      {"unsigned", false, std::nullopt, std::nullopt, false, Result::Unsigned, true,
       "The package NICFWData.xml is not signed (no NICFWData.xml.p7s); it is used as before.\n"},
      {"unsigned, required", false, std::nullopt, Publisher, true, Result::Unsigned, false,
       "The package NICFWData.xml is not signed (no NICFWData.xml.p7s), and the administrator's "
       "policy requires signed packages.\n"},
      {"unsigned utility", true, valid, std::nullopt, false, Result::Valid, true,
       "The package signature NICFWData.xml.p7s is valid: NICFWData.xml is signed by " + Publisher +
           ".\nThis utility carries no signature of its own, so a signer of any trusted "
           "code-signing certificate is accepted.\n"},
      {"own publisher", true, valid, Publisher, true, Result::Valid, true,
       "The package signature NICFWData.xml.p7s is valid: NICFWData.xml is signed by " + Publisher +
           ".\n"},
      {"other publisher", true, SignatureVerdict{State::Valid, Stranger, ""}, Publisher, false,
       Result::WrongPublisher, false,
       "The package NICFWData.xml is signed by " + Stranger +
           ", but the signer is not the publisher of this utility, " + Publisher + ".\n"},
      {"invalid", true, SignatureVerdict{State::Invalid, "", "it is not a CMS SignedData"},
       Publisher, false, Result::Invalid, false,
       "The package signature NICFWData.xml.p7s is invalid: it is not a CMS SignedData.\n"},
      {"untrusted", true, SignatureVerdict{State::Untrusted, Stranger, "certificate has expired"},
       Publisher, false, Result::Untrusted, false,
       "The package signature NICFWData.xml.p7s is not trusted: certificate has expired (signer " +
           Stranger + ").\n"},
  };
  for (const Row& row : rows) {
    // A fresh state for each row, so that a result or failure left by the row before cannot
    // satisfy the expectations below.
    state_ = RunState{};
    LoadSignedPackage();
    // The scratch folder is shared by all rows, so a signature file from an earlier row has to go
    // before a row that wants none.
    CurrentPlatform().DeleteFile(PackageSignatureFileName);
    if (row.signatureFile) WriteFileText(PackageSignatureFileName, "signature");
    platform_.signatureVerdict = row.verdict;
    platform_.ownPublisher = row.publisher;
    platform_.signedPackagesRequired = row.required;
    // Called for its side effect: it passes over what loading logged, so that the next NewLog()
    // returns only the lines of the check.
    capture_.NewLog();
    // The console text keeps growing over the rows; the length taken here marks where this row's
    // output begins.
    const std::size_t consoleBefore = capture_.Console().size();

    EXPECT_EQ(Check(), row.accepted) << row.label;
    // Has to stop the test when empty, as the next line dereferences it.
    ASSERT_TRUE(state_.facts.packageSignature) << row.label;
    const PackageSignatureFacts& facts = *state_.facts.packageSignature;
    EXPECT_EQ(facts.result, row.result) << row.label;
    EXPECT_EQ(facts.required, row.required) << row.label;
    EXPECT_EQ(row.accepted ? capture_.NewLog() : capture_.Console().substr(consoleBefore), row.said)
        << row.label;
    // A failure is recorded exactly when the package is refused. An unsigned package that the
    // policy lets through leaves none.
    EXPECT_EQ(state_.facts.failure.has_value(), !row.accepted) << row.label;
    if (!row.accepted) {
      EXPECT_EQ(state_.facts.failure->code, "package-signature-invalid") << row.label;
      EXPECT_EQ(state_.facts.failure->stage, RunStage::Package) << row.label;
      // The recorded reason is the console message without its line end.
      EXPECT_EQ(state_.facts.failure->reason + "\n", row.said) << row.label;
    }
  }
}

// What is verified is what the entries were read from, byte for byte.
TEST_F(PackageSignatureTest, TheBytesParsedAreTheBytesVerified) {
  // The byte order mark and the "\r\n" would not survive a detour through cleaned-up text, so they
  // show whether the platform was given the raw bytes of the file.
  const std::string configuration =
      "\xEF\xBB\xBF<nic_fw_package>\r\n<nic>" +
      Entry({{"fwFile", "image.bin"}, {"sha256", std::string(64, 'a')}}) +
      "</nic></nic_fw_package>";
  WriteFileText("NICFWData.xml", configuration);
  // The length is given because the second byte is zero: built from the bare literal, the string
  // would end after one byte.
  WriteFileText(PackageSignatureFileName, std::string("\x30\x00\x01", 3));
  platform_.signatureVerdict = SignatureVerdict{State::Valid, Publisher, ""};
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_TRUE(Check());
  ASSERT_EQ(platform_.verifiedSignatures.size(), 1u);
  EXPECT_EQ(platform_.verifiedSignatures[0].first, configuration);
  EXPECT_EQ(platform_.verifiedSignatures[0].second, std::string("\x30\x00\x01", 3));

  // A second load that read other bytes leaves entries nobody signed.
  WriteFileText("NICFWData.xml", configuration + " ");
  // The state is deliberately not reset, so this load meets the package of the first one. One
  // added blank after the root element changes no entry, yet it is enough to refuse.
  LoadConfiguration(state_.package, state_.facts);
  EXPECT_FALSE(Check());
  EXPECT_EQ(state_.facts.packageSignature->result, Result::Invalid);
  EXPECT_EQ(state_.facts.packageSignature->reason, "NICFWData.xml changed while the run read it");
  // Still one: the changed file was refused without asking the platform for a second verdict.
  EXPECT_EQ(platform_.verifiedSignatures.size(), 1u);
}

// In the third row the empty fwFile takes over "image.bin" from the entry before it, so its digest
// covers that image. In the last row the digest of image.bin does nothing for other.bin, and one
// image without a digest is enough to refuse the whole package.
TEST_F(PackageSignatureTest, ASignedPackageGivesADigestForEveryImageItNames) {
  const std::string digest(64, 'a');
  struct Row {
    std::string entries;
    bool accepted;
  };
  const Row rows[] = {
      {Entry({{"fwFile", "image.bin"}, {"sha256", digest}}), true},
      // Any spelling of the image's name, and an entry that inherits it.
      {Entry({{"fwFile", "./image.bin"}, {"sha256", digest}}) + StandardEntry(), true},
      {StandardEntry() + Entry({{"fwFile", ""}, {"sha256", digest}}), true},
      {StandardEntry(), false},
      {Entry({{"fwFile", "other.bin"}}) + Entry({{"fwFile", "image.bin"}, {"sha256", digest}}),
       false},
  };
  // Both images exist and the signature is valid for every row, which leaves the missing digest as
  // the cause of a refusal.
  WriteFileText("image.bin", "abc");
  WriteFileText("other.bin", "abd");
  WriteFileText(PackageSignatureFileName, "signature");
  platform_.signatureVerdict = SignatureVerdict{State::Valid, Publisher, ""};
  for (const Row& row : rows) {
    state_ = RunState{};
    WriteConfiguration(row.entries);
    LoadConfiguration(state_.package, state_.facts);
    EXPECT_EQ(Check(), row.accepted) << row.entries;
    if (!row.accepted) {
      EXPECT_EQ(state_.facts.packageSignature->result, Result::Invalid) << row.entries;
      EXPECT_NE(state_.facts.packageSignature->reason.find("must give the SHA-256 digest"),
                std::string::npos)
          << row.entries;
    }
  }
}

}  // namespace
