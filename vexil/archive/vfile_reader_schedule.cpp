// The background reader's choice of the next request. The most urgent request is the one
// with the least time left to its deadline; the nearest is the one that the drive reaches
// first from its last position when it reads forwards. The pieces of one read are taken in
// their order: a piece is only a candidate once the piece queued before it has gone.
#include "vexil/archive/vfile_reader_schedule.h"

namespace VFile {

namespace {

const REQUEST* AsRequest(const ListLink* link) {
    return reinterpret_cast<const REQUEST*>(link);
}

bool IsAudio(const REQUEST* request) {
    return request->soundBuffer != nullptr || request->stream != nullptr;
}

bool Eligible(const ListLink* queue, const REQUEST* request) {
    if (!request->bufferStart) return true;
    const ListLink* before = request->link.prev;
    return before == queue || AsRequest(before)->bufferStart != request->bufferStart;
}

uint64_t Distance(const REQUEST* request, bool seekOrdering, const ScheduleState& state) {
    if (!seekOrdering || IsAudio(request)) return 0;
    if (!state.anyTaken || RequestContainer(request) != state.lastContainer) return kOtherContainer;
    // One sector back still counts as close: the drive has just read it.
    uint32_t base = state.lastKey > state.lastSectorSize ? state.lastKey - state.lastSectorSize : 0;
    uint32_t key = request->sortKey;
    return key >= base ? uint64_t{key - base} : uint64_t{key} + kBackwardsPenalty;
}

}  // namespace

uint32_t ReadPause(uint32_t chunkSize, uint32_t byteRate) {
    if (byteRate == 0) return 0;
    uint64_t pause = uint64_t{chunkSize} * 1000 / byteRate;
    return pause > 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<uint32_t>(pause);
}

uint32_t SortKey(const FILEREC* file, uint32_t position) {
    if (file->looseStack || !file->archive) return position;
    uint64_t key = uint64_t{file->block.dataOffset} + position / 2;
    return key > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(key);
}

const void* RequestContainer(const REQUEST* request) {
    const FILEREC* file = request->file;
    if (!file) return nullptr;
    if (file->looseStack || !file->archive) return file;
    return file->archive;
}

ScheduleChoice ChooseRequest(const ListLink* queue, uint32_t now, bool seekOrdering, uint32_t pause,
                             const ScheduleState& state) {
    REQUEST* urgent = nullptr;
    int32_t urgentLeft = 0;
    REQUEST* nearest = nullptr;
    uint64_t nearestDistance = 0;
    for (const ListLink* at = queue->next; at != queue; at = at->next) {
        REQUEST* request = const_cast<REQUEST*>(AsRequest(at));
        if (!Eligible(queue, request)) continue;
        int32_t left = static_cast<int32_t>(request->deadline - now);
        if (request->urgent && left > kReaderDueWithin) left = kReaderDueWithin;
        if (!urgent || left < urgentLeft) {
            urgent = request;
            urgentLeft = left;
        }
        uint64_t distance = Distance(request, seekOrdering, state);
        if (!nearest || distance <= nearestDistance) {
            nearest = request;
            nearestDistance = distance;
        }
    }
    if (urgent && urgentLeft <= kReaderDueWithin) return {urgent, 0};
    if (!nearest) return {nullptr, kReaderIdleWait};
    if (state.anyTaken) {
        uint32_t since = now - state.lastTaken;
        if (since < pause) return {nullptr, pause - since};
    }
    return {nearest, 0};
}

void NoteTaken(ScheduleState* state, const REQUEST* request, uint32_t now) {
    state->anyTaken = 1;
    state->lastContainer = RequestContainer(request);
    state->lastKey = request->sortKey;
    const FILEREC* file = request->file;
    state->lastSectorSize = file && !file->looseStack && file->archive ? file->archive->sectorSize : 0;
    state->lastTaken = now;
}

}  // namespace VFile
