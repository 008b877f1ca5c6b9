// Audio streams: starting and stopping them, their position and volume, and the stream
// records and their counting.
#include "vexil/archive/vfile_audio.h"

#include "vexil/archive/vfile_reader.h"
#include "vexil/archive/vfile_wav.h"
#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/time.h"

namespace VFile {
namespace {

// Sets up and tears down the playing of WAV data through sound buffers, and answers questions
// about it while the background reader does the filling. PlayStreamEx reads the header, builds a
// stream record and links it into a list shared with the reader, which feeds it from there. The
// query and volume calls look the stream up by its file under the reader's audio lock. Stopping
// unlinks the record under that lock and drops the list's reference after leaving it. A sound
// device must have been set before a stream can start.
constexpr ReaderAudioHooks kHooks{FeedStreams, DeliverAudio};

// Cleanup goes before this call, since releasing things could itself change the last error.
int Fail(uint32_t code) {
    VErr::SetLastError(code);
    return 0;
}

void Unlink(ListLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // Pointing the link at itself makes a second Unlink harmless.
    link->prev = link->next = link;
}

// Under the audio lock.
AUDIOSTREAM* FindStream(const FILEREC* file) {
    AudioModule& audio = GetAudioModule();
    for (ListLink* at = audio.streams.next; at != &audio.streams; at = at->next) {
        // The cast holds only while link is the first member of AUDIOSTREAM.
        auto* stream = reinterpret_cast<AUDIOSTREAM*>(at);
        if (stream->file == file) return stream;
    }
    return nullptr;
}

struct HeaderReader {
    HVFILE file;
};

// Reads through the file's own handle, so it moves the file pointer. A short read counts as
// failure, so the header walk never sees a partly filled buffer.
bool ReadHeaderBytes(void* context, uint32_t offset, void* buffer, uint32_t size) {
    HVFILE file = static_cast<HeaderReader*>(context)->file;
    if (SetFilePointer(file, static_cast<int32_t>(offset), nullptr, 0) != offset) return false;
    uint32_t count = 0;
    return ReadFileData(file, buffer, size, &count, nullptr) != 0 && count == size;
}

// Takes a stream out of the list and out of the reader's queue; the list's reference is
// the caller's to drop. Under the audio lock.
void DetachStream(AUDIOSTREAM* stream) {
    // Queued requests go first, while the list's reference still keeps the record and its sound
    // buffer valid.
    CancelBySoundBuffer(stream->soundBuffer);
    ClearServedSoundBuffer(stream->soundBuffer);
    stream->soundBuffer->Stop();
    Unlink(&stream->link);
    stream->file->audio = 0;
}

// The chunk of the streams; a new chunk size takes effect once no stream plays, so that the
// chunks of one ring all have one size. Under the audio lock.
void ChooseChunk(uint32_t chunk) {
    AudioModule& audio = GetAudioModule();
    // With one stream playing in chunks of 16384, a new setting of 32768 is ignored here until the
    // list is empty.
    if (audio.chunk == 0 || audio.streams.next == &audio.streams) audio.chunk = chunk;
}

}  // namespace

AudioModule& GetAudioModule() {
    // The list head links to itself, so an empty list is one whose next is the head, and linking
    // or unlinking needs no null checks.
    static AudioModule audio{{&audio.streams, &audio.streams}, nullptr, 0, 0};
    return audio;
}

uint32_t AudioChunkSize() {
    uint32_t chunk = VSettings::Get(VSettings::kAudioChunkSize);
    if (chunk == 0) {
        chunk = kDefaultAudioChunk;
        VSettings::Set(VSettings::kAudioChunkSize, chunk);
    }
    return chunk;
}

void RetainStream(AUDIOSTREAM* stream) {
    VOs::InterlockedIncrement(&stream->refCount);
}

// The count is interlocked, so this needs no lock. The last drop releases the sound buffer only if
// the stream created it; a caller's buffer stays the caller's. The file reference taken in
// PlayStreamEx goes here too.
void ReleaseStream(AUDIOSTREAM* stream) {
    if (VOs::InterlockedDecrement(&stream->refCount) != 0) return;
    if (stream->ownsBuffer) stream->soundBuffer->Release();
    ReleaseFile(stream->file);
    VMem::Free(stream, "AUDIOSTREAM", VMem::kLineTypeName);
}

namespace {

// Unlinks and releases every stream, each reported as a leak when asked.
void FreeStreams(bool report) {
    // Takes one stream per pass and starts again from the head, because the lock is given up for
    // each release and the list may change meanwhile.
    AudioModule& audio = GetAudioModule();
    for (;;) {
        AUDIOSTREAM* stream = nullptr;
        {
            VOs::LockGuard guard(ReaderAudioLock());
            if (audio.streams.next == &audio.streams) break;
            stream = reinterpret_cast<AUDIOSTREAM*>(audio.streams.next);
            DetachStream(stream);
        }
        if (report) VErr::ReportHandleLeak("AUDIOSTREAM", nullptr);
        ReleaseStream(stream);
    }
}

}  // namespace

void InstallAudioHooks() {
    SetReaderAudioHooks(&kHooks);
    SetReaderStreamReferences(RetainStream, ReleaseStream);
}

// Only the pointer is stored, and PlayStreamEx uses it after leaving the lock, so the device must
// outlive the calls that start streams.
int SetSoundObject(VOs::SoundDevice* device) {
    if (device == nullptr) return Fail(VOs::kErrorInvalidParameter);
    InstallAudioHooks();
    VOs::LockGuard guard(ReaderAudioLock());
    GetAudioModule().device = device;
    return 1;
}

int PlayStream(HVFILE file, uint32_t bufferSize, uint32_t flags) {
    return PlayStreamEx(file, bufferSize, flags, 0, kStreamKeep, kStreamKeep, nullptr);
}

// Until the record exists, each failure path must release the file reference itself; afterwards
// the record owns it. Success means the stream is queued for the reader, not that sound is already
// heard.
int PlayStreamEx(HVFILE handle, uint32_t bufferSize, uint32_t flags, uint32_t startOffset, int32_t volume,
                 int32_t pan, VOs::SoundBuffer* buffer) {
    AudioModule& audio = GetAudioModule();
    if (bufferSize == 0) return Fail(VOs::kErrorInvalidParameter);
    VOs::SoundDevice* device = nullptr;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        device = audio.device;
    }
    if (device == nullptr) return Fail(VEXIL_ERROR_NOT_INITIALIZED);
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    // FindStream expects one stream per file, so an earlier one goes first. Not playing is the
    // usual case here, hence the ignored result. A later failure in this call leaves the old
    // stream stopped.
    StopStream(handle);
    uint32_t looseFlags = GetModule().looseFlags;
    if (file->archive == nullptr && ((flags | looseFlags) & kStreamLooseFile) == 0) {
        ReleaseFile(file);
        return Fail(VEXIL_ERROR_NOT_IN_ARCHIVE);
    }
    uint32_t chunk = AudioChunkSize();
    {
        VOs::LockGuard guard(ReaderAudioLock());
        ChooseChunk(chunk);
        // The size in force may differ from the setting just read, and the ring must be a multiple
        // of the one in force.
        chunk = audio.chunk;
    }
    HeaderReader reader{handle};
    WavLayout layout{};
    if (!WalkWavHeader(ReadHeaderBytes, &reader, &layout)) {
        // Saved before ReleaseFile, which could overwrite it.
        uint32_t error = VOs::GetLastError();
        ReleaseFile(file);
        return Fail(error);
    }
    if (file->archive != nullptr && file->archive->readMode < 2) file->archive->readMode = 2;
    // Keeps the rounding below from wrapping: with a chunk of 16384, sizes above 4294950912 are
    // refused.
    if (bufferSize > UINT32_MAX - (chunk - 1)) {
        ReleaseFile(file);
        return Fail(VOs::kErrorInvalidParameter);
    }
    // Rounds up to whole chunks: 40000 with a chunk of 16384 becomes 49152.
    bufferSize = (bufferSize + chunk - 1) / chunk * chunk;
    // An offset past the end wraps: 250 in 100 bytes of data starts at 50, and an offset equal to
    // the size starts at 0.
    startOffset %= layout.dataSize;

