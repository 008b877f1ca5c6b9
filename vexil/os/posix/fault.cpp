// Fault injection and resource accounting of the POSIX layer (see fault.h). Its state is
// plain data in static storage and it never allocates: it runs before the memory manager
// starts and after it is gone.
#include "vexil/os/posix/fault.h"

#if VEXIL_FAULT_INJECTION

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/os/debug.h"
#include "vexil/os/errors.h"
#include "vexil/os/sync.h"

namespace VOs::Fault {

namespace {

constexpr const char* kOperationNames[kOperationCount] = {"read",   "write",  "create", "rename", "registry",
                                                          "delete", "folder", "close",  "flush"};
constexpr const char* kHandleNames[kHandleKindCount] = {"file", "find", "mapping", "registry"};

struct State {
    bool armed;
    Operation operation;
    uint32_t n;
    uint32_t times;     // the n-th call and as many calls after it on its target fail
    uint32_t failures;  // made so far
    char target[1024];  // of the n-th call
    uint32_t error;
    bool kill;  // the n-th call ends the process instead of failing
    int countFd;
    std::atomic<uint32_t> calls[kOperationCount];
    std::atomic<int32_t> open[kHandleKindCount];
};

// As a kill from outside: nothing of the process runs after it.
[[noreturn]] void Die() {
    raise(SIGKILL);
    _exit(128 + SIGKILL);
}

// A bad switch must not let a test pass as if no fault had been asked for.
[[noreturn]] void Refuse(const char* text) {
    const char prefix[] = "VEXIL_FAULT: ";
    (void)!write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
    (void)!write(STDERR_FILENO, text, strlen(text));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(99);
}

void Parse(const char* spec, State* state) {
    const char* colon = strchr(spec, ':');
    if (colon == nullptr) Refuse("expected <operation>:<n>:<error> or <operation>:<n>:kill");
    size_t length = static_cast<size_t>(colon - spec);
    uint32_t operation = 0;
    while (operation < kOperationCount && (strlen(kOperationNames[operation]) != length ||
                                           strncmp(kOperationNames[operation], spec, length) != 0))
        ++operation;
    if (operation == kOperationCount) Refuse("unknown operation");
    char* end = nullptr;
    unsigned long n = strtoul(colon + 1, &end, 10);
    if (end == colon + 1 || *end != ':' || n == 0 || n > UINT32_MAX) Refuse("bad call number");
    const char* errorText = end + 1;
    // A process dies once: a kill takes no repeat count.
    bool kill = strcmp(errorText, "kill") == 0;
    unsigned long error = 0;
    unsigned long times = 1;
    if (!kill) {
        error = strtoul(errorText, &end, 0);
        if (end == errorText || (*end != '\0' && *end != ':') || error == 0 || error > UINT32_MAX)
            Refuse("bad error code");
        if (*end == ':') {
            const char* timesText = end + 1;
            times = strtoul(timesText, &end, 10);
            if (end == timesText || *end != '\0' || times == 0 || times > UINT32_MAX - n)
                Refuse("bad repeat count");
        }
    }
    state->times = static_cast<uint32_t>(times);
    state->armed = true;
    state->operation = static_cast<Operation>(operation);
    state->n = static_cast<uint32_t>(n);
    state->error = static_cast<uint32_t>(error);
    state->kill = kill;
}

constinit State gState{};
constinit Once gStateOnce{};

State& GetState() {
    CallOnce(&gStateOnce, [] {
        gState.countFd = -1;
        if (const char* spec = getenv("VEXIL_FAULT")) Parse(spec, &gState);
        if (const char* file = getenv("VEXIL_FAULT_COUNT")) {
            gState.countFd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (gState.countFd < 0) Refuse("cannot create the counting file");
        }
        unsetenv("VEXIL_FAULT");
        unsetenv("VEXIL_FAULT_COUNT");
    });
    return gState;
}

// Read at start-up, before any program can be started with the switches still set.
[[maybe_unused]] const bool gReadAtStart = (GetState(), true);

void WriteLine(int fd, const char* format, const char* name, uint32_t value, const char* text) {
    char line[1200];
    int length = snprintf(line, sizeof(line), format, name, value, text);
    if (length <= 0) return;
    size_t size = static_cast<size_t>(length) < sizeof(line) ? static_cast<size_t>(length) : sizeof(line) - 1;
    (void)!write(fd, line, size);
}

}  // namespace

bool Inject(Operation operation, const char* target) {
    State& state = GetState();
    uint32_t call = state.calls[operation].fetch_add(1) + 1;
    if (state.countFd >= 0)
        WriteLine(state.countFd, "%s %u %s\n", kOperationNames[operation], call,
                  target != nullptr ? target : "");
    if (!state.armed || state.operation != operation || call < state.n) return false;
    const char* name = target != nullptr ? target : "";
    if (call == state.n) {
        snprintf(state.target, sizeof(state.target), "%s", name);
    } else if (state.failures >= state.times || strcmp(state.target, name) != 0) {
        return false;
    }
    ++state.failures;
    // A write dies in FailWrite, once half of it is on the disk.
    if (state.kill && operation != kWrite) Die();
    SetLastError(state.error);
    return true;
}

bool Inject(Operation operation, const char* change, const char* name) {
    char target[1024];
    snprintf(target, sizeof(target), "%s %s", change, name != nullptr ? name : "");
    return Inject(operation, target);
}

bool InjectOnDescriptor(Operation operation, int fd) {
    char link[64];
    char path[1024];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = '\0';
    return Inject(operation, path);
}

bool FailWrite(int fd, const void* data, uint32_t size, uint32_t* done) {
    uint32_t error = GetLastError();
    uint32_t total = 0;
    while (total < size / 2) {
        ssize_t wrote = write(fd, static_cast<const char*>(data) + total, size / 2 - total);
        if (wrote <= 0) break;
        total += static_cast<uint32_t>(wrote);
    }
    if (GetState().kill) Die();
    if (done != nullptr) *done = total;
    SetLastError(error);
    return false;
}

bool FailClose(int fd) {
    uint32_t error = GetLastError();
    close(fd);
    SetLastError(error);
    return false;
}

void Opened(HandleKind kind) {
    GetState().open[kind].fetch_add(1);
}

void Closed(HandleKind kind) {
    GetState().open[kind].fetch_sub(1);
}

void WriteReport() {
    State& state = GetState();
    int32_t still[kHandleKindCount];
    bool any = false;
    for (uint32_t kind = 0; kind < kHandleKindCount; ++kind) {
        still[kind] = state.open[kind].load();
        any = any || still[kind] != 0;
    }
    if (any) {
        // Also for a developer who runs without the counting file.
        char line[160];
        snprintf(line, sizeof(line),
                 "Handles still open at exit: file %d, find %d, mapping %d, registry %d\n",
                 still[kFileHandle], still[kFindHandle], still[kMappingHandle], still[kRegistryHandle]);
        DebugOutput(line);
    }
    if (state.countFd < 0) return;
    for (uint32_t operation = 0; operation < kOperationCount; ++operation)
        WriteLine(state.countFd, "count %s %u%s\n", kOperationNames[operation], state.calls[operation].load(),
                  "");
    for (uint32_t kind = 0; kind < kHandleKindCount; ++kind)
        WriteLine(state.countFd, "open %s %u%s\n", kHandleNames[kind], static_cast<uint32_t>(still[kind]),
                  "");
}

}  // namespace VOs::Fault

#endif  // VEXIL_FAULT_INJECTION
