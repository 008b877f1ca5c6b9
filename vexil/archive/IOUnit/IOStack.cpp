// Reference counting, chain and cursor units, and the builders of the archive's stacks.
#include "vexil/archive/IOUnit/IOUnit.h"

#include <new>

#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

// Builds, shares and takes down stacks of units. A builder starts with the bottom unit or a chain
// and puts each further unit on top, which takes over the reference to the one below, so the
// caller holds just the top and passes it here when done. Sharing adds a reference along the whole
// existing stack, so either owner may release first: a cache, cipher and file unit at 1 each go to
// 2 under a chain, and the first release brings them back to 1. A cursor ends a stack for stream
// use, as it is not an IOUnit and nothing can be put on it.
void IOReleaseUnit(IORefcount* unit) {
    // Each unit's destructor may still use the units below it (a block cache writes back), so
    // the walk destroys from the top down and only then moves on.
    while (unit != nullptr) {
        // Read before the delete, after which the unit's own link is gone.
        IORefcount* lower = unit->next_;
        if (--unit->refs_ == 0) delete unit;
        unit = lower;
    }
}

// IOChainUnit

bool IOChainUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    return next_->Read(buffer, position, size, count);
}
bool IOChainUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    return next_->Write(buffer, position, size);
}
bool IOChainUnit::Flush() {
    return next_->Flush();
}
bool IOChainUnit::GetSize(uint64_t* size) {
    return next_->GetSize(size);
}
bool IOChainUnit::SetSize(uint64_t size) {
    return next_->SetSize(size);
}
VOs::FileHandle IOChainUnit::GetHandle() {
    return next_->GetHandle();
}

IOChainUnit* IOCreateChainUnit(IOUnit* top, uint32_t reserved) {
    if (top == nullptr || reserved != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOChainUnit* chain = new IOChainUnit();
    chain->next_ = top;
    // Counts every unit and not just the top, because the release walk later takes one from each;
    // a unit left out would be destroyed while the other stack still uses it.
    for (IORefcount* unit = top; unit != nullptr; unit = unit->next_)
        ++unit->refs_;
    return chain;
}

// IOCursorUnit

uint32_t IOCursorUnit::Read(void* buffer, uint32_t size) {
    uint32_t count = 0;
    // On failure the position stays where it was, so the caller can repeat the same read.
    if (!next_->Read(buffer, position_, size, &count)) return 0;
    position_ += count;
    return count;
}

uint32_t IOCursorUnit::Write(const void* buffer, uint32_t size) {
    if (!next_->Write(buffer, position_, size)) return 0;
    position_ += size;
    return size;
}

int64_t IOCursorUnit::Seek(int64_t offset, uint32_t origin) {
    switch (origin) {
        case VOs::kSeekBegin:
            // No range check is made here: a negative position is stored and returned as it is,
            // and SetEnd refuses it later.
            position_ = offset;
            break;
        case VOs::kSeekCurrent:
            position_ += offset;
            break;
        case VOs::kSeekEnd: {
            uint64_t size = 0;
            if (next_->GetSize(&size)) position_ = static_cast<int64_t>(size) + offset;
            break;
        }
        default:
            break;
    }
    return position_;
}

bool IOCursorUnit::SetEnd() {
    if (position_ < 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    return next_->SetSize(static_cast<uint64_t>(position_));
}
bool IOCursorUnit::GetSize(uint64_t* size) {
    return next_->GetSize(size);
}
bool IOCursorUnit::Flush() {
    return next_->Flush();
}
VOs::FileHandle IOCursorUnit::GetHandle() {
    return next_->GetHandle();
}

IOCursorUnit* IOCreateCursorUnit(const void* /*ignored*/, IOUnit* lower) {
    if (lower == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOCursorUnit* cursor = new IOCursorUnit();
    cursor->next_ = lower;
    return cursor;
}

// Builders

IOUnit* IOOpenFileStack(const IOFileParams& file) {
    return IOCreateFileUnit(file, 0);
}

IOCursorUnit* IOOpenCursorStack(const void* ignored, const IOFileParams& file) {
    IOUnit* bottom = IOCreateFileUnit(file, 0);
    if (bottom == nullptr) return nullptr;
    IOCursorUnit* cursor = IOCreateCursorUnit(ignored, bottom);
    // The cursor takes over the reference to bottom only on success, so it is still ours to
    // release here.
    if (cursor == nullptr) IOReleaseUnit(bottom);
    return cursor;
}

namespace {

// The cipher unit and the block cache over a stack; releases the stack on failure.
IOUnit* AddKeyedUnits(const IOAlignParams& align, const IOARC4Params& cipher, IOUnit* lower) {
    // Each cache block reaches the cipher as a transfer of its own only with align.bulk off, and
    // cipher.bufferSize must cover at least one block or whole-block writes are refused.
    IOUnit* ciphered = IOCreateARC4Unit(cipher, lower);
    if (ciphered == nullptr) {
        // Releasing the stack can close files and so change the last error; it is saved first and
        // restored, so the caller sees why the unit could not be built.
        uint32_t error = VOs::GetLastError();
        IOReleaseUnit(lower);
        VErr::SetLastError(error);
        return nullptr;
    }
    IOUnit* cached = IOCreateAlignUnit(align, ciphered);
    if (cached == nullptr) {
        uint32_t error = VOs::GetLastError();
        // The cipher unit owns the reference to lower by now, so this one call releases both;
        // releasing lower as well would drop it twice.
        IOReleaseUnit(ciphered);
        VErr::SetLastError(error);
        return nullptr;
    }
    return cached;
}

}  // namespace

IOUnit* IOOpenKeyedFileStack(const IOAlignParams& align, const IOARC4Params& cipher,
                             const IOFileParams& file) {
    IOUnit* bottom = IOCreateFileUnit(file, 0);
    if (bottom == nullptr) return nullptr;
    return AddKeyedUnits(align, cipher, bottom);
}

IOUnit* IOShareStack(IOUnit* top) {
    return IOCreateChainUnit(top, 0);
}

IOUnit* IOShareKeyedStack(const IOAlignParams& align, const IOARC4Params& cipher, IOUnit* top) {
    IOUnit* chain = IOCreateChainUnit(top, 0);
    if (chain == nullptr) return nullptr;
    // If this fails, releasing the chain takes back the references it added, and the caller's own
    // reference to top remains.
    return AddKeyedUnits(align, cipher, chain);
}
