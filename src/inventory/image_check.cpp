#include "inventory/image_check.h"

#include <string>

#include "base/text.h"
#include "inventory/configuration.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

using Result = ImageCheckFacts::Result;

constexpr std::size_t Sha256HexLength = 64;

bool IsSha256Text(const std::string& text) {
  return text.size() == Sha256HexLength &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " or ") + text;
  return joined;
}

Result Compare(const ImageCheckFacts& facts) {
  if (facts.expected.empty()) return Result::NoDigest;
  if (facts.expected.size() > 1) return Result::Conflicting;
  if (!IsSha256Text(facts.expected.front())) return Result::Malformed;
  if (!facts.actual) return Result::Unreadable;
  return EqualsIgnoringCase(facts.expected.front(), *facts.actual) ? Result::Matched
                                                                   : Result::Mismatched;
}

// The first line of the refusal, in words.
std::string RefusalHeadline(const ImageCheckFacts& facts, const std::string& readError) {
  const std::string& file = facts.file;
  switch (facts.result) {
    case Result::Mismatched:
      return "The firmware image " + file + " does not match the SHA-256 digest in " +
             ConfigurationFileName + ".";
    case Result::Malformed:
      return std::string("The SHA-256 digest that ") + ConfigurationFileName +
             " gives for the firmware image " + file +
             " is malformed: it must be 64 hexadecimal digits.";
    case Result::Conflicting:
      return std::string("Entries of ") + ConfigurationFileName +
             " give different SHA-256 digests for the firmware image " + file + ".";
    default:
      return "The firmware image " + file + " cannot be read to check its SHA-256 digest (" +
             readError + ").";
  }
}

void Refuse(const ImageCheckFacts& facts, const std::string& readError, RunFacts& runFacts) {
  const std::string headline = RefusalHeadline(facts, readError);
  const std::string expected = Joined(facts.expected);
  const std::string actual = facts.actual.value_or("(none)");
  Ui().Print("%s\n  Expected: %s\n  Actual:   %s\n", headline.c_str(), expected.c_str(),
             actual.c_str());
  runFacts.ReportFailure({RunStage::Package, "image-digest-mismatch",
                          headline + " Expected " + expected + ", actual " + actual + ".",
                          std::nullopt, std::nullopt});
}

}  // namespace

ImageVerdict CheckFirmwareImage(const PackageContents& package, RunFacts& runFacts) {
  ImageCheckFacts facts;
  facts.file = package.firmwareFile;
  if (const auto found = package.imageDigests.find(facts.file);
      found != package.imageDigests.end()) {
    facts.expected = found->second;
  }
  const FileDigest digest = CurrentPlatform().Sha256OfFile(facts.file);
  if (digest.computed) facts.actual = digest.hex;
  facts.result = Compare(facts);
  runFacts.imageCheck = facts;

  UserInterface& ui = Ui();
  switch (facts.result) {
    case Result::NoDigest: {
      const std::string own = facts.actual ? " (its SHA-256 is " + *facts.actual + ")" : "";
      ui.Write("The firmware image %s was not checked: %s gives no SHA-256 digest for it%s.\n",
               facts.file.c_str(), ConfigurationFileName, own.c_str());
      return ImageVerdict::Accepted;
    }
    case Result::Matched:
      ui.Write("The firmware image %s matches the SHA-256 digest in %s: %s.\n", facts.file.c_str(),
               ConfigurationFileName, facts.actual->c_str());
      return ImageVerdict::Accepted;
    default:
      Refuse(facts, digest.error, runFacts);
      return ImageVerdict::Refused;
  }
}
