/*
 * Compares the pinned image with what its name and content give now, first by file identity and
 * then by digest.
 */
#include "model/pinned_image.h"

std::optional<ImageChange> PinnedImage::Recheck() const {
  Platform& platform = CurrentPlatform();
  // The held handle keeps reading the pinned file even when the name leads elsewhere, so a digest
  // alone would miss a replaced file.
  if (platform.IdentityOf(file_) != held_->Identity()) {
    const HeldFileResult now = platform.HoldFile(file_);
    std::optional<std::string> sha256;
    // The digest stays empty when the name cannot be opened or read; the change is reported either
    // way.
    if (now.file) {
      if (const FileDigest digest = now.file->Sha256(); digest.computed) sha256 = digest.hex;
    }
    return ImageChange{"its name now means another file, or none", sha256};
  }
  const FileDigest digest = held_->Sha256();
  if (!digest.computed)
    return ImageChange{"it cannot be read (" + digest.error + ")", std::nullopt};
  if (digest.hex != sha256_) return ImageChange{"its content changed", digest.hex};
  return std::nullopt;
}
