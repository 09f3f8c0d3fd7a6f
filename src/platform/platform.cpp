#include "platform/platform.h"

namespace {

Platform* installed = nullptr;

}  // namespace

Platform& CurrentPlatform() {
  return installed != nullptr ? *installed : Platform::Native();
}

void UsePlatform(Platform* platform) {
  installed = platform;
}
