// VComp::Compress: applies the codecs of a mask in table order, each to the output of the
// one before. A stage's output must be shorter than its input to be kept; that also keeps
// every intermediate result within the decoded length, which is all the room that
// Decompress gives each stage.
#include <cstring>

#include "vexil/comp/adpcm.h"
#include "vexil/comp/huffman.h"
#include "vexil/comp/implode.h"
#include "vexil/comp/sparse.h"
#include "vexil/comp/vcomp.h"
#include "vexil/comp/vcomp_internal.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace VComp {

namespace {

constexpr uint8_t kTableOrder[] = {kMaskAdpcmMono, kMaskAdpcmStereo, kMaskSparse, kMaskHuffman,
                                   kMaskZlib,      kMaskImplode,     kMaskBzip2};

bool ValidOptions(const CompressOptions& options) {
    return options.adpcmShift >= kAdpcmMinShift && options.adpcmShift <= kAdpcmMaxShift &&
           options.huffmanType >= -1 && options.huffmanType < static_cast<int32_t>(kHuffmanTypeCount) &&
           options.implodeMode >= -1 && options.implodeMode <= static_cast<int32_t>(kImplodeAscii) &&
           (options.implodeDictionary == 0 || options.implodeDictionary == 1024 ||
            options.implodeDictionary == 2048 || options.implodeDictionary == 4096) &&
           options.zlibLevel >= 1 && options.zlibLevel <= 9;
}

uint8_t HuffmanType(const CompressOptions& options, uint8_t lastStage, const uint8_t* data, uint32_t size) {
    if (options.huffmanType >= 0) return static_cast<uint8_t>(options.huffmanType);
    // The byte codes of ADPCM with 3, 4 or 5 magnitude bits have tables of their own.
    const bool afterAdpcm = lastStage == kMaskAdpcmMono || lastStage == kMaskAdpcmStereo;
    if (afterAdpcm && options.adpcmShift >= 3 && options.adpcmShift <= 5)
        return static_cast<uint8_t>(kHuffmanAdpcm3 + options.adpcmShift - 3);
    return HuffmanPickType(data, size);
}

int ImplodeStage(uint8_t* to, uint32_t* toSize, const uint8_t* from, uint32_t fromSize,
                 const CompressOptions& options) {
    uint32_t dictionary = options.implodeDictionary;
    if (dictionary == 0) dictionary = fromSize <= 1024 ? 1024 : fromSize <= 2048 ? 2048 : 4096;
    if (options.implodeMode >= 0)
        return Implode(to, toSize, from, fromSize, static_cast<uint32_t>(options.implodeMode), dictionary);
    // Both literal modes; the second must beat the first, else the first is coded again.
    uint32_t asciiSize = *toSize;
    if (!Implode(to, &asciiSize, from, fromSize, kImplodeAscii, dictionary))
        return Implode(to, toSize, from, fromSize, kImplodeBinary, dictionary);
    uint32_t binarySize = asciiSize - 1;
    if (asciiSize > 1 && Implode(to, &binarySize, from, fromSize, kImplodeBinary, dictionary)) {
        *toSize = binarySize;
        return 1;
    }
    *toSize = asciiSize;
    return Implode(to, toSize, from, fromSize, kImplodeAscii, dictionary);
}

int RunCoder(uint8_t stage, uint8_t lastStage, uint8_t* to, uint32_t* toSize, const uint8_t* from,
             uint32_t fromSize, const CompressOptions& options) {
    switch (stage) {
        case kMaskAdpcmMono:
            return AdpcmEncode(to, toSize, from, fromSize, 1, options.adpcmShift);
        case kMaskAdpcmStereo:
            return AdpcmEncode(to, toSize, from, fromSize, 2, options.adpcmShift);
        case kMaskSparse:
            return SparseEncode(to, toSize, from, fromSize);
        case kMaskHuffman:
            return HuffmanEncode(to, toSize, from, fromSize, HuffmanType(options, lastStage, from, fromSize));
        case kMaskZlib:
            return Internal::ZlibEncode(to, toSize, from, fromSize, options.zlibLevel);
        case kMaskImplode:
            return ImplodeStage(to, toSize, from, fromSize, options);
        case kMaskBzip2:
            return Internal::Bzip2Encode(to, toSize, from, fromSize);
        default:
            return 0;
    }
}

}  // namespace

int Compress(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint8_t mask,
             const CompressOptions& options) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0) ||
        (mask & kMaskReserved) != 0 || !ValidOptions(options)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (*outSize < inSize) {
        VErr::SetLastError(VOs::kErrorInsufficientBuffer);
        return 0;
    }
    if (inSize == 0) {
        *outSize = 0;
        return 1;
    }

    uint8_t* scratch[2] = {static_cast<uint8_t*>(VMem::Alloc(inSize, Internal::kTag, __LINE__)),
                           static_cast<uint8_t*>(VMem::Alloc(inSize, Internal::kTag, __LINE__))};
    const uint8_t* data = static_cast<const uint8_t*>(in);
    uint32_t length = inSize;
    uint8_t applied = 0;
    uint8_t lastStage = 0;
    for (uint8_t stage : kTableOrder) {
        if ((mask & stage) == 0 || length < 2) continue;
        // The second ADPCM coder would code the first one's bytes lossily, and wrong codes
        // decode to a different number of samples.
        if (stage == kMaskAdpcmStereo && (applied & kMaskAdpcmMono) != 0) continue;
        uint8_t* to = data == scratch[0] ? scratch[1] : scratch[0];
        uint32_t produced = length - 1;  // only a shorter result is kept
        if (!RunCoder(stage, lastStage, to, &produced, data, length, options)) continue;
        applied = static_cast<uint8_t>(applied | stage);
        lastStage = stage;
        data = to;
        length = produced;
    }

    uint8_t* target = static_cast<uint8_t*>(out);
    if (applied != 0 && length + 1 < inSize) {
        target[0] = applied;
        memcpy(target + 1, data, length);
        *outSize = length + 1;
    } else {
        memmove(target, in, inSize);
        *outSize = inSize;
    }
    VMem::Free(scratch[0], Internal::kTag, __LINE__);
    VMem::Free(scratch[1], Internal::kTag, __LINE__);
    return 1;
}

}  // namespace VComp
