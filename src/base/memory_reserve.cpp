#include "base/memory_reserve.h"

#include <new>

namespace {

void* reserve = nullptr;

void GiveBackReserve() {
  ::operator delete(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

void KeepMemoryReserve() {
  if (reserve != nullptr) return;
  std::set_new_handler(nullptr);
  reserve = ::operator new(MemoryReserveBytes, std::nothrow);
  if (reserve != nullptr) std::set_new_handler(GiveBackReserve);
}
