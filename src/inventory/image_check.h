// The firmware image against the SHA-256 digest that its package gives in
// the "sha256" attribute of its entries, and the image pinned for the
// flashes.
//
// The image is opened once and held (see PinnedImage); its digest is
// computed through that handle by the operating system's cryptography. Every
// digest an entry gives must apply to the image the run flashes: the image an
// entry names (or inherits, when its "fwFile" is empty) is compared with it
// by file identity, not by name. A package without the attribute is not
// checked (one log line says so). Refused: an image that cannot be opened or
// read, an image that differs from the digest, a digest that is not 64
// hexadecimal digits or an attribute an entry repeats, entries that give
// different digests, and a digest given for another image. The outcome goes
// to the run's facts (imageCheck), a refusal also as the run's failure
// "image-digest-mismatch".
#pragma once

#include <optional>

#include "model/package.h"
#include "model/pinned_image.h"
#include "model/run_facts.h"

// Checks the package's signature (see package_signature.h), then its firmware
// file, after the configuration has been loaded, and pins the file. Nothing when refused: the
// console and the log have been told the file, the expected and the actual digest and why; the
// caller says what the run does about it.
std::optional<PinnedImage> CheckFirmwareImage(const PackageContents& package, RunFacts& facts);
