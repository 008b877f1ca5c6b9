// The file units: a buffered handle, and an unbuffered one behind a bounce buffer.
#include <cstring>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"
#include "vexil/os/time.h"

namespace {

constexpr uint32_t kReadAttempts = 3;
constexpr uint32_t kRetryPauseMs = 10;
constexpr uint32_t kWidePathUnits = 260;

// Opens as the parameters say; in wide mode the UTF-8 name goes to the wide open call.
VOs::FileHandle OpenFile(const IOFileParams& params) {
    if (params.name == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    if (VSettings::Get(VSettings::kWideMode) == 0)
        return VOs::FileOpenSystem(params.name, params.access, params.share, params.disposition,
                                   params.flags);
    // One unit more than a path may have, so that a name too long for it is refused rather
    // than cut short into the name of another file.
    uint16_t wide[kWidePathUnits + 1];
    if (VReg::Utf8ToUtf16(params.name, UINT32_MAX, wide, kWidePathUnits + 1) > kWidePathUnits) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return nullptr;
    }
    return VOs::FileOpenSystemW(wide, params.access, params.share, params.disposition, params.flags);
}

}  // namespace

// IOWin32FileUnit

IOWin32FileUnit::~IOWin32FileUnit() {
    if (m_handle != nullptr) VOs::FileClose(m_handle);
}

bool IOWin32FileUnit::Position(int64_t position) {
    if (position == m_position) return true;
    if (position < 0 || !VOs::FileSeek(m_handle, position, VOs::kSeekBegin, nullptr)) {
        if (position < 0) VErr::SetLastError(VOs::kErrorInvalidParameter);
        m_position = kUnknownPosition;
        return false;
    }
    m_position = position;
    return true;
}

bool IOWin32FileUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    uint32_t local = 0;
    uint32_t minimum = count != nullptr ? 1 : size;
    if (count == nullptr) count = &local;
    *count = 0;
    for (uint32_t attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!Position(position)) return false;
        uint32_t done = 0;
        bool ok = VOs::FileRead(m_handle, buffer, size, &done);
        m_position = position + done;
        *count = done;
        if (ok) return done >= minimum;
        m_position = kUnknownPosition;
        if (attempt + 1 < kReadAttempts) VOs::Sleep(kRetryPauseMs);
    }
    return false;
}

bool IOWin32FileUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    if (!Position(position)) return false;
    uint32_t done = 0;
    if (!VOs::FileWrite(m_handle, buffer, size, &done) || done != size) {
        m_position = kUnknownPosition;
        return false;
    }
    m_position = position + size;
    return true;
}

bool IOWin32FileUnit::Flush() {
    return VOs::FileFlush(m_handle);
}

bool IOWin32FileUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    if (!VOs::FileGetSize(m_handle, size)) {
        *size = 0;
        return false;
    }
    return true;
}

bool IOWin32FileUnit::SetSize(uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    if (!Position(static_cast<int64_t>(size))) return false;
    return VOs::FileSetEnd(m_handle);
}

// IOWin32UnbufferedFileUnit

void IOWin32UnbufferedFileUnit::GetVolumeRoot(const char* path, char* root, uint32_t capacity) {
    if (root == nullptr || capacity == 0) return;
    root[0] = '\0';
    if (path == nullptr) return;
    size_t length = strlen(path);
    size_t end = 0;
    if (length < 2) {
        end = 0;
    } else if (path[1] == ':') {
        end = length >= 3 && path[2] == '\\' ? 3 : 2;
    } else if (path[0] == '\\' && path[1] == '\\') {
        const char* server = strchr(path + 2, '\\');
        const char* share = server != nullptr ? strchr(server + 1, '\\') : nullptr;
        end = share != nullptr ? static_cast<size_t>(share - path) + 1 : length;
    }
    if (end >= capacity) end = capacity - 1;
    memcpy(root, path, end);
    root[end] = '\0';
}

IOWin32UnbufferedFileUnit::IOWin32UnbufferedFileUnit(VOs::FileHandle handle, const char* path)
    : m_inner(new IOWin32FileUnit(handle)) {
    m_inner->GetSize(&m_logicalSize);
    size_t length = path != nullptr ? strlen(path) : 0;
    m_pathComplete = path != nullptr && length < kPathCapacity;
    size_t copied = length < kPathCapacity ? length : kPathCapacity - 1;
    if (copied != 0) memcpy(m_path, path, copied);
    m_path[copied] = '\0';
    m_bounce = static_cast<uint8_t*>(VOs::MemAllocate(kBounceSize, 0));
    char root[kPathCapacity];
    GetVolumeRoot(m_path, root, sizeof(root));
    uint32_t sector = 0;
    // A sector larger than the bounce buffer could not go through it.
    if (VOs::VolumeGetBytesPerSector(root, m_path, &sector) && sector != 0 && (sector & (sector - 1)) == 0 &&
        sector <= kBounceSize)
        m_sectorMask = sector - 1;
    else
        m_sectorMask = 0xFFFF;
}

