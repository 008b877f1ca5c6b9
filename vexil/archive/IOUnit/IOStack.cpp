// Reference counting, chain and cursor units, and the builders of the archive's stacks.
#include "vexil/archive/IOUnit/IOUnit.h"

#include <new>

#include "vexil/core/verr.h"
#include "vexil/os/errors.h"

void IOReleaseUnit(IORefcount* unit) {
    // Each unit's destructor may still use the units below it (a block cache writes back), so
    // the walk destroys from the top down and only then moves on.
    while (unit != nullptr) {
        IORefcount* lower = unit->m_next;
        if (--unit->m_refs == 0) delete unit;
        unit = lower;
    }
}

// IOChainUnit

bool IOChainUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    return m_next->Read(buffer, position, size, count);
}
bool IOChainUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    return m_next->Write(buffer, position, size);
}
bool IOChainUnit::Flush() {
    return m_next->Flush();
}
bool IOChainUnit::GetSize(uint64_t* size) {
    return m_next->GetSize(size);
}
bool IOChainUnit::SetSize(uint64_t size) {
    return m_next->SetSize(size);
}
VOs::FileHandle IOChainUnit::GetHandle() {
    return m_next->GetHandle();
}

IOChainUnit* IOCreateChainUnit(IOUnit* top, uint32_t reserved) {
    if (top == nullptr || reserved != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOChainUnit* chain = new IOChainUnit();
    chain->m_next = top;
    for (IORefcount* unit = top; unit != nullptr; unit = unit->m_next)
        ++unit->m_refs;
    return chain;
}

// IOCursorUnit

uint32_t IOCursorUnit::Read(void* buffer, uint32_t size) {
    uint32_t count = 0;
    if (!m_next->Read(buffer, m_position, size, &count)) return 0;
    m_position += count;
    return count;
}

uint32_t IOCursorUnit::Write(const void* buffer, uint32_t size) {
    if (!m_next->Write(buffer, m_position, size)) return 0;
    m_position += size;
    return size;
}

int64_t IOCursorUnit::Seek(int64_t offset, uint32_t origin) {
    switch (origin) {
        case VOs::kSeekBegin:
            m_position = offset;
            break;
        case VOs::kSeekCurrent:
            m_position += offset;
            break;
        case VOs::kSeekEnd: {
            uint64_t size = 0;
            if (m_next->GetSize(&size)) m_position = static_cast<int64_t>(size) + offset;
            break;
        }
        default:
            break;
    }
    return m_position;
}

bool IOCursorUnit::SetEnd() {
    if (m_position < 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    return m_next->SetSize(static_cast<uint64_t>(m_position));
}
bool IOCursorUnit::GetSize(uint64_t* size) {
    return m_next->GetSize(size);
}
bool IOCursorUnit::Flush() {
    return m_next->Flush();
}
VOs::FileHandle IOCursorUnit::GetHandle() {
    return m_next->GetHandle();
}

IOCursorUnit* IOCreateCursorUnit(const void* /*ignored*/, IOUnit* lower) {
    if (lower == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    IOCursorUnit* cursor = new IOCursorUnit();
    cursor->m_next = lower;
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
    if (cursor == nullptr) IOReleaseUnit(bottom);
    return cursor;
}

namespace {

// The cipher unit and the block cache over a stack; releases the stack on failure.
IOUnit* AddKeyedUnits(const IOAlignParams& align, const IOARC4Params& cipher, IOUnit* lower) {
    IOUnit* ciphered = IOCreateARC4Unit(cipher, lower);
    if (ciphered == nullptr) {
        uint32_t error = VOs::GetLastError();
        IOReleaseUnit(lower);
        VErr::SetLastError(error);
        return nullptr;
    }
    IOUnit* cached = IOCreateAlignUnit(align, ciphered);
    if (cached == nullptr) {
        uint32_t error = VOs::GetLastError();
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
    return AddKeyedUnits(align, cipher, chain);
}
