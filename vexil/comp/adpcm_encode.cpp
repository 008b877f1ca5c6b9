// The ADPCM coder: follows the decoder's state sample by sample and picks, for each
// sample, the code whose decoded value comes closest to it.
#include <cstdlib>

#include "vexil/comp/adpcm.h"
#include "vexil/comp/adpcm_tables.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VComp {
namespace {

using namespace AdpcmTables;

struct Choice {
    uint8_t code;
    int32_t sample;
    int32_t error;
};

// The best code for target at this state: a sample code with the given magnitude bits,
// or the repeat code when nothing beats the prediction itself.
Choice Best(int32_t prediction, int32_t index, int32_t target, uint32_t shift) {
    const int32_t base = Base(kStep[index], shift);
    const uint16_t* magnitude = kMagnitude.value[index];
    Choice best = {kRepeat, prediction, std::abs(target - prediction)};
    const uint32_t codes = 1u << shift;
    const bool down = target < prediction;
    for (uint32_t bits = 0; bits < codes; ++bits) {
        const int32_t difference = base + magnitude[bits];
        const int32_t sample = ClampSample(down ? prediction - difference : prediction + difference);
        const int32_t error = std::abs(target - sample);
        if (error < best.error) {
            best = {static_cast<uint8_t>(bits | (down ? kSign : 0)), sample, error};
        }
    }
    return best;
}

}  // namespace

int AdpcmEncode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t channels,
                uint32_t shift) {
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0) || inSize % 2 != 0 ||
        (channels != 1 && channels != 2) || shift < kAdpcmMinShift || shift > kAdpcmMaxShift) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    const uint32_t capacity = *outSize;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    const uint32_t samples = inSize / 2;
    auto sampleAt = [src](uint32_t i) {
        return int32_t{static_cast<int16_t>(src[2 * i] | src[2 * i + 1] << 8)};
    };

    const uint32_t header = 2 + 2 * channels;
    if (capacity < header) {
        VErr::SetLastError(VOs::kErrorInsufficientBuffer);
        return 0;
    }
    dst[0] = 0;
    dst[1] = static_cast<uint8_t>(shift);
    int32_t prediction[2] = {0, 0};
    int32_t stepIndex[2] = {kStepIndexStart, kStepIndexStart};
    for (uint32_t channel = 0; channel < channels; ++channel) {
        int32_t first = channel < samples ? sampleAt(channel) : 0;
        prediction[channel] = first;
        dst[2 + 2 * channel] = static_cast<uint8_t>(first);
        dst[3 + 2 * channel] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> 8);
    }

    uint32_t written = header;
    for (uint32_t i = channels; i < samples; ++i) {
        const uint32_t channel = i % channels;
        const int32_t target = sampleAt(i);
        int32_t& index = stepIndex[channel];
        Choice choice = Best(prediction[channel], index, target, shift);
        // A jump that the current step cannot follow: raise the step for as long as that
        // brings the sample closer. Each raise costs a byte but no sample. (Lowering it the
        // same way costs more bytes than the sample codes' own adjustments and gains
        // nothing on sound.)
        while (index < kStepIndexMax && choice.error > kStep[index]) {
            const int32_t raised = ClampIndex(index + int32_t{kStepChange});
            const Choice after = Best(prediction[channel], raised, target, shift);
            if (after.error >= choice.error) break;
            if (written == capacity) {
                VErr::SetLastError(VOs::kErrorInsufficientBuffer);
                return 0;
            }
            dst[written++] = kStepUp;
            index = raised;
            choice = after;
        }
        if (written == capacity) {
            VErr::SetLastError(VOs::kErrorInsufficientBuffer);
            return 0;
        }
        dst[written++] = choice.code;
        prediction[channel] = choice.sample;
        if (choice.code == kRepeat) {
            if (index > 0) --index;
        } else {
            index = ClampIndex(index + kIndexAdjust[choice.code & 0x1F]);
        }
    }
    *outSize = written;
    return 1;
}

}  // namespace VComp
