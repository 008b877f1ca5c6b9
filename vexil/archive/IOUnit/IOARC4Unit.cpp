// The stream cipher unit: every transfer runs the keystream from the scheduled state.
#include <cstring>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

// Puts a keystream over the traffic of a stack by XOR, which both enciphers and deciphers. The
// factory derives the 256-byte state from the key once, and Apply works on a copy of it, so
// transfers leave the unit's state unchanged and may come in any order. Read transforms the
// caller's buffer after the lower unit has filled it, while Write transforms a copy held in
// transfer_. A byte's keystream depends on its distance from the start of the call, so data must
// be read back from the same start it was written from.
constexpr const char* kTransferTag = "IOUnit\\IOARC4Unit";

}  // namespace

IOARC4Unit* IOCreateARC4Unit(const IOARC4Params& params, IOUnit* lower) {
    // Without a key there is no cipher worth the name, and an empty one has no schedule.
    if (lower == nullptr || params.key == nullptr || params.keyLength == 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOARC4Unit* unit = new IOARC4Unit();
    unit->next_ = lower;
    // Starts as the identity permutation; the loop below only swaps entries, so each value from 0
    // to 255 stays present exactly once.
    for (uint32_t i = 0; i < 256; ++i)
        unit->state_[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + params.key[k] + unit->state_[i]);
        uint8_t swap = unit->state_[i];
        unit->state_[i] = unit->state_[j];
        unit->state_[j] = swap;
        // A short key repeats: with keyLength 5, i = 5 takes key[0] again. The check for an empty
        // key also keeps this modulo from dividing by zero.
        k = (k + 1) % params.keyLength;
    }
    unit->capacity_ = params.bufferSize;
    unit->transfer_ = static_cast<uint8_t*>(
        VMem::Alloc(params.bufferSize != 0 ? params.bufferSize : 1, kTransferTag, __LINE__));
    return unit;
}

IOARC4Unit::~IOARC4Unit() {
    VMem::Free(transfer_, kTransferTag, __LINE__);
    // The schedule is as good as the key: wipe it so that freed memory does not keep it.
    volatile uint8_t* state = state_;
    for (uint32_t i = 0; i < sizeof(state_); ++i)
        state[i] = 0;
    i_ = 0;
    j_ = 0;
}

void IOARC4Unit::Apply(uint8_t* data, uint32_t size) const {
    uint8_t state[256];
    memcpy(state, state_, sizeof(state));
    uint8_t i = i_;
    uint8_t j = j_;
    for (uint32_t n = 0; n < size; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + state[i]);
        uint8_t swap = state[i];
        state[i] = state[j];
        state[j] = swap;
        data[n] ^= state[static_cast<uint8_t>(state[i] + state[j])];
    }
}

bool IOARC4Unit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    if (!next_->Read(buffer, position, size, count)) return false;
    uint32_t delivered = count != nullptr ? *count : size;
    // Transforms only what arrived; the bound by size keeps Apply inside the caller's buffer.
    Apply(static_cast<uint8_t*>(buffer), delivered < size ? delivered : size);
    return true;
}

bool IOARC4Unit::Write(const void* buffer, int64_t position, uint32_t size) {
    if (size > capacity_) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    if (size != 0) memcpy(transfer_, buffer, size);
    Apply(transfer_, size);
    return next_->Write(transfer_, position, size);
}

bool IOARC4Unit::Flush() {
    return next_->Flush();
}
bool IOARC4Unit::GetSize(uint64_t* size) {
    return next_->GetSize(size);
}
bool IOARC4Unit::SetSize(uint64_t size) {
    return next_->SetSize(size);
}
