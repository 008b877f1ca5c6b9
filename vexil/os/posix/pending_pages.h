// Inside the POSIX layer: decommitted pages that wait to be handed back to the system.
//
// A decommit inside a reservation only marks its pages here; they go back in one pass
// once enough have gathered, and a commit clears the marks again, so pages in use are
// never handed back, and pages decommitted and soon committed again cost no system call
// at all. Marks live in two generations: a purge hands back the older one and makes
// the younger one older, so a page waits at least half the budget's worth of later
// decommits before it goes. Every function is safe to call from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VOs::PendingPages {

// Pages decommitted and not yet handed back never pass this when a decommit returns.
inline constexpr size_t kBudgetBytes = size_t{4} << 20;

// Reservations are known by their address range; pages outside every known reservation
// are handed back at once. Track fails (and the reservation stays unknown) only when the
// table or its page marks cannot be had.
bool Track(uintptr_t start, uintptr_t end);
// Forgets the pages start to end, and every reservation that lies wholly inside.
void Untrack(uintptr_t start, uintptr_t end);

// The pages start to end (page-aligned, end > start).
void Decommit(uintptr_t start, uintptr_t end);
void Commit(uintptr_t start, uintptr_t end);

// Hands every pending page back now.
void PurgeAll();
size_t PendingBytes();

// How pages are handed back: MADV_FREE where the system has it (the kernel takes them
// when it needs memory; until then a new write keeps them), else MADV_DONTNEED (taken at
// once; they read as zero afterwards). The layer falls back by itself when MADV_FREE is
// refused; tests force the fallback to see purged pages turn to zero.
void UseDontNeed(bool dontNeed);
// A purge hands its runs back in one process_madvise call where the system takes it, and
// one madvise per run where not; tests force the second way to cover it too.
void UseSingleCalls(bool single);

}  // namespace VOs::PendingPages
