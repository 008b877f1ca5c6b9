// Sound buffers over SDL's disk driver, which writes what the device plays to a file: the
// ring's parts, the argument and control errors, a play cursor that moves while playing and
// stays when stopped, and the bytes that reach the device, volume applied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/sound.h"

namespace {

namespace fs = std::filesystem;

// Drives the sound layer end to end without hardware: the fixture points SDL at a capture file of
// its own, opens a device and hands it to each test. A test creates a ring buffer, fills it
// through Lock and Unlock, and either checks results and error codes directly or plays the ring
// until the cursor wraps. The playing tests then release buffer and device before they read the
// capture back, since the device's release is what completes the file.
constexpr VOs::WaveFormat kMono8{VOs::kWaveFormatPcm, 1, 44100, 44100, 1, 8};
constexpr VOs::WaveFormat kMono16{VOs::kWaveFormatPcm, 1, 44100, 88200, 2, 16};

class DiskSound : public testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep runs side by side from sharing a capture file.
        folder_ = fs::temp_directory_path() / ("vexil-sound-" + std::to_string(getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        capture_ = (folder_ / "played.raw").string();
        // Both variables have to be set before the device opens, because SDL looks up its driver
        // and output file when audio starts.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        ASSERT_TRUE(VOs::SoundDeviceOpen(&device_));
    }
    void TearDown() override {
        // Null when opening failed or when the test has already released the device to read its
        // capture.
        if (device_) device_->Release();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        fs::remove_all(folder_);
    }
    std::vector<uint8_t> Captured() {
        std::ifstream in(capture_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Works only from offset 0 with at most the ring's size, so the region never wraps and the
    // first part takes all the bytes. A failed ASSERT here leaves this helper, not the calling
    // test.
    void Fill(VOs::SoundBuffer* buffer, const std::vector<uint8_t>& bytes) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t s1 = 0;
        uint32_t s2 = 0;
        ASSERT_TRUE(buffer->Lock(0, static_cast<uint32_t>(bytes.size()), &p1, &s1, &p2, &s2));
        ASSERT_EQ(s1, bytes.size());
        memcpy(p1, bytes.data(), s1);
        ASSERT_TRUE(buffer->Unlock(p1, s1, p2, s2));
    }
    // Waits until the cursor has gone round the ring at least once (it moves in the
    // device's periods, so the wrap shows as a cursor smaller than before).
    bool WaitForWrap(VOs::SoundBuffer* buffer) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint32_t last = 0;
        while (std::chrono::steady_clock::now() < give_up) {
            uint32_t play = 0;
            if (!buffer->GetPosition(&play, nullptr)) return false;
            // The first pass compares with 0 and so cannot report a wrap. One round of 8192 bytes
            // takes about 186 ms in kMono8 and 93 ms in kMono16, far longer than the 5 ms between
            // polls.
            if (play < last) return true;
            last = play;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    fs::path folder_;
    std::string capture_;
    VOs::SoundDevice* device_ = nullptr;
};

TEST_F(DiskSound, LockGivesTwoPartsWhenTheRegionWraps) {
    VOs::SoundBuffer* buffer = nullptr;
    ASSERT_TRUE(device_->CreateBuffer(1000, kMono8, 0, &buffer));
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    // 900 + 300 runs 200 bytes past the end of the 1000-byte ring: 100 bytes fit before the end,
    // and the other 200 start again at offset 0, which is why p1 lies 900 bytes after p2.
    ASSERT_TRUE(buffer->Lock(900, 300, &p1, &s1, &p2, &s2));
    EXPECT_EQ(s1, 100u);
    EXPECT_EQ(s2, 200u);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 900);
    // A new ring holds silence.
    EXPECT_EQ(static_cast<uint8_t*>(p2)[0], 0x80);
    ASSERT_TRUE(buffer->Unlock(p1, s1, p2, s2));
    ASSERT_TRUE(buffer->Lock(0, 1000, &p1, &s1, &p2, &s2));
    EXPECT_EQ(s1, 1000u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(s2, 0u);
    ASSERT_TRUE(buffer->Unlock(p1, s1, p2, s2));

    struct Bad {
        uint32_t offset, size;
        bool nullSecond;
    } bad[] = {{1000, 1, false}, {0, 0, false}, {0, 1001, false}, {10, 10, true}};
    for (const Bad& b : bad) {
        // Cleared each time, so an error left by the previous case cannot pass for this one's.
        VOs::SetLastError(0);
        EXPECT_FALSE(buffer->Lock(b.offset, b.size, &p1, &s1, b.nullSecond ? nullptr : &p2, &s2)) << b.offset;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    }
    EXPECT_FALSE(buffer->SetPosition(1000));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    buffer->Release();
}

TEST_F(DiskSound, FormatsAndControlsThatCannotBeHadAreRefused) {
    VOs::SoundBuffer* buffer = nullptr;
    VOs::WaveFormat floats{3, 1, 44100, 176400, 4, 32};
    EXPECT_FALSE(device_->CreateBuffer(4096, floats, 0, &buffer));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorBadFormat);
    // One byte cannot hold even a single 2-byte sample.
    EXPECT_FALSE(device_->CreateBuffer(1, kMono16, 0, &buffer));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);

    ASSERT_TRUE(device_->CreateBuffer(4096, kMono16, VOs::kSoundControlVolume, &buffer));
    // Starts at 1 so that reading 0 proves the call wrote the default.
    int32_t value = 1;
    ASSERT_TRUE(buffer->GetVolume(&value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(buffer->SetVolume(-1200));
    ASSERT_TRUE(buffer->GetVolume(&value));
    EXPECT_EQ(value, -1200);
    // 0 is the upper limit: volume can only attenuate.
    EXPECT_FALSE(buffer->SetVolume(1));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // The buffer was created with volume control alone, so both pan calls fail.
    EXPECT_FALSE(buffer->SetPan(100));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorControlUnavailable);
    EXPECT_FALSE(buffer->GetPan(&value));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorControlUnavailable);
    buffer->Release();
}

TEST_F(DiskSound, PlayingSendsTheRingAroundAndStoppingHoldsTheCursor) {
    VOs::SoundBuffer* buffer = nullptr;
    ASSERT_TRUE(device_->CreateBuffer(8192, kMono8, 0, &buffer));
    std::vector<uint8_t> ring(8192);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<uint8_t>((i * 7 + i / 256) | 1);
    Fill(buffer, ring);
    ASSERT_TRUE(buffer->PlayLooping());
    ASSERT_TRUE(WaitForWrap(buffer));
    ASSERT_TRUE(buffer->Stop());
    uint32_t stopped = 0;
    ASSERT_TRUE(buffer->GetPosition(&stopped, nullptr));
    // A cursor still running would advance about 2205 bytes in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t later = 1;
    ASSERT_TRUE(buffer->GetPosition(&later, nullptr));
    EXPECT_EQ(later, stopped);
    // The device's release closes it, and the file holds all it played.
    buffer->Release();
    device_->Release();
    // Keeps TearDown from releasing the device a second time.
    device_ = nullptr;
    std::vector<uint8_t> played = Captured();
    auto at = std::search(played.begin(), played.end(), ring.begin(), ring.end());
    EXPECT_NE(at, played.end()) << played.size() << " bytes captured";
}

TEST_F(DiskSound, VolumeScalesTheSamplesThatReachTheDevice) {
    VOs::SoundBuffer* buffer = nullptr;
    ASSERT_TRUE(device_->CreateBuffer(8192, kMono16, VOs::kSoundControlVolume, &buffer));
    std::vector<uint8_t> ring(8192);
    for (size_t i = 0; i < ring.size(); i += 2) {
        // Low byte first: 10000 is 0x2710, stored as 0x10, 0x27.
        ring[i] = 10000 & 0xFF;
        ring[i + 1] = 10000 >> 8;
    }
    Fill(buffer, ring);
    // 20 dB down: a tenth.
    ASSERT_TRUE(buffer->SetVolume(-2000));
    // Starts only after the volume is set, otherwise samples of 10000 could reach the file and
    // break the last check.
    ASSERT_TRUE(buffer->PlayLooping());
    ASSERT_TRUE(WaitForWrap(buffer));
    buffer->Release();
    device_->Release();
    device_ = nullptr;
    std::vector<uint8_t> played = Captured();
    size_t tenth = 0;
    size_t full = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        auto sample = static_cast<int16_t>(played[i] | played[i + 1] << 8);
        tenth += sample == 1000;
        full += sample == 10000;
    }
    // One full round of the ring is 8192 / 2 = 4096 samples.
    EXPECT_GE(tenth, 4096u);
    EXPECT_EQ(full, 0u);
}

}  // namespace
