// The block cache: a few blocks of a fixed size, most recently used first.
#include <algorithm>
#include <cstring>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

// Turns transfers of any position and length into block transfers on the lower unit. Read and
// Write split a request into a partial head block, a run of whole blocks and a partial tail; head
// and tail go through Fetch, and the run bypasses the cache after cached copies in its range are
// written back or dropped. The order of entries_ is the recency order: hits and loaded blocks move
// to the front, and the last entry is the next victim. size_ is the end callers see and lowerEnd_
// the end of the data below, which may lag behind until dirty blocks go down.
constexpr const char* kAreaTag = "IOUnit\\IOAlignUnit";
constexpr const char* kEntryTag = "IOCacheEntry";
// The data area must stay a sane allocation.
constexpr uint64_t kMaxArea = 0x40000000;

}  // namespace

IOAlignUnit* IOCreateAlignUnit(const IOAlignParams& params, IOUnit* lower) {
    if (lower == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    uint32_t alignment = params.alignment == 0 ? 1 : params.alignment;
    // Computed in 64 bits, where two 32-bit factors plus the alignment slack cannot wrap, so the
    // comparison with kMaxArea sees the true size. The extra alignment - 1 bytes leave room to
    // move the first block up to an aligned address.
    uint64_t area = uint64_t{params.blockSize} * params.blockCount + alignment - 1;
    if (params.blockSize == 0 || params.blockCount == 0 || (alignment & (alignment - 1)) != 0 ||
        params.base < 0 || area > kMaxArea) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    uint64_t lowerSize = 0;
    if (!lower->GetSize(&lowerSize)) return nullptr;
    // Leaves room for one more block, so that rounding the size up below cannot overflow.
    if (lowerSize > static_cast<uint64_t>(INT64_MAX) - params.blockSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOAlignUnit* unit = new IOAlignUnit();
    unit->next_ = lower;
    unit->blockSize_ = params.blockSize;
    unit->phase_ = params.base % params.blockSize;
    unit->bulk_ = params.bulk != 0;
    unit->exactSize_ = params.exactSize != 0;
    int64_t size = static_cast<int64_t>(lowerSize);
    // Rounds up to whole blocks: 1000 bytes with blocks of 512 become 1024. lowerEnd_ keeps the
    // unrounded 1000.
    if (!unit->exactSize_) size = (size + params.blockSize - 1) / params.blockSize * params.blockSize;
    unit->size_ = size;
    unit->lowerEnd_ = static_cast<int64_t>(lowerSize);
    unit->count_ = params.blockCount;
    unit->area_ =
        static_cast<uint8_t*>(VMem::Alloc(static_cast<uint32_t>(area), kAreaTag, __LINE__, VMem::kZeroFill));
    // With alignment 4096, an area at 0x12345010 gives a first block at 0x12346000. The unaligned
    // address stays in area_ because that is the one to free.
    uintptr_t first = (reinterpret_cast<uintptr_t>(unit->area_) + alignment - 1) & ~uintptr_t{alignment - 1};
    unit->entries_ = static_cast<IOCacheEntry*>(VMem::Alloc(
        static_cast<uint32_t>(sizeof(IOCacheEntry) * params.blockCount), kEntryTag, VMem::kLineTypeName));
    for (uint32_t i = 0; i < params.blockCount; ++i) {
        unit->entries_[i].position = -1;
        unit->entries_[i].dirty = 0;
        unit->entries_[i].buffer = reinterpret_cast<uint8_t*>(first) + size_t{i} * params.blockSize;
    }
    return unit;
}

IOAlignUnit::~IOAlignUnit() {
    // Dirty blocks exist only in the cache, so they must go down before the buffers are freed and
    // while the lower unit still exists. A failure here has no caller to report to.
    Flush();
    VMem::Free(entries_, kEntryTag, VMem::kLineTypeName);
    VMem::Free(area_, kAreaTag, __LINE__);
}

// With phase_ 100 and blocks of 512, position 700 gives 600 / 512 = 1 and so 612. The position
// must not be below phase_, since the division truncates toward zero and would pick the wrong
// block there; Read, Write and SetSize check this first.
int64_t IOAlignUnit::BlockStart(int64_t position) const {
    int64_t block = blockSize_;
    return (position - phase_) / block * block + phase_;
}

void IOAlignUnit::MoveToFront(uint32_t index) {
    IOCacheEntry entry = entries_[index];
    // Shifts the entries before index back by one, keeping their order. Only the descriptors move:
    // each buffer pointer travels with its entry and the block data stays in place.
    memmove(entries_ + 1, entries_, sizeof(IOCacheEntry) * index);
    entries_[0] = entry;
}

// Empty and clean, moved to the end of the array where the next victim is taken.
void IOAlignUnit::Drop(uint32_t index) {
    IOCacheEntry entry = entries_[index];
    entry.position = -1;
    entry.dirty = 0;
    memmove(entries_ + index, entries_ + index + 1, sizeof(IOCacheEntry) * (count_ - 1 - index));
    entries_[count_ - 1] = entry;
}

bool IOAlignUnit::WriteBack(IOCacheEntry* entry) {
    if (!entry->dirty) return true;
    entry->dirty = 0;
    // Bytes beyond size_ are not part of the data. In a unit of 1200 bytes, the block of 512 at
    // 1024 holds 176 valid ones: with exactSize_ just those go down, otherwise the rest is zeroed
    // and all 512 are written.
    int64_t end = std::min(size_, entry->position + int64_t{blockSize_});
    int64_t n = std::clamp<int64_t>(end - entry->position, 0, blockSize_);
    uint32_t length = static_cast<uint32_t>(n);
    if (!exactSize_) {
        memset(entry->buffer + length, 0, blockSize_ - length);
        length = blockSize_;
    }
    if (length == 0) return true;
    if (!next_->Write(entry->buffer, entry->position, length)) return false;
    // The lower unit now holds this block, so a later Fetch of it after eviction must read it and
    // treat a read error as real.
    lowerEnd_ = std::max(lowerEnd_, entry->position + int64_t{length});
    return true;
}

// Returns the buffer of the block that starts at position, loading it on a miss, or null on
// failure. The pointer is good only until the next call that may reuse or drop the entry. A caller
// about to modify the block passes dirty as true; a hit never clears a flag set earlier.
uint8_t* IOAlignUnit::Fetch(int64_t position, bool dirty) {
    for (uint32_t i = 0; i < count_; ++i) {
        // Empty entries hold -1 and cannot match, as block starts are never below phase_, which is
        // at least 0.
        if (entries_[i].position != position) continue;
        MoveToFront(i);
        entries_[0].dirty |= static_cast<uint8_t>(dirty);
        return entries_[0].buffer;
    }
    IOCacheEntry* victim = &entries_[count_ - 1];
    if (!WriteBack(victim)) {
        victim->dirty = 1;  // still cached, so a later Flush tries again and reports
        return nullptr;
    }
    // The read below overwrites the buffer, so the old position must go first. If the read fails,
    // the entry stays last as an empty one and is reused by the next miss.
    victim->position = -1;
    uint32_t delivered = 0;
    // A block wholly past the end of what the lower unit holds (the end of a write that grew
    // the unit) starts as zeros, where the read at the end of the file fails. A short read at
    // the end leaves zeros behind the data, never the bytes of an older block.
    if (!next_->Read(victim->buffer, position, blockSize_, &delivered)) {
        if (position < lowerEnd_) return nullptr;
        delivered = 0;
    }
    memset(victim->buffer + delivered, 0, blockSize_ - delivered);
    victim->position = position;
    victim->dirty = static_cast<uint8_t>(dirty);
    MoveToFront(count_ - 1);
    return entries_[0].buffer;
}

bool IOAlignUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (position < phase_ || position >= size_ || (count == nullptr && position + int64_t{size} > size_)) {
        VErr::SetLastError(VOs::kErrorHandleEof);
        return false;
    }
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, size_ - position));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = n;
    int64_t current = position;
    int64_t start = BlockStart(current);
    // Head of the request. With phase_ 0 and blocks of 512, reading 1200 bytes at 300 takes 212
    // from the block at 0, then the whole block at 512 directly, then 476 from the block at 1024.
    if (start != current && remaining != 0) {
        const uint8_t* block = Fetch(start, false);
        if (block == nullptr) return false;
        uint32_t offset = static_cast<uint32_t>(current - start);
        uint32_t part = std::min(remaining, blockSize_ - offset);
        memcpy(out, block + offset, part);
        out += part;
        remaining -= part;
        current = start + blockSize_;
    }
    if (remaining >= blockSize_) {
        uint32_t whole = remaining / blockSize_ * blockSize_;
        // The lower unit must hold the latest contents of the blocks read past the cache.
        for (uint32_t i = 0; i < count_; ++i) {
            int64_t at = entries_[i].position;
            // current is a block start here and whole a multiple of the block size, so testing
            // where an entry starts is enough; no block lies partly in the range.
            if (at >= current && at < current + whole && !WriteBack(&entries_[i])) return false;
        }
        if (bulk_) {
            if (!next_->Read(out, current, whole)) return false;
        } else {
            // One request per block matters over a unit that treats each transfer separately: the
            // cipher unit restarts its keystream at every call, so a single large request would
            // not match blocks written one by one.
            for (uint32_t done = 0; done < whole; done += blockSize_)
                if (!next_->Read(out + done, current + done, blockSize_)) return false;
        }
        out += whole;
        remaining -= whole;
        current += whole;
    }
    if (remaining != 0) {
        const uint8_t* block = Fetch(current, false);
        if (block == nullptr) return false;
        memcpy(out, block, remaining);
    }
    if (count != nullptr) *count = n;
    return true;
}

