// The real-device audio tests: a stream played to its end through the system's sound output,
// whose bytes the test's own device configuration writes to a file, and the search for the
// WAV data in what was captured (the device adds silence before and after it).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/sound.h"

namespace vfile_test {

inline std::vector<uint8_t> ReadCapture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the data lies in the capture, or npos.
inline size_t FindData(const std::vector<uint8_t>& capture, const std::vector<uint8_t>& data) {
    auto at = std::search(capture.begin(), capture.end(), data.begin(), data.end());
    return at == capture.end() ? std::string::npos : static_cast<size_t>(at - capture.begin());
}

// Plays the WAV file through the system's device to its end, in a ring of ringBytes; the
// device is closed again before it returns, so that the capture is complete. The reader
// feeds a stream at least every 250 ms, so a ring must hold more than that and a chunk.
inline void PlayThroughDevice(VFile::HVFILE file, uint32_t ringBytes) {
    VOs::SoundDevice* device = nullptr;
    ASSERT_TRUE(VOs::SoundDeviceOpen(&device)) << std::hex << VOs::GetLastError();
    ASSERT_TRUE(VFile::SetSoundObject(device));
    ASSERT_TRUE(VFile::PlayStream(file, ringBytes, 0)) << std::hex << VOs::GetLastError();
    // Real time: the data lasts a second or two; the limit only stops a stream that hangs.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (VFile::GetStreamPosition(file, nullptr, nullptr) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(VFile::StreamPlayedToEnd(file)) << std::hex << VOs::GetLastError();
    VFile::StopAllStreams();
    device->Release();
}

}  // namespace vfile_test
