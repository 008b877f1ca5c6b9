// Sound output on Windows: DirectSound itself. dsound.dll is loaded on the first open, so
// that a program that never plays sound never loads it; each wrapper holds one interface.
#include <windows.h>

#include <dsound.h>

#include <atomic>
#include <new>

#include "vexil/os/errors.h"
#include "vexil/os/sound.h"

namespace VOs {
namespace {

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// Always returns false, so a caller can set the error and leave in one statement.
bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

// Any success code counts as success, not just DS_OK, and leaves the last error alone.
bool Check(HRESULT result) {
    if (SUCCEEDED(result)) return true;
    // E_INVALIDARG is the layer's 87; every other result keeps its own code.
    return Fail(result == E_INVALIDARG ? kErrorInvalidParameter : static_cast<uint32_t>(result));
}

// Declared ahead because the two classes need each other: a buffer points to its device, and the
// device makes buffers. The buffer's destructor, which calls the device, is therefore defined
// after both.
class DsDevice;

// Owns one DirectSound buffer and one reference to the device that made it. That reference keeps
// the device alive after the caller has released it.
class DsBuffer final : public SoundBuffer {
  public:
    // Takes over the caller's reference to the DirectSound buffer, but adds none to the device:
    // CreateBuffer does that right after construction.
    DsBuffer(DsDevice* device, IDirectSoundBuffer* buffer, uint32_t size)
        : device_(device), buffer_(buffer), size_(size) {}

    // The buffer is a ring, so a range past its end comes back in two parts. With 1000 bytes,
    // offset 800 and size 400, part1 is the last 200 bytes and part2 the first 200. Without a
    // wrap, part2 is null and its size 0.
    bool Lock(uint32_t offset, uint32_t size, void** part1, uint32_t* size1, void** part2,
              uint32_t* size2) override {
        if (part1 == nullptr || size1 == nullptr || part2 == nullptr || size2 == nullptr || offset >= size_ ||
            size == 0 || size > size_) {
            return Fail(kErrorInvalidParameter);
        }
        DWORD first = 0;
        DWORD second = 0;
        HRESULT result = buffer_->Lock(offset, size, part1, &first, part2, &second, 0);
        // The system can take a buffer's memory away. Restore gets memory back but not the old
        // sound, so the caller has to write its data anew. The lock is tried again just once; if
        // Restore fails, the lost-buffer error is reported.
        if (result == DSERR_BUFFERLOST && SUCCEEDED(buffer_->Restore())) {
            result = buffer_->Lock(offset, size, part1, &first, part2, &second, 0);
        }
        if (!Check(result)) return false;
        *size1 = first;
        *size2 = second;
        return true;
    }
    // Takes the pointers that Lock gave, with the number of bytes actually written to each part.
    bool Unlock(void* part1, uint32_t size1, void* part2, uint32_t size2) override {
        return Check(buffer_->Unlock(part1, size1, part2, size2));
    }
    bool PlayLooping() override { return Check(buffer_->Play(0, 0, DSBPLAY_LOOPING)); }
    // The play position stays where it is, so a later PlayLooping goes on from there unless
    // SetPosition moves it.
    bool Stop() override { return Check(buffer_->Stop()); }
    // Both are byte offsets into the ring. The stretch from the play to the write position is
    // already committed to the hardware, so new data belongs from the write position on.
    bool GetPosition(uint32_t* play, uint32_t* write) override {
        DWORD playCursor = 0;
        DWORD writeCursor = 0;
        if (!Check(buffer_->GetCurrentPosition(&playCursor, &writeCursor))) return false;
        if (play != nullptr) *play = playCursor;
        if (write != nullptr) *write = writeCursor;
        return true;
    }
    bool SetPosition(uint32_t play) override {
        if (play >= size_) return Fail(kErrorInvalidParameter);
        return Check(buffer_->SetCurrentPosition(play));
    }
    bool GetVolume(int32_t* volume) override {
        if (volume == nullptr) return Fail(kErrorInvalidParameter);
        LONG value = 0;
        if (!Check(buffer_->GetVolume(&value))) return false;
        *volume = value;
        return true;
    }
    // In hundredths of a decibel, from -10000 (silence) to 0 (unchanged): DirectSound can only
    // lower the level. The buffer must have been created with volume control.
    bool SetVolume(int32_t volume) override { return Check(buffer_->SetVolume(volume)); }
    bool GetPan(int32_t* pan) override {
        if (pan == nullptr) return Fail(kErrorInvalidParameter);
        LONG value = 0;
        if (!Check(buffer_->GetPan(&value))) return false;
        *pan = value;
        return true;
    }
    // From -10000 (left only) through 0 to 10000 (right only); needs a buffer created with pan
    // control.
    bool SetPan(int32_t pan) override { return Check(buffer_->SetPan(pan)); }
    void Release() override {
        // fetch_sub gives the count before the subtraction, so 1 means that this was the last
        // reference.
        if (refs_.fetch_sub(1) == 1) delete this;
    }

