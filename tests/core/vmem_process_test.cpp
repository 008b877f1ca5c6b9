// VMem on the process-wide heap: the allocation operators, the start and the teardown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "display_quiet.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vmem3.h"
#include "vexil/os/errors.h"
#include "vexil/os/process.h"

namespace {

// Reads back the size that the process heap recorded for a block. It is the requested size and not
// the rounded block: 33 bytes asked for come back as 33.
uint32_t StoredSize(const void* pointer) {
    return VMem3::Size(VMem3::ProcessHeap(), pointer, "process.cpp", 1);
}

// Hides the origin of a pointer from the compiler's free-of-non-heap checks.
void* Launder(void* pointer) {
    // The volatile local forces a real store and load, so the optimizer cannot carry what it knows
    // about the argument over to the result.
    void* volatile hidden = pointer;
    return hidden;
}

TEST(VMemProcess, OperatorsAllocateThroughTheManager) {
    // The rest of the program allocates from the same heap, so the test compares against this
    // starting count and not against zero.
    uint32_t before = VMem::LiveBlockCount();
    int* numbers = new int[10];
    EXPECT_EQ(VMem::LiveBlockCount(), before + 1);
    // A lower bound, because array new may ask for more than the elements need; the single double
    // below is checked exactly.
    EXPECT_GE(StoredSize(numbers), 10 * sizeof(int));
    delete[] numbers;
    double* one = new (std::nothrow) double(2.5);
    EXPECT_EQ(StoredSize(one), sizeof(double));
    delete one;
    EXPECT_EQ(VMem::LiveBlockCount(), before);

    void* tagged = VMem::Alloc(33, "process.cpp", 2, VMem::kZeroFill);
    EXPECT_EQ(StoredSize(tagged), 33u);
    EXPECT_EQ(VMem::LiveByteCount() >= 33, true);
    EXPECT_TRUE(VMem::Free(tagged, "process.cpp", 3));
    // Freeing null reports success and leaves the count alone, so the balance below still holds.
    EXPECT_TRUE(VMem::Free(nullptr, "process.cpp", 4));
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

TEST(VMemProcess, OverAlignedObjectsGetTheirAlignment) {
    struct alignas(256) Wide {
        unsigned char bytes[300];
    };
    uint32_t before = VMem::LiveBlockCount();
    Wide* one = new Wide{};
    // The alignment rounds sizeof(Wide) from 300 up to 512, so this asks for at least 1536 bytes.
    Wide* many = new Wide[3];
    Wide* quiet = new (std::nothrow) Wide;
    for (Wide* w : {one, many, quiet})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % alignof(Wide), 0u);
    one->bytes[299] = 1;
    many[2].bytes[299] = 2;
    delete one;
    delete[] many;
    delete quiet;
    // The request is smaller than its alignment, so a block chosen by size alone need not satisfy
    // it.
    void* raw = ::operator new (24, std::align_val_t{64});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 64, 0u);
    ::operator delete (raw, 24, std::align_val_t{64});
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

// Callers set their last error and then release their buffers: the manager's system
// calls must not overwrite it.
TEST(VMemProcess, TheCallersLastErrorSurvives) {
    VOs::SetLastError(VOs::kErrorInvalidHandle);
    // The three sizes, from a few bytes to a whole region, send the manager down different paths,
    // and the growth below adds a reallocation.
    void* small = VMem::Alloc(10, "process.cpp", 10);
    void* pages = VMem::Alloc(100000, "process.cpp", 11);
    void* large = VMem::Alloc(VMem3::kRegionSize, "process.cpp", 12);
    pages = VMem::ReAlloc(pages, 300000, "process.cpp", 13);
    VMem::Free(large, "process.cpp", 14);
    VMem::Free(pages, "process.cpp", 15);
    VMem::Free(small, "process.cpp", 16);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

// Four threads allocate, fill, verify and free at random. An overlap between blocks shows up as a
// changed fill byte, and damage to the bookkeeping is caught by the heap check after the joins.
TEST(VMemProcess, ThreadsShareTheHeap) {
    auto work = [](uint32_t seed, bool* intact) {
        std::mt19937 random(seed);
        std::vector<unsigned char*> blocks(64, nullptr);
        std::vector<uint32_t> sizes(64, 0);
        *intact = true;
        for (int step = 0; step < 5000; ++step) {
            size_t slot = random() % blocks.size();
            if (blocks[slot] != nullptr) {
                // The fill is slot + seed, so slot 5 of the thread with seed 2 holds 7. The
                // largest sum is 63 + 4 = 67, which fits a byte.
                for (uint32_t i = 0; i < sizes[slot]; ++i)
                    if (blocks[slot][i] != static_cast<unsigned char>(slot + seed)) *intact = false;
                VMem::Free(blocks[slot], "threads.cpp", 1);
            }
            // Sizes run from 0 to 19999. For 0 the fill and the later check touch no bytes.
            sizes[slot] = static_cast<uint32_t>(random() % 20000);
            blocks[slot] = static_cast<unsigned char*>(VMem::Alloc(sizes[slot], "threads.cpp", 2));
            memset(blocks[slot], static_cast<int>(slot + seed), sizes[slot]);
        }
        // A slot that was never drawn is still null, which Free accepts.
        for (unsigned char* block : blocks)
            VMem::Free(block, "threads.cpp", 3);
    };
    uint32_t before = VMem::LiveBlockCount();
    // One flag per thread, read after the joins, so the flags need no lock.
    bool intact[4];
    {
        // The inner scope destroys this vector before the final count, since its storage comes
        // from the counted heap as well.
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 4; ++t)
            threads.emplace_back(work, t + 1, &intact[t]);
        for (std::thread& thread : threads)
            thread.join();
    }
    for (bool ok : intact)
        EXPECT_TRUE(ok);
    EXPECT_TRUE(VMem3::CheckHeap(VMem3::ProcessHeap()));
    EXPECT_EQ(VMem::LiveBlockCount(), before);
}

TEST(VMemProcess, InitializeTwiceChangesNothing) {
    // A block held across the second call would show a heap that had been set up afresh.
    void* p = VMem::Alloc(10, "process.cpp", 5);
    uint32_t live = VMem::LiveBlockCount();
    VMem::Initialize();
    EXPECT_EQ(VMem::LiveBlockCount(), live);
    VMem::Free(p, "process.cpp", 6);
}

class VMemProcessDeathTest : public testing::Test {
    DisplayTest::QuietDisplay quiet_;
};

TEST_F(VMemProcessDeathTest, OperatorFailuresNameTheOperator) {
    // Static storage, so no pointer into it came from the heap. The offset of 16 keeps the bytes
    // just before the pointer inside the array.
    static unsigned char foreign[64];
    EXPECT_EXIT(::operator delete(Launder(foreign + 16)), testing::ExitedWithCode(1),
                "^delete : error 124: ");
    EXPECT_EXIT(::operator delete[](Launder(foreign + 16)), testing::ExitedWithCode(1),
                "^delete\\[\\] : error 124: ");
    // Volatile keeps the compiler from seeing a constant oversized request. The nothrow form below
    // is expected to end the process too, not to return null.
    volatile size_t huge = size_t{1} << 31;
    EXPECT_EXIT(static_cast<void>(::operator new[](huge)), testing::ExitedWithCode(1),
                "^new\\[\\] : error 8: ");
    EXPECT_EXIT(static_cast<void>(::operator new(huge, std::nothrow)), testing::ExitedWithCode(1),
                "^new : error 8: ");
}

TEST_F(VMemProcessDeathTest, AfterTheTeardownFreeIsIgnoredAndAllocFails) {
    // The statement runs in a child process, so destroying the heap there leaves the test runner's
    // heap intact. Exit code 3 needs both the late Free and the second VMemDestroy to report
    // success; otherwise the code is 4.
    EXPECT_EXIT(
        {
            void* p = VMem::Alloc(8, "process.cpp", 7);
            VMemDestroy();
            VOs::ExitProcess(VMem::Free(p, "process.cpp", 8) && VMemDestroy() ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            VMemDestroy();
            VMem::Alloc(8, "process.cpp", 9);
        },
        testing::ExitedWithCode(1), "process\\.cpp\\(9\\) : error 8: ");
}

}  // namespace
