// VMem: the process-wide heap of the library, a binary buddy allocator over 16 MiB
// regions of reserved address space, with pages committed only while a block needs them.
// Every block carries the caller's tag and line for error reports. Allocation never
// returns null: running out of memory and freeing an invalid pointer are fatal.
#pragma once
#include <cstdint>

namespace VMem {

// Flags of Alloc and ReAlloc.
inline constexpr uint32_t kZeroFill = 0x8;  // zero the new bytes
inline constexpr uint32_t kInPlace = 0x10;  // ReAlloc: resize where it stands or return null

// Bytes ahead of every payload: two 32-bit words, padded on 64-bit targets so that
// payloads keep the alignment that operator new promises there.
inline constexpr uint32_t kHeaderSize = sizeof(void*) == 4 ? 8 : 16;

// Tags of the allocation operators (line -1).
inline constexpr int32_t kLineOperator = -1;
// Line of a decorated type name, used by the containers for their element arrays.
inline constexpr int32_t kLineTypeName = -2;

void* Alloc(uint32_t size, const char* tag, int32_t line, uint32_t flags = 0);
bool Free(void* pointer, const char* tag, int32_t line, uint32_t flags = 0);
void* ReAlloc(void* pointer, uint32_t size, const char* tag, int32_t line, uint32_t flags = 0);

// Sets the manager up; called from the executable's entry point before any static
// constructor. A second call does nothing.
void Initialize();

// Blocks handed out and not freed yet, and their requested bytes: what a leak check at
// the end of a run looks at.
uint32_t LiveBlockCount();
uint64_t LiveByteCount();

}  // namespace VMem

// Tears the manager down at the very end of the process.
bool VMemDestroy();
