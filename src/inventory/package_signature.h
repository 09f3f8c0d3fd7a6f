// The package's detached signature: NICFWData.xml.p7s, a CMS signature over
// the exact bytes of NICFWData.xml that the run parsed. Since those entries
// give each image's SHA-256, a valid signature vouches for the whole package.
//
// Accepted: a signature the platform finds valid whose signer is the
// publisher of this executable (an unsigned executable, such as a developer
// build, accepts any trusted code-signing signer and logs so) and whose
// entries give a digest for every image they name; and a package without a
// signature, unless the administrator's policy requires one. Everything else
// is refused: the console and the log name the reason, the run's facts get
// the failure "package-signature-invalid" (stage package), and the caller
// flashes nothing.
#pragma once

#include "model/package.h"
#include "model/run_facts.h"

// The signature's file name beside the configuration file.
inline constexpr const char* PackageSignatureFileName = "NICFWData.xml.p7s";

// Checks the signature of the loaded package and keeps the outcome in
// facts.packageSignature; true when the run may go on.
bool CheckPackageSignature(const PackageContents& package, RunFacts& facts);
