// The program's allocation operators, all served by VMem: new and new[] never return null
// (running out of memory is fatal there), so the nothrow forms behave like the others.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "vexil/core/vmem.h"
#include "vexil/core/vmem3_internal.h"

namespace {

const char kNew[] = "new";
const char kNewArray[] = "new[]";
const char kDelete[] = "delete";
const char kDeleteArray[] = "delete[]";

// A request beyond 32 bits becomes one that VMem refuses as out of memory, never a
// smaller block.
uint32_t RequestSize(std::size_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void* Allocate(std::size_t size, const char* tag) {
    return VMem::Alloc(RequestSize(size), tag, VMem::kLineOperator, 0);
}

void Release(void* pointer, const char* tag) {
    if (pointer != nullptr) VMem::Free(pointer, tag, VMem::kLineOperator, 0);
}

// Payloads are aligned to the header size. A stricter alignment over-allocates and keeps
// the block's own pointer just in front of the aligned one.
void* AllocateAligned(std::size_t size, std::align_val_t alignment, const char* tag) {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align <= VMem::kHeaderSize) return Allocate(size, tag);
    std::size_t total = size > SIZE_MAX - align ? SIZE_MAX : size + align;
    char* raw = static_cast<char*>(Allocate(total, tag));
    // raw is a multiple of the header size, so the gap up to the aligned address holds a pointer.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + align) & ~static_cast<uintptr_t>(align - 1);
    char* result = raw + (aligned - reinterpret_cast<uintptr_t>(raw));
    memcpy(result - sizeof(void*), &raw, sizeof(void*));
    return result;
}

void ReleaseAligned(void* pointer, std::align_val_t alignment, const char* tag) {
    if (pointer == nullptr) return;
    if (static_cast<std::size_t>(alignment) <= VMem::kHeaderSize) {
        Release(pointer, tag);
        return;
    }
    void* raw;
    memcpy(&raw, static_cast<char*>(pointer) - sizeof(void*), sizeof(void*));
    Release(raw, tag);
}

}  // namespace

void VMem3::Internal::LinkOperators() {}

void* operator new(std::size_t size) {
    return Allocate(size, kNew);
}
void* operator new[](std::size_t size) {
    return Allocate(size, kNewArray);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kNew);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kNewArray);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment, kNew);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment, kNewArray);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment, kNew);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment, kNewArray);
}

void operator delete(void* pointer) noexcept {
    Release(pointer, kDelete);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer, kDeleteArray);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer, kDelete);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer, kDeleteArray);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer, kDelete);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer, kDeleteArray);
}
void operator delete(void* pointer, std::align_val_t alignment) noexcept {
    ReleaseAligned(pointer, alignment, kDelete);
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
    ReleaseAligned(pointer, alignment, kDeleteArray);
}
void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    ReleaseAligned(pointer, alignment, kDelete);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    ReleaseAligned(pointer, alignment, kDeleteArray);
}
void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    ReleaseAligned(pointer, alignment, kDelete);
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    ReleaseAligned(pointer, alignment, kDeleteArray);
}
