// Audio streams, inside VFile: a stream plays a WAV file's samples through a sound buffer
// (a ring) that the background reader keeps filled a chunk at a time, ahead of the buffer's
// play cursor. The public calls are in vfile.h; this is what their sources share.
//
// A stream holds one reference on its file and is itself counted: the audio list holds one
// reference, and every queued audio request holds one, so that a request served after the
// stream stopped still points at a live record. The record goes when the last is dropped.
#pragma once
#include <cstdint>

#include "vexil/archive/vfile_internal.h"
#include "vexil/os/sound.h"

namespace VFile {

struct REQUEST;

// Play states.
inline constexpr uint32_t kStreamStarting = 0;
inline constexpr uint32_t kStreamPrefilling = 1;
inline constexpr uint32_t kStreamPlaying = 2;
inline constexpr uint32_t kStreamPadding = 3;  // the data has all gone in; silence follows
inline constexpr uint32_t kStreamEnded = 4;

inline constexpr uint32_t kDefaultAudioChunk = 16384;
// Pre-filling ends, and playing starts, once this much of the data (or all of it, or a
// whole buffer) has come in.
inline constexpr uint32_t kPlayThreshold = 65536;

struct AUDIOSTREAM {
    ListLink link;
    FILEREC* file;         // one reference held
    uint32_t writeCursor;  // where the next chunk goes in the ring
    uint32_t byteRate;
    int32_t loop;
    uint32_t state;
    uint32_t silenceWritten;
    uint32_t dataOffset;  // of the "data" contents in the file
    uint32_t dataSize;
    uint32_t startOffset;  // in the data
    uint32_t played;
    uint32_t written;
    int32_t volume;  // kStreamKeep while not known
    int32_t pan;
    VOs::SoundBuffer* soundBuffer;
    uint32_t bufferSize;
    int32_t ownsBuffer;
    uint8_t silenceByte;
    int32_t refCount;
    int32_t cutShort;  // ended by a read that got nothing
};

// Module state of the streams. The list, and every stream's fields, under the reader's audio
// lock (ReaderAudioLock, first in the lock order).
struct AudioModule {
    ListLink streams;  // sentinel
    VOs::SoundDevice* device;
    uint32_t chunk;  // of the streams playing; a new chunk size applies once none plays
    int32_t stopping;
};
AudioModule& GetAudioModule();

// The chunk size of audio requests: library option 2, set to the default the first time it
// is needed and found 0.
uint32_t AudioChunkSize();

// Counting of stream references (the reader calls them for the requests).
void RetainStream(AUDIOSTREAM* stream);
void ReleaseStream(AUDIOSTREAM* stream);

// Installs the reader's audio hooks and the stream reference calls; idempotent.
void InstallAudioHooks();

// The reader's hooks: one feeding pass over every stream, and the copy of an audio request's
// result into its sound buffer.
void FeedStreams();
void DeliverAudio(REQUEST* request);

// Where the play cursor stands in the data: the cursor unwrapped against the bytes written
// (written counts from the start offset, which stood at ring offset 0), capped at the data
// size.
uint32_t PlayedBytes(uint32_t cursor, uint32_t written, uint32_t startOffset, uint32_t bufferSize,
                     uint32_t dataSize);

// Free room of the ring from the write cursor up to the play cursor; equal cursors mean a
// full ring.
uint32_t RingRoom(uint32_t writeCursor, uint32_t playCursor, uint32_t bufferSize);

// Stops every stream and frees them, for the module's shut-down; each stream still open is
// reported as a leak first when report is set.
void ShutdownAudio(bool report);

}  // namespace VFile
