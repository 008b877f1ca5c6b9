// The zlib stage: one inflate stream per block, whose state and window come from an arena
// on the caller's stack, so that inflating a sector normally allocates nothing. The coder
// side allocates through VMem.
#include <zlib.h>

#include <cstdint>

#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"

namespace VComp::Internal {

namespace {

// Holds an inflate stream's state and its 32 KiB window.
constexpr uint32_t kArenaSize = 47000;
// Requests are rounded to pointer size, so that every piece stays aligned for zlib's state.
constexpr uint32_t kArenaGrain = sizeof(void*) < 4 ? 4 : sizeof(void*);

struct Arena {
    alignas(16) uint8_t bytes[kArenaSize];
    uint32_t used;
};

bool InArena(const Arena* arena, const void* pointer) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t start = reinterpret_cast<uintptr_t>(arena->bytes);
    return address >= start && address < start + kArenaSize;
}

voidpf HeapAlloc(uInt items, uInt size) {
    const uint64_t bytes = uint64_t{items} * size;
    if (bytes == 0 || bytes > UINT32_MAX) return Z_NULL;
    return VMem::Alloc(static_cast<uint32_t>(bytes), kTag, __LINE__);
}

// Arena space is never reused within a call: an inflate stream allocates twice at most.
voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
    Arena* arena = static_cast<Arena*>(opaque);
    const uint64_t bytes = (uint64_t{items} * size + kArenaGrain - 1) / kArenaGrain * kArenaGrain;
    if (bytes < kArenaSize - arena->used) {
        void* piece = arena->bytes + arena->used;
        arena->used += static_cast<uint32_t>(bytes);
        return piece;
    }
    return HeapAlloc(items, size);
}

void ArenaFree(voidpf opaque, voidpf pointer) {
    if (pointer != Z_NULL && !InArena(static_cast<Arena*>(opaque), pointer))
        VMem::Free(pointer, kTag, __LINE__);
}

voidpf VMemAlloc(voidpf, uInt items, uInt size) {
    return HeapAlloc(items, size);
}

void VMemFree(voidpf, voidpf pointer) {
    if (pointer != Z_NULL) VMem::Free(pointer, kTag, __LINE__);
}

}  // namespace

int ZlibDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    Arena arena;
    arena.used = 0;
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    stream.avail_in = inSize;
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = *outSize;
    stream.zalloc = ArenaAlloc;
    stream.zfree = ArenaFree;
    stream.opaque = &arena;
    // The version text and record size of the zlib this was built against.
    if (inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return 0;
    // One call with everything: any result but the stream's end (Z_OK and Z_BUF_ERROR for
    // output that does not fit, data and check errors) fails the block.
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return 0;
    *outSize = static_cast<uint32_t>(stream.total_out);
    return 1;
}

int ZlibEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, int32_t level) {
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(in));
    stream.avail_in = inSize;
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = *outSize;
    stream.zalloc = VMemAlloc;
    stream.zfree = VMemFree;
    if (deflateInit_(&stream, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return 0;
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return 0;
    *outSize = static_cast<uint32_t>(stream.total_out);
    return 1;
}

}  // namespace VComp::Internal
