// The file units: a buffered handle, and an unbuffered one behind a bounce buffer.
#include <cstring>

#include "vexil/archive/IOUnit/IOUnit.h"
#include "vexil/core/verr.h"
#include "vexil/core/vreg.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"
#include "vexil/os/path.h"
#include "vexil/os/time.h"

namespace {

// Forms the bottom of a stack, where positioned transfers become system calls on one handle.
// IOCreateFileUnit opens the file and picks the unit from the flags; the unbuffered one wraps a
// buffered unit that does its transfers and owns the handle. The wrapper's work is sector
// alignment: unaligned requests go through bounce_, the file may be longer than logicalSize_ while
// it is open, and the destructor trims it. Every transfer passes through Position, which seeks
// only when the wanted offset differs from the remembered one.
constexpr uint32_t kReadAttempts = 3;
constexpr uint32_t kRetryPauseMs = 10;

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
    uint16_t wide[VOs::kPathCapacity + 1];
    // A result above kPathCapacity means the name did not fit a legal path, and the open call is
    // never reached with it.
    if (VReg::Utf8ToUtf16(params.name, UINT32_MAX, wide, VOs::kPathCapacity + 1) > VOs::kPathCapacity) {
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return nullptr;
    }
    return VOs::FileOpenSystemW(wide, params.access, params.share, params.disposition, params.flags);
}

}  // namespace

// IOWin32FileUnit

IOWin32FileUnit::~IOWin32FileUnit() {
    if (handle_ != nullptr) VOs::FileClose(handle_);
}

bool IOWin32FileUnit::Position(int64_t position) {
    if (position == position_) return true;
    if (position < 0 || !VOs::FileSeek(handle_, position, VOs::kSeekBegin, nullptr)) {
        if (position < 0) VErr::SetLastError(VOs::kErrorInvalidParameter);
        // After a failed seek the pointer's place is not relied on; forgetting it makes the next
        // transfer seek again.
        position_ = kUnknownPosition;
        return false;
    }
    position_ = position;
    return true;
}

bool IOWin32FileUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    uint32_t local = 0;
    // With count, one byte is enough for success, so a read that delivers nothing at the end of
    // the file fails. The block cache depends on this to tell the end of the data from a short
    // block.
    uint32_t minimum = count != nullptr ? 1 : size;
    if (count == nullptr) count = &local;
    *count = 0;
    for (uint32_t attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!Position(position)) return false;
        uint32_t done = 0;
        bool ok = VOs::FileRead(handle_, buffer, size, &done);
        // The system moved the pointer by what it delivered, so the remembered position follows
        // done and not size, also for a short read that is reported as a failure.
        position_ = position + done;
        *count = done;
        if (ok) return done >= minimum;
        // Forces the next attempt to seek back to the requested position before it reads again.
        position_ = kUnknownPosition;
        if (attempt + 1 < kReadAttempts) VOs::Sleep(kRetryPauseMs);
    }
    return false;
}

bool IOWin32FileUnit::Write(const void* buffer, int64_t position, uint32_t size) {
    if (!Position(position)) return false;
    uint32_t done = 0;
    if (!VOs::FileWrite(handle_, buffer, size, &done) || done != size) {
        // A failed or partial write may have moved the pointer by an unknown amount.
        position_ = kUnknownPosition;
        return false;
    }
    position_ = position + size;
    return true;
}

bool IOWin32FileUnit::Flush() {
    return VOs::FileFlush(handle_);
}

bool IOWin32FileUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    if (!VOs::FileGetSize(handle_, size)) {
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
    // The end of the file is set where the pointer stands, so the seek has to come first. It also
    // leaves position_ at the new end, where an append needs no further seek.
    if (!Position(static_cast<int64_t>(size))) return false;
    return VOs::FileSetEnd(handle_);
}

// IOWin32UnbufferedFileUnit

