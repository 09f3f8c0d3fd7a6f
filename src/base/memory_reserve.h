// Memory held back for the end of a run.
//
// When an allocation fails, the new-handler gives the reserve back and the
// allocation is tried again, so that it comes from the reserve. A failure is
// thus never thrown from the middle of a step: the JSON library allocates
// while it destroys a tree, and a failure there, thrown from a destructor,
// ends the process. Only once the reserve is spent do allocations fail as
// ever (std::bad_alloc).
#pragma once

#include <cstddef>

inline constexpr std::size_t MemoryReserveBytes = std::size_t{1} << 20;

// Takes the reserve, unless it is held already, and installs the
// new-handler that gives it back. When memory does not allow it, nothing is
// reserved and allocations fail as they would without.
void KeepMemoryReserve();

// Whether the reserve is held: work that must not run out of memory halfway
// is started only then.
bool MemoryReserveHeld();
