/*
 * Decides whether the package's firmware image may be flashed and, if so, hands it on pinned.
 * CheckFirmwareImage first has the package's signature checked, then holds and hashes the image
 * through one handle and lets Compare weigh that digest against what the package's entries claim.
 * One ImageCheckFacts travels through these steps: it takes the expected and actual digests, then
 * the result and the wording of the problem, and both the run's facts and the refusal text are
 * drawn from it.
 */
#include "inventory/image_check.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "inventory/configuration.h"
#include "inventory/package_signature.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

using Result = ImageCheckFacts::Result;

constexpr std::size_t Sha256HexLength = 64;

// Both tests are needed: the length alone would let 64 other characters through, and the search
// alone would pass an empty text, in which it finds nothing to object to. Letters of either case
// pass, which is why digests are compared with EqualsIgnoringCase.
bool IsSha256Text(const std::string& text) {
  return text.size() == Sha256HexLength &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " or ") + text;
  return joined;
}

// The package's texts, each spelling of a digest once whatever its case.
std::vector<std::string> ExpectedTexts(const PackageContents& package) {
  std::vector<std::string> texts;
  for (const ImageDigestClaim& claim : package.imageDigests) {
    const bool known = std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return EqualsIgnoringCase(text, claim.text);
    });
    // The first spelling met is the one kept. Once DigestTextProblem has found nothing wrong, the
    // list holds at most one text, and Compare relies on that when it looks only at the front.
    if (!known) texts.push_back(claim.text);
  }
  return texts;
}

std::string EntryNumbers(const std::vector<int>& entries) {
  std::string text = entries.size() == 1 ? "entry " : "entries ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Three entries 1, 2, 3 read "entries 1, 2 and 3"; with two, the second is already the last,
    // so the result is "entries 1 and 2".
    text += (i == 0 ? "" : i + 1 == entries.size() ? " and " : ", ") + std::to_string(entries[i]);
  }
  return text;
}

using Problem = std::optional<std::pair<Result, std::string>>;

// What is wrong with the digests as written: a repeated or malformed one,
// then entries that disagree.
Problem DigestTextProblem(const PackageContents& package) {
  for (const ImageDigestClaim& claim : package.imageDigests) {
    const std::string entry = "entry " + std::to_string(claim.entry);
    if (claim.count > 1) {
      return std::pair{Result::Malformed,
                       entry + " gives it " + std::to_string(claim.count) + " times"};
    }
    if (!IsSha256Text(claim.text)) {
      return std::pair{Result::Malformed,
                       entry + " gives a digest that is not 64 hexadecimal digits"};
    }
  }
  // Collects entries up to the first whose digest differs from the front one. The front claim
  // equals itself, so a conflict names at least two entries: digests A, A, B in entries 1 to 3
  // give "entries 1, 2 and 3", while A, B, A stops at "entries 1 and 2".
  std::vector<int> entries;
  for (const ImageDigestClaim& claim : package.imageDigests) {
    entries.push_back(claim.entry);
    if (!EqualsIgnoringCase(claim.text, package.imageDigests.front().text)) {
      return std::pair{Result::Conflicting, EntryNumbers(entries) + " give different digests"};
    }
  }
  return std::nullopt;
}

// A digest given for another file than the image the run flashes, however
// either is spelt.
Problem OtherImageProblem(const PackageContents& package, const FileIdentity& image) {
  for (const ImageDigestClaim& claim : package.imageDigests) {
    // A named file whose identity cannot be obtained compares unequal to the image, so its claim
    // is refused just like one for a different file.
    if (!claim.file.empty() && CurrentPlatform().IdentityOf(claim.file) == image) continue;
    const std::string named = claim.file.empty() ? "no image" : "the file " + claim.file;
    return std::pair{Result::Conflicting, "entry " + std::to_string(claim.entry) +
                                              " gives its digest for " + named +
                                              ", not for the image the run flashes"};
  }
  return std::nullopt;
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
             " is malformed: it must be 64 hexadecimal digits, given once per entry (" +
             facts.problem + ").";
    case Result::Conflicting:
      return std::string("Entries of ") + ConfigurationFileName +
             " give different SHA-256 digests for the firmware image " + file + " (" +
             facts.problem + ").";
    // Stands for Unreadable: CheckFirmwareImage does not call Refuse for Matched or NoDigest, and
    // the other results have their own cases.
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

// The held image and its digest, or why it cannot be read.
struct HeldImage {
  std::unique_ptr<HeldFile> file;
  FileDigest digest;
};

HeldImage HoldImage(const std::string& path) {
  HeldFileResult held = CurrentPlatform().HoldFile(path);
  if (!held.file) return {nullptr, {false, "", held.error}};
  // The digest is taken before the handle is moved into the result; moving first would leave
  // held.file null for this call.
  FileDigest digest = held.file->Sha256();
  return {std::move(held.file), std::move(digest)};
}

// The order settles which fault is reported: badly written digests come first, even when the image
// cannot be read. The unreadable case must return before the identity test, because image.file is
// null when the image could not be opened. It also precedes the NoDigest result, so an unreadable
// image is refused even if no entry gives a digest.
Result Compare(const ImageCheckFacts& facts, const PackageContents& package, const HeldImage& image,
               std::string& problem) {
  Problem found = DigestTextProblem(package);
  if (!found && !image.digest.computed) return Result::Unreadable;
  if (!found) found = OtherImageProblem(package, image.file->Identity());
  if (found) {
    problem = std::move(found->second);
    return found->first;
  }
  if (facts.expected.empty()) return Result::NoDigest;
  return EqualsIgnoringCase(facts.expected.front(), *facts.actual) ? Result::Matched
                                                                   : Result::Mismatched;
}

}  // namespace

std::optional<PinnedImage> CheckFirmwareImage(const PackageContents& package, RunFacts& runFacts) {
  if (!CheckPackageSignature(package, runFacts)) return std::nullopt;
  ImageCheckFacts facts;
  facts.file = package.firmwareFile;
  facts.expected = ExpectedTexts(package);
  HeldImage image = HoldImage(facts.file);
  if (image.digest.computed) facts.actual = image.digest.hex;
  facts.result = Compare(facts, package, image, facts.problem);
  // Stored before the outcome is acted on, so the run's facts hold refused checks as well as
  // accepted ones. A refused signature returns earlier and leaves imageCheck untouched.
  runFacts.imageCheck = facts;

  UserInterface& ui = Ui();
  switch (facts.result) {
    case Result::NoDigest: {
      ui.Write(
          "The firmware image %s was not checked: %s gives no SHA-256 digest for it (its "
          "SHA-256 is %s).\n",
          facts.file.c_str(), ConfigurationFileName, facts.actual->c_str());
      break;
    }
    case Result::Matched:
      ui.Write("The firmware image %s matches the SHA-256 digest in %s: %s.\n", facts.file.c_str(),
               ConfigurationFileName, facts.actual->c_str());
      break;
    default:
      Refuse(facts, image.digest.error, runFacts);
      return std::nullopt;
  }
  // Reached only with a computed digest, so the handle and facts.actual are both present. The
  // handle that was hashed moves into the pinned image instead of the path being opened again.
  return PinnedImage(facts.file, std::move(image.file), *facts.actual);
}
