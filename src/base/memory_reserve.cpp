#include "base/memory_reserve.h"

#include <new>

namespace {

void* reserve = nullptr;

// Returning lets operator new try again, now with the reserve free.
void GiveBackReserve() {
  ::operator delete(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
}

}  // namespace

void KeepMemoryReserve() {
  if (reserve != nullptr) return;
  std::set_new_handler(nullptr);
  reserve = ::operator new(MemoryReserveBytes, std::nothrow);
  if (reserve != nullptr) std::set_new_handler(GiveBackReserve);
}

bool MemoryReserveHeld() { return reserve != nullptr; }
