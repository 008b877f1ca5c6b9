// The block cache: a few blocks of a fixed size, most recently used first.
#include <algorithm>
#include <cstring>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"

namespace {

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
    uint64_t area = uint64_t{params.blockSize} * params.blockCount + alignment - 1;
    if (params.blockSize == 0 || params.blockCount == 0 || (alignment & (alignment - 1)) != 0 ||
        params.base < 0 || area > kMaxArea) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    uint64_t lowerSize = 0;
    if (!lower->GetSize(&lowerSize)) return nullptr;
    if (lowerSize > static_cast<uint64_t>(INT64_MAX) - params.blockSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOAlignUnit* unit = new IOAlignUnit();
    unit->m_next = lower;
    unit->m_blockSize = params.blockSize;
    unit->m_phase = params.base % params.blockSize;
    unit->m_bulk = params.bulk != 0;
    unit->m_exactSize = params.exactSize != 0;
    int64_t size = static_cast<int64_t>(lowerSize);
    if (!unit->m_exactSize) size = (size + params.blockSize - 1) / params.blockSize * params.blockSize;
    unit->m_size = size;
    unit->m_lowerEnd = static_cast<int64_t>(lowerSize);
    unit->m_count = params.blockCount;
    unit->m_area =
        static_cast<uint8_t*>(VMem::Alloc(static_cast<uint32_t>(area), kAreaTag, __LINE__, VMem::kZeroFill));
    uintptr_t first = (reinterpret_cast<uintptr_t>(unit->m_area) + alignment - 1) & ~uintptr_t{alignment - 1};
    unit->m_entries = static_cast<IOCacheEntry*>(VMem::Alloc(
        static_cast<uint32_t>(sizeof(IOCacheEntry) * params.blockCount), kEntryTag, VMem::kLineTypeName));
    for (uint32_t i = 0; i < params.blockCount; ++i) {
        unit->m_entries[i].position = -1;
        unit->m_entries[i].dirty = 0;
        unit->m_entries[i].buffer = reinterpret_cast<uint8_t*>(first) + size_t{i} * params.blockSize;
    }
    return unit;
}

IOAlignUnit::~IOAlignUnit() {
    Flush();
    VMem::Free(m_entries, kEntryTag, VMem::kLineTypeName);
    VMem::Free(m_area, kAreaTag, __LINE__);
}

int64_t IOAlignUnit::BlockStart(int64_t position) const {
    int64_t block = m_blockSize;
    return (position - m_phase) / block * block + m_phase;
}

void IOAlignUnit::MoveToFront(uint32_t index) {
    IOCacheEntry entry = m_entries[index];
    memmove(m_entries + 1, m_entries, sizeof(IOCacheEntry) * index);
    m_entries[0] = entry;
}

// Empty and clean, moved to the end of the array where the next victim is taken.
void IOAlignUnit::Drop(uint32_t index) {
    IOCacheEntry entry = m_entries[index];
    entry.position = -1;
    entry.dirty = 0;
    memmove(m_entries + index, m_entries + index + 1, sizeof(IOCacheEntry) * (m_count - 1 - index));
    m_entries[m_count - 1] = entry;
}

bool IOAlignUnit::WriteBack(IOCacheEntry* entry) {
    if (!entry->dirty) return true;
    entry->dirty = 0;
    int64_t end = std::min(m_size, entry->position + int64_t{m_blockSize});
    int64_t n = std::clamp<int64_t>(end - entry->position, 0, m_blockSize);
    uint32_t length = static_cast<uint32_t>(n);
    if (!m_exactSize) {
        memset(entry->buffer + length, 0, m_blockSize - length);
        length = m_blockSize;
    }
    if (length == 0) return true;
    if (!m_next->Write(entry->buffer, entry->position, length)) return false;
    m_lowerEnd = std::max(m_lowerEnd, entry->position + int64_t{length});
    return true;
}

uint8_t* IOAlignUnit::Fetch(int64_t position, bool dirty) {
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_entries[i].position != position) continue;
        MoveToFront(i);
        m_entries[0].dirty |= static_cast<uint8_t>(dirty);
        return m_entries[0].buffer;
    }
    IOCacheEntry* victim = &m_entries[m_count - 1];
    if (!WriteBack(victim)) {
        victim->dirty = 1;  // still cached, so a later Flush tries again and reports
        return nullptr;
    }
    victim->position = -1;
    uint32_t delivered = 0;
    // A block wholly past the end of what the lower unit holds (the end of a write that grew
    // the unit) starts as zeros, where the read at the end of the file fails. A short read at
    // the end leaves zeros behind the data, never the bytes of an older block.
    if (!m_next->Read(victim->buffer, position, m_blockSize, &delivered)) {
        if (position < m_lowerEnd) return nullptr;
        delivered = 0;
    }
    memset(victim->buffer + delivered, 0, m_blockSize - delivered);
    victim->position = position;
    victim->dirty = static_cast<uint8_t>(dirty);
    MoveToFront(m_count - 1);
    return m_entries[0].buffer;
}

