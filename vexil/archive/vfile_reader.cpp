// The background reader: the queue of requests and the list of events still to signal under
// one lock, the thread with its stop flag and wake event, and the serving of one request.
// The choice of the request lives in vfile_reader_schedule.cpp.
//
// Each started thread has a control record of its own. Stopping it hands the record over:
// when the thread ends in time the stopper frees it; when it does not, the record is marked
// as no longer current, the queues are emptied without it, and the thread, which looks at
// the mark under the queue lock before it touches them, leaves without touching them again
// and frees the record itself.
#include "vexil/archive/vfile_reader.h"

#include <atomic>
#include <cstring>

#include "vexil/archive/vfile_reader_schedule.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/time.h"

namespace VFile {

namespace {

constexpr uint32_t kDefaultChunkSize = 131072;
constexpr uint32_t kStopWait = 1000;
constexpr int32_t kLocationFile = -4;
constexpr const char* kTag = "VFile";

struct ReaderControl {
    VOs::ThreadHandle thread;
    uint32_t threadId;
    VOs::EventHandle wake;  // auto-reset
    std::atomic<int32_t> stop;
    std::atomic<int32_t> holders;  // the module and the thread
    int32_t current;               // under the queue lock: the module still owns the queues for it
};

struct Reader {
    VOs::Lock queueLock;  // the queue, the event list, the request served, the control record
    VOs::Lock audioLock;
    VOs::Lock startLock;  // starting and stopping
    ListLink queue;       // REQUEST, first in, first out
    ListLink events;      // EVENTREC
    REQUEST* serving;
    ReaderControl* control;
    ScheduleState schedule;
    // Settings, under the module's settings lock.
    uint32_t chunkSize;
    int32_t seekOrdering;
    uint32_t byteRate;
    std::atomic<const ReaderAudioHooks*> hooks;
    std::atomic<void (*)(AUDIOSTREAM*)> retainStream;
    std::atomic<void (*)(AUDIOSTREAM*)> releaseStream;
    std::atomic<uint32_t (*)()> clock;
};

Reader gReader;
VOs::Once gReaderOnce;
// Reader threads (a current one, or one left to end alone) inside a serve or a feed, where
// they use files and streams; and whether this thread is one.
std::atomic<int32_t> gBusy{0};
thread_local bool tReaderThread = false;

// The locks live as long as the process: a thread that did not stop in time may still use
// the queue lock.
Reader& GetReader() {
    VOs::CallOnce(&gReaderOnce, [] {
        VOs::LockInit(&gReader.queueLock);
        VOs::LockInit(&gReader.audioLock);
        VOs::LockInit(&gReader.startLock);
        gReader.queue.prev = gReader.queue.next = &gReader.queue;
        gReader.events.prev = gReader.events.next = &gReader.events;
        gReader.chunkSize = kDefaultChunkSize;
        gReader.seekOrdering = 1;
    });
    return gReader;
}

uint32_t Now() {
    uint32_t (*clock)() = GetReader().clock.load();
    return clock ? clock() : VOs::TickCount();
}

void Append(ListLink* list, ListLink* link) {
    link->prev = list->prev;
    link->next = list;
    list->prev->next = link;
    list->prev = link;
}

void Unlink(ListLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->prev = link->next = nullptr;
}

// Moves every link of from to the end of to.
void TakeAll(ListLink* from, ListLink* to) {
    while (from->next != from) {
        ListLink* link = from->next;
        Unlink(link);
        Append(to, link);
    }
}

void ReleaseControl(ReaderControl* control) {
    if (control->holders.fetch_sub(1) != 1) return;
    VOs::EventClose(control->wake);
    VOs::ThreadClose(control->thread);
    VMem::Free(control, kTag, __LINE__);
}

void SignalAndFreeEvents(ListLink* events) {
    while (events->next != events) {
        EVENTREC* record = reinterpret_cast<EVENTREC*>(events->next);
        Unlink(&record->link);
        VOs::EventSet(record->event);
        VMem::Free(record, "EVENTREC", VMem::kLineTypeName);
    }
}

// Drops a request's references and frees it; outside the queue lock, since dropping a file
// may destroy it.
void DropRequest(REQUEST* request) {
    Reader& reader = GetReader();
    if (request->stream) {
        void (*release)(AUDIOSTREAM*) = reader.releaseStream.load();
        if (release) release(request->stream);
    }
    if (request->file) ReleaseFile(request->file);
    VMem::Free(request, "REQUEST", VMem::kLineTypeName);
}

// Drops a request that was never served.
void DiscardRequest(REQUEST* request) {
    if (request->callback && request->callback->dropped) request->callback->dropped(request->callback);
    DropRequest(request);
}

// Under the queue lock: a removed request's event goes to the event list, which the reader
// signals. Without room for the record the event is set at once, so that nobody waits for
// ever.
void DeferEvent(Reader* reader, REQUEST* request) {
    if (!request->event) return;
    auto* record = static_cast<EVENTREC*>(
        VMem::Alloc(sizeof(EVENTREC), "EVENTREC", VMem::kLineTypeName, VMem::kZeroFill));
    if (record == nullptr) {
        VOs::EventSet(request->event);
        return;
    }
    record->event = request->event;
    Append(&reader->events, &record->link);
}

// Takes the queued requests that match out of the queue, under the queue lock: their events
// go to the event list, the requests to removed. Requests whose waiting caller owns them
// (free when done clear) stay: that caller reads their results after its event.
template <typename Match>
bool RemoveMatching(Match match, ListLink* removed) {
    Reader& reader = GetReader();
    bool any = false;
    for (ListLink* at = reader.queue.next; at != &reader.queue;) {
        REQUEST* request = reinterpret_cast<REQUEST*>(at);
        at = at->next;
        if (!match(request) || !request->freeWhenDone) continue;
        Unlink(&request->link);
        DeferEvent(&reader, request);
        Append(removed, &request->link);
        any = true;
    }
    return any;
}

template <typename Match>
bool Cancel(Match match) {
    Reader& reader = GetReader();
    ListLink removed{&removed, &removed};
    bool any;
    bool running;
    {
        VOs::LockGuard guard(&reader.queueLock);
        any = RemoveMatching(match, &removed);
        running = reader.control != nullptr;
        if (any && running) VOs::EventSet(reader.control->wake);
    }
    // Without a thread nobody else would signal them.
    if (!running) {
        ListLink events{&events, &events};
        {
            VOs::LockGuard guard(&reader.queueLock);
            TakeAll(&reader.events, &events);
        }
        SignalAndFreeEvents(&events);
    }
    while (removed.next != &removed) {
        REQUEST* request = reinterpret_cast<REQUEST*>(removed.next);
        Unlink(&request->link);
        DiscardRequest(request);
    }
    return any;
}

// Serves one request taken off the queue (steps 6 to 9 of a loop).
void Serve(REQUEST* request, uint8_t** transfer, uint32_t* transferSize) {
    Reader& reader = GetReader();
    FILEREC* file = request->file;
    bool audio = request->soundBuffer != nullptr || request->stream != nullptr;
    if (audio) VOs::LockEnter(&reader.audioLock);
    VOs::LockEnter(&file->fileLock);
    ARCHIVEREC* archive = file->archive;
    if (archive) {
        Module& module = GetModule();
        VOs::LockGuard guard(&module.archiveListLock);
        ++archive->refCount;
    }
    uint8_t* destination = request->destination;
    if (audio) {
        if (*transferSize < request->length) {
            if (*transfer) VMem::Free(*transfer, kTag, __LINE__);
            *transfer = static_cast<uint8_t*>(VMem::Alloc(request->length, kTag, __LINE__));
            *transferSize = request->length;
        }
        destination = *transfer;
        request->destination = destination;
    }
    uint32_t result = 0;
    if (request->length > 0 && destination) {
        if (file->looseStack) {
            // Positioned on the unit below the cursor: a read of the reader never moves the
            // file's own position.
            IOUnit* lower = file->looseStack->Next();
            if (!lower->Read(destination, int64_t{request->position}, request->length, &result)) result = 0;
        } else {
            result = ReadAtPosition(file, request->position, destination, request->length);
            MarkCrcComplete(file);
        }
    }
    request->result = result;

    if (audio) {
        const ReaderAudioHooks* hooks = reader.hooks.load();
        bool bufferKept;
        {
            VOs::LockGuard guard(&reader.queueLock);
            bufferKept = request->soundBuffer != nullptr;
        }
        if (hooks && hooks->deliver && bufferKept) hooks->deliver(request);
    }

    if (request->callback) {
        if (file->crcEnabled && file->crcState == kCrcComplete && file->crc != file->block.crc32) {
            VErr::DisplayError(VEXIL_ERROR_FILE_CORRUPT, file->name, kLocationFile, nullptr, false, 1);
        }
        VOs::LockLeave(&file->fileLock);
        if (audio) VOs::LockLeave(&reader.audioLock);
        uint8_t* start = static_cast<uint8_t*>(request->bufferStart);
        uint32_t before = start && destination >= start ? static_cast<uint32_t>(destination - start) : 0;
        request->callback->function(request->bufferStart, result + before, request->callback);
    } else {
        VOs::LockLeave(&file->fileLock);
        if (audio) VOs::LockLeave(&reader.audioLock);
    }

    VOs::EventHandle event = request->event;
    bool freeIt = request->freeWhenDone != 0;
    {
        VOs::LockGuard guard(&reader.queueLock);
        // A thread that did not stop in time must not clear what a new one serves.
        if (reader.serving == request) reader.serving = nullptr;
    }
    // A request without free when done belongs to its caller from the moment its event is set.
    if (freeIt) DropRequest(request);
    if (event) VOs::EventSet(event);
    if (archive) ReleaseArchive(archive);
}

uint32_t ReaderMain(void* argument) {
    ReaderControl* control = static_cast<ReaderControl*>(argument);
    tReaderThread = true;
    Reader& reader = GetReader();
    Module& module = GetModule();
    uint8_t* transfer = nullptr;
    uint32_t transferSize = 0;
    while (!control->stop.load()) {
        uint32_t chunk;
        uint32_t rate;
        bool seekOrdering;
        {
            VOs::LockGuard guard(&module.settingsLock);
            chunk = reader.chunkSize;
            rate = reader.byteRate;
            seekOrdering = reader.seekOrdering != 0;
        }
        uint32_t pause = ReadPause(chunk, rate);

        // Busy is counted under the queue lock, where a stop takes the queues away: a thread
        // that is not counted as busy by then leaves before it uses anything.
        ListLink events{&events, &events};
        {
            VOs::LockGuard guard(&reader.queueLock);
            if (!control->current) break;
            TakeAll(&reader.events, &events);
            gBusy.fetch_add(1);
        }
        SignalAndFreeEvents(&events);
        const ReaderAudioHooks* hooks = reader.hooks.load();
        if (hooks && hooks->feed) hooks->feed();
        gBusy.fetch_sub(1);

        REQUEST* request = nullptr;
        uint32_t wait = 0;
        {
            VOs::LockGuard guard(&reader.queueLock);
            if (!control->current) break;
            uint32_t now = Now();
            ScheduleChoice choice = ChooseRequest(&reader.queue, now, seekOrdering, pause, reader.schedule);
            request = choice.serve;
            wait = choice.wait;
            if (request) {
                Unlink(&request->link);
                reader.serving = request;
                NoteTaken(&reader.schedule, request, now);
                gBusy.fetch_add(1);
            }
        }
        if (request) {
            Serve(request, &transfer, &transferSize);
            gBusy.fetch_sub(1);
        } else {
            VOs::EventWait(control->wake, wait);
        }
    }
    if (transfer) VMem::Free(transfer, kTag, __LINE__);
    control->stop.store(0);
    ReleaseControl(control);
    return 0;
}

// Under the start lock.
void StopLocked() {
    Reader& reader = GetReader();
    ReaderControl* control;
    {
        VOs::LockGuard guard(&reader.queueLock);
        control = reader.control;
    }
    if (!control) return;
    control->stop.store(1);
    VOs::EventSet(control->wake);
    bool ended = VOs::ThreadWait(control->thread, kStopWait);
    {
        VOs::LockGuard guard(&reader.queueLock);
        // From here on the thread leaves at its next look at the queues.
        control->current = 0;
        reader.control = nullptr;
        reader.schedule = ScheduleState{};
    }
    if (ended) control->stop.store(0);
    ReleaseControl(control);
}

}  // namespace

REQUEST* QueueRead(FILEREC* file, uint32_t position, uint8_t* destination, void* bufferStart,
                   VOs::SoundBuffer* soundBuffer, uint32_t soundOffset, AUDIOSTREAM* stream, uint32_t length,
                   uint32_t delay, int32_t urgent, VOs::EventHandle event, int32_t freeWhenDone, int32_t wake,
                   ReaderCallback* callback) {
    if (!file || (!destination && !soundBuffer)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    Reader& reader = GetReader();
    auto* request =
        static_cast<REQUEST*>(VMem::Alloc(sizeof(REQUEST), "REQUEST", VMem::kLineTypeName, VMem::kZeroFill));
    request->event = event;
    request->file = file;
    request->position = position;
    request->sortKey = SortKey(file, position);
    request->deadline = Now() + delay;
    request->urgent = urgent ? 1 : 0;
    request->destination = destination;
    request->bufferStart = bufferStart;
    request->soundBuffer = soundBuffer;
    request->soundOffset = soundOffset;
    request->stream = stream;
    request->length = length;
    request->freeWhenDone = freeWhenDone ? 1 : 0;
    request->callback = callback;
    VOs::InterlockedIncrement(&file->refCount);
    if (stream) {
        void (*retain)(AUDIOSTREAM*) = reader.retainStream.load();
        if (retain) retain(stream);
    }
    VOs::LockGuard guard(&reader.queueLock);
    Append(&reader.queue, &request->link);
    if (wake && reader.control) VOs::EventSet(reader.control->wake);
    return request;
}

void FreeRequest(REQUEST* request) {
    if (request) DropRequest(request);
}

bool CancelByBuffer(const void* bufferStart) {
    if (!bufferStart) return false;
    return Cancel([bufferStart](const REQUEST* request) { return request->bufferStart == bufferStart; });
}

bool CancelBySoundBuffer(const VOs::SoundBuffer* soundBuffer) {
    if (!soundBuffer) return false;
    return Cancel([soundBuffer](const REQUEST* request) { return request->soundBuffer == soundBuffer; });
}

void ClearServedSoundBuffer(const VOs::SoundBuffer* soundBuffer) {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    if (soundBuffer && reader.serving && reader.serving->soundBuffer == soundBuffer) {
        reader.serving->soundBuffer = nullptr;
    }
}

bool StartReader() {
    Reader& reader = GetReader();
    VOs::LockGuard start(&reader.startLock);
    {
        VOs::LockGuard guard(&reader.queueLock);
        if (reader.control) return true;
    }
    auto* control =
        static_cast<ReaderControl*>(VMem::Alloc(sizeof(ReaderControl), kTag, __LINE__, VMem::kZeroFill));
    control->wake = VOs::EventCreate(false, false);
    control->holders.store(2);
    control->current = 1;
    if (!control->wake) {
        VMem::Free(control, kTag, __LINE__);
        return false;
    }
    // Started under the queue lock: the thread's first look at the queues waits until its
    // handle and id are noted.
    VOs::LockGuard guard(&reader.queueLock);
    if (!VOs::ThreadStart(ReaderMain, control, true, &control->thread, &control->threadId)) {
        uint32_t error = VOs::GetLastError();
        VOs::EventClose(control->wake);
        VMem::Free(control, kTag, __LINE__);
        VErr::SetLastError(error);
        return false;
    }
    reader.control = control;
    return true;
}

bool ReaderRunning() {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    return reader.control != nullptr;
}

void WakeReader() {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    if (reader.control) VOs::EventSet(reader.control->wake);
}

bool ReaderIdle() {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    return !reader.serving && reader.queue.next == &reader.queue;
}

uint32_t PendingRequests(const void* bufferStart) {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    uint32_t count = 0;
    for (ListLink* at = reader.queue.next; at != &reader.queue; at = at->next) {
        if (!bufferStart || reinterpret_cast<REQUEST*>(at)->bufferStart == bufferStart) ++count;
    }
    return count;
}

uint32_t ReaderThreadId() {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    return reader.control ? reader.control->threadId : 0;
}

void* ReaderThreadHandle() {
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    return reader.control ? reader.control->thread : nullptr;
}

void StopReader() {
    Reader& reader = GetReader();
    VOs::LockGuard start(&reader.startLock);
    StopLocked();
    // Discard what is left: every event is signalled, so that nobody waits for ever.
    ListLink removed{&removed, &removed};
    ListLink events{&events, &events};
    {
        VOs::LockGuard guard(&reader.queueLock);
        while (reader.queue.next != &reader.queue) {
            REQUEST* request = reinterpret_cast<REQUEST*>(reader.queue.next);
            Unlink(&request->link);
            DeferEvent(&reader, request);
            // A waiting caller frees its own requests once its event is set.
            if (request->freeWhenDone) Append(&removed, &request->link);
        }
        TakeAll(&reader.events, &events);
    }
    while (removed.next != &removed) {
        REQUEST* request = reinterpret_cast<REQUEST*>(removed.next);
        Unlink(&request->link);
        DiscardRequest(request);
    }
    SignalAndFreeEvents(&events);
}

void WaitForReaderWork() {
    int32_t own = tReaderThread ? 1 : 0;
    while (gBusy.load() > own)
        VOs::Sleep(10);
}

VOs::Lock* ReaderAudioLock() {
    return &GetReader().audioLock;
}

void SetReaderAudioHooks(const ReaderAudioHooks* hooks) {
    GetReader().hooks.store(hooks);
}

void SetReaderStreamReferences(void (*retain)(AUDIOSTREAM* stream), void (*release)(AUDIOSTREAM* stream)) {
    Reader& reader = GetReader();
    reader.retainStream.store(retain);
    reader.releaseStream.store(release);
}

void SetReaderClock(uint32_t (*clock)()) {
    GetReader().clock.store(clock);
}

uint32_t ReaderChunkSize() {
    Reader& reader = GetReader();
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    return reader.chunkSize;
}

int SetReadChunkSize(uint32_t bytes) {
    if (bytes == 0 || (bytes & (bytes - 1)) != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Reader& reader = GetReader();
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    reader.chunkSize = bytes;
    return 1;
}

int SetSeekOrdering(int on) {
    Reader& reader = GetReader();
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    reader.seekOrdering = on ? 1 : 0;
    return 1;
}

int SetReadRate(uint32_t bytesPerSecond) {
    Reader& reader = GetReader();
    Module& module = GetModule();
    VOs::LockGuard guard(&module.settingsLock);
    reader.byteRate = bytesPerSecond;
    return 1;
}

int CancelReads(void* bufferStart) {
    if (!bufferStart) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    return CancelByBuffer(bufferStart) ? 1 : 0;
}

int SetReadUrgency(void* bufferStart, int32_t priority) {
    if (!bufferStart) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    Reader& reader = GetReader();
    VOs::LockGuard guard(&reader.queueLock);
    for (ListLink* at = reader.queue.next; at != &reader.queue; at = at->next) {
        REQUEST* request = reinterpret_cast<REQUEST*>(at);
        if (request->bufferStart == bufferStart) request->urgent = priority > 0 ? 1 : 0;
    }
    if (priority > 0 && reader.control) VOs::EventSet(reader.control->wake);
    return 1;
}

namespace {

// Library option 8: starts the reader and reports it.
bool ReportReader(uint32_t* threadId, void** handle) {
    if (!StartReader()) return false;
    if (threadId) *threadId = ReaderThreadId();
    if (handle) *handle = ReaderThreadHandle();
    return true;
}

// Installed before the program's main runs, so that option 8 answers from the start.
[[maybe_unused]] const bool gReportInstalled = (VSettings::SetBackgroundReaderSource(ReportReader), true);

}  // namespace

}  // namespace VFile
