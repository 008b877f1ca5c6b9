// A growable array of bytes: this run's log text and the queue of programs to start.
// A buffer in static storage starts all zero; its storage comes from VMem under the type
// name of a single-byte character.
#pragma once
#include <cstdint>

struct GrowBuffer {
    uint32_t capacity;     // bytes of storage allocated
    uint32_t length;       // bytes in use
    unsigned char* data;   // owned; null while nothing is allocated
    uint32_t granularity;  // step to which a growing capacity is rounded; 0 is automatic
};

namespace GrowBufferOps {

// The tag of the buffers' storage (a decorated type name, VMem::kLineTypeName).
extern const char kStorageTag[];

// Appends count bytes; returns the old length, the offset at which they now stand. A
// growing capacity is rounded up to the granularity; with the automatic step a buffer of
// 256 bytes or more takes granularity 256 for good, and a smaller one grows to the next
// power of two. A null buffer, or null bytes with a count, sets the last error to 87 and
// appends nothing. A total beyond 32 bits is fatal, as running out of memory is.
uint32_t Append(GrowBuffer* buffer, uint32_t count, const void* bytes);
// Sets the capacity: in place when VMem can, otherwise in a new block that takes the used
// bytes. A capacity below the length cuts the length; capacity 0 frees the storage.
void Resize(GrowBuffer* buffer, uint32_t newCapacity);
// Frees the storage; capacity and length become 0 and data null. The granularity stays.
void Release(GrowBuffer* buffer);

}  // namespace GrowBufferOps
