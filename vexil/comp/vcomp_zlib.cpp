// The zlib stage over libdeflate, which decodes and codes whole buffers. Building a
// decompressor costs more than decoding a sector, so calls share one, handed to one call at
// a time (a call that finds it taken builds one of its own for that call); the coder keeps
// one compressor of the level it last used in the same way. libdeflate allocates through
// VMem.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"
#include "vexil/os/sync.h"

namespace VComp::Internal {

namespace {

void* DeflateAlloc(size_t size) {
    if (size == 0 || size > UINT32_MAX) return nullptr;
    return VMem::Alloc(static_cast<uint32_t>(size), kTag, __LINE__);
}

void DeflateFree(void* pointer) {
    if (pointer != nullptr) VMem::Free(pointer, kTag, __LINE__);
}

// libdeflate's allocator is global to the process: set once, before its first allocation.
void UseVMem() {
    static const bool set = (libdeflate_set_memory_allocator(DeflateAlloc, DeflateFree), true);
    (void)set;
}

// Our levels 1 to 8 are libdeflate's; 9, the strongest, is its strongest, which codes the
// same format more tightly than zlib's 9.
int LibraryLevel(int32_t level) {
    return level >= 9 ? 12 : level;
}

struct Shared {
    libdeflate_decompressor* decompressor;
    bool decompressorHeld;
    libdeflate_compressor* compressor;
    int compressorLevel;
    bool compressorHeld;
    VOs::Lock lock;
};

Shared gShared;

// The lock lives from static initialisation to process exit.
VOs::LockLifetime gSharedLockLifetime(&gShared.lock);

libdeflate_decompressor* AcquireDecompressor() {
    UseVMem();
    {
        VOs::LockGuard guard(&gShared.lock);
        if (!gShared.decompressorHeld) {
            if (gShared.decompressor == nullptr) gShared.decompressor = libdeflate_alloc_decompressor();
            gShared.decompressorHeld = true;
            return gShared.decompressor;
        }
    }
    return libdeflate_alloc_decompressor();
}

void ReleaseDecompressor(libdeflate_decompressor* decompressor) {
    {
        VOs::LockGuard guard(&gShared.lock);
        if (decompressor == gShared.decompressor) {
            gShared.decompressorHeld = false;
            return;
        }
    }
    // A private one, or one that ReleaseZlibCoders let go of while this call had it.
    libdeflate_free_decompressor(decompressor);
}

libdeflate_compressor* AcquireCompressor(int level) {
    UseVMem();
    libdeflate_compressor* stale = nullptr;
    libdeflate_compressor* compressor = nullptr;
    {
        VOs::LockGuard guard(&gShared.lock);
        if (!gShared.compressorHeld) {
            if (gShared.compressor != nullptr && gShared.compressorLevel != level) {
                stale = gShared.compressor;
                gShared.compressor = nullptr;
            }
            if (gShared.compressor == nullptr) {
                gShared.compressor = libdeflate_alloc_compressor(level);
                gShared.compressorLevel = level;
            }
            gShared.compressorHeld = gShared.compressor != nullptr;
            compressor = gShared.compressor;
        }
    }
    libdeflate_free_compressor(stale);
    return compressor != nullptr ? compressor : libdeflate_alloc_compressor(level);
}

void ReleaseCompressor(libdeflate_compressor* compressor) {
    {
        VOs::LockGuard guard(&gShared.lock);
        if (compressor == gShared.compressor) {
            gShared.compressorHeld = false;
            return;
        }
    }
    libdeflate_free_compressor(compressor);
}

}  // namespace

int ZlibDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    libdeflate_decompressor* decompressor = AcquireDecompressor();
    if (decompressor == nullptr) return 0;
    // Asking for the decoded length accepts a stream shorter than the capacity (never
    // LIBDEFLATE_SHORT_OUTPUT); bytes after the check value are ignored. A damaged or cut
    // stream, a wrong check value and a stream longer than the capacity fail the block.
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(decompressor, in, inSize, out, *outSize, &produced);
    ReleaseDecompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS || produced > *outSize) return 0;
    *outSize = static_cast<uint32_t>(produced);
    return 1;
}

int ZlibEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, int32_t level) {
    libdeflate_compressor* compressor = AcquireCompressor(LibraryLevel(level));
    if (compressor == nullptr) return 0;
    // 0: the stream does not fit the capacity.
    const size_t produced = libdeflate_zlib_compress(compressor, in, inSize, out, *outSize);
    ReleaseCompressor(compressor);
    if (produced == 0 || produced > *outSize) return 0;
    *outSize = static_cast<uint32_t>(produced);
    return 1;
}

void ReleaseZlibCoders() {
    libdeflate_decompressor* decompressor = nullptr;
    libdeflate_compressor* compressor = nullptr;
    {
        VOs::LockGuard guard(&gShared.lock);
        // One that a call still holds is left to that call's release.
        if (!gShared.decompressorHeld) decompressor = gShared.decompressor;
        if (!gShared.compressorHeld) compressor = gShared.compressor;
        gShared.decompressor = nullptr;
        gShared.decompressorHeld = false;
        gShared.compressor = nullptr;
        gShared.compressorHeld = false;
    }
    libdeflate_free_decompressor(decompressor);
    libdeflate_free_compressor(compressor);
}

}  // namespace VComp::Internal
