// Sound output on POSIX: each buffer is a ring in memory played by an SDL2 audio device of
// its own, opened in the buffer's format. SDL's callback hands the device the bytes at the
// play cursor and moves the cursor on around the ring, so the cursors that the caller reads
// are where the device really is.
#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexil/os/errors.h"
#include "vexil/os/sound.h"

namespace VOs {
namespace {

// About 23 ms at 44.1 kHz: the play cursor moves in steps of one such period.
constexpr uint16_t kPeriodFrames = 1024;

class SdlDevice;

// One playable ring. The caller writes into it through Lock while SDL's audio thread reads it in
// Fill, and the device's own lock guards the cursors and settings but not the ring's bytes.
class SdlBuffer final : public SoundBuffer {
  public:
    SdlBuffer(SdlDevice* device, uint8_t* ring, uint32_t size, const WaveFormat& format, uint32_t controls)
        : device_(device), ring_(ring), size_(size), format_(format), controls_(controls) {}

    bool Open();
    bool Lock(uint32_t offset, uint32_t size, void** part1, uint32_t* size1, void** part2,
              uint32_t* size2) override;
    bool Unlock(void* part1, uint32_t size1, void* part2, uint32_t size2) override;
    bool PlayLooping() override;
    bool Stop() override;
    bool GetPosition(uint32_t* play, uint32_t* write) override;
    bool SetPosition(uint32_t play) override;
    bool GetVolume(int32_t* volume) override;
    bool SetVolume(int32_t volume) override;
    bool GetPan(int32_t* pan) override;
    bool SetPan(int32_t pan) override;
    void Release() override;

  private:
    ~SdlBuffer() override;
    static void Callback(void* user, Uint8* stream, int length);
    void Fill(uint8_t* out, uint32_t length);
    void ApplyGain(uint8_t* out, uint32_t length) const;
    // 8-bit samples are unsigned around 128, so zero bytes there would be full negative swing
    // rather than silence.
    uint8_t Silence() const { return format_.bitsPerSample == 8 ? 0x80 : 0; }

    // Holds a reference, taken in CreateBuffer and dropped in the destructor, so the device
    // outlives its buffers.
    SdlDevice* device_;
    uint8_t* ring_;
    uint32_t size_;
    WaveFormat format_;
    uint32_t controls_;
    SDL_AudioDeviceID id_ = 0;
    std::atomic<int32_t> refs_{1};
    // Under the SDL device's lock: the callback changes them.
    uint32_t play_ = 0;  // start of the bytes the device plays now
    // Stays below size_: SetPosition checks it and Fill wraps it.
    uint32_t next_ = 0;  // the next byte to hand to the device
    bool playing_ = false;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
};

// Owns one start of SDL's audio subsystem, which is given up when the caller and every buffer have
// released the device.
class SdlDevice final : public SoundDevice {
  public:
    bool CreateBuffer(uint32_t size, const WaveFormat& format, uint32_t controls, SoundBuffer** out) override;
    void Release() override;
    void AddRef() { refs_.fetch_add(1); }

  private:
    ~SdlDevice() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    std::atomic<int32_t> refs_{1};
};

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

// Besides rejecting what Open cannot express to SDL, this guarantees a blockAlign of at least 1,
// which SetPosition divides by. 16-bit stereo must give 2 * 2 = 4.
bool FormatPlayable(const WaveFormat& format) {
    if (format.formatTag != kWaveFormatPcm) return false;
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return false;
    if (format.channels < 1 || format.channels > 8 || format.samplesPerSecond == 0) return false;
    return format.blockAlign == format.channels * (format.bitsPerSample / 8);
}

// The factor of an attenuation in hundredths of a decibel.
float Gain(int32_t hundredths) {
    // The floor gives exact silence instead of a tiny factor. For example, -2000 gives 10^-1 =
    // 0.1, and 0 gives 1.
    return hundredths <= kSoundVolumeMin ? 0.0f : std::pow(10.0f, static_cast<float>(hundredths) / 2000.0f);
}

bool SdlDevice::CreateBuffer(uint32_t size, const WaveFormat& format, uint32_t controls, SoundBuffer** out) {
    if (out == nullptr) return Fail(kErrorInvalidParameter);
    *out = nullptr;
    if (!FormatPlayable(format)) return Fail(kSoundErrorBadFormat);
    // At least one whole frame must fit, which also keeps size_ above zero for the wrap in Fill.
    if (size < format.blockAlign) return Fail(kErrorInvalidParameter);
    auto* ring = static_cast<uint8_t*>(malloc(size));
    if (ring == nullptr) return Fail(kErrorNotEnoughMemory);
    auto* buffer = new (std::nothrow) SdlBuffer(this, ring, size, format, controls);
    if (buffer == nullptr) {
        free(ring);
        return Fail(kErrorNotEnoughMemory);
    }
    // Taken before Open, because from here on the buffer's destructor releases the device even
    // when opening fails.
    AddRef();
    if (!buffer->Open()) {
        // Read before the release, so that nothing in the teardown can replace the error.
        // Releasing also frees the ring, so it must not be freed here again.
        uint32_t error = GetLastError();
        buffer->Release();
        return Fail(error);
    }
    *out = buffer;
    return true;
}

void SdlDevice::Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
}

bool SdlBuffer::Open() {
    // malloc leaves the bytes undefined; looping before the caller's first write then plays
    // silence.
    memset(ring_, Silence(), size_);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format_.samplesPerSecond);
    // ApplyGain takes samples apart in just these two layouts, so the formats must change
    // together.
    want.format = format_.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format_.channels);
    want.samples = kPeriodFrames;
    want.callback = Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware takes, so the callback always
    // sees the ring's own format.
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // SDL reports failure as id 0, and the destructor skips closing on that value. An opened
    // device starts paused, so no callback runs until PlayLooping.
    if (id_ == 0) return Fail(kSoundErrorNoDriver);
    return true;
}

