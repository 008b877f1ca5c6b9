// The bzip2 stage: libbz2's one-call decoder, and a coder whose allocations go through
// VMem.
#include <bzlib.h>

#include <cstdint>

#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/vmem.h"

namespace VComp::Internal {

namespace {

// Blocks of 100 000 bytes: a block size no larger than the data keeps the decoder's
// memory small for sector-sized input, and gives the same stream otherwise.
constexpr uint32_t kBlockUnit = 100000;
constexpr int kMaxBlockUnits = 9;

void* Alloc(void*, int items, int size) {
    const int64_t bytes = int64_t{items} * size;
    if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
    return VMem::Alloc(static_cast<uint32_t>(bytes), kTag, __LINE__);
}

void Free(void*, void* pointer) {
    if (pointer != nullptr) VMem::Free(pointer, kTag, __LINE__);
}

}  // namespace

int Bzip2Decode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    unsigned int produced = *outSize;
    const int result = BZ2_bzBuffToBuffDecompress(static_cast<char*>(out), &produced,
                                                  static_cast<char*>(const_cast<void*>(in)), inSize, 0, 0);
    if (result != BZ_OK) return 0;
    *outSize = produced;
    return 1;
}

int Bzip2Encode(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    const uint32_t units = inSize / kBlockUnit + 1;
    const int blockSize = units < kMaxBlockUnits ? static_cast<int>(units) : kMaxBlockUnits;
    bz_stream stream{};
    stream.bzalloc = Alloc;
    stream.bzfree = Free;
    if (BZ2_bzCompressInit(&stream, blockSize, 0, 0) != BZ_OK) return 0;
    stream.next_in = static_cast<char*>(const_cast<void*>(in));
    stream.avail_in = inSize;
    stream.next_out = static_cast<char*>(out);
    stream.avail_out = *outSize;
    int result;
    do {
        result = BZ2_bzCompress(&stream, BZ_FINISH);
    } while (result == BZ_FINISH_OK && stream.avail_out != 0);
    BZ2_bzCompressEnd(&stream);
    if (result != BZ_STREAM_END) return 0;
    *outSize = *outSize - stream.avail_out;
    return 1;
}

}  // namespace VComp::Internal
