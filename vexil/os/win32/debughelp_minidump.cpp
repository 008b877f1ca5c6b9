// Minidumps through dbghelp's MiniDumpWriteDump, written by a thread of their own: the
// writer suspends the threads it dumps, so the crashing thread must not be the one writing.
#include <windows.h>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/win32/debughelp_internal.h"

namespace VOs {

namespace {

// The system's structures of the call; the build's headers do not declare them.
#pragma pack(push, 4)
struct DumpExceptionInformation {
    DWORD threadId;
    // Under the 4-byte packing this pointer sits at offset 4 even where pointers are 8 bytes wide.
    EXCEPTION_POINTERS* exceptionPointers;
    BOOL clientPointers;
};
struct DumpUserStream {
    ULONG32 type;
    ULONG bufferSize;
    PVOID buffer;
};
struct DumpUserStreamInformation {
    ULONG userStreamCount;
    DumpUserStream* userStreamArray;
};
#pragma pack(pop)

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file, DWORD type,
                                                DumpExceptionInformation* exception,
                                                DumpUserStreamInformation* streams, void* callback);

// Adds memory that pointers on the stacks or in registers refer to, not just the stacks
// themselves.
constexpr DWORD kDumpWithIndirectlyReferencedMemory = 0x40;
constexpr uint32_t kUserStreamBase = 0x1000;
// Further texts are dropped without an error.
constexpr uint32_t kMaxTexts = 16;

// Everything the writer thread needs, and its error on the way back. It lives on the stack of
// DebugWriteMinidump, which must not return while the thread runs.
struct DumpJob {
    MiniDumpWriteDumpFunction write;
    HANDLE file;
    DumpExceptionInformation exception;
    bool withException;
    DumpUserStream streams[kMaxTexts];
    DumpUserStreamInformation streamInformation;
    // The last error belongs to a thread, so the writer's code has to be carried across here.
    DWORD error;
};

// The exit code is the result, 1 for written and 0 for failed; the reason travels in job->error.
DWORD WINAPI WriteDumpThread(LPVOID parameter) {
    auto* job = static_cast<DumpJob*>(parameter);
    BOOL written =
        job->write(GetCurrentProcess(), GetCurrentProcessId(), job->file, kDumpWithIndirectlyReferencedMemory,
                   job->withException ? &job->exception : nullptr,
                   job->streamInformation.userStreamCount != 0 ? &job->streamInformation : nullptr, nullptr);
    job->error = written ? 0 : ::GetLastError();
    return written ? 1 : 0;
}

}  // namespace

// Blocks until the dump is written or has failed. The texts are passed by pointer, not copied, and
// the file handle stays open for the caller.
bool DebugWriteMinidump(FileHandle file, const ExceptionPointers* exception, uint32_t textCount,
                        const char* const* texts) {
    if (file == nullptr || (textCount != 0 && texts == nullptr)) {
        ::SetLastError(kErrorInvalidParameter);
        return false;
    }
    // The dump's module lists come through psapi; it stays loaded.
    if (GetModuleHandleA("psapi.dll") == nullptr) LoadLibraryA("psapi.dll");
    FARPROC function = DebugHelpMiniDumpFunction();
    if (function == nullptr) {
        ::SetLastError(kErrorNotSupported);
        return false;
    }
    DumpJob job{};
    job.write = reinterpret_cast<MiniDumpWriteDumpFunction>(reinterpret_cast<void*>(function));
    job.file = reinterpret_cast<HANDLE>(file);
    if (exception != nullptr && exception->native != nullptr) {
        // Must be read here, on the calling thread; inside WriteDumpThread it would name the
        // writer.
        job.exception.threadId = GetCurrentThreadId();
        job.exception.exceptionPointers =
            const_cast<EXCEPTION_POINTERS*>(static_cast<const EXCEPTION_POINTERS*>(exception->native));
        // The pointers are addresses in this very process, not in a separate client.
        job.exception.clientPointers = FALSE;
        job.withException = true;
    }
    uint32_t count = textCount < kMaxTexts ? textCount : kMaxTexts;
    for (uint32_t i = 0; i < count; ++i) {
        // A null text still gets a stream, one byte long, so later texts keep their numbers:
        // texts[2] is always type 0x1002.
        const char* text = texts[i] != nullptr ? texts[i] : "";
        job.streams[i].type = kUserStreamBase + i;
        // The size includes the terminator: "abc" takes 4 bytes.
        job.streams[i].bufferSize = static_cast<ULONG>(lstrlenA(text) + 1);
        job.streams[i].buffer = const_cast<char*>(text);
    }
    job.streamInformation.userStreamCount = count;
    job.streamInformation.userStreamArray = job.streams;

    HANDLE thread = CreateThread(nullptr, 0, WriteDumpThread, &job, 0, nullptr);
    if (thread == nullptr) return false;
    // The wait keeps job alive for as long as the writer uses it.
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 0;
    if (!GetExitCodeThread(thread, &result)) result = 0;
    CloseHandle(thread);
    // Set after CloseHandle, which could change the last error. The fallback covers a failure that
    // left no code, so a false return here carries a nonzero error.
    if (result == 0) {
        ::SetLastError(job.error != 0 ? job.error : kErrorInvalidFunction);
        return false;
    }
    return true;
}

}  // namespace VOs