SdlBuffer::~SdlBuffer() {
    // Closing comes first, since it ends the callbacks that read the ring. The device reference
    // goes last, because dropping it may shut down the audio subsystem.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
    free(ring_);
    device_->Release();
}

void SdlBuffer::Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
}

// Hands out pointers into the ring itself, in two parts when the range wraps; no mutex is held
// afterwards. With size_ 1000, offset 900 and size 300, part1 is 100 bytes at 900 and part2 is 200
// bytes at 0.
bool SdlBuffer::Lock(uint32_t offset, uint32_t size, void** part1, uint32_t* size1, void** part2,
                     uint32_t* size2) {
    if (part1 == nullptr || size1 == nullptr || part2 == nullptr || size2 == nullptr || offset >= size_ ||
        size == 0 || size > size_) {
        return Fail(kErrorInvalidParameter);
    }
    // Compares by subtraction, because offset + size could overflow 32 bits.
    uint32_t first = size_ - offset < size ? size_ - offset : size;
    *part1 = ring_ + offset;
    *size1 = first;
    *part2 = first < size ? ring_ : nullptr;
    *size2 = size - first;
    return true;
}

// The caller has already written into the ring, so there is nothing to copy; only the parts are
// checked. A null part is accepted with size 0, as Lock returns when nothing wraps.
bool SdlBuffer::Unlock(void* part1, uint32_t size1, void* part2, uint32_t size2) {
    auto inRing = [this](void* part, uint32_t size) {
        auto* p = static_cast<uint8_t*>(part);
        return p == nullptr ? size == 0 : p >= ring_ && size <= size_ && p - ring_ <= size_ - size;
    };
    if (!inRing(part1, size1) || !inRing(part2, size2)) return Fail(kErrorInvalidParameter);
    return true;
}

bool SdlBuffer::PlayLooping() {
    SDL_LockAudioDevice(id_);
    // Set before the device is unpaused, so the first callback already finds it true.
    playing_ = true;
    SDL_UnlockAudioDevice(id_);
    SDL_PauseAudioDevice(id_, 0);
    return true;
}

// The cursors stay where they are, so a later PlayLooping goes on from next_.
bool SdlBuffer::Stop() {
    SDL_LockAudioDevice(id_);
    playing_ = false;
    SDL_UnlockAudioDevice(id_);
    SDL_PauseAudioDevice(id_, 1);
    return true;
}

bool SdlBuffer::GetPosition(uint32_t* play, uint32_t* write) {
    // One lock for both cursors, so they belong to the same callback.
    SDL_LockAudioDevice(id_);
    if (play != nullptr) *play = play_;
    if (write != nullptr) *write = next_;
    SDL_UnlockAudioDevice(id_);
    return true;
}

bool SdlBuffer::SetPosition(uint32_t play) {
    if (play >= size_) return Fail(kErrorInvalidParameter);
    // Rounds down to a whole frame, or the channels would be swapped or samples split: with
    // blockAlign 4, 10 becomes 8.
    play -= play % format_.blockAlign;
    SDL_LockAudioDevice(id_);
    play_ = next_ = play;
    SDL_UnlockAudioDevice(id_);
    return true;
}

bool SdlBuffer::GetVolume(int32_t* volume) {
    if (volume == nullptr) return Fail(kErrorInvalidParameter);
    if ((controls_ & kSoundControlVolume) == 0) return Fail(kSoundErrorControlUnavailable);
    SDL_LockAudioDevice(id_);
    *volume = volume_;
    SDL_UnlockAudioDevice(id_);
    return true;
}

