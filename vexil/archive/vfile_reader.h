// The background reader: one thread that serves queued reads of the archive module. It
// takes the reads of archives in a read mode other than 0, the reads that carry an async
// record and the chunks that feed audio streams; it orders them so that a CD drive seeks
// little, can hold back to a byte rate, and serves urgent reads first. Internal to VFile.
//
// Lock order: the audio lock, a file's lock, the queue lock, the file list lock. The queue
// lock is never held while waiting or reading.
#pragma once
#include <cstdint>

#include "vexil/archive/vfile_internal.h"
#include "vexil/os/thread.h"

namespace VOs {
class SoundBuffer;
}  // namespace VOs

namespace VFile {

struct AUDIOSTREAM;

// The caller's completion structure: its first member is the function to call, with the
// buffer start, the bytes of the whole read (the result plus the piece's offset in the
// buffer) and the structure itself. dropped (optional) is called instead when the request
// is cancelled or discarded before it was served.
struct ReaderCallback {
    void (*function)(void* bufferStart, uint32_t count, ReaderCallback* self);
    void (*dropped)(ReaderCallback* self);
};

// One queued read (allocated zero-filled under its type name).
struct REQUEST {
    ListLink link;
    VOs::EventHandle event;  // signalled when done, or null
    FILEREC* file;           // one reference held
    uint32_t position;
    uint32_t sortKey;   // estimated container position
    uint32_t deadline;  // tick count
    int32_t urgent;
    // Null for an audio request until it is served: the reader then reads into its own
    // transfer buffer and points destination at it for deliver.
    uint8_t* destination;
    void* bufferStart;  // identifies the pieces of one read
    VOs::SoundBuffer* soundBuffer;
    uint32_t soundOffset;
    AUDIOSTREAM* stream;  // one reference held (SetReaderStreamReferences), or null
    uint32_t length;
    int32_t freeWhenDone;      // clear: the waiting caller frees it
    uint32_t result;           // bytes delivered
    ReaderCallback* callback;  // or null
};

// An event that the reader must still signal for a cancelled request.
struct EVENTREC {
    ListLink link;
    VOs::EventHandle event;
};

// Queues a read and takes a reference on the file (and on the stream). A request without a
// destination and without a sound buffer is refused with 87. The deadline is now + delay;
// wake signals the reader. The new request, or null.
REQUEST* QueueRead(FILEREC* file, uint32_t position, uint8_t* destination, void* bufferStart,
                   VOs::SoundBuffer* soundBuffer, uint32_t soundOffset, AUDIOSTREAM* stream, uint32_t length,
                   uint32_t delay, int32_t urgent, VOs::EventHandle event, int32_t freeWhenDone, int32_t wake,
                   ReaderCallback* callback);

// Drops a finished request that its waiting caller owns (free when done clear).
void FreeRequest(REQUEST* request);

// Removes every queued request of that buffer start (or of that sound buffer): its event
// goes to the event list for the reader to signal, its references are dropped. The request
// being served is left alone. True if any was removed.
bool CancelByBuffer(const void* bufferStart);
bool CancelBySoundBuffer(const VOs::SoundBuffer* soundBuffer);

// If the request being served belongs to that sound buffer, it forgets the buffer, so that
// nothing is copied into it after a stream stops.
void ClearServedSoundBuffer(const VOs::SoundBuffer* soundBuffer);

// Starts the thread if it is not running; true when it runs.
bool StartReader();
// True while the thread runs.
bool ReaderRunning();
// Signals the wake event (nothing when the reader does not run).
void WakeReader();
// True when the reader serves nothing and its queue is empty.
bool ReaderIdle();
// The thread's id and handle (0 and null when it does not run).
uint32_t ReaderThreadId();
void* ReaderThreadHandle();
// Stops the thread and frees the queue and the event list (signalling their events). A
// thread that does not end within 1000 ms is left to end alone: it finishes what it serves
// and never touches the queues again.
void StopReader();
// Waits until no reader thread, a stopped one left to end alone included, serves a request
// or feeds the streams (the calling thread's own work aside): after it, no reader uses a
// file or a stream until a request is queued again. The shut-down calls it before it frees
// the files.
void WaitForReaderWork();

// The audio lock, first in the lock order. The reader holds it while it serves an audio
// request and calls deliver.
VOs::Lock* ReaderAudioLock();

// Calls the audio module installs, so that the two are linked independently. feed runs once
// per reader loop; deliver runs after the read of an audio request (its result set), with the
// audio lock and the file's lock held, unless the request's sound buffer was cleared.
struct ReaderAudioHooks {
    void (*feed)();
    void (*deliver)(REQUEST* request);
};
// Null removes them. The hooks structure must outlive the reader's use of it.
void SetReaderAudioHooks(const ReaderAudioHooks* hooks);

// How a request counts its reference on a stream: QueueRead calls retain, and dropping the
// request calls release. Without them a request holds no reference on its stream.
void SetReaderStreamReferences(void (*retain)(AUDIOSTREAM* stream), void (*release)(AUDIOSTREAM* stream));

// The queued requests of that buffer start (null: all of them).
uint32_t PendingRequests(const void* bufferStart);
// The reader's clock, for tests (null: the system's tick count).
void SetReaderClock(uint32_t (*clock)());
// The chunk size setting: the bytes of each piece of a read.
uint32_t ReaderChunkSize();

// Reading (vfile_read.cpp), under the file's lock: the bytes of a stored file delivered of
// count at position, and the CRC check marked complete once it has covered the whole file.
uint32_t ReadAtPosition(FILEREC* file, uint32_t position, uint8_t* destination, uint32_t count);
void MarkCrcComplete(FILEREC* file);

}  // namespace VFile
