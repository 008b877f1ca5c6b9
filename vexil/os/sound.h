// Sound output: a device object that makes ring buffers of PCM samples, and the buffers,
// which play their ring over and over from a play cursor while the caller writes ahead of it.
// Windows: DirectSound (dsound.dll, loaded on first use) behind these interfaces. POSIX: one
// SDL2 audio device per buffer; its callback copies from the ring at the play cursor and
// moves the cursor on, so the cursor is as real as the system's.
//
// Ownership: SoundDeviceOpen gives its caller one reference to the device; every buffer that
// the device makes holds another, and each buffer starts with one reference, its creator's.
// Release drops one reference; the last release of a buffer stops it and frees it, the last
// of the device closes it. So the device may be released before its buffers, which go on
// playing until released themselves.
//
// Failures leave the sound result code (facility 0x878, the error texts name them) or a
// Windows error code as the last error: 87 for a bad argument, kSoundErrorNoDriver when
// there is no output device, kSoundErrorBadFormat for a format the device cannot play,
// kSoundErrorInvalidCall for a call that the buffer's state does not allow.
//
// Threads: each object may be used from one thread at a time; a buffer may be used on
// another thread than its device's.
#pragma once
#include <cstdint>

namespace VOs {

inline constexpr uint32_t kSoundErrorInvalidCall = 0x88780032;
inline constexpr uint32_t kSoundErrorBadFormat = 0x88780064;
inline constexpr uint32_t kSoundErrorNoDriver = 0x88780078;

// The PCM format of a buffer, the fields of a WAV file's "fmt " chunk. Only integer PCM
// (tag 1) of 8 or 16 bits plays on every target.
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t avgBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};
inline constexpr uint16_t kWaveFormatPcm = 1;

// Controls of a buffer, with the system's bits. Volume and pan work only on a buffer made
// with their control (kSoundErrorControlUnavailable otherwise).
inline constexpr uint32_t kSoundControlFrequency = 0x20;
inline constexpr uint32_t kSoundControlPan = 0x40;
inline constexpr uint32_t kSoundControlVolume = 0x80;
inline constexpr uint32_t kSoundErrorControlUnavailable = 0x8878001E;

// Volume in hundredths of a decibel of attenuation, kSoundVolumeMin (silent) to 0 (as
// recorded); pan from kSoundPanLeft (right channel silent) through 0 to kSoundPanRight.
inline constexpr int32_t kSoundVolumeMin = -10000;
inline constexpr int32_t kSoundPanLeft = -10000;
inline constexpr int32_t kSoundPanRight = 10000;

class SoundBuffer {
  public:
    SoundBuffer() = default;
    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    // Gives the caller size bytes of the ring from offset: the part up to the ring's end in
    // *part1/*size1, the rest from the ring's start in *part2/*size2 (null and 0 when it does
    // not wrap). The caller writes them, then gives both back to Unlock. Every pointer is
    // required, offset must lie in the ring and size be 1 to the ring's size (87 otherwise).
    // The play cursor's region
    // (from the play cursor to the write cursor) must not be written: it is being played.
    virtual bool Lock(uint32_t offset, uint32_t size, void** part1, uint32_t* size1, void** part2,
                      uint32_t* size2) = 0;
    virtual bool Unlock(void* part1, uint32_t size1, void* part2, uint32_t size2) = 0;
    // Plays from the play cursor, around the ring until stopped.
    virtual bool PlayLooping() = 0;
    // Stops playing; the play cursor stays where it is.
    virtual bool Stop() = 0;
    // The play cursor (the byte being played) and the write cursor (the first byte that may
    // be written safely, ahead of the play cursor); either may be null.
    virtual bool GetPosition(uint32_t* play, uint32_t* write) = 0;
    // Moves the play cursor (less than the ring's size, 87 otherwise).
    virtual bool SetPosition(uint32_t play) = 0;
    virtual bool GetVolume(int32_t* volume) = 0;
    virtual bool SetVolume(int32_t volume) = 0;
    virtual bool GetPan(int32_t* pan) = 0;
    virtual bool SetPan(int32_t pan) = 0;
    // Drops one reference (see the ownership note above).
    virtual void Release() = 0;

  protected:
    virtual ~SoundBuffer() = default;
};

class SoundDevice {
  public:
    SoundDevice() = default;
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // A new buffer of size bytes (at least one block of the format, 87 otherwise), filled
    // with silence, stopped, its play cursor at 0; controls is a set of kSoundControl bits.
    virtual bool CreateBuffer(uint32_t size, const WaveFormat& format, uint32_t controls,
                              SoundBuffer** out) = 0;
    // Drops one reference (see the ownership note above).
    virtual void Release() = 0;

  protected:
    virtual ~SoundDevice() = default;
};

// The system's default output device. POSIX: SDL's choice of audio driver, which the
// SDL_AUDIODRIVER environment variable may set ("disk" writes to SDL_DISKAUDIOFILE).
bool SoundDeviceOpen(SoundDevice** out);

}  // namespace VOs