void IOWin32UnbufferedFileUnit::GetVolumeRoot(const char* path, char* root, uint32_t capacity) {
    if (root == nullptr || capacity == 0) return;
    root[0] = '\0';
    if (path == nullptr) return;
    size_t length = strlen(path);
    size_t end = 0;
    // Must come first: path[1] lies outside an empty string.
    if (length < 2) {
        end = 0;
    } else if (path[1] == ':') {
        // "C:\dir\f" gives "C:\" and "C:f" gives "C:".
        end = length >= 3 && path[2] == '\\' ? 3 : 2;
    } else if (path[0] == '\\' && path[1] == '\\') {
        const char* server = strchr(path + 2, '\\');
        const char* share = server != nullptr ? strchr(server + 1, '\\') : nullptr;
        // For "\\srv\data\f" the separator after the share is at index 10, so 11 characters are
        // kept, that separator included.
        end = share != nullptr ? static_cast<size_t>(share - path) + 1 : length;
    }
    if (end >= capacity) end = capacity - 1;
    memcpy(root, path, end);
    root[end] = '\0';
}

IOWin32UnbufferedFileUnit::IOWin32UnbufferedFileUnit(VOs::FileHandle handle, const char* path)
    : inner_(new IOWin32FileUnit(handle)) {
    inner_->GetSize(&logicalSize_);
    size_t length = path != nullptr ? strlen(path) : 0;
    // A path that does not fit is cut for the volume query below, but must not be used to open the
    // file again, since the shortened name could belong to another file.
    pathComplete_ = path != nullptr && length < VOs::kPathCapacity;
    size_t copied = length < VOs::kPathCapacity ? length : VOs::kPathCapacity - 1;
    if (copied != 0) memcpy(path_, path, copied);
    path_[copied] = '\0';
    // A failed allocation does not fail the constructor: aligned transfers work without the
    // buffer, and the others report the lack of memory.
    bounce_ = static_cast<uint8_t*>(VOs::MemAllocate(kBounceSize, 0));
    char root[VOs::kPathCapacity];
    GetVolumeRoot(path_, root, sizeof(root));
    uint32_t sector = 0;
    // A sector larger than the bounce buffer could not go through it.
    if (VOs::VolumeGetBytesPerSector(root, path_, &sector) && sector != 0 && (sector & (sector - 1)) == 0 &&
        sector <= kBounceSize)
        sectorMask_ = sector - 1;
    else
        sectorMask_ = 0xFFFF;
}

IOWin32UnbufferedFileUnit::~IOWin32UnbufferedFileUnit() {
    if (bounce_ != nullptr) VOs::MemRelease(bounce_, kBounceSize);
    // Closes the handle before the file is opened again below; the new open shares only reading,
    // so it would conflict with a handle still open for writing.
    delete inner_;
    // Transfers were whole sectors: cut the file back to its logical size. A unit that
    // changed nothing leaves the file alone, whatever another writer did to it meanwhile.
    if (!changed_ || !pathComplete_) return;
    // Opened without the no-buffering flag, because the logical size need not be a multiple of the
    // sector size.
    IOFileParams params{path_, VOs::kGenericWrite, VOs::kShareRead, VOs::kOpenExisting, VOs::kAttrNormal};
    IOUnit* trim = IOOpenFileStack(params);
    if (trim == nullptr) return;
    trim->SetSize(logicalSize_);
    IOReleaseUnit(trim);
}