bool SdlBuffer::SetVolume(int32_t volume) {
    if ((controls_ & kSoundControlVolume) == 0) return Fail(kSoundErrorControlUnavailable);
    if (volume < kSoundVolumeMin || volume > 0) return Fail(kErrorInvalidParameter);
    SDL_LockAudioDevice(id_);
    volume_ = volume;
    SDL_UnlockAudioDevice(id_);
    return true;
}

bool SdlBuffer::GetPan(int32_t* pan) {
    if (pan == nullptr) return Fail(kErrorInvalidParameter);
    if ((controls_ & kSoundControlPan) == 0) return Fail(kSoundErrorControlUnavailable);
    SDL_LockAudioDevice(id_);
    *pan = pan_;
    SDL_UnlockAudioDevice(id_);
    return true;
}

bool SdlBuffer::SetPan(int32_t pan) {
    if ((controls_ & kSoundControlPan) == 0) return Fail(kSoundErrorControlUnavailable);
    if (pan < kSoundPanLeft || pan > kSoundPanRight) return Fail(kErrorInvalidParameter);
    SDL_LockAudioDevice(id_);
    pan_ = pan;
    SDL_UnlockAudioDevice(id_);
    return true;
}

// SDL holds the device's lock while it calls this.
void SdlBuffer::Callback(void* user, Uint8* stream, int length) {
    static_cast<SdlBuffer*>(user)->Fill(stream, static_cast<uint32_t>(length));
}

void SdlBuffer::Fill(uint8_t* out, uint32_t length) {
    if (!playing_) {
        memset(out, Silence(), length);
        return;
    }
    // The bytes handed over last time are taken as played once SDL asks for more. With size_
    // 10000, next_ 8000 and length 4096, play_ becomes 8000, the pieces are 2000 and 2096 bytes,
    // and next_ ends at 2096.
    play_ = next_;
    for (uint32_t done = 0; done < length;) {
        uint32_t piece = size_ - next_ < length - done ? size_ - next_ : length - done;
        memcpy(out + done, ring_ + next_, piece);
        done += piece;
        next_ = (next_ + piece) % size_;
    }
    // Gain is applied to SDL's copy, never the ring, or the sound would fade further on each loop.
    // At 0 and 0 the factor is 1 and the pass is skipped.
    if (volume_ != 0 || pan_ != 0) ApplyGain(out, length);
}

void SdlBuffer::ApplyGain(uint8_t* out, uint32_t length) const {
    float volume = Gain(volume_);
    // A pan to one side attenuates the other; only the first two channels are panned.
    float left = volume * (pan_ > 0 ? Gain(-pan_) : 1.0f);
    // Volume and pan multiply: volume -600 with pan 1000 gives right 0.501 and left 0.501 * 0.316
    // = 0.158.
    float right = volume * (pan_ < 0 ? Gain(pan_) : 1.0f);
    uint32_t channels = format_.channels;
    if (format_.bitsPerSample == 8) {
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t channel = i % channels;
            float gain = channels < 2 ? volume : channel == 0 ? left : channel == 1 ? right : volume;
            // Scales the distance from the midpoint: 228 at gain 0.5 becomes 100 * 0.5 + 128 =
            // 178. Factors never exceed 1, so no clamping is needed.
            out[i] = static_cast<uint8_t>(std::lround((out[i] - 128) * gain) + 128);
        }
        return;
    }
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        uint32_t channel = (i / 2) % channels;
        float gain = channels < 2 ? volume : channel == 0 ? left : channel == 1 ? right : volume;
        // The cast restores the sign: bytes 0x18, 0xFC make 0xFC18, which is -1000. At gain 0.5
        // that is -500, stored as 0x0C, 0xFE.
        auto sample = static_cast<int16_t>(out[i] | out[i + 1] << 8);
        auto scaled = static_cast<int16_t>(std::lround(sample * gain));
        out[i] = static_cast<uint8_t>(scaled & 0xFF);
        out[i + 1] = static_cast<uint8_t>((scaled >> 8) & 0xFF);
    }
}

}  // namespace

bool SoundDeviceOpen(SoundDevice** out) {
    if (out == nullptr) return Fail(kErrorInvalidParameter);
    *out = nullptr;
    // SDL counts these starts, so each success needs one quit: in the device's destructor, or
    // below when no device could be allocated.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(kSoundErrorNoDriver);
    auto* device = new (std::nothrow) SdlDevice;
    if (device == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Fail(kErrorNotEnoughMemory);
    }
    *out = device;
    return true;
}

}  // namespace VOs
