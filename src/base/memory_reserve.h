// Memory held back for the end of a run.
//
// When an allocation fails, the reserve is given back and the allocation
// fails as ever (std::bad_alloc): the unwinding and the reports that follow
// then find memory. They need some: the JSON library allocates while it
// destroys a tree, and an allocation that fails there ends the process.
#pragma once

#include <cstddef>

inline constexpr std::size_t MemoryReserveBytes = std::size_t{1} << 20;

// Takes the reserve, unless it is held already, and installs the
// new-handler that gives it back. When memory does not allow it, nothing is
// reserved and allocations fail as they would without.
void KeepMemoryReserve();