    bool owns = buffer == nullptr;
    if (owns) {
        uint32_t controls = VOs::kSoundControlVolume;
        if (flags & kStreamFrequency) controls |= VOs::kSoundControlFrequency;
        if (flags & kStreamPan) controls |= VOs::kSoundControlPan;
        // A created ring has at least two chunks, so asking for 1 byte with a chunk of 16384 gives
        // 32768.
        uint32_t size = bufferSize > 2 * chunk ? bufferSize : 2 * chunk;
        if (!device->CreateBuffer(size, layout.format, controls, &buffer)) {
            uint32_t error = VOs::GetLastError();
            ReleaseFile(file);
            return Fail(error);
        }
        bufferSize = size;
    }
    if (volume != 0 && volume != kStreamKeep) buffer->SetVolume(volume);
    if (pan != 0 && pan != kStreamKeep) buffer->SetPan(pan);

    // The zero fill matters: writeCursor, silenceWritten and cutShort are not set below and must
    // start at 0.
    auto* stream = static_cast<AUDIOSTREAM*>(
        VMem::Alloc(sizeof(AUDIOSTREAM), "AUDIOSTREAM", VMem::kLineTypeName, VMem::kZeroFill));
    if (stream == nullptr) {
        if (owns) buffer->Release();
        ReleaseFile(file);
        return Fail(VOs::kErrorNotEnoughMemory);
    }
    stream->file = file;  // the reference taken above
    stream->byteRate = layout.format.avgBytesPerSecond;
    stream->loop = (flags & kStreamLoop) != 0;
    stream->state = kStreamStarting;
    stream->dataOffset = layout.dataOffset;
    stream->dataSize = layout.dataSize;
    stream->startOffset = startOffset;
    stream->played = startOffset;
    stream->written = startOffset;
    stream->volume = volume;
    stream->pan = pan;
    stream->soundBuffer = buffer;
    stream->bufferSize = bufferSize;
    stream->ownsBuffer = owns;
    // Eight-bit WAV samples are unsigned with their midpoint at 0x80; wider ones are signed, so
    // silence is 0.
    stream->silenceByte = layout.format.bitsPerSample == 8 ? 0x80 : 0;
    stream->refCount = 1;  // the audio list's
    // The start offset corresponds to ring offset 0, where writeCursor also begins, so the play
    // cursor must start there for positions to come out right.
    buffer->SetPosition(0);

