/*
 * Judges the package's detached signature and tells the caller whether the run may go on with the
 * package. CheckPackageSignature reads the signature file, lets Judge turn it into a result,
 * records the facts and then reports acceptance or refusal. Judge stops at the first rule that
 * fails, so a package has one result and one reason, and Refusal words its message from those.
 */
#include "inventory/package_signature.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "inventory/configuration.h"
#include "model/program_identity.h"
#include "platform/platform.h"
#include "ui/user_interface.h"

namespace {

using Result = PackageSignatureFacts::Result;

// The signature's bytes; nothing when there is no signature, a refusal's
// reason in problem when there is one that cannot be read.
std::optional<std::string> ReadSignature(std::string& problem) {
  Platform& platform = CurrentPlatform();
  switch (platform.KindOfPath(PackageSignatureFileName)) {
    case PathKind::Missing:
      return std::nullopt;
    case PathKind::File:
      break;
    default:
      problem = "it is not a file";
      return std::nullopt;
  }
  const OwnedFile file = platform.OpenShared(PackageSignatureFileName, "rb", true);
  std::optional<std::string> bytes;
  if (file) bytes = ReadWholeFile(file.get());
  // A problem text is what tells an unreadable signature from a missing one, since both return
  // nothing. Without it the caller would treat the package as unsigned.
  if (!bytes) problem = "it cannot be read (" + platform.ErrorText(platform.LastError()) + ")";
  return bytes;
}

// The first image an entry names without any entry giving its digest, by
// name or by file identity.
std::optional<std::string> ImageWithoutDigest(const PackageContents& package) {
  Platform& platform = CurrentPlatform();
  for (const std::string& image : package.namedImages) {
    const std::optional<FileIdentity> identity = platform.IdentityOf(image);
    const bool given = std::any_of(
        package.imageDigests.begin(), package.imageDigests.end(),
        [&](const ImageDigestClaim& claim) {
          // The name is compared first, so an image that cannot be identified still counts when a
          // claim spells it the same way. The check on identity keeps two files that both lack one
          // from matching, as two empty optionals compare equal.
          return claim.file == image || (identity && platform.IdentityOf(claim.file) == identity);
        });
    if (!given) return image;
  }
  return std::nullopt;
}

// The platform's verdict, then the rules of a signed package on top of it.
void Judge(const PackageContents& package, const std::string& signature,
           PackageSignatureFacts& facts) {
  // Comes first because the signature is verified over the bytes held in the package, which must
  // exist before they are dereferenced below and must be what the run read.
  if (!package.configurationBytes || package.configurationChanged) {
    facts.result = Result::Invalid;
    facts.reason = std::string(ConfigurationFileName) + " changed while the run read it";
    return;
  }
  const SignatureVerdict verdict =
      CurrentPlatform().VerifyDetachedSignature(*package.configurationBytes, signature);
  // Set before the verdict is examined, so that a refusal for an untrusted signature can still
  // name its signer.
  facts.signer = verdict.signer;
  switch (verdict.state) {
    case SignatureVerdict::State::Invalid:
      facts.result = Result::Invalid;
      facts.reason = verdict.reason;
      return;
    case SignatureVerdict::State::Untrusted:
      facts.result = Result::Untrusted;
      facts.reason = verdict.reason;
      return;
    case SignatureVerdict::State::Valid:
      break;
  }
  facts.publisher = CurrentPlatform().OwnPublisher();
  // Without a publisher of its own the utility has nothing to compare, and the signer is left as
  // the platform judged it; CheckPackageSignature logs that case.
  if (facts.publisher && *facts.publisher != facts.signer) {
    facts.result = Result::WrongPublisher;
    facts.reason = "the signer is not the publisher of this utility, " + *facts.publisher;
    return;
  }
  // Applies to signed packages alone, after the signer is accepted. An unsigned package may leave
  // digests out, and CheckFirmwareImage then only logs that the image was not checked.
  if (const std::optional<std::string> image = ImageWithoutDigest(package)) {
    facts.result = Result::Invalid;
    facts.reason = "a signed package must give the SHA-256 digest of every image it names, and " +
                   std::string(ConfigurationFileName) + " gives none for " + *image;
    return;
  }
  facts.result = Result::Valid;
}

std::string Refusal(const PackageSignatureFacts& facts) {
  const std::string signature = PackageSignatureFileName;
  switch (facts.result) {
    case Result::Unsigned:
      return std::string("The package ") + ConfigurationFileName + " is not signed (no " +
             signature + "), and the administrator's policy requires signed packages.";
    case Result::Untrusted:
      return "The package signature " + signature + " is not trusted: " + facts.reason +
             (facts.signer.empty() ? "" : " (signer " + facts.signer + ")") + ".";
    case Result::WrongPublisher:
      return std::string("The package ") + ConfigurationFileName + " is signed by " + facts.signer +
             ", but " + facts.reason + ".";
    // Serves Invalid, whose reason is always filled in: by Judge, or by CheckPackageSignature when
    // the signature could not be read.
    default:
      return "The package signature " + signature + " is invalid: " + facts.reason + ".";
  }
}

}  // namespace

bool CheckPackageSignature(const PackageContents& package, RunFacts& runFacts) {
  PackageSignatureFacts facts;
  facts.file = PackageSignatureFileName;
  facts.required = CurrentPlatform().SignedPackagesRequired();
  std::string problem;
  const std::optional<std::string> signature = ReadSignature(problem);
  // With neither a signature nor a problem, both branches are skipped and the result keeps its
  // initial value, which the code below treats as Unsigned.
  if (signature) {
    Judge(package, *signature, facts);
  } else if (!problem.empty()) {
    facts.result = Result::Invalid;
    facts.reason = problem;
  }
  // Recorded ahead of the acceptance test, so the run's facts show the outcome whichever way it
  // goes.
  runFacts.packageSignature = facts;

  UserInterface& ui = Ui();
  if (!facts.Accepted()) {
    const std::string refusal = Refusal(facts);
    ui.Print("%s\n", refusal.c_str());
    runFacts.ReportFailure(
        {RunStage::Package, "package-signature-invalid", refusal, std::nullopt, std::nullopt});
    return false;
  }
  if (facts.result == Result::Unsigned) {
    ui.Write("The package %s is not signed (no %s); it is used as before.\n", ConfigurationFileName,
             PackageSignatureFileName);
    return true;
  }
  ui.Write("The package signature %s is valid: %s is signed by %s.\n", PackageSignatureFileName,
           ConfigurationFileName, facts.signer.c_str());
  if (!facts.publisher) {
    ui.Write(
        "This utility carries no signature of its own, so a signer of any trusted code-signing "
        "certificate is accepted.\n");
  }
  return true;
}