bool IOWin32UnbufferedFileUnit::Read(void* buffer, int64_t position, uint32_t size, uint32_t* count) {
    // The OR has a low bit set if either the address or the size does, so one test covers both.
    // With 512-byte sectors the mask is 0x1FF: size 0x400 passes and 0x401 does not. The position
    // is not tested.
    if (((reinterpret_cast<uintptr_t>(buffer) | size) & sectorMask_) == 0)
        return inner_->Read(buffer, position, size, count);
    if (count != nullptr) *count = 0;
    if (bounce_ == nullptr) {
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t remaining = size;
    uint32_t total = 0;
    bool ok = true;
    while (remaining != 0) {
        uint32_t chunk = remaining < kBounceSize ? remaining : kBounceSize;
        // Never exceeds the bounce buffer, whose size is a multiple of the sector size. Reading
        // 1050000 bytes with 4096-byte sectors takes one request of 1048576, then one of 4096 for
        // the last 1424.
        uint32_t request = static_cast<uint32_t>(RoundUp(chunk));
        uint32_t delivered = 0;
        ok = inner_->Read(bounce_, position, request, &delivered);
        if (!ok) {
            // A later chunk that starts at the end of the data ends a read that delivered.
            if (total != 0 && static_cast<uint64_t>(position) >= logicalSize_) ok = true;
            break;
        }
        // The rounded request can deliver more than was asked for; the surplus stays in bounce_.
        uint32_t taken = delivered < chunk ? delivered : chunk;
        memcpy(out, bounce_, taken);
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
    if (((reinterpret_cast<uintptr_t>(buffer) | size) & sectorMask_) == 0) {
        if (!inner_->Write(buffer, position, size)) return false;
        changed_ = true;
        uint64_t end = static_cast<uint64_t>(position) + size;
        if (end > logicalSize_) logicalSize_ = end;
        return true;
    }
    if (bounce_ == nullptr) {
        VErr::SetLastError(VOs::kErrorNotEnoughMemory);
        return false;
    }
    // The padding of the last sector lands in the file: only past the logical end is that
    // harmless, so a short write inside the data is refused rather than let it wipe bytes.
    uint64_t end = static_cast<uint64_t>(position) + size;
    // With 4096-byte sectors and a logical size of 10000, writing 100 bytes at 8192 is refused, as
    // the padding would wipe data up to 10000. Writing 1808 there ends exactly at 10000 and is
    // accepted: the file grows to 12288 and the logical size stays 10000.
    if ((size & sectorMask_) != 0 && end < logicalSize_) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t remaining = size;
    while (remaining != 0) {
        uint32_t chunk = remaining < kBounceSize ? remaining : kBounceSize;
        uint32_t request = static_cast<uint32_t>(RoundUp(chunk));
        memcpy(bounce_, in, chunk);
        memset(bounce_ + chunk, 0, request - chunk);  // padding, not stale data
        // Set before the write, because even a failed one may have left padding that the
        // destructor has to cut off.
        changed_ = true;
        if (!inner_->Write(bounce_, position, request)) return false;
        in += chunk;
        // Only the last chunk can be smaller than the buffer, so each following chunk starts on a
        // sector boundary if the first one did.
        position += chunk;
        remaining -= chunk;
        if (static_cast<uint64_t>(position) > logicalSize_) logicalSize_ = static_cast<uint64_t>(position);
    }
    return true;
}

bool IOWin32UnbufferedFileUnit::Flush() {
    return inner_->Flush();
}

bool IOWin32UnbufferedFileUnit::GetSize(uint64_t* size) {
    if (size == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    *size = logicalSize_;
    return true;
}

bool IOWin32UnbufferedFileUnit::SetSize(uint64_t size) {
    // Leaves room for rounding up, so that the size passed down still fits a signed 64-bit value.
    if (size > static_cast<uint64_t>(INT64_MAX) - sectorMask_) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return false;
    }
    logicalSize_ = size;
    changed_ = true;
    // The file gets whole sectors, such as 12288 for a size of 10000 with 4096-byte sectors; the
    // destructor trims the rest.
    return inner_->SetSize(RoundUp(size));
}

VOs::FileHandle IOWin32UnbufferedFileUnit::GetHandle() {
    return inner_->GetHandle();
}

// The factory

IOFileUnit* IOCreateFileUnit(const IOFileParams& params, uint32_t reserved) {
    if (reserved != 0) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return nullptr;
    }
    // Ownership of the handle passes to the unit created below, which closes it.
    VOs::FileHandle handle = OpenFile(params);
    if (handle == nullptr) return nullptr;
    if (params.flags & VOs::kFlagNoBuffering) return new IOWin32UnbufferedFileUnit(handle, params.name);
    return new IOWin32FileUnit(handle);
}
