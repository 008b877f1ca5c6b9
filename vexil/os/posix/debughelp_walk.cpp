// Stack walks on POSIX through the unwinder of the compiler's run time, which reads the
// call-frame information of every module and steps through signal frames. It can only
// walk the stack it runs on, from where it is called: the walk collects the frames from
// here and starts reporting at the start point's frame.
#include <unwind.h>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"

namespace VOs {

namespace {

// Frames above the start point (this walk, the report writer, a signal handler) fit many
// times over.
constexpr uint32_t kMaxCollected = 384;

// A frame as the unwinder gives it: its code address and its stack pointer (the canonical
// frame address of the function it called, which is the value of the stack pointer at that
// call).
struct Collected {
    uintptr_t pc;
    uintptr_t sp;
};

struct Collection {
    Collected frames[kMaxCollected];
    uint32_t count;
};

_Unwind_Reason_Code CollectOne(_Unwind_Context* context, void* data) {
    auto* collection = static_cast<Collection*>(data);
    if (collection->count == kMaxCollected) return _URC_END_OF_STACK;
    int beforeInstruction = 0;
    uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    collection->frames[collection->count].pc = pc;
    collection->frames[collection->count].sp = _Unwind_GetCFA(context);
    ++collection->count;
    return _URC_NO_REASON;
}

}  // namespace

bool DebugStackWalk(const StackStart& start, const CrashContext*, uint32_t maxFrames, StackVisitor visitor,
                    void* state) {
    if (visitor == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    static thread_local Collection collection;
    collection.count = 0;
    _Unwind_Reason_Code reason = _Unwind_Backtrace(CollectOne, &collection);

    // The start point's frame: the one interrupted at exactly its code address (a crash
    // context's), else the one whose stack holds its stack pointer (a caller's own: the last
    // whose stack pointer is at or below it; stacks grow down).
    uint32_t first = collection.count;
    for (uint32_t i = 0; i < collection.count; ++i) {
        if (collection.frames[i].pc == start.pc) {
            first = i;
            break;
        }
    }
    if (first == collection.count) {
        for (uint32_t i = 0; i < collection.count && collection.frames[i].sp <= start.stack; ++i)
            first = i;
    }
    uint32_t reported = 0;
    for (uint32_t i = first; i < collection.count && reported < maxFrames; ++i, ++reported) {
        StackFrame frame{};
        frame.pc = collection.frames[i].pc;
        frame.stack = collection.frames[i].sp;
        // Its canonical frame address is the stack pointer of its caller, where the caller
        // left the parameters that do not go in registers.
        frame.frame = i + 1 < collection.count ? collection.frames[i + 1].sp : 0;
        if (frame.frame == 0 || !DebugReadMemory(frame.frame, frame.parameters, sizeof(frame.parameters))) {
            for (uintptr_t& word : frame.parameters)
                word = 0;
        }
        if (!visitor(state, frame)) return true;
    }
    if (reason != _URC_END_OF_STACK && reported < maxFrames) {
        SetLastError(kErrorInvalidFunction);
        return false;
    }
    if (first == collection.count) {
        SetLastError(kErrorInvalidAddress);
        return false;
    }
    return true;
}

}  // namespace VOs