IOWin32UnbufferedFileUnit::~IOWin32UnbufferedFileUnit() {
    if (m_bounce != nullptr) VOs::MemRelease(m_bounce, kBounceSize);
    delete m_inner;
    // Transfers were whole sectors: cut the file back to its logical size. A unit that
    // changed nothing leaves the file alone, whatever another writer did to it meanwhile.
    if (!m_changed || !m_pathComplete) return;
    IOFileParams params{m_path, VOs::kGenericWrite, VOs::kShareRead, VOs::kOpenExisting, VOs::kAttrNormal};
    IOUnit* trim = IOOpenFileStack(params);
    if (trim == nullptr) return;
    trim->SetSize(m_logicalSize);
    IOReleaseUnit(trim);
}

bool IOWin32UnbufferedFileUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    if (((reinterpret_cast<uintptr_t>(buffer) | size) & m_sectorMask) == 0)
        return m_inner->Read(buffer, position, size, count);
    if (count != nullptr) *count = 0;
    if (m_bounce == nullptr) {
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = size;
    uint32_t total = 0;
    bool ok = true;
    while (remaining != 0) {
        uint32_t chunk = remaining < kBounceSize ? remaining : kBounceSize;
        uint32_t request = static_cast<uint32_t>(RoundUp(chunk));
        uint32_t delivered = 0;
        ok = m_inner->Read(m_bounce, position, request, &delivered);
        if (!ok) {
            // A later chunk that starts at the end of the data ends a read that delivered.
            if (total != 0 && static_cast<uint64_t>(position) >= m_logicalSize) ok = true;
            break;
        }
        uint32_t taken = delivered < chunk ? delivered : chunk;
        memcpy(out, m_bounce, taken);
        out += taken;
        position += taken;
        total += taken;
        remaining -= taken;
        if (delivered < chunk) break;
    }
    if (count != nullptr) {
        *count = total;
        return ok;
    }
    return remaining == 0;
}

bool IOWin32UnbufferedFileUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    if (((reinterpret_cast<uintptr_t>(buffer) | size) & m_sectorMask) == 0) {
        if (!m_inner->Write(buffer, position, size)) return false;
        m_changed = true;
        uint64_t end = static_cast<uint64_t>(position) + size;
        if (end > m_logicalSize) m_logicalSize = end;
        return true;
    }
    if (m_bounce == nullptr) {
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return false;
    }
    // The padding of the last sector lands in the file: only past the logical end is that
    // harmless, so a short write inside the data is refused rather than let it wipe bytes.
    uint64_t end = static_cast<uint64_t>(position) + size;
    if ((size & m_sectorMask) != 0 && end < m_logicalSize) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t remaining = size;
    while (remaining != 0) {
        uint32_t chunk = remaining < kBounceSize ? remaining : kBounceSize;
        uint32_t request = static_cast<uint32_t>(RoundUp(chunk));
        memcpy(m_bounce, in, chunk);
        memset(m_bounce + chunk, 0, request - chunk);  // padding, not stale data
        m_changed = true;
        if (!m_inner->Write(m_bounce, position, request)) return false;
        in += chunk;
        position += chunk;
        remaining -= chunk;
        if (static_cast<uint64_t>(position) > m_logicalSize) m_logicalSize = static_cast<uint64_t>(position);
    }
    return true;
}

bool IOWin32UnbufferedFileUnit::Flush() {
    return m_inner->Flush();
}

bool IOWin32UnbufferedFileUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    *size = m_logicalSize;
    return true;
}

bool IOWin32UnbufferedFileUnit::SetSize(uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX) - m_sectorMask) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    m_logicalSize = size;
    m_changed = true;
    return m_inner->SetSize(RoundUp(size));
}

VOs::FileHandle IOWin32UnbufferedFileUnit::GetHandle() {
    return m_inner->GetHandle();
}

// The factory

IOFileUnit* IOCreateFileUnit(const IOFileParams& params, uint32_t reserved) {
    if (reserved != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    VOs::FileHandle handle = OpenFile(params);
    if (handle == nullptr) return nullptr;
    if (params.flags & VOs::kFlagNoBuffering) return new IOWin32UnbufferedFileUnit(handle, params.name);
    return new IOWin32FileUnit(handle);
}