bool IOAlignUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (position < m_phase || position >= m_size || (count == nullptr && position + int64_t{size} > m_size)) {
        VErr::SetLastError(VOs::kErrorHandleEof);
        return false;
    }
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, m_size - position));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = n;
    int64_t current = position;
    int64_t start = BlockStart(current);
    if (start != current && remaining != 0) {
        const uint8_t* block = Fetch(start, false);
        if (block == nullptr) return false;
        uint32_t offset = static_cast<uint32_t>(current - start);
        uint32_t part = std::min(remaining, m_blockSize - offset);
        memcpy(out, block + offset, part);
        out += part;
        remaining -= part;
        current = start + m_blockSize;
    }
    if (remaining >= m_blockSize) {
        uint32_t whole = remaining / m_blockSize * m_blockSize;
        // The lower unit must hold the latest contents of the blocks read past the cache.
        for (uint32_t i = 0; i < m_count; ++i) {
            int64_t at = m_entries[i].position;
            if (at >= current && at < current + whole && !WriteBack(&m_entries[i])) return false;
        }
        if (m_bulk) {
            if (!m_next->Read(out, current, whole)) return false;
        } else {
            for (uint32_t done = 0; done < whole; done += m_blockSize)
                if (!m_next->Read(out + done, current + done, m_blockSize)) return false;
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
    if (position < m_phase || position > INT64_MAX - int64_t{size} - m_blockSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    m_size = std::max(m_size, position + int64_t{size});
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t remaining = size;
    int64_t current = position;
    int64_t start = BlockStart(current);
    if (start != current && remaining != 0) {
        uint8_t* block = Fetch(start, true);
        if (block == nullptr) return false;
        uint32_t offset = static_cast<uint32_t>(current - start);
        uint32_t part = std::min(remaining, m_blockSize - offset);
        memcpy(block + offset, in, part);
        in += part;
        remaining -= part;
        current = start + m_blockSize;
    }
    if (remaining >= m_blockSize) {
        uint32_t whole = remaining / m_blockSize * m_blockSize;
        // Cached copies of the blocks written past the cache would be stale.
        for (uint32_t i = m_count; i-- > 0;) {
            int64_t at = m_entries[i].position;
            if (at >= current && at < current + whole) Drop(i);
        }
        if (m_bulk) {
            if (!m_next->Write(in, current, whole)) return false;
        } else {
            for (uint32_t done = 0; done < whole; done += m_blockSize)
                if (!m_next->Write(in + done, current + done, m_blockSize)) return false;
        }
        m_lowerEnd = std::max(m_lowerEnd, current + int64_t{whole});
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
    std::sort(m_entries, m_entries + m_count,
              [](const IOCacheEntry& a, const IOCacheEntry& b) { return a.position < b.position; });
    bool ok = true;
    uint32_t error = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (!WriteBack(&m_entries[i]) && ok) {
            ok = false;
            error = VOs::GetLastError();
        }
    }
    if (!ok) {
        VErr::SetLastError(error);
        return false;
    }
    return m_next->Flush();
}

bool IOAlignUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    *size = static_cast<uint64_t>(m_size);
    return true;
}

bool IOAlignUnit::SetSize(uint64_t size) {
    if (size < static_cast<uint64_t>(m_phase) || size > static_cast<uint64_t>(INT64_MAX) - m_blockSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    int64_t n = static_cast<int64_t>(size);
    if (n < m_size) {
        int64_t last = n > m_phase ? BlockStart(n - 1) : m_phase;
        for (uint32_t i = m_count; i-- > 0;) {
            IOCacheEntry& entry = m_entries[i];
            if (entry.position > last) {
                Drop(i);
            } else if (entry.position == last) {
                uint32_t keep = static_cast<uint32_t>(n - last);
                memset(entry.buffer + keep, 0, m_blockSize - keep);
            }
        }
    }
    m_size = n;
    if (!m_next->SetSize(size)) return false;
    m_lowerEnd = n;
    return true;
}

VOs::FileHandle IOAlignUnit::GetHandle() {
    return m_next->GetHandle();
}
