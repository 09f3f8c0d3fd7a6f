// The firmware image as the image check accepted it: the file held open
// since the check, with its identity, size and SHA-256 computed through that
// handle. Only the image check makes one and every flash takes one, so no
// flash can be handed an image that was not checked.
//
// The tool still opens the image by the name the package gives; on Windows
// nobody can write, rename or delete the file while it is held, and
// elsewhere Recheck tells, before and after each flash, whether the name
// still means the checked bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model/package.h"
#include "model/run_facts.h"
#include "platform/platform.h"

// How the image differs from the one that was checked.
struct ImageChange {
  std::string reason;                 // in words, such as "its content changed"
  std::optional<std::string> sha256;  // what the held file or the name now gives, if anything
};

class PinnedImage {
 public:
  PinnedImage(PinnedImage&&) = default;
  PinnedImage& operator=(PinnedImage&&) = default;

  // The name the package gives, for the tool's command line.
  const std::string& File() const { return file_; }
  // Lower-case hexadecimal, as computed when the image was pinned.
  const std::string& Sha256() const { return sha256_; }

  // Nothing while the name still means the held file and its content still
  // has the pinned digest; else what changed.
  std::optional<ImageChange> Recheck() const;

 private:
  friend std::optional<PinnedImage> CheckFirmwareImage(const PackageContents& package,
                                                       RunFacts& facts);
  PinnedImage(std::string file, std::unique_ptr<HeldFile> held, std::string sha256)
      : file_(std::move(file)), held_(std::move(held)), sha256_(std::move(sha256)) {}

  std::string file_;
  std::unique_ptr<HeldFile> held_;
  std::string sha256_;
};
