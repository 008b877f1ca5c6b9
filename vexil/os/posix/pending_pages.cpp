// Pending pages as bits, two per page (one per generation), for each reservation that the
// layer made. Commit and decommit run on most allocations and frees of more than a page,
// so they only find the reservation (a binary search over a short table) and change a few
// words; the purge walks the marks for runs of pages and hands the runs back in batches.
// The table is static and constant-initialised, because the memory manager starts before
// any constructor runs, and the layer must not allocate; the marks are mapped with each
// reservation.
#include "vexil/os/posix/pending_pages.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "vexil/os/memory.h"

namespace VOs::PendingPages {

namespace {

constexpr uint32_t kPageShift = 12;
static_assert(uintptr_t{1} << kPageShift == kPageSize);
constexpr size_t kBudgetPages = kBudgetBytes >> kPageShift;
// The memory manager holds at most 128 regions; the rest is room for other callers.
constexpr uint32_t kMaxTracked = 256;

struct Reservation {
    uintptr_t start;
    uintptr_t end;
    uint64_t* marks[2];  // one bit per page for each generation
    size_t words;        // in each generation's marks
    size_t marked[2];    // pages marked in each generation
};

// The lock is held while pages are handed back: a commit that waited for it must not
// return while a purge may still reach its pages.
constinit pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
constinit Reservation gTable[kMaxTracked] = {};  // sorted by start, disjoint
constinit uint32_t gTracked = 0;
constinit uint32_t gYoung = 0;  // the generation that decommits mark
constinit size_t gMarked[2] = {};
#if defined(MADV_FREE)
constinit int gAdvice = MADV_FREE;
#else
constinit int gAdvice = MADV_DONTNEED;
#endif

class Guard {
  public:
    Guard() { pthread_mutex_lock(&gLock); }
    ~Guard() { pthread_mutex_unlock(&gLock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// A range that is not mapped any more has nothing to give back, so a refusal other than
// an unknown advice is ignored.
void HandBack(uintptr_t start, uintptr_t end) {
    void* address = reinterpret_cast<void*>(start);
    if (madvise(address, end - start, gAdvice) == 0) return;
#if defined(MADV_FREE)
    if (errno == EINVAL && gAdvice == MADV_FREE) {
        gAdvice = MADV_DONTNEED;
        madvise(address, end - start, gAdvice);
    }
#endif
}

// A purge gathers its runs and hands them back with process_madvise, many in one call and
// with one flush of the processor's address caches for all of them, where the system
// lets a process advise itself that way (Linux 6.x); elsewhere one madvise per run.
constexpr uint32_t kBatchRuns = 256;
constinit iovec gBatch[kBatchRuns] = {};
constinit uint32_t gBatched = 0;
#if defined(SYS_process_madvise) && defined(SYS_pidfd_open)
constexpr int kSelfUnopened = -2;
constexpr int kSelfRefused = -1;
constinit int gSelf = kSelfUnopened;  // a descriptor of this process
constinit pid_t gSelfPid = 0;         // whose; a forked child must not advise its parent
#endif
constinit bool gSingleCalls = false;

// Hands back the batch in one call; returns how many runs are left for madvise (all of
// them when the system refuses, the ones behind a run it could not take otherwise).
uint32_t AdviseBatch(uint32_t* first) {
    *first = 0;
#if defined(SYS_process_madvise) && defined(SYS_pidfd_open)
    if (gSingleCalls) return gBatched;
    pid_t pid = getpid();
    if (gSelf >= 0 && gSelfPid != pid) {
        close(gSelf);
        gSelf = kSelfUnopened;
    }
    if (gSelf == kSelfUnopened) {
        long fd = syscall(SYS_pidfd_open, pid, 0);
        gSelf = fd >= 0 ? static_cast<int>(fd) : kSelfRefused;
        gSelfPid = pid;
    }
    if (gSelf < 0) return gBatched;
    long done = syscall(SYS_process_madvise, gSelf, gBatch, static_cast<size_t>(gBatched), gAdvice, 0u);
    if (done < 0) {
        // Not a range of ours (unmapped behind the layer's back): madvise sorts it out.
        // Anything else means this system does not take the call for this advice.
        if (errno != ENOMEM) {
            close(gSelf);
            gSelf = kSelfRefused;
        }
        return gBatched;
    }
    // A short count stops inside or after some run; the rest goes run by run.
    size_t left = static_cast<size_t>(done);
    uint32_t i = 0;
    while (i < gBatched && left >= gBatch[i].iov_len)
        left -= gBatch[i++].iov_len;
    if (i < gBatched) {
        gBatch[i].iov_base = static_cast<char*>(gBatch[i].iov_base) + left;
        gBatch[i].iov_len -= left;
    }
    *first = i;
    return gBatched - i;
#else
    return gBatched;
#endif
}

void FlushBatch() {
    if (gBatched == 0) return;
    uint32_t first = 0;
    uint32_t left = AdviseBatch(&first);
    for (uint32_t i = first; i < first + left; ++i) {
        uintptr_t start = reinterpret_cast<uintptr_t>(gBatch[i].iov_base);
        HandBack(start, start + gBatch[i].iov_len);
    }
    gBatched = 0;
}

void Batch(uintptr_t start, uintptr_t end) {
    gBatch[gBatched++] = iovec{reinterpret_cast<void*>(start), end - start};
    if (gBatched == kBatchRuns) FlushBatch();
}

// The first reservation whose end lies above address (it may start above it too).
uint32_t FindFrom(uintptr_t address) {
    return static_cast<uint32_t>(
        std::partition_point(gTable, gTable + gTracked,
                             [address](const Reservation& r) { return r.end <= address; }) -
        gTable);
}

// Calls apply(word, mask) for the words that hold the marks of pages first to last - 1.
template <typename Apply>
void ForEachWord(size_t first, size_t last, Apply apply) {
    while (first < last) {
        size_t word = first / 64;
        size_t bit = first % 64;
        size_t count = std::min<size_t>(64 - bit, last - first);
        uint64_t mask = (count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1)) << bit;
        apply(word, mask);
        first += count;
    }
}

void MarkDecommitted(Reservation* r, uintptr_t start, uintptr_t end) {
    uint64_t* young = r->marks[gYoung];
    uint64_t* old = r->marks[1 - gYoung];
    size_t added = 0;
    size_t moved = 0;
    ForEachWord((start - r->start) >> kPageShift, (end - r->start) >> kPageShift,
                [&](size_t word, uint64_t mask) {
                    added += static_cast<size_t>(std::popcount(mask & ~young[word]));
                    moved += static_cast<size_t>(std::popcount(mask & old[word]));
                    young[word] |= mask;
                    old[word] &= ~mask;
                });
    r->marked[gYoung] += added;
    r->marked[1 - gYoung] -= moved;
    gMarked[gYoung] += added;
    gMarked[1 - gYoung] -= moved;
}

void Unmark(Reservation* r, uintptr_t start, uintptr_t end) {
    if (r->marked[0] + r->marked[1] == 0) return;
    size_t cleared[2] = {0, 0};
    ForEachWord((start - r->start) >> kPageShift, (end - r->start) >> kPageShift,
                [&](size_t word, uint64_t mask) {
                    for (uint32_t g = 0; g < 2; ++g) {
                        uint64_t hit = r->marks[g][word] & mask;
                        if (hit == 0) continue;
                        cleared[g] += static_cast<size_t>(std::popcount(hit));
                        r->marks[g][word] &= ~mask;
                    }
                });
    for (uint32_t g = 0; g < 2; ++g) {
        r->marked[g] -= cleared[g];
        gMarked[g] -= cleared[g];
    }
}

size_t NextPage(const uint64_t* bits, size_t from, size_t limit, bool set) {
    size_t word = from / 64;
    uint64_t flip = set ? 0 : ~uint64_t{0};
    uint64_t x = (bits[word] ^ flip) & (~uint64_t{0} << (from % 64));
    while (x == 0) {
        ++word;
        if (word * 64 >= limit) return limit;
        x = bits[word] ^ flip;
    }
    return std::min(word * 64 + static_cast<size_t>(std::countr_zero(x)), limit);
}

// Hands back the pages marked in one generation and clears the marks.
void PurgeGeneration(uint32_t generation) {
    for (uint32_t i = 0; i < gTracked && gMarked[generation] != 0; ++i) {
        Reservation* r = &gTable[i];
        if (r->marked[generation] == 0) continue;
        uint64_t* bits = r->marks[generation];
        size_t pages = (r->end - r->start) >> kPageShift;
        for (size_t page = NextPage(bits, 0, pages, true); page < pages;) {
            size_t runEnd = NextPage(bits, page, pages, false);
            Batch(r->start + (page << kPageShift), r->start + (runEnd << kPageShift));
            page = runEnd < pages ? NextPage(bits, runEnd, pages, true) : pages;
        }
        std::fill(bits, bits + r->words, uint64_t{0});
        gMarked[generation] -= r->marked[generation];
        r->marked[generation] = 0;
    }
    FlushBatch();
}

void UntrackLocked(uintptr_t start, uintptr_t end) {
    uint32_t i = FindFrom(start);
    while (i < gTracked && gTable[i].start < end) {
        Reservation* r = &gTable[i];
        if (r->start >= start && r->end <= end) {
            for (uint32_t g = 0; g < 2; ++g)
                gMarked[g] -= r->marked[g];
            munmap(r->marks[0], 2 * r->words * sizeof(uint64_t));
            std::copy(gTable + i + 1, gTable + gTracked, gTable + i);
            --gTracked;
        } else {
            Unmark(r, std::max(start, r->start), std::min(end, r->end));
            ++i;
        }
    }
}

}  // namespace

bool Track(uintptr_t start, uintptr_t end) {
    size_t words = (((end - start) >> kPageShift) + 63) / 64;
    void* marks = mmap(nullptr, 2 * words * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (marks == MAP_FAILED) return false;
    Guard guard;
    // A reservation here can only overlap one that was unmapped behind the layer's back.
    UntrackLocked(start, end);
    if (gTracked == kMaxTracked) {
        munmap(marks, 2 * words * sizeof(uint64_t));
        return false;
    }
    uint32_t i = FindFrom(start);
    std::copy_backward(gTable + i, gTable + gTracked, gTable + gTracked + 1);
    uint64_t* bits = static_cast<uint64_t*>(marks);
    gTable[i] = Reservation{start, end, {bits, bits + words}, words, {0, 0}};
    ++gTracked;
    return true;
}

void Untrack(uintptr_t start, uintptr_t end) {
    Guard guard;
    UntrackLocked(start, end);
}

void Decommit(uintptr_t start, uintptr_t end) {
    Guard guard;
    uint32_t i = FindFrom(start);
    while (start < end) {
        if (i == gTracked || gTable[i].start >= end) {
            HandBack(start, end);
            break;
        }
        Reservation* r = &gTable[i];
        if (start < r->start) {
            HandBack(start, r->start);
            start = r->start;
        }
        uintptr_t pieceEnd = std::min(end, r->end);
        MarkDecommitted(r, start, pieceEnd);
        start = pieceEnd;
        ++i;
    }
    if (gMarked[gYoung] > kBudgetPages / 2) {
        PurgeGeneration(1 - gYoung);
        gYoung = 1 - gYoung;
        // One decommit larger than the whole budget goes back at once.
        if (gMarked[1 - gYoung] > kBudgetPages) PurgeGeneration(1 - gYoung);
    }
}

void Commit(uintptr_t start, uintptr_t end) {
    Guard guard;
    if (gMarked[0] + gMarked[1] == 0) return;
    for (uint32_t i = FindFrom(start); i < gTracked && gTable[i].start < end; ++i)
        Unmark(&gTable[i], std::max(start, gTable[i].start), std::min(end, gTable[i].end));
}

void PurgeAll() {
    Guard guard;
    PurgeGeneration(0);
    PurgeGeneration(1);
}

size_t PendingBytes() {
    Guard guard;
    return (gMarked[0] + gMarked[1]) << kPageShift;
}

void UseSingleCalls(bool single) {
    Guard guard;
    gSingleCalls = single;
}

void UseDontNeed(bool dontNeed) {
    Guard guard;
#if defined(MADV_FREE)
    gAdvice = dontNeed ? MADV_DONTNEED : MADV_FREE;
#else
    (void)dontNeed;
#endif
}

}  // namespace VOs::PendingPages
