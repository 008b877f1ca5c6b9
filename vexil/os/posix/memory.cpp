// Virtual memory on POSIX. A reservation is a readable and writable anonymous mapping
// that asks the kernel for no memory up front (MAP_NORESERVE): a page gets memory when it
// is first touched. So committing needs no system call, and decommitting only has to hand
// the pages back, which pending_pages.cpp does in batches. Protection changes would cost a
// system call each, and split the mapping into one kernel area per run of pages, of which
// a process may only have a limited number.
#include "vexil/os/memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/pending_pages.h"

namespace VOs {

namespace {

constexpr size_t kGranularity = 65536;

bool PageAligned(const void* address, size_t size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    return start % kPageSize == 0 && size % kPageSize == 0 && size != 0 && start != 0 &&
           size <= UINTPTR_MAX - start;
}

size_t RoundToPages(size_t size) {
    return (size + kPageSize - 1) & ~static_cast<size_t>(kPageSize - 1);
}

// Maps size bytes at an address that is a multiple of the granularity, as Windows gives.
void* MapAligned(size_t size, int protection) {
    if (size == 0 || size > SIZE_MAX - kGranularity) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    size = RoundToPages(size);
    size_t span = size + kGranularity;
    void* raw = mmap(nullptr, span, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kGranularity - 1) & ~static_cast<uintptr_t>(kGranularity - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + span;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<void*>(aligned);
}

// Where process_vm_readv is not allowed (some sandboxes forbid it), a write into a pipe
// tells the same: the kernel reports an unreadable source as EFAULT.
bool FallbackReadable(const char* address, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    bool readable = true;
    while (size > 0 && readable) {
        size_t chunk = size < 512 ? size : 512;
        ssize_t wrote = write(fds[1], address, chunk);
        if (wrote <= 0) {
            readable = false;
            break;
        }
        char sink[512];
        if (read(fds[0], sink, static_cast<size_t>(wrote)) != wrote) readable = false;
        address += wrote;
        size -= static_cast<size_t>(wrote);
    }
    close(fds[0]);
    close(fds[1]);
    return readable;
}

}  // namespace

void* MemReserve(size_t size) {
    void* base = MapAligned(size, PROT_READ | PROT_WRITE);
    // An untracked reservation still works; its decommits just reach the system at once.
    if (base != nullptr) {
        uintptr_t start = reinterpret_cast<uintptr_t>(base);
        PendingPages::Track(start, start + RoundToPages(size));
    }
    return base;
}

bool MemCommit(void* address, size_t size) {
    if (!PageAligned(address, size)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // The pages are mapped already; they only must not be handed back any more.
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    PendingPages::Commit(start, start + size);
    return true;
}

bool MemDecommit(void* address, size_t size) {
    if (!PageAligned(address, size)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    PendingPages::Decommit(start, start + size);
    return true;
}

bool MemRelease(void* address, size_t size) {
    if (address == nullptr || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    size = RoundToPages(size);
    // Pending ranges must go first: once unmapped, the addresses may be mapped again by
    // anyone, and a later purge would throw away their pages.
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (size <= UINTPTR_MAX - start) PendingPages::Untrack(start, start + size);
    if (munmap(address, size) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

void* MemAllocate(size_t size, uint32_t /*flags*/) {
    return MapAligned(size, PROT_READ | PROT_WRITE);
}

uint32_t MemLargeBlockFlags() {
    return 0;
}

bool MemIsReadable(const void* address, size_t size) {
    if (size == 0) return true;
    if (address == nullptr) return false;
    // The kernel copies from our own address space and reports a fault as EFAULT instead
    // of raising a signal.
    char probe[64];
    const char* cursor = static_cast<const char*>(address);
    while (size > 0) {
        size_t chunk = size < sizeof(probe) ? size : sizeof(probe);
        iovec local{probe, chunk};
        iovec remote{const_cast<char*>(cursor), chunk};
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got != static_cast<ssize_t>(chunk)) {
            if (got < 0 && errno != EFAULT) return FallbackReadable(cursor, chunk);
            return false;
        }
        cursor += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace VOs
