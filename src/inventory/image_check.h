// The firmware image against the SHA-256 digest that its package gives in
// the "sha256" attribute of the entries naming it.
//
// The digest is computed by the operating system's cryptography through the
// platform. A package without the attribute is not checked (one log line
// says so); an image that differs from the digest, a digest that is not 64
// hexadecimal digits, entries that give different digests, and an image
// that cannot be read refuse the image. The outcome goes to the run's
// facts (imageCheck), a refusal also as the run's failure
// "image-digest-mismatch".
#pragma once

#include "model/package.h"
#include "model/run_facts.h"

enum class ImageVerdict { Accepted, Refused };

// Checks the package's firmware file after the configuration has been loaded. Refused:
// the console and the log have been told the file, the expected and the
// actual digest; the caller says what the run does about it. Accepted also
// when the package gives no digest.
ImageVerdict CheckFirmwareImage(const PackageContents& package, RunFacts& facts);
