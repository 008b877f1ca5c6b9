// VLog's handles and records: the handle table of four buckets, the module's locks, and the
// calls that create, find, flush and close logs.
#include <cstring>

#include "vexil/core/verr.h"
#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"

namespace VLog {

namespace {

using Internal::LocksExist;
using Internal::LogRecord;

constexpr uint32_t kBucketCount = 4;

struct Bucket {
    VOs::Lock lock;
    LogRecord* head;
};

// Plain statics: Startup runs from the entry point, before any static constructor.
Bucket gBuckets[kBucketCount];
VOs::Lock gFolderLock;
VOs::Once gLocksOnce;
int32_t gLocksExist;  // non-zero from Startup to Teardown
int32_t gLastHandle;

Bucket& BucketOf(HVLOG handle) {
    return gBuckets[handle & (kBucketCount - 1)];
}

HVLOG NextHandle() {
    for (;;) {
        const HVLOG handle = static_cast<HVLOG>(VOs::InterlockedIncrement(&gLastHandle));
        if (handle != 0) return handle;  // 0 is no handle, also after the counter wraps
    }
}

void FreeRecord(LogRecord* record) {
    VOs::MemRelease(record, sizeof(LogRecord));
}

}  // namespace

namespace Internal {

bool LocksExist() {
    return VOs::InterlockedRead(&gLocksExist) != 0;
}

FoundRecord::FoundRecord(HVLOG handle) {
    if (handle == 0 || !LocksExist()) return;
    Bucket& bucket = BucketOf(handle);
    lock_ = &bucket.lock;
    VOs::LockEnter(lock_);
    for (LogRecord* at = bucket.head; at != nullptr; at = at->next) {
        if (at->handle == handle) {
            record_ = at;
            break;
        }
    }
}

FoundRecord::~FoundRecord() {
    if (lock_ != nullptr) VOs::LockLeave(lock_);
}

VOs::Lock* FolderLock() {
    return &gFolderLock;
}

void FlushRecord(LogRecord* record) {
    if (record->file == nullptr || record->length == 0) return;
    // Write errors are not checked: a log must never fail its caller.
    uint32_t done = 0;
    VOs::FileWrite(record->file, record->buffer, record->length, &done);
    VOs::FileFlush(record->file);
    record->length = 0;
    record->committed = 0;
}

}  // namespace Internal

void Startup() {
    VOs::CallOnce(&gLocksOnce, [] {
        for (Bucket& bucket : gBuckets) {
            VOs::LockInit(&bucket.lock);
            bucket.head = nullptr;
        }
        VOs::LockInit(&gFolderLock);
        VOs::InterlockedExchange(&gLocksExist, 1);
    });
}

void Teardown() {
    VOs::ResetOnce(&gLocksOnce, [] {
        for (Bucket& bucket : gBuckets) {
            VOs::LockGuard guard(&bucket.lock);
            for (LogRecord* at = bucket.head; at != nullptr; at = at->next)
                Internal::FlushRecord(at);
        }
        for (Bucket& bucket : gBuckets) {
            VOs::LockGuard guard(&bucket.lock);
            while (bucket.head != nullptr) {
                // Close frees the record: the report needs its own copy of the name.
                char name[VOs::kPathCapacity];
                std::memcpy(name, bucket.head->name, sizeof(name));
                Close(bucket.head->handle);
                VErr::ReportHandleLeak("HVLOG", name);
            }
        }
        VOs::InterlockedExchange(&gLocksExist, 0);
        for (Bucket& bucket : gBuckets)
            VOs::LockDelete(&bucket.lock);
        VOs::LockDelete(&gFolderLock);
    });
}

int Create(const char* name, uint32_t flags, HVLOG* handle) {
    if (handle != nullptr) *handle = 0;
    if (name == nullptr || name[0] == '\0' || handle == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    if (!LocksExist()) {
        VErr::SetLastError(VEXIL_ERROR_NOT_INITIALIZED);
        return 0;
    }
    if (flags & kNoFile) {
        flags &= ~kOpenNow;
        name = "";
    } else if (VStr::Len(name) >= VOs::kPathCapacity) {
        // Cut, the name would be another file's.
        VErr::SetLastError(VOs::kErrorFilenameExcedRange);
        return 0;
    }
    VOs::FileHandle file = nullptr;
    if ((flags & kOpenNow) && !Internal::OpenLogFile(name, flags, &file)) return 0;
    // Zero-filled: empty buffer, indent 0.
    LogRecord* record = static_cast<LogRecord*>(VOs::MemAllocate(sizeof(LogRecord), 0));
    if (record == nullptr) {
        const uint32_t error = VOs::GetLastError();
        if (file != nullptr) VOs::FileClose(file);
        VErr::SetLastError(error);
        return 0;
    }
    record->handle = NextHandle();
    VStr::Copy(record->name, name, sizeof(record->name));
    record->file = file;
    record->flags = flags;
    record->timestamps = 1;
    {
        // At the end of the bucket's list, so that a teardown reports logs in their order.
        Bucket& bucket = BucketOf(record->handle);
        VOs::LockGuard guard(&bucket.lock);
        LogRecord** link = &bucket.head;
        while (*link != nullptr)
            link = &(*link)->next;
        *link = record;
    }
    *handle = record->handle;
    return 1;
}

void Close(HVLOG handle) {
    if (handle == 0 || !LocksExist()) return;
    Bucket& bucket = BucketOf(handle);
    VOs::LockGuard guard(&bucket.lock);
    LogRecord** link = &bucket.head;
    while (*link != nullptr && (*link)->handle != handle)
        link = &(*link)->next;
    LogRecord* record = *link;
    if (record == nullptr) return;
    if (record->file != nullptr) {
        Internal::FlushRecord(record);
        VOs::FileClose(record->file);
    }
    *link = record->next;
    FreeRecord(record);
}

void Flush(HVLOG handle) {
    Internal::FoundRecord found(handle);
    if (found.record() != nullptr) Internal::FlushRecord(found.record());
}

int32_t SetIndent(HVLOG handle, int32_t indent) {
    Internal::FoundRecord found(handle);
    LogRecord* record = found.record();
    if (record == nullptr) return 0;
    const int32_t old = record->indent;
    record->indent = indent;
    return old;
}

int32_t AddIndent(HVLOG handle, int32_t delta) {
    Internal::FoundRecord found(handle);
    LogRecord* record = found.record();
    if (record == nullptr) return 0;
    const int32_t old = record->indent;
    // Kept inside the 32-bit range rather than wrapped round to the other sign.
    int64_t indent = static_cast<int64_t>(old) + delta;
    if (indent > INT32_MAX) indent = INT32_MAX;
    if (indent < INT32_MIN) indent = INT32_MIN;
    record->indent = static_cast<int32_t>(indent);
    return old;
}

void SetTimestamps(HVLOG handle, bool on) {
    Internal::FoundRecord found(handle);
    if (found.record() != nullptr) found.record()->timestamps = on ? 1 : 0;
}

}  // namespace VLog
