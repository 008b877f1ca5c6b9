/*
 * Checks a byte buffer that grows as data is appended: how much room it takes, which offset an
 * append returns and when its memory goes back. The buffer is a plain struct that starts zeroed,
 * and GrowBufferOps does the work on it, so the tests read its fields directly between calls.
 * Release ends the use of a buffer, and the live block count of VMem shows whether its block went
 * with it.
 */
#include "runner/growbuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

std::string Contents(const GrowBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// The automatic step: powers of two below 256, then steps of 256 that the buffer keeps.
TEST(GrowBuffer, AutomaticStep) {
    // State expected after count more bytes. The total length runs 1, 2, 3, 4, 5, 105, 255, 256,
    // 257, 557: exactly 256 bytes still fit, and byte 257 sets the granularity.
    struct Step {
        uint32_t count;
        uint32_t capacity;
        uint32_t granularity;
    };
    const Step steps[] = {
        {1, 1, 0},     {1, 2, 0},     {1, 4, 0},   {1, 4, 0},     {1, 8, 0},
        {100, 128, 0}, {150, 256, 0}, {1, 256, 0}, {1, 512, 256}, {300, 768, 256},
    };
    GrowBuffer buffer{};
    std::string expected;
    for (const Step& step : steps) {
        std::string bytes(step.count, static_cast<char>('a' + expected.size() % 26));
        // Append returns where the new bytes start, which is the length before the call.
        uint32_t offset = GrowBufferOps::Append(&buffer, step.count, bytes.data());
        EXPECT_EQ(offset, expected.size());
        expected += bytes;
        EXPECT_EQ(buffer.capacity, step.capacity) << "after " << expected.size() << " bytes";
        EXPECT_EQ(buffer.granularity, step.granularity) << "after " << expected.size() << " bytes";
    }
    EXPECT_EQ(Contents(buffer), expected);
    GrowBufferOps::Release(&buffer);
}

TEST(GrowBuffer, FixedGranularityAndContentsAcrossMoves) {
    GrowBuffer buffer{};
    // A granularity set before the first append replaces the automatic step.
    buffer.granularity = 4096;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        std::string piece = std::to_string(i) + ",";
        GrowBufferOps::Append(&buffer, static_cast<uint32_t>(piece.size()), piece.data());
        expected += piece;
        ASSERT_EQ(buffer.capacity % 4096, 0u);
        ASSERT_GE(buffer.capacity, buffer.length);
        // Less than one step is spare, so the capacity is the smallest multiple that fits. The
        // 13890 bytes written in all end in 16384.
        ASSERT_LT(buffer.capacity - buffer.length, 4096u);
    }
    EXPECT_EQ(Contents(buffer), expected);
    GrowBufferOps::Release(&buffer);
}

TEST(GrowBuffer, ResizeAndRelease) {
    // Other blocks may be live already, so only the difference from this count matters.
    uint32_t blocks = VMem::LiveBlockCount();
    GrowBuffer buffer{};
    GrowBufferOps::Append(&buffer, 10, "0123456789");
    EXPECT_EQ(VMem::LiveBlockCount(), blocks + 1);

    GrowBufferOps::Resize(&buffer, 1000);
    EXPECT_EQ(buffer.capacity, 1000u);
    EXPECT_EQ(Contents(buffer), "0123456789");
    // Below the length the used bytes are cut too, so that length never exceeds capacity.
    GrowBufferOps::Resize(&buffer, 4);
    EXPECT_EQ(buffer.capacity, 4u);
    EXPECT_EQ(Contents(buffer), "0123");
    GrowBufferOps::Resize(&buffer, 0);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(VMem::LiveBlockCount(), blocks);

    GrowBufferOps::Append(&buffer, 3, "abc");
    GrowBufferOps::Release(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(VMem::LiveBlockCount(), blocks);
}

TEST(GrowBuffer, BadArguments) {
    VOs::SetLastError(0);
    EXPECT_EQ(GrowBufferOps::Append(nullptr, 1, "x"), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    GrowBuffer buffer{};
    GrowBufferOps::Append(&buffer, 2, "ab");
    VOs::SetLastError(0);
    // A refused append returns the unchanged length, 2, just as an empty append does; only the
    // error code tells them apart.
    EXPECT_EQ(GrowBufferOps::Append(&buffer, 5, nullptr), 2u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_EQ(Contents(buffer), "ab");
    // Nothing to append is no error.
    EXPECT_EQ(GrowBufferOps::Append(&buffer, 0, nullptr), 2u);
    GrowBufferOps::Release(&buffer);
}

}  // namespace