bool IOAlignUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    // Keeps the end of the write, and the end of the block it falls in, within the signed 64-bit
    // range for the sums below.
    if (position < phase_ || position > INT64_MAX - int64_t{size} - blockSize_) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    size_ = std::max(size_, position + int64_t{size});
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t remaining = size;
    int64_t current = position;
    int64_t start = BlockStart(current);
    if (start != current && remaining != 0) {
        // Loads the block before changing it, so the bytes around the written part survive when
        // the block goes down whole.
        uint8_t* block = Fetch(start, true);
        if (block == nullptr) return false;
        uint32_t offset = static_cast<uint32_t>(current - start);
        uint32_t part = std::min(remaining, blockSize_ - offset);
        memcpy(block + offset, in, part);
        in += part;
        remaining -= part;
        current = start + blockSize_;
    }
    if (remaining >= blockSize_) {
        uint32_t whole = remaining / blockSize_ * blockSize_;
        // Cached copies of the blocks written past the cache would be stale.
        for (uint32_t i = count_; i-- > 0;) {
            int64_t at = entries_[i].position;
            // Going from the last index down is what makes Drop usable in the loop: it shifts
            // later entries forward, and those have been examined already. Unwritten changes in a
            // dropped block may be lost because this write replaces the whole block.
            if (at >= current && at < current + whole) Drop(i);
        }
        if (bulk_) {
            if (!next_->Write(in, current, whole)) return false;
        } else {
            for (uint32_t done = 0; done < whole; done += blockSize_)
                if (!next_->Write(in + done, current + done, blockSize_)) return false;
        }
        lowerEnd_ = std::max(lowerEnd_, current + int64_t{whole});
        in += whole;
        remaining -= whole;
        current += whole;
    }
    if (remaining != 0) {
        uint8_t* block = Fetch(current, true);
        if (block == nullptr) return false;
        memcpy(block, in, remaining);
    }
    return true;
}