    InstallAudioHooks();
    {
        // Linked only once the record is complete, since the reader can reach it as soon as the
        // lock is released.
        VOs::LockGuard guard(ReaderAudioLock());
        stream->link.prev = audio.streams.prev;
        stream->link.next = &audio.streams;
        audio.streams.prev->next = &stream->link;
        audio.streams.prev = &stream->link;
        file->audio = 1;
    }
    if (!StartReader()) {
        uint32_t error = VOs::GetLastError();
        // Undoes everything through the list's reference, including the file reference, so there
        // is no ReleaseFile here.
        StopStream(handle);
        return Fail(error);
    }
    WakeReader();
    return 1;
}

int StopStream(HVFILE handle) {
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    AUDIOSTREAM* stream = nullptr;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        stream = FindStream(file);
        if (stream != nullptr) DetachStream(stream);
    }
    // The stream still holds its own file reference, so the file outlasts this one until
    // ReleaseStream. An ended stream that is still listed also stops successfully.
    ReleaseFile(file);
    if (stream == nullptr) return Fail(VEXIL_ERROR_NOT_PLAYING);
    ReleaseStream(stream);
    return 1;
}

// Waits without the lock, which the reader's hooks need to finish queued work, and does not wait
// if the reader is not running. Afterwards PlayStreamEx fails until SetSoundObject gives a device
// again.
int StopAllStreams() {
    AudioModule& audio = GetAudioModule();
    {
        VOs::LockGuard guard(ReaderAudioLock());
        audio.stopping = 1;
    }
    // The feeding has stopped; what is already queued drains away.
    while (ReaderRunning() && !ReaderIdle())
        VOs::Sleep(10);
    FreeStreams(false);
    VOs::LockGuard guard(ReaderAudioLock());
    audio.device = nullptr;
    audio.stopping = 0;
    return 1;
}

void ShutdownAudio(bool report) {
    AudioModule& audio = GetAudioModule();
    FreeStreams(report);
    VOs::LockGuard guard(ReaderAudioLock());
    // Zero lets ChooseChunk take whatever size comes next.
    audio.chunk = 0;
    audio.device = nullptr;
}

