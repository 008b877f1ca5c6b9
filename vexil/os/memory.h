// Virtual memory: reservations of address space whose pages are committed and
// decommitted page by page, as the memory manager needs them.
//
// What callers may rely on is the same on every system: committed pages keep what was
// written to them, and pages committed for the first time read as zero. Decommitted pages
// give their memory back to the system; once committed again, a page holds undefined data
// until it is written (zero, or its old contents, which POSIX may still turn to zero
// later). Touching a page that is not committed is a caller's fault, which may or may not
// be caught: Windows faults, while POSIX maps every reserved page readable and writable
// and gets memory when a page is first touched. So a caller that must know whether a page
// is committed keeps its own record.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VOs {

inline constexpr uint32_t kPageSize = 4096;

// Flags of MemAllocate.
inline constexpr uint32_t kMemTopDown = 0x1;  // place the block high in the address space

// Address space only, for pages to be committed later. Null on failure (last error
// set). The address is a multiple of 65536.
void* MemReserve(size_t size);
// Makes whole pages of a reservation usable (contents as above). On POSIX no system call:
// memory comes when the pages are touched.
bool MemCommit(void* address, size_t size);
// Gives the memory of whole pages of a reservation back; their contents are lost. POSIX
// gathers decommitted pages and hands them back in batches once a few MiB have gathered;
// a commit in the meantime takes its pages out of the batch again.
bool MemDecommit(void* address, size_t size);
// Returns a whole reservation (address as MemReserve gave it, size as asked then).
bool MemRelease(void* address, size_t size);
// Reserved and committed in one, read-write, zero-filled. Null on failure.
void* MemAllocate(size_t size, uint32_t flags);
// The flags that this platform wants for very large blocks (kMemTopDown on NT systems).
uint32_t MemLargeBlockFlags();
// True when all size bytes at address can be read without a fault. Never faults itself.
// Memory that is not mapped is never readable; reserved pages that are not committed are
// readable on POSIX (see above), not on Windows.
bool MemIsReadable(const void* address, size_t size);

}  // namespace VOs
