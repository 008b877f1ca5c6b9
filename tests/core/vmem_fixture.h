// A private VMem3 heap for tests: starts empty, so placement is deterministic, and is torn
// down after each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "vexil/core/vmem3.h"

namespace VMemTest {

inline constexpr uint32_t kHeader = VMem::kHeaderSize;
inline constexpr int32_t kLine = 4321;

// The largest request that a block of the order serves.
constexpr uint32_t Fits(uint32_t order) {
    return (order == 32 ? 0u : (1u << order)) - kHeader;
}

class PrivateHeap : public testing::Test {
  protected:
    void SetUp() override { VMem3::Initialize(&heap_); }
    void TearDown() override { VMem3::Destroy(&heap_); }

    void* Alloc(uint32_t size, uint32_t flags = 0) {
        return VMem3::Alloc(&heap_, size, "heap.cpp", kLine, flags);
    }
    void Free(void* pointer) { VMem3::Free(&heap_, pointer, "heap.cpp", kLine, 0); }
    void* ReAlloc(void* pointer, uint32_t size, uint32_t flags = 0) {
        return VMem3::ReAlloc(&heap_, pointer, size, "heap.cpp", kLine, flags);
    }

    // The block (header) address of a payload, and its offset in region slot 0.
    static uintptr_t Block(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer) - kHeader; }
    uintptr_t Offset(const void* pointer, uint32_t slot = 0) {
        return Block(pointer) - VMem3::RegionBase(&heap_, slot);
    }
    uint32_t FreeCount(uint32_t order) { return VMem3::FreeBlockCount(&heap_, order); }
    uint32_t Regions() { return VMem3::RegionCount(&heap_); }
    bool Committed(uintptr_t address) {
        return VMem3::IsPageCommitted(&heap_, reinterpret_cast<const void*>(address));
    }
    VMem3::Usage Usage() { return VMem3::GetUsage(&heap_); }

    VMem3::Heap heap_{};
};

}  // namespace VMemTest
