// What SHA-1 and MD5 share: feeding bytes through a block function 64 bytes at a time,
// counting the message's bits, and the final padding. The two differ only in their block
// function and in the byte order of the bit count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VBlockHash {

inline constexpr uint32_t kBlockBytes = 64;

// Context: has bitsLow, bitsHigh (the message length in bits, two halves), state[] and
// block[64]. Transform(state, blocks, count) runs the block function over whole blocks.
template <typename Context, typename Transform>
void Update(Context* context, const void* data, size_t length, Transform transform) {
    if (length == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t used = (context->bitsLow >> 3) & (kBlockBytes - 1);
    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = context->bitsLow + static_cast<uint32_t>(bits);
    context->bitsHigh += static_cast<uint32_t>(bits >> 32) + (low < context->bitsLow ? 1u : 0u);
    context->bitsLow = low;

    if (used != 0) {
        const size_t take = length < kBlockBytes - used ? length : kBlockBytes - used;
        std::memcpy(context->block + used, bytes, take);
        bytes += take;
        length -= take;
        used += static_cast<uint32_t>(take);
        if (used < kBlockBytes) return;
        transform(context->state, context->block, 1);
    }
    const size_t whole = length / kBlockBytes;
    if (whole != 0) {
        transform(context->state, bytes, whole);
        bytes += whole * kBlockBytes;
        length -= whole * kBlockBytes;
    }
    if (length != 0) std::memcpy(context->block, bytes, length);
}

// Pads the message (0x80, zeros, the 64-bit bit count) and runs the last block or two.
// storeLength(block + 56, high, low) writes the count in the algorithm's byte order.
template <typename Context, typename Transform, typename StoreLength>
void Pad(Context* context, Transform transform, StoreLength storeLength) {
    const uint32_t low = context->bitsLow, high = context->bitsHigh;
    uint32_t used = (low >> 3) & (kBlockBytes - 1);
    context->block[used++] = 0x80;
    if (used > kBlockBytes - 8) {
        std::memset(context->block + used, 0, kBlockBytes - used);
        transform(context->state, context->block, 1);
        used = 0;
    }
    std::memset(context->block + used, 0, kBlockBytes - 8 - used);
    storeLength(context->block + kBlockBytes - 8, high, low);
    transform(context->state, context->block, 1);
}

}  // namespace VBlockHash
