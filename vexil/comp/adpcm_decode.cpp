// The ADPCM decoders for one and two channels.
#include <cstring>

#include "vexil/comp/adpcm.h"
#include "vexil/comp/adpcm_tables.h"
#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

namespace VComp {
namespace {

using namespace AdpcmTables;

// Rebuilds 16-bit samples from byte codes by adding a scaled difference to, or subtracting it
// from, the last sample of the same channel. The public functions check their arguments and run
// one template, which keeps a prediction and a step index per channel and ends when input or room
// runs out. Both values must change exactly as they do in AdpcmEncode, or later samples drift from
// what was coded.
inline void Put(uint8_t* out, int32_t sample) {
    out[0] = static_cast<uint8_t>(sample);
    out[1] = static_cast<uint8_t>(static_cast<uint32_t>(sample) >> 8);
}

template <uint32_t Channels>
uint32_t Decode(uint8_t* out, uint32_t capacity, const uint8_t* in, uint32_t inSize) {
    if (inSize < 2) return 0;
    const uint32_t shift = in[1];
    int32_t prediction[2] = {0, 0};
    int32_t stepIndex[2] = {kStepIndexStart, kStepIndexStart};
    uint32_t written = 0;
    uint32_t read = 2;
    for (uint32_t channel = 0; channel < Channels; ++channel) {
        // Neither subtraction can wrap, since read and written advance only after this check has
        // passed.
        if (inSize - read < 2 || capacity - written < 2) return written;
        prediction[channel] = static_cast<int16_t>(in[read] | in[read + 1] << 8);
        read += 2;
        Put(out + written, prediction[channel]);
        written += 2;
    }

    // Whole samples that still fit; every code below writes at most one.
    const uint32_t room = (capacity - written) / 2;
    // Rounding down to whole samples lets the loop test for equality: a mono capacity of 7 leaves
    // 5 bytes after the first sample, so room is 2 and end is 6.
    const uint32_t end = written + 2 * room;
    // Starting at the last channel makes the first flip select channel 0.
    uint32_t channel = Channels - 1;
    for (; read < inSize; ++read) {
        const uint8_t code = in[read];
        if (Channels == 2) channel ^= 1;
        if (code & kControl) {
            if (code == kRepeat) {
                if (stepIndex[channel] > 0) --stepIndex[channel];
                if (written == end) break;
                Put(out + written, prediction[channel]);
                written += 2;
            } else if (code == kStepUp || code == kStepDown) {
                int32_t change = code == kStepUp ? int32_t{kStepChange} : -int32_t{kStepChange};
                // Eight indices roughly double the step, from 494 at index 44 to 1060 at 52.
                stepIndex[channel] = ClampIndex(stepIndex[channel] + change);
                // A step change does not use up the channel's turn.
                if (Channels == 2) channel ^= 1;
            }
            // Other control codes land here too: they write nothing, but with two channels they
            // use up the turn.
            continue;
        }
        const int32_t index = stepIndex[channel];
        const int32_t step = kStep[index];
        // At index 44 with shift 4, code 0x05 gives 494 >> 4 = 30 as the base plus 494 + 123 for
        // bits 0 and 2, so 647 in all.
        const int32_t difference = Base(step, shift) + kMagnitude.value[index][code & 0x3F];
        int32_t sample = prediction[channel];
        sample = (code & kSign) ? sample - difference : sample + difference;
        sample = ClampSample(sample);
        // The clamped value is kept, because the coder predicts from it as well.
        prediction[channel] = sample;
        if (written == end) break;
        Put(out + written, sample);
        written += 2;
        // Only the low five bits count, so the sign does not affect the step; code 0x05 raises the
        // index by 2.
        stepIndex[channel] = ClampIndex(index + kIndexAdjust[code & 0x1F]);
    }
    return written;
}

bool CheckArguments(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    // A null input is accepted with size 0 and decodes to zero bytes, which counts as success.
    if (out == nullptr || outSize == nullptr || (in == nullptr && inSize != 0)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    return true;
}

}  // namespace

int AdpcmDecodeMono(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (!CheckArguments(out, outSize, in, inSize)) return 0;
    *outSize = Decode<1>(static_cast<uint8_t*>(out), *outSize, static_cast<const uint8_t*>(in), inSize);
    return 1;
}

int AdpcmDecodeStereo(void* out, uint32_t* outSize, const void* in, uint32_t inSize) {
    if (!CheckArguments(out, outSize, in, inSize)) return 0;
    *outSize = Decode<2>(static_cast<uint8_t*>(out), *outSize, static_cast<const uint8_t*>(in), inSize);
    return 1;
}

int AdpcmDecode(void* out, uint32_t* outSize, const void* in, uint32_t inSize, uint32_t channels) {
    if (channels == 1) return AdpcmDecodeMono(out, outSize, in, inSize);
    if (channels == 2) return AdpcmDecodeStereo(out, outSize, in, inSize);
    VErr::SetLastError(VOs::kErrorInvalidParameter);
    return 0;
}

}  // namespace VComp
