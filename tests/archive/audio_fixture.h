// Fixture of the audio stream tests: WAV files made in memory, and a sound device whose
// buffers are rings in memory with a play cursor that only the test moves. Moving the cursor
// "plays" the ring's bytes into a record, as a device would send them out.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexil/archive/vfile.h"
#include "vexil/archive/vfile_reader.h"
#include "vexil/os/errors.h"
#include "vexil/os/sound.h"
#include "vfile_fixture.h"

namespace vfile_test {

inline void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& contents,
                     uint32_t size) {
    out.insert(out.end(), tag, tag + 4);
    PutLe32(out, size);
    out.insert(out.end(), contents.begin(), contents.end());
}
inline std::vector<uint8_t> FormatChunk(uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> fmt;
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    PutLe16(fmt, VOs::kWaveFormatPcm);
    PutLe16(fmt, channels);
    PutLe32(fmt, rate);
    PutLe32(fmt, rate * align);
    PutLe16(fmt, align);
    PutLe16(fmt, bits);
    return fmt;
}
// A WAV file: "RIFF", a "LIST" chunk to walk past, "fmt " and "data".
inline std::vector<uint8_t> MakeWav(const std::vector<uint8_t>& samples, uint16_t bits = 8,
                                    uint16_t channels = 1, uint32_t rate = 22050) {
    std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
    PutChunk(body, "LIST", {'i', 'n', 'f', 'o'}, 4);
    std::vector<uint8_t> fmt = FormatChunk(channels, rate, bits);
    PutChunk(body, "fmt ", fmt, static_cast<uint32_t>(fmt.size()));
    PutChunk(body, "data", samples, static_cast<uint32_t>(samples.size()));
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    PutLe32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// Samples that never repeat within 64 KiB and never look like the 8-bit silence byte.
inline std::vector<uint8_t> Samples(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 7;
    for (uint32_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>((x >> 24) | 1);
        if (data[i] == 0x81) data[i] = 0x83;
        if (data[i] == 0x80) data[i] = 0x85;
    }
    return data;
}

class FakeBuffer final : public VOs::SoundBuffer {
  public:
    FakeBuffer(uint32_t size, uint8_t silence, uint32_t controls)
        : ring_(size, silence), silence_(silence), controls_(controls) {}
    ~FakeBuffer() override = default;

    bool Lock(uint32_t offset, uint32_t size, void** part1, uint32_t* size1, void** part2,
              uint32_t* size2) override {
        // On the thread that fills the ring, with the stream's locks held.
        if (onLock_) onLock_();
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_FALSE(locked_) << "locked twice";
        if (offset >= ring_.size() || size == 0 || size > ring_.size()) {
            VOs::SetLastError(VOs::kErrorInvalidParameter);
            return false;
        }
        uint32_t first = std::min<uint32_t>(size, static_cast<uint32_t>(ring_.size()) - offset);
        *part1 = ring_.data() + offset;
        *size1 = first;
        *part2 = first < size ? ring_.data() : nullptr;
        *size2 = size - first;
        locked_ = true;
        return true;
    }
    bool Unlock(void*, uint32_t size1, void*, uint32_t size2) override {
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_TRUE(locked_);
        locked_ = false;
        written_ += size1 + size2;
        changed_.notify_all();
        return true;
    }
    bool PlayLooping() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!playing_) writtenAtPlay_ = written_;
        playing_ = true;
        changed_.notify_all();
        return true;
    }
    bool Stop() override {
        std::lock_guard<std::mutex> guard(mutex_);
        playing_ = false;
        ++stops_;
        changed_.notify_all();
        return true;
    }
    bool GetPosition(uint32_t* play, uint32_t* write) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (play) *play = cursor_;
        if (write) *write = cursor_;
        ++positionReads_;
        changed_.notify_all();
        return true;
    }
    bool SetPosition(uint32_t play) override {
        std::lock_guard<std::mutex> guard(mutex_);
        cursor_ = play;
        return true;
    }
    bool GetVolume(int32_t* volume) override {
        std::lock_guard<std::mutex> guard(mutex_);
        *volume = volume_;
        return true;
    }
    bool SetVolume(int32_t volume) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if ((controls_ & VOs::kSoundControlVolume) == 0) {
            VOs::SetLastError(VOs::kSoundErrorControlUnavailable);
            return false;
        }
        volume_ = volume;
        return true;
    }
    bool GetPan(int32_t* pan) override {
        std::lock_guard<std::mutex> guard(mutex_);
        *pan = pan_;
        return true;
    }
    bool SetPan(int32_t pan) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if ((controls_ & VOs::kSoundControlPan) == 0) {
            VOs::SetLastError(VOs::kSoundErrorControlUnavailable);
            return false;
        }
        pan_ = pan;
        return true;
    }
    void Release() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++releases_;
    }

    // The test's side. Plays step bytes from the cursor into the record.
    void Advance(uint32_t step) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (uint32_t i = 0; i < step; ++i) {
            played_.push_back(ring_[cursor_]);
            cursor_ = (cursor_ + 1) % static_cast<uint32_t>(ring_.size());
        }
    }
    // Bytes written into the ring and not played yet.
    uint64_t Ahead() {
        std::lock_guard<std::mutex> guard(mutex_);
        return written_ - played_.size();
    }
    // Waits (and keeps the reader awake) until done() holds, under the buffer's lock.
    template <typename Done>
    bool WaitFor(Done done) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock<std::mutex> guard(mutex_);
        while (!done()) {
            guard.unlock();
            VFile::WakeReader();
            guard.lock();
            if (changed_.wait_until(
                    guard, std::min(give_up, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                    [&] { return done(); }))
                break;
            if (std::chrono::steady_clock::now() >= give_up) return false;
        }
        return true;
    }
    // Plays the ring as a device would, step bytes at a time, each step only into bytes the
    // stream has written, until the stream stops the buffer or limit bytes have played. After
    // each step it lets the feeding see the cursor: a pass reads it once or twice, so three
    // reads mean that a whole pass after the step has ended.
    bool Drive(uint32_t step, uint32_t chunk, uint64_t limit, const std::function<void()>& onStep = {}) {
        const uint64_t size = ring_.size();
        for (;;) {
            if (!WaitFor([&] { return playing_ || stops_ > 0; })) return false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (!playing_ || played_.size() >= limit) return true;
            }
            if (Ahead() >= step) {
                Advance(step);
                uint64_t seen = 0;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    seen = positionReads_;
                }
                if (!WaitFor([&] { return !playing_ || positionReads_ >= seen + 3; })) return false;
                if (onStep) onStep();
                continue;
            }
            if (!WaitFor([&] { return !playing_ || written_ - played_.size() > size - chunk; })) return false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> ring_;
    uint8_t silence_;
    uint32_t controls_;
    uint32_t cursor_ = 0;
    uint64_t written_ = 0;
    uint64_t writtenAtPlay_ = 0;
    uint64_t positionReads_ = 0;
    bool locked_ = false;
    bool playing_ = false;
    int stops_ = 0;
    int releases_ = 0;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
    std::vector<uint8_t> played_;
    std::function<void()> onLock_;
};

