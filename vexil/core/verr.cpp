// VErr: the last error, the message sources and the error texts, and the module's locks.
#include "vexil/core/verr.h"

#include <atomic>

#include "vexil/core/verr_internal.h"
#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/sync.h"

namespace VErr {

namespace {

// The two locks come into being on first use.
VOs::Once gLocksOnce;
VOs::Lock gModuleLock;
VOs::Lock gExceptionLock;

void EnsureLocks() {
    VOs::CallOnce(&gLocksOnce, [] {
        VOs::LockInit(&gModuleLock);
        VOs::LockInit(&gExceptionLock);
    });
}

// Written without a lock; callers read their own thread's value.
std::atomic<uint32_t> gLastError{0};

// A message source: the codes of one facility are looked up in one module's table.
struct MessageSource {
    uint16_t facility;
    VOs::ModuleHandle module;
    MessageSource* next;
};

// The nodes come from a fixed pool rather than from the heap: the memory manager reports
// its own faults through this module, so a text look-up must never allocate. The program
// needs three sources; the rest is room for callers that add their own.
constexpr uint32_t kSourcePoolSize = 32;
MessageSource gSourcePool[kSourcePoolSize];
MessageSource* gFreeSources = nullptr;
uint32_t gSourcesCarved = 0;  // pool nodes handed out at least once
MessageSource* gSources = nullptr;
bool gDefaultSourcesAdded = false;

// Both under the module lock.
MessageSource* NewSource(uint16_t facility, VOs::ModuleHandle module) {
    MessageSource* node = nullptr;
    if (gFreeSources != nullptr) {
        node = gFreeSources;
        gFreeSources = node->next;
    } else if (gSourcesCarved < kSourcePoolSize) {
        node = &gSourcePool[gSourcesCarved++];
    } else {
        return nullptr;
    }
    node->facility = facility;
    node->module = module;
    node->next = nullptr;
    return node;
}

void AddDefaultSources() {
    static constexpr uint16_t kFacilities[] = {0x510, 0x876, 0x878};
    MessageSource** tail = &gSources;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    for (uint16_t facility : kFacilities) {
        MessageSource* node = NewSource(facility, VOs::ProgramModule());
        if (node == nullptr) break;
        *tail = node;
        tail = &node->next;
    }
    gDefaultSourcesAdded = true;
}

}  // namespace

namespace Internal {

VOs::Lock* ModuleLock() {
    EnsureLocks();
    return &gModuleLock;
}

VOs::Lock* ExceptionLock() {
    EnsureLocks();
    return &gExceptionLock;
}

uint32_t CopyText(char* buffer, uint32_t capacity, const char* text) {
    return AppendText(buffer, capacity, 0, text);
}

uint32_t AppendText(char* buffer, uint32_t capacity, uint32_t length, const char* text) {
    if (capacity == 0 || length >= capacity) return length;
    if (text != nullptr) {
        while (length + 1 < capacity && *text != '\0')
            buffer[length++] = *text++;
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace Internal

void SetLastError(uint32_t code) {
    gLastError.store(code, std::memory_order_relaxed);
    VOs::SetLastError(code);
}

uint32_t GetLastError() {
    return gLastError.load(std::memory_order_relaxed);
}

int GetErrorText(uint32_t code, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    uint16_t facility = static_cast<uint16_t>((code >> 16) & 0xFFF);
    bool found = false;
    VOs::ModuleHandle module = nullptr;
    {
        VOs::LockGuard guard(Internal::ModuleLock());
        if (!gDefaultSourcesAdded) AddDefaultSources();
        for (MessageSource* node = gSources; node != nullptr; node = node->next) {
            if (node->facility == facility) {
                module = node->module;
                found = true;
                break;
            }
        }
    }
    buffer[0] = '\0';
    uint32_t length = found ? VOs::FormatModuleMessage(module, code, buffer, size)
                            : VOs::FormatSystemMessage(code, buffer, size);
    if (length == 0) {
        buffer[0] = '\0';
        SetLastError(VOs::GetLastError());
        return 0;
    }
    return 1;
}

int RegisterMessageSource(uint16_t facility, VOs::ModuleHandle module) {
    VOs::LockGuard guard(Internal::ModuleLock());
    MessageSource* node = NewSource(facility, module);
    if (node == nullptr) {
        SetLastError(VOs::kErrorNotEnoughMemory);
        return 0;
    }
    node->next = gSources;
    gSources = node;
    return 1;
}

void Teardown() {
    VOs::ResetOnce(&gLocksOnce, [] {
        {
            VOs::LockGuard guard(&gModuleLock);
            while (gSources != nullptr) {
                MessageSource* node = gSources;
                gSources = node->next;
                node->next = gFreeSources;
                gFreeSources = node;
            }
            // The next look-up registers the program's own sources again.
            gDefaultSourcesAdded = false;
            Internal::FreeHandlers();
        }
        VOs::LockDelete(&gExceptionLock);
        VOs::LockDelete(&gModuleLock);
    });
}

}  // namespace VErr
