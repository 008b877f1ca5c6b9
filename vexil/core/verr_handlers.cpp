// VErr: the display handlers, asked before a box is shown.
#include "vexil/core/verr.h"
#include "vexil/core/verr_internal.h"
#include "vexil/os/errors.h"

namespace VErr {

namespace {

struct HandlerNode {
    DisplayHandler handler;
    HandlerNode* previous;
    HandlerNode* next;
};

// The nodes come from a fixed pool: the memory manager reports its own faults through the
// display, so neither registering nor asking a handler may allocate.
constexpr uint32_t kHandlerPoolSize = 32;
HandlerNode gHandlerPool[kHandlerPoolSize];
HandlerNode* gFreeNodes = nullptr;  // singly linked through next
uint32_t gNodesCarved = 0;
HandlerNode* gHandlers = nullptr;  // newest first
// While handlers are being asked, a removal only clears the node's handler (a handler may
// remove itself or another one); the asking unlinks such nodes when it is done.
uint32_t gAsking = 0;

// All under the module lock.
HandlerNode* NewNode() {
    if (gFreeNodes != nullptr) {
        HandlerNode* node = gFreeNodes;
        gFreeNodes = node->next;
        return node;
    }
    if (gNodesCarved < kHandlerPoolSize) return &gHandlerPool[gNodesCarved++];
    return nullptr;
}

void ReleaseNode(HandlerNode* node) {
    node->handler = nullptr;
    node->previous = nullptr;
    node->next = gFreeNodes;
    gFreeNodes = node;
}

void Unlink(HandlerNode* node) {
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        gHandlers = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    ReleaseNode(node);
}

void UnlinkRemoved() {
    HandlerNode* node = gHandlers;
    while (node != nullptr) {
        HandlerNode* next = node->next;
        if (node->handler == nullptr) Unlink(node);
        node = next;
    }
}

}  // namespace

int AddHandler(DisplayHandler handler) {
    if (handler == nullptr) {
        SetLastError(VOs::kErrorInvalidParameter);
        return 0;
    }
    VOs::LockGuard guard(Internal::ModuleLock());
    HandlerNode* node = NewNode();
    if (node == nullptr) {
        SetLastError(VOs::kErrorNotEnoughMemory);
        return 0;
    }
    node->handler = handler;
    node->previous = nullptr;
    node->next = gHandlers;
    if (gHandlers != nullptr) gHandlers->previous = node;
    gHandlers = node;
    return 1;
}

int RemoveHandler(DisplayHandler handler) {
    VOs::LockGuard guard(Internal::ModuleLock());
    for (HandlerNode* node = gHandlers; node != nullptr; node = node->next) {
        if (node->handler != handler) continue;
        if (gAsking != 0)
            node->handler = nullptr;
        else
            Unlink(node);
        return 1;
    }
    SetLastError(VOs::kErrorInvalidParameter);
    return 0;
}

namespace Internal {

bool AskHandlers(uint32_t code, const char* errorText, const char* location, int32_t line,
                 const char* extra) {
    VOs::LockGuard guard(ModuleLock());
    ++gAsking;
    bool goOn = true;
    for (HandlerNode* node = gHandlers; node != nullptr && goOn; node = node->next) {
        DisplayHandler handler = node->handler;
        if (handler != nullptr && handler(code, errorText, location, line, extra) == 0) goOn = false;
    }
    if (--gAsking == 0) UnlinkRemoved();
    return goOn;
}

void FreeHandlers() {
    gAsking = 0;
    while (gHandlers != nullptr) {
        HandlerNode* node = gHandlers;
        gHandlers = node->next;
        ReleaseNode(node);
    }
}

}  // namespace Internal

}  // namespace VErr
