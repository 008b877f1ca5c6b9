// Crashes on POSIX: the fatal signals, given the codes of the matching Windows exceptions,
// and the guard for calls that may fault. One handler serves both: a guarded call on the
// faulting thread gets the fault back; otherwise the crash filter sees it once, and then
// the signal's default action ends the process the system's way.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>

#include "vexil/os/debughelp.h"
#include "vexil/os/errors.h"
#include "vexil/os/memory.h"

namespace VOs {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// The crash report runs on the alternate stack, formatting lines and reading symbols.
constexpr size_t kAlternateStackSize = 256 * 1024;

struct GuardFrame {
    sigjmp_buf resume;
    GuardFrame* outer;
};

thread_local GuardFrame* tGuard = nullptr;

std::atomic<CrashFilter> gFilter{nullptr};
std::atomic<int> gFiltering{0};
pthread_mutex_t gInstallLock = PTHREAD_MUTEX_INITIALIZER;
bool gInstalled = false;
struct sigaction gPrevious[kSignalCount];

int IndexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) return i;
    }
    return -1;
}

// The Windows exception that matches the signal.
uint32_t ExceptionCode(int signal, const siginfo_t* info) {
    switch (signal) {
        case SIGSEGV:
            return kExceptionAccessViolation;
        case SIGBUS:
            return info->si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGILL:
            return (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
        case SIGFPE:
            switch (info->si_code) {
                case FPE_INTDIV:
                    return 0xC0000094;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                default:
                    return 0xC0000090;
            }
        default:
            // abort(): what the Windows run time raises for it.
            return 0x40000015;
    }
}

uintptr_t InstructionPointer(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return 0;
#endif
}

// Whether the faulting access was a write, where the processor says.
bool WasWrite(const ucontext_t* context) {
#if defined(__x86_64__)
    // The page-fault error code: bit 1 is set for a write.
    return (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
    return false;
#endif
}

// Raised by the kernel for an instruction (as opposed to kill() or raise()): returning
// runs the instruction again.
bool FromInstruction(int signal, const siginfo_t* info) {
    return signal != SIGABRT && info->si_code > 0;
}

void SetAction(int signal, const struct sigaction& action) {
    sigaction(signal, &action, nullptr);
}

void Handler(int signal, siginfo_t* info, void* rawContext) {
    auto* context = static_cast<ucontext_t*>(rawContext);
    GuardFrame* guard = tGuard;
    if (guard != nullptr && signal != SIGABRT) siglongjmp(guard->resume, 1);

    int index = IndexOf(signal);
    CrashFilter filter = gFilter.load();
    if (filter == nullptr) {
        // Only guards installed the handler: the signal goes to whoever had it before.
        if (index >= 0) SetAction(signal, gPrevious[index]);
        if (!FromInstruction(signal, info)) raise(signal);
        return;
    }
    if (gFiltering.exchange(1) == 0) {
        ExceptionRecord record{};
        record.code = ExceptionCode(signal, info);
        record.address = InstructionPointer(context);
        if (signal == SIGSEGV || signal == SIGBUS) {
            record.parameterCount = 2;
            record.parameters[0] = WasWrite(context) ? 1 : 0;
            record.parameters[1] = reinterpret_cast<uintptr_t>(info->si_addr);
        }
        ExceptionPointers pointers{&record, reinterpret_cast<const CrashContext*>(context), nullptr};
        filter(&pointers);
    }
    // The system's way: the default action, for the instruction run again or the signal
    // raised again (pending until this handler returns).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    SetAction(signal, fallback);
    if (!FromInstruction(signal, info)) raise(signal);
}

// Under gInstallLock.
void InstallHandlers() {
    if (gInstalled) return;
    struct sigaction action {};
    action.sa_sigaction = Handler;
    // SA_NODEFER: a fault inside the crash filter (a guarded display) must reach this handler
    // again; a blocked synchronous signal would end the process at once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
    gInstalled = true;
}

void AddAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= kAlternateStackSize)
        return;
    void* memory = MemAllocate(kAlternateStackSize, 0);
    if (memory == nullptr) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) MemRelease(memory, kAlternateStackSize);
}

}  // namespace

void* InstallCrashFilter(CrashFilter filter) {
    pthread_mutex_lock(&gInstallLock);
    bool hadOurs = gInstalled;
    InstallHandlers();
    AddAlternateStack();
    CrashFilter previousFilter = gFilter.exchange(filter);
    void* previous = nullptr;
    if (hadOurs && previousFilter != nullptr) {
        previous = reinterpret_cast<void*>(previousFilter);
    } else {
        const struct sigaction& before = gPrevious[0];
        if ((before.sa_flags & SA_SIGINFO) != 0)
            previous = reinterpret_cast<void*>(before.sa_sigaction);
        else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
            previous = reinterpret_cast<void*>(before.sa_handler);
    }
    pthread_mutex_unlock(&gInstallLock);
    return previous;
}

bool DebugGuardedCall(GuardedFunction function, void* argument) {
    if (function == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    pthread_mutex_lock(&gInstallLock);
    InstallHandlers();
    pthread_mutex_unlock(&gInstallLock);
    GuardFrame frame;
    frame.outer = tGuard;
    if (sigsetjmp(frame.resume, 1) == 0) {
        tGuard = &frame;
        function(argument);
        tGuard = frame.outer;
        return true;
    }
    tGuard = frame.outer;
    SetLastError(kErrorProcessAborted);
    return false;
}

}  // namespace VOs