bool IOAlignUnit::Flush() {
    // Ascending positions, so the blocks go down in file order; that order is the new
    // recency order.
    std::sort(entries_, entries_ + count_,
              [](const IOCacheEntry& a, const IOCacheEntry& b) { return a.position < b.position; });
    bool ok = true;
    uint32_t error = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        // WriteBack runs before ok is tested, so one failure does not stop the remaining blocks
        // from going down. The first error is kept and restored, since later calls may replace it.
        if (!WriteBack(&entries_[i]) && ok) {
            ok = false;
            error = VOs::GetLastError();
        }
    }
    if (!ok) {
        VErr::SetLastError(error);
        return false;
    }
    return next_->Flush();
}

bool IOAlignUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    *size = static_cast<uint64_t>(size_);
    return true;
}

bool IOAlignUnit::SetSize(uint64_t size) {
    if (size < static_cast<uint64_t>(phase_) || size > static_cast<uint64_t>(INT64_MAX) - blockSize_) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    int64_t n = static_cast<int64_t>(size);
    if (n < size_) {
        // Start of the block with the last byte kept: with phase_ 0, blocks of 512 and n = 1024 it
        // is 512, and keep is the full 512. When n equals phase_ no byte is kept, so keep is 0 and
        // the first block is zeroed whole.
        int64_t last = n > phase_ ? BlockStart(n - 1) : phase_;
        for (uint32_t i = count_; i-- > 0;) {
            IOCacheEntry& entry = entries_[i];
            if (entry.position > last) {
                Drop(i);
            } else if (entry.position == last) {
                uint32_t keep = static_cast<uint32_t>(n - last);
                // Clears the cut-off bytes, which would otherwise reappear if the unit grew again
                // while the block is cached.
                memset(entry.buffer + keep, 0, blockSize_ - keep);
            }
        }
    }
    size_ = n;
    if (!next_->SetSize(size)) return false;
    lowerEnd_ = n;
    return true;
}

VOs::FileHandle IOAlignUnit::GetHandle() {
    return next_->GetHandle();
}
