// The container read and its three read-error modes, over a unit that fails on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vexil/archive/vfile_internal.h"
#include "vexil/core/verr.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"

namespace {

// Serves a byte vector; the first `failures` reads fail with error 23.
class FlakyUnit : public IOUnit {
  public:
    explicit FlakyUnit(std::vector<uint8_t> data) : data_(std::move(data)) {}
    // With a count pointer a short read succeeds and reports what it got; without one, anything
    // less than the full size fails. Reading 4 bytes at position 6 of 8 gives 2 bytes and true in
    // the first case, false in the second.
    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) override {
        // Failing calls are counted too, so a test can tell a retry from a single attempt.
        ++reads;
        if (count) *count = 0;
        if (failures > 0) {
            --failures;
            VErr::SetLastError(23);
            return false;
        }
        uint64_t at = static_cast<uint64_t>(position);
        // A negative position turns into a huge unsigned value and is refused here as well.
        if (at >= data_.size()) return false;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, data_.size() - at));
        std::memcpy(buffer, data_.data() + at, n);
        if (count) *count = n;
        return count != nullptr || n == size;
    }
    bool Write(const void*, int64_t, uint32_t) override { return false; }
    bool Flush() override { return true; }
    bool GetSize(uint64_t* size) override {
        *size = data_.size();
        return true;
    }
    bool SetSize(uint64_t) override { return false; }
    VOs::FileHandle GetHandle() override { return nullptr; }

    int failures = 0;
    int reads = 0;

  private:
    std::vector<uint8_t> data_;
};

// The callback is a plain function without a user pointer, so its log and its answer are static.
// They outlast a test and must be reset before each use.
struct CallbackLog {
    static inline std::vector<uint32_t> calls;
    static inline int answer = 0;
    static int Callback(const char* path, uint32_t error, uint32_t earlier) {
        EXPECT_STREQ(path, "container");
        EXPECT_EQ(error, 23u);
        calls.push_back(earlier);
        // A nonzero answer asks for another attempt; 0 gives up.
        return answer;
    }
};

class ReadArchiveBytesTest : public testing::Test {
  protected:
    // The error mode is shared by the whole process, so it is put back for the tests that follow.
    void TearDown() override { VFile::SetReadErrorHandling(0, nullptr); }
    FlakyUnit unit_{std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    uint8_t buffer_[8] = {};
    // Starts at a value that no read here produces, so a count of 0 proves that it was written.
    uint32_t count_ = 99;
};

TEST_F(ReadArchiveBytesTest, ModeZeroFailsAtOnceWithTheReadsError) {
    VFile::SetReadErrorHandling(0, nullptr);
    unit_.failures = 1;
    EXPECT_EQ(VFile::ReadArchiveBytes(0, &unit_, buffer_, 4, &count_, "container"), 0);
    EXPECT_EQ(VOs::GetLastError(), 23u);
    EXPECT_EQ(unit_.reads, 1);
    EXPECT_EQ(count_, 0u);
}

TEST_F(ReadArchiveBytesTest, ModeOneAsksTheCallbackUntilItGivesUp) {
    CallbackLog::calls.clear();
    CallbackLog::answer = 1;
    VFile::SetReadErrorHandling(1, &CallbackLog::Callback);
    // Two failures mean two callback calls, with 0 and then 1 earlier failures, and the third read
    // succeeds. Position 2 puts the value 3 first in the buffer.
    unit_.failures = 2;
    EXPECT_EQ(VFile::ReadArchiveBytes(2, &unit_, buffer_, 4, &count_, "container"), 1);
    EXPECT_EQ(CallbackLog::calls, std::vector<uint32_t>({0, 1}));
    EXPECT_EQ(count_, 4u);
    EXPECT_EQ(buffer_[0], 3);

    CallbackLog::calls.clear();
    CallbackLog::answer = 0;
    // More failures are waiting than are used: the first answer of 0 ends the attempts and the
    // read's own error is kept.
    unit_.failures = 5;
    EXPECT_EQ(VFile::ReadArchiveBytes(0, &unit_, buffer_, 4, &count_, "container"), 0);
    EXPECT_EQ(CallbackLog::calls.size(), 1u);
    EXPECT_EQ(VOs::GetLastError(), 23u);

    // Mode 1 without a callback fails like mode 0.
    VFile::SetReadErrorHandling(1, nullptr);
    unit_.failures = 1;
    EXPECT_EQ(VFile::ReadArchiveBytes(0, &unit_, buffer_, 4, &count_, "container"), 0);
}

TEST_F(ReadArchiveBytesTest, ShortReadIsEndOfFile) {
    // Two of the 4 bytes exist. The unit reports success with a count of 2, and ReadArchiveBytes
    // turns that into a failure with error 38, still passing the count on.
    EXPECT_EQ(VFile::ReadArchiveBytes(6, &unit_, buffer_, 4, &count_, "container"), 0);
    EXPECT_EQ(VOs::GetLastError(), 38u);
    EXPECT_EQ(count_, 2u);
}

}  // namespace
