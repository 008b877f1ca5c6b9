// Virtual memory: reservations of address space whose pages are committed and
// decommitted page by page, as the memory manager needs them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VOs {

inline constexpr uint32_t kPageSize = 4096;

// Flags of MemAllocate.
inline constexpr uint32_t kMemTopDown = 0x1;  // place the block high in the address space

// Address space only: the pages cannot be touched until they are committed. Null on
// failure (last error set). The address is a multiple of 65536.
void* MemReserve(size_t size);
// Makes whole pages of a reservation readable and writable. Pages committed for the
// first time, or again after a decommit, read as zero.
bool MemCommit(void* address, size_t size);
// Gives the memory of whole pages back; their contents are lost and touching them faults.
bool MemDecommit(void* address, size_t size);
// Returns a whole reservation (address as MemReserve gave it, size as asked then).
bool MemRelease(void* address, size_t size);
// Reserved and committed in one, read-write, zero-filled. Null on failure.
void* MemAllocate(size_t size, uint32_t flags);
// The flags that this platform wants for very large blocks (kMemTopDown on NT systems).
uint32_t MemLargeBlockFlags();
// True when all size bytes at address can be read without a fault. Never faults itself.
bool MemIsReadable(const void* address, size_t size);

}  // namespace VOs
