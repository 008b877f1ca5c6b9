// A growable array of bytes: this run's log text and the queue of programs to start.
#pragma once
#include <cstdint>

struct GrowBuffer {
    uint32_t capacity;     // bytes of storage allocated
    uint32_t length;       // bytes in use
    unsigned char* data;   // owned; null while nothing is allocated
    uint32_t granularity;  // step to which a growing capacity is rounded; 0 is automatic
};

namespace GrowBufferOps {

// Appends count bytes; returns the old length, the offset at which they now stand.
uint32_t Append(GrowBuffer* buffer, uint32_t count, const void* bytes);
void Resize(GrowBuffer* buffer, uint32_t newCapacity);
void Release(GrowBuffer* buffer);

}  // namespace GrowBufferOps
