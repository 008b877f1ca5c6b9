// Feeding the audio streams: the reader's once-a-loop pass that queues the next chunks of
// each stream, or pads its end with silence and stops it, and the copy of a chunk that the
// reader has read into the stream's ring.
#include <cstring>

#include "vexil/archive/vfile_audio.h"
#include "vexil/archive/vfile_reader.h"
#include "vexil/core/vsettings.h"

namespace VFile {
namespace {

// Keeps each stream's sound ring filled from its file, a chunk at a time. FeedStreams moves a
// stream through its states: it queues the first reads of a starting stream, one more read when a
// playing stream has room, and silence or a new round once the file position reaches the data's
// end. The reads come back through DeliverAudio, which copies them into the ring and starts
// playback when enough has arrived. Both hold the reader's audio lock, which guards the cursors,
// counts and state they share.
uint32_t Smaller(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// With library option 4, a read ends on a sector boundary of the archive when it can.
uint32_t AlignedLength(const FILEREC* file, uint32_t position, uint32_t length) {
    if (VSettings::Get(VSettings::kAlignAudioRequests) == 0 || file->archive == nullptr) return length;
    uint32_t sector = file->archive->sectorSize;
    if (sector == 0) return length;
    uint32_t end = position + length;
    uint32_t aligned = end - end % sector;
    return aligned > position ? aligned - position : length;
}

uint32_t DataEnd(const AUDIOSTREAM* stream) {
    return stream->dataOffset + stream->dataSize;
}

bool ReadPlayed(AUDIOSTREAM* stream) {
    uint32_t cursor = 0;
    if (!stream->soundBuffer->GetPosition(&cursor, nullptr)) return false;
    stream->played =
        PlayedBytes(cursor, stream->written, stream->startOffset, stream->bufferSize, stream->dataSize);
    return true;
}

uint32_t Room(AUDIOSTREAM* stream) {
    uint32_t cursor = 0;
    if (!stream->soundBuffer->GetPosition(&cursor, nullptr)) return 0;
    return RingRoom(stream->writeCursor, cursor, stream->bufferSize);
}

void EndStream(AUDIOSTREAM* stream) {
    stream->soundBuffer->Stop();
    stream->state = kStreamEnded;
}

// The data has all gone in: a looping stream starts over; another one pads the ring with
// silence until the play cursor has passed the data's end, then stops.
void FeedEnd(AUDIOSTREAM* stream, uint32_t chunk) {
    FILEREC* file = stream->file;
    if (stream->loop) {
        // Being in Playing again with the position at the start lets FeedStreams queue the new
        // round in this same pass. The write cursor stays, since playback carries on round the
        // ring.
        file->position = stream->dataOffset;
        stream->written = 0;
        stream->silenceWritten = 0;
        // Written counts from the data's start from now on.
        stream->startOffset = 0;
        stream->state = kStreamPlaying;
        return;
    }
    if (!ReadPlayed(stream)) return;
    // PlayedBytes caps its answer at dataSize. With a ring of 1000, data of 1300 and 1500 written
    // from offset 0, cursor 350 unwraps to 1350, is capped to 1300 and ends the stream; cursor 250
    // gives 1250 and padding goes on.
    if (stream->played >= stream->dataSize) {
        EndStream(stream);
        return;
    }
    if (Room(stream) < chunk) return;
    uint32_t size = Smaller(chunk, stream->bufferSize - stream->writeCursor);
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t size1 = 0;
    uint32_t size2 = 0;
    if (!stream->soundBuffer->Lock(stream->writeCursor, size, &part1, &size1, &part2, &size2)) return;
    memset(part1, stream->silenceByte, size1);
    if (part2 != nullptr) memset(part2, stream->silenceByte, size2);
    stream->soundBuffer->Unlock(part1, size1, part2, size2);
    // Silence counts as written too, because PlayedBytes finds the cursor's lap from this total.
    stream->written += size;
    stream->silenceWritten += size;
    stream->writeCursor = (stream->writeCursor + size) % stream->bufferSize;
    stream->state = kStreamPadding;
}

// The read takes its place from the file position and the write cursor, so callers advance both
// only after this succeeds.
bool QueueChunk(AUDIOSTREAM* stream, uint32_t length, uint32_t delay) {
    return QueueRead(stream->file, stream->file->position, nullptr, nullptr, stream->soundBuffer,
                     stream->writeCursor, stream, length, delay, 0, nullptr, 1, 0, nullptr) != nullptr;
}

void FeedPlaying(AUDIOSTREAM* stream, uint32_t chunk) {
    FILEREC* file = stream->file;
    if (Room(stream) < chunk) return;
    uint32_t length =
        Smaller(Smaller(chunk, stream->bufferSize - stream->writeCursor), DataEnd(stream) - file->position);
    length = AlignedLength(file, file->position, length);
    if (!QueueChunk(stream, length, 0)) return;
    file->position += length;
    // DeliverAudio fills a whole chunk, with silence after the data, so the cursor moves by chunk
    // even when the read is shorter.
    stream->writeCursor = (stream->writeCursor + chunk) % stream->bufferSize;
}

void Prefill(AUDIOSTREAM* stream, uint32_t chunk) {
    FILEREC* file = stream->file;
    uint32_t wanted = Smaller(stream->bufferSize, stream->dataSize - stream->startOffset);
    file->position = stream->dataOffset + stream->startOffset;
    uint32_t queued = 0;
    for (uint32_t i = 0; queued < wanted; ++i) {
        uint32_t length = Smaller(chunk, wanted - queued);
        // With 4096-byte sectors, a chunk of 16384 and a start at 10000, the first read is cut to
        // 14576 and ends at 24576; whole chunks from there keep to the boundaries.
        if (i == 0) length = AlignedLength(file, file->position, length);
        // A queue that refuses leaves the stream where it got to; the state machine goes on
        // from there, and the end of the data is found as usual.
        if (!QueueChunk(stream, length, i)) break;
        file->position += length;
        queued += length;
        stream->writeCursor = (stream->writeCursor + chunk) % stream->bufferSize;
    }
    stream->state = kStreamPrefilling;
}

}  // namespace

// Turns a ring cursor into a count from the data's start. The cursor trails the written end, so at
// or past the write remainder it belongs to the lap before. With a ring of 1000 and 2500 written
// from offset 0, cursor 300 gives 2300 and cursor 700 gives 1700.
uint32_t PlayedBytes(uint32_t cursor, uint32_t written, uint32_t startOffset, uint32_t bufferSize,
                     uint32_t dataSize) {
    if (bufferSize == 0) return 0;
    uint64_t ring = written > startOffset ? written - startOffset : 0;
    int64_t unwrapped = static_cast<int64_t>(ring - ring % bufferSize) + cursor;
    if (cursor >= ring % bufferSize) unwrapped -= bufferSize;
    if (unwrapped < 0) unwrapped = 0;
    uint64_t played = static_cast<uint64_t>(unwrapped) + startOffset;
    return played < dataSize ? static_cast<uint32_t>(played) : dataSize;
}

// Measures forward from the write cursor to the play cursor: in a ring of 1000, write 700 and play
// 200 leave 500. Equal cursors mean a full ring, not an empty one.
uint32_t RingRoom(uint32_t writeCursor, uint32_t playCursor, uint32_t bufferSize) {
    if (bufferSize == 0) return 0;
    return playCursor >= writeCursor ? (playCursor == writeCursor ? 0 : playCursor - writeCursor)
                                     : bufferSize - writeCursor + playCursor;
}

void FeedStreams() {
    AudioModule& audio = GetAudioModule();
    VOs::LockGuard audioGuard(ReaderAudioLock());
    if (audio.stopping) return;
    uint32_t chunk = audio.chunk;
    // With a zero chunk, the loop in Prefill would make no progress.
    if (chunk == 0) return;
    for (ListLink* at = audio.streams.next; at != &audio.streams; at = at->next) {
        auto* stream = reinterpret_cast<AUDIOSTREAM*>(at);
        if (stream->state == kStreamEnded) continue;

        VOs::LockGuard fileGuard(&stream->file->fileLock);
        // A prefilling stream matches none of these branches and waits until DeliverAudio sets it
        // playing.
        if (stream->state == kStreamPadding ||
            (stream->state == kStreamPlaying && stream->file->position >= DataEnd(stream))) {
            FeedEnd(stream, chunk);
        }
        if (stream->state == kStreamPlaying && stream->file->position < DataEnd(stream)) {
            FeedPlaying(stream, chunk);
        } else if (stream->state == kStreamStarting) {
            Prefill(stream, chunk);
        }
    }
}

void DeliverAudio(REQUEST* request) {
    AudioModule& audio = GetAudioModule();
    VOs::LockGuard audioGuard(ReaderAudioLock());
    AUDIOSTREAM* stream = request->stream;
    if (stream == nullptr || request->soundBuffer == nullptr || stream->state == kStreamEnded) return;
    if (request->result == 0) {
        if (request->length != 0) {
            EndStream(stream);
            stream->cutShort = 1;
        }
        return;
    }
    uint32_t chunk = audio.chunk;
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t size1 = 0;
    uint32_t size2 = 0;
    if (!request->soundBuffer->Lock(request->soundOffset, chunk, &part1, &size1, &part2, &size2)) return;
    // The reader has read into its transfer buffer and left it as the destination.
    uint32_t copied = request->destination != nullptr ? Smaller(request->result, size1) : 0;
    if (copied > 0) memcpy(part1, request->destination, copied);
    memset(static_cast<uint8_t*>(part1) + copied, stream->silenceByte, size1 - copied);
    if (part2 != nullptr) memset(part2, stream->silenceByte, size2);
    request->soundBuffer->Unlock(part1, size1, part2, size2);
    // Derived from the request's position: with dataOffset 44, position 16428 and a chunk of 16384
    // it is 32768, of which 2768 is silence if the data is 30000 long.
    stream->written = size1 + size2 + request->position - stream->dataOffset;
    if (stream->written > stream->dataSize) stream->silenceWritten = stream->written - stream->dataSize;
    if (stream->state == kStreamPrefilling) {
        uint32_t end = request->position + request->length - stream->dataOffset;
        // Data shorter than the threshold would otherwise never start, and a prefill queues no
        // more than one ring.
        if (end >= Smaller(Smaller(stream->dataSize, kPlayThreshold), stream->bufferSize)) {
            stream->soundBuffer->PlayLooping();
            stream->state = kStreamPlaying;
        }
    }
}

}  // namespace VFile
