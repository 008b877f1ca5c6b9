// Virtual memory on POSIX. A reservation is an inaccessible anonymous mapping; committing
// makes pages readable and writable, decommitting replaces them with fresh inaccessible
// ones, which gives their memory back and makes them read as zero when committed again.
#include "vexil/os/memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"

namespace VOs {

namespace {

constexpr size_t kGranularity = 65536;

bool PageAligned(const void* address, size_t size) {
    return (reinterpret_cast<uintptr_t>(address) % kPageSize) == 0 && size % kPageSize == 0 && size != 0;
}

// Maps size bytes at an address that is a multiple of the granularity, as Windows gives.
void* MapAligned(size_t size, int protection) {
    if (size == 0 || size > SIZE_MAX - kGranularity) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    size = (size + kPageSize - 1) & ~static_cast<size_t>(kPageSize - 1);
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
    return MapAligned(size, PROT_NONE);
}

bool MemCommit(void* address, size_t size) {
    if (!PageAligned(address, size)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool MemDecommit(void* address, size_t size) {
    if (!PageAligned(address, size)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // A fixed mapping over the range drops the old pages in one call.
    void* result =
        mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (result == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool MemRelease(void* address, size_t size) {
    if (address == nullptr || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    size = (size + kPageSize - 1) & ~static_cast<size_t>(kPageSize - 1);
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