// Both outputs are zeroed first. While a stream is starting or pre-filling the call succeeds with
// a played count of 0, even if it began mid-data. For an ended stream it fails, though the data
// size is filled in.
int GetStreamPosition(HVFILE handle, uint32_t* played, uint32_t* dataSize) {
    if (played != nullptr) *played = 0;
    if (dataSize != nullptr) *dataSize = 0;
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    uint32_t state = kStreamEnded;
    bool found = false;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        AUDIOSTREAM* stream = FindStream(file);
        if (stream != nullptr) {
            found = true;
            state = stream->state;
            if (dataSize != nullptr) *dataSize = stream->dataSize;
            if (state == kStreamPlaying || state == kStreamPadding) {
                uint32_t cursor = 0;
                // If the cursor cannot be read, the last known position is reported.
                if (stream->soundBuffer->GetPosition(&cursor, nullptr)) {
                    stream->played = PlayedBytes(cursor, stream->written, stream->startOffset,
                                                 stream->bufferSize, stream->dataSize);
                }
                if (played != nullptr) *played = stream->played;
            }
        }
    }
    ReleaseFile(file);
    if (!found || state == kStreamEnded) return Fail(VEXIL_ERROR_NOT_PLAYING);
    return 1;
}

// Returns 1 only for a stream that ended with its data complete. One cut short by an empty read
// gives an end-of-file error, one not yet ended gives still active, and no stream gives not
// playing.
int StreamPlayedToEnd(HVFILE handle) {
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    uint32_t error = VEXIL_ERROR_NOT_PLAYING;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        AUDIOSTREAM* stream = FindStream(file);
        if (stream != nullptr && stream->state != kStreamEnded) error = VEXIL_ERROR_STILL_ACTIVE;
        if (stream != nullptr && stream->state == kStreamEnded)
            error = stream->cutShort ? VOs::kErrorHandleEof : 0;
    }
    ReleaseFile(file);
    if (error != 0) return Fail(error);
    return 1;
}

int GetStreamVolume(HVFILE handle, int32_t* volume, int32_t* pan) {
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    bool found = false;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        AUDIOSTREAM* stream = FindStream(file);
        if (stream != nullptr) {
            found = true;
            // Values never set are asked of the buffer once.
            if (stream->volume == kStreamKeep && !stream->soundBuffer->GetVolume(&stream->volume)) {
                // Restores the marker after a failed query, so the next call asks again. This call
                // still succeeds and hands the marker back.
                stream->volume = kStreamKeep;
            }
            if (stream->pan == kStreamKeep && !stream->soundBuffer->GetPan(&stream->pan))
                stream->pan = kStreamKeep;
            if (volume != nullptr) *volume = stream->volume;
            if (pan != nullptr) *pan = stream->pan;
        }
    }
    ReleaseFile(file);
    if (!found) return Fail(VEXIL_ERROR_NOT_PLAYING);
    return 1;
}

// Volume and pan are applied independently: a failed volume does not stop the pan. Each is
// recorded only once the buffer accepts it, and if both fail the volume's error is the one
// reported.
int SetStreamVolume(HVFILE handle, int32_t volume, int32_t pan) {
    FILEREC* file = AcquireFile(handle);
    if (file == nullptr) return 0;
    bool found = false;
    bool applied = true;
    uint32_t error = 0;
    {
        VOs::LockGuard guard(ReaderAudioLock());
        AUDIOSTREAM* stream = FindStream(file);
        if (stream != nullptr) {
            found = true;
            if (volume != kStreamKeep) {
                if (stream->soundBuffer->SetVolume(volume)) {
                    stream->volume = volume;
                } else {
                    applied = false;
                    error = VOs::GetLastError();
                }
            }
            if (pan != kStreamKeep) {
                if (stream->soundBuffer->SetPan(pan)) {
                    stream->pan = pan;
                } else if (applied) {
                    applied = false;
                    error = VOs::GetLastError();
                }
            }
        }
    }
    ReleaseFile(file);
    if (!found) return Fail(VEXIL_ERROR_NOT_PLAYING);
    if (!applied) return Fail(error);
    return 1;
}

}  // namespace VFile
