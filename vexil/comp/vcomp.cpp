// VComp::Decompress: undoes the codecs of a block's mask, last applied first. The stages
// alternate between out and the work buffer so that the last one always writes into out,
// and no stage ever writes over the input it reads.
#include <bit>
#include <cstring>

#include "vexil/comp/adpcm.h"
#include "vexil/comp/huffman.h"
#include "vexil/comp/sparse.h"
#include "vexil/comp/vcomp.h"
#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VComp {

namespace {

using Decoder = int (*)(void* out, uint32_t* outSize, const void* in, uint32_t inSize);

struct Stage {
    uint8_t bit;
    Decoder decode;
};

// Decoding order: the reverse of the table order in which the coder applies them.
constexpr Stage kStages[] = {
    {kMaskBzip2, Internal::Bzip2Decode}, {kMaskImplode, Internal::ExplodeDecode},
    {kMaskZlib, Internal::ZlibDecode},   {kMaskHuffman, HuffmanDecode},
    {kMaskSparse, SparseDecode},         {kMaskAdpcmStereo, AdpcmDecodeStereo},
    {kMaskAdpcmMono, AdpcmDecodeMono},
};

// Whether a stage writing up to capacity bytes at to could touch the input at from. The
// whole capacity counts, not only the input's length: a decoder may write that far.
bool Overlaps(const uint8_t* to, uint32_t capacity, const uint8_t* from, uint32_t length) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(to);
    const uintptr_t b = reinterpret_cast<uintptr_t>(from);
    return a + capacity > b && b + length > a;
}

}  // namespace

int Decompress(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (out == nullptr || outSize == nullptr || in == nullptr || inSize == 0 || *outSize < inSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    const uint32_t capacity = *outSize;
    uint8_t* const target = static_cast<uint8_t*>(out);
    const uint8_t* const block = static_cast<const uint8_t*>(in);

    // As long as its decoded length: stored as it is, without a mask byte.
    if (inSize == capacity) {
        if (target != block) memmove(target, block, inSize);
        return 1;
    }

    const uint8_t mask = block[0];
    if ((mask & kMaskReserved) != 0) return 0;
    int pending = std::popcount(mask);
    const uint8_t* data = block + 1;
    uint32_t length = inSize - 1;

    Internal::WorkBuffer work{nullptr, false};
    if (pending >= 2 || (pending == 1 && Overlaps(target, capacity, data, length)))
        work = Internal::AcquireWorkBuffer(capacity);

    for (const Stage& stage : kStages) {
        if ((mask & stage.bit) == 0) continue;
        --pending;  // stages still to run after this one
        uint8_t* to = pending % 2 == 0 ? target : work.data;
        if (Overlaps(to, capacity, data, length)) to = to == target ? work.data : target;
        uint32_t produced = capacity;
        if (!stage.decode(to, &produced, data, length) || produced > capacity) {
            Internal::ReleaseWorkBuffer(work);
            return 0;
        }
        data = to;
        length = produced;
    }

    if (data != target) memmove(target, data, length);
    *outSize = length;
    Internal::ReleaseWorkBuffer(work);
    return 1;
}

}  // namespace VComp
