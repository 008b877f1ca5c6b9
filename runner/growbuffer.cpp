// GrowBuffer: growth by a fixed or automatic step, in place first.
#include "runner/growbuffer.h"

#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace GrowBufferOps {

// Our decorated form of the element type's name: the error display shows it as "char".
const char kStorageTag[] = ".?AUchar@@";

namespace {

constexpr uint32_t kAutomaticGranularity = 256;

uint32_t LargestPowerOfTwoNotAbove(uint32_t value) {
    uint32_t power = 1;
    // Comparing with half the value keeps the doubling from overflowing. 100 gives 64; 0 and 1
    // give 1.
    while (power <= value / 2)
        power *= 2;
    return power;
}

}  // namespace

// The bytes must not lie in the buffer's own storage: growth may free that block before they are
// copied.
uint32_t Append(GrowBuffer* buffer, uint32_t count, const void* bytes) {
    if (buffer == nullptr || (bytes == nullptr && count != 0)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return buffer != nullptr ? buffer->length : 0;
    }
    uint32_t oldLength = buffer->length;
    if (count == 0) return oldLength;
    // Written as a subtraction because the sum itself could wrap round and look small.
    if (count > UINT32_MAX - oldLength) {
        VErr::Fatal(VOs::kErrorNotEnoughMemory, "GrowBuffer: %u bytes more than %u do not fit", count,
                    oldLength);
    }
    uint32_t needed = oldLength + count;
    if (needed > buffer->capacity) {
        uint32_t step = buffer->granularity;
        if (step == 0) {
            if (needed >= kAutomaticGranularity) {
                buffer->granularity = kAutomaticGranularity;
                step = kAutomaticGranularity;
            } else {
                // This step is not stored, so the next growth works it out anew. For 100 bytes it
                // is 64: the remainder is 36, the padding 28 and the new capacity 128.
                step = LargestPowerOfTwoNotAbove(needed);
            }
        }
        uint32_t remainder = needed % step;
        uint32_t padding = remainder == 0 ? 0 : step - remainder;
        if (padding > UINT32_MAX - needed) {
            VErr::Fatal(VOs::kErrorNotEnoughMemory, "GrowBuffer: %u bytes in steps of %u do not fit", needed,
                        step);
        }
        // The length is still the old one here, so a move copies just the bytes already in use.
        Resize(buffer, needed + padding);
    }
    memcpy(buffer->data + oldLength, bytes, count);
    buffer->length = needed;
    return oldLength;
}

void Resize(GrowBuffer* buffer, uint32_t newCapacity) {
    if (buffer == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    if (newCapacity == 0) {
        Release(buffer);
        return;
    }
    // Cut before any move, so that the copy below cannot exceed the new block.
    if (buffer->length > newCapacity) buffer->length = newCapacity;
    buffer->capacity = newCapacity;
    void* resized =
        VMem::ReAlloc(buffer->data, newCapacity, kStorageTag, VMem::kLineTypeName, VMem::kInPlace);
    // Null means that the block could not be resized where it stands; the old one is still valid
    // and owned.
    if (resized != nullptr) {
        buffer->data = static_cast<unsigned char*>(resized);
        return;
    }
    // The result needs no check, since running out of memory is fatal.
    auto* moved = static_cast<unsigned char*>(VMem::Alloc(newCapacity, kStorageTag, VMem::kLineTypeName));
    if (buffer->data != nullptr) {
        if (buffer->length != 0) memcpy(moved, buffer->data, buffer->length);
        VMem::Free(buffer->data, kStorageTag, VMem::kLineTypeName);
    }
    buffer->data = moved;
}

void Release(GrowBuffer* buffer) {
    if (buffer == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    if (buffer->data != nullptr) VMem::Free(buffer->data, kStorageTag, VMem::kLineTypeName);
    // With data null a second Release frees nothing, and a later Append starts again from an empty
    // buffer.
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

}  // namespace GrowBufferOps
