// A stream through DirectSound under Wine, whose ALSA driver plays into the tests' own ALSA
// configuration (asoundrc.in): a device that writes what it is given to a file. Wine mixes
// into 32-bit float stereo at 48000 samples a second, so 16-bit stereo samples at that rate
// reach the device unchanged but for the float form, which turns back into them exactly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../audio_capture.h"

namespace vfile_test {
namespace {

// The capture's samples as 16-bit values, or empty when one of them is no such value.
std::vector<uint8_t> AsSixteenBit(const std::vector<uint8_t>& floats) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 4 <= floats.size(); i += 4) {
        float value = 0;
        memcpy(&value, floats.data() + i, 4);
        float scaled = value * 32768.0f;
        auto sample = static_cast<int32_t>(scaled);
        if (static_cast<float>(sample) != scaled || sample < -32768 || sample > 32767) return {};
        out.push_back(static_cast<uint8_t>(sample & 0xFF));
        out.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    return out;
}

TEST_F(AudioTest, AStreamPlaysItsDataThroughWinesAlsaDriver) {
    const char* config = std::getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(config, nullptr) << "ctest gives the tests their ALSA configuration (tests/CMakeLists.txt)";
    std::string capture = std::string("Z:") + config;
    capture = capture.substr(0, capture.find_last_of('/') + 1) + "played.raw";
    std::remove(capture.c_str());
    // A second and a half of 16-bit stereo at the mixer's rate, through a ring of a second
    // (Wine's reader wakes take up to about 400 ms): the ring is fed while it plays.
    std::vector<uint8_t> samples = Samples(288000, 78);
    VFile::HVFILE file = OpenStored({{"sound\\a.wav", MakeWav(samples, 16, 2, 48000)}}, "sound\\a.wav");
    ASSERT_NE(file, nullptr);
    PlayThroughDevice(file, 196608);
    std::vector<uint8_t> played = AsSixteenBit(ReadCapture(capture));
    ASSERT_GE(played.size(), samples.size()) << capture;
    EXPECT_NE(FindData(played, samples), std::string::npos);
}

// DirectSound behind the layer's interface: the two parts of a region that wraps, the
// arguments it refuses and a control the buffer was made without.
TEST(DirectSoundBuffer, LocksInTwoPartsAndRefusesWhatItCannotDo) {
    ASSERT_NE(std::getenv("ALSA_CONFIG_PATH"), nullptr);
    VOs::SoundDevice* device = nullptr;
    ASSERT_TRUE(VOs::SoundDeviceOpen(&device)) << std::hex << VOs::GetLastError();
    VOs::SoundBuffer* buffer = nullptr;
    VOs::WaveFormat format{VOs::kWaveFormatPcm, 2, 48000, 192000, 4, 16};
    ASSERT_TRUE(device->CreateBuffer(8192, format, VOs::kSoundControlVolume, &buffer));
    // The buffer holds its device.
    device->Release();
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    ASSERT_TRUE(buffer->Lock(8000, 400, &p1, &s1, &p2, &s2));
    EXPECT_EQ(s1, 192u);
    EXPECT_EQ(s2, 208u);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 8000);
    ASSERT_TRUE(buffer->Unlock(p1, s1, p2, s2));
    EXPECT_FALSE(buffer->Lock(8192, 4, &p1, &s1, &p2, &s2));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_FALSE(buffer->Lock(0, 4, &p1, &s1, nullptr, &s2));
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    EXPECT_TRUE(buffer->SetVolume(-500));
    int32_t volume = 0;
    ASSERT_TRUE(buffer->GetVolume(&volume));
    EXPECT_EQ(volume, -500);
    EXPECT_FALSE(buffer->SetPan(100));
    EXPECT_EQ(VOs::GetLastError(), VOs::kSoundErrorControlUnavailable);
    ASSERT_TRUE(buffer->SetPosition(4000));
    uint32_t play = 0;
    ASSERT_TRUE(buffer->GetPosition(&play, nullptr));
    EXPECT_EQ(play, 4000u);
    buffer->Release();
}

}  // namespace
}  // namespace vfile_test