  private:
    // Private, so that Release is the only way to destroy a buffer.
    ~DsBuffer() override;

    DsDevice* device_;
    IDirectSoundBuffer* buffer_;
    uint32_t size_;
    std::atomic<int32_t> refs_{1};
};

// Counted by its opener's reference plus one for each living buffer; the DirectSound object goes
// with the last of them.
class DsDevice final : public SoundDevice {
  public:
    explicit DsDevice(IDirectSound* sound) : sound_(sound) {}

    bool CreateBuffer(uint32_t size, const WaveFormat& format, uint32_t controls,
                      SoundBuffer** out) override {
        if (out == nullptr) return Fail(kErrorInvalidParameter);
        *out = nullptr;
        // The buffer has to hold at least one block: with a blockAlign of 4, a size of 3 is
        // refused.
        if (format.blockAlign == 0 || size < format.blockAlign) return Fail(kErrorInvalidParameter);
        WAVEFORMATEX wave{};
        wave.wFormatTag = format.formatTag;
        wave.nChannels = format.channels;
        wave.nSamplesPerSec = format.samplesPerSecond;
        wave.nAvgBytesPerSec = format.avgBytesPerSecond;
        wave.nBlockAlign = format.blockAlign;
        wave.wBitsPerSample = format.bitsPerSample;
        // The controls go into dwFlags unchanged, so the kSoundControl values have to equal the
        // system's DSBCAPS_CTRL bits. The mask drops other bits.
        DSBUFFERDESC description{};
        description.dwSize = sizeof(description);
        // Exact cursors, and playing on when another window has the focus: the program may
        // have no window at all.
        description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                              (controls & (kSoundControlFrequency | kSoundControlPan | kSoundControlVolume));
        description.dwBufferBytes = size;
        description.lpwfxFormat = &wave;
        IDirectSoundBuffer* buffer = nullptr;
        if (!Check(sound_->CreateSoundBuffer(&description, &buffer, nullptr))) return false;
        auto* made = new (std::nothrow) DsBuffer(this, buffer, size);
        if (made == nullptr) {
            buffer->Release();
            return Fail(kErrorNotEnoughMemory);
        }
        // Taken only once the buffer exists; its destructor gives this reference back.
        AddRef();
        *out = made;
        return true;
    }
    void Release() override {
        if (refs_.fetch_sub(1) == 1) delete this;
    }
    void AddRef() { refs_.fetch_add(1); }

  private:
    ~DsDevice() override { sound_->Release(); }

    IDirectSound* sound_;
    std::atomic<int32_t> refs_{1};
};

DsBuffer::~DsBuffer() {
    // The order matters: the device comes last, because its release may destroy the DirectSound
    // object the buffer belongs to.
    buffer_->Stop();
    buffer_->Release();
    device_->Release();
}

}  // namespace

bool SoundDeviceOpen(SoundDevice** out) {
    if (out == nullptr) return Fail(kErrorInvalidParameter);
    *out = nullptr;
    // Loaded once and kept: buffers of released devices may still be playing.
    static HMODULE library = LoadLibraryA("dsound.dll");
    // The static is set by the first open alone, so a failed load is remembered and later opens
    // fail here too.
    if (library == nullptr) return Fail(kSoundErrorNoDriver);
    auto create = reinterpret_cast<DirectSoundCreateFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
    if (create == nullptr) return Fail(kErrorProcNotFound);
    IDirectSound* sound = nullptr;
    // The null device id picks the system's default output.
    if (!Check(create(nullptr, &sound, nullptr))) return false;
    // The normal level needs no window of our own: the desktop stands for the program.
    if (!Check(sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL))) {
        sound->Release();
        return false;
    }
    // From here on the device owns the DirectSound object; on the failure paths it is released by
    // hand.
    auto* device = new (std::nothrow) DsDevice(sound);
    if (device == nullptr) {
        sound->Release();
        return Fail(kErrorNotEnoughMemory);
    }
    *out = device;
    return true;
}

}  // namespace VOs