class FakeDevice final : public VOs::SoundDevice {
  public:
    ~FakeDevice() override = default;
    bool CreateBuffer(uint32_t size, const VOs::WaveFormat& format, uint32_t controls,
                      VOs::SoundBuffer** out) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (fail_) {
            VOs::SetLastError(VOs::kSoundErrorBadFormat);
            return false;
        }
        buffers_.push_back(
            std::make_unique<FakeBuffer>(size, format.bitsPerSample == 8 ? 0x80 : 0, controls));
        formats_.push_back(format);
        *out = buffers_.back().get();
        return true;
    }
    void Release() override {}
    FakeBuffer* Last() {
        std::lock_guard<std::mutex> guard(mutex_);
        return buffers_.empty() ? nullptr : buffers_.back().get();
    }

    std::mutex mutex_;
    bool fail_ = false;
    std::vector<std::unique_ptr<FakeBuffer>> buffers_;
    std::vector<VOs::WaveFormat> formats_;
};

class AudioTest : public VFileTest {
  protected:
    void SetUp() override {
        VFileTest::SetUp();
        VSettings::Set(VSettings::kAudioChunkSize, 0);
        VSettings::Set(VSettings::kAlignAudioRequests, 0);
    }
    void TearDown() override {
        // The streams go before the files and archives that they read.
        VFile::StopAllStreams();
        for (VFile::HVFILE file : files_)
            VFile::CloseFile(file);
        VFileTest::TearDown();
        VSettings::Set(VSettings::kAudioChunkSize, 0);
    }
    // Opens name in an archive that holds the files.
    VFile::HVFILE OpenStored(const std::vector<File>& files, const char* name) {
        VFile::HVARCHIVE archive = Open(Build(files, Geometry(12, 16)));
        EXPECT_NE(archive, nullptr);
        VFile::HVFILE file = nullptr;
        EXPECT_TRUE(VFile::OpenFile(archive, name, 0, &file));
        if (file) files_.push_back(file);
        return file;
    }
    std::vector<VFile::HVFILE> files_;
    FakeDevice device_;
};

}  // namespace vfile_test
