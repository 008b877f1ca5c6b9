// Starting programs on POSIX from a Windows command line: the program found as Windows finds
// it, the rest split into argv by the Windows run time's rules, and the child started with
// posix_spawn.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/posix/path.h"
#include "vexil/os/process.h"

extern char** environ;

namespace VOs {

struct ProcessObject {
    pid_t pid;
    int pidfd;  // -1 where the system has none: ProcessWait then polls waitpid
    bool reaped;
};

namespace {

constexpr const char* kTag = "VOs::Process";
constexpr uint32_t kForever = 0xFFFFFFFF;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsRegularFile(const char* native) {
    struct stat info {};
    return stat(native, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the first length characters of text name a program file; found gets its native path
// (kNativePathCapacity characters), with ".exe" when that was added. As on Windows, a name
// without an extension is tried with ".exe" first, then as it is (programs here have none).
bool FindProgram(const char* text, size_t length, char* found) {
    if (length == 0 || length + sizeof(".exe") > kNativePathCapacity) return false;
    for (size_t i = 0; i < length; ++i)
        found[i] = text[i] == '\\' ? '/' : text[i];
    found[length] = '\0';
    const char* name = strrchr(found, '/');
    name = name != nullptr ? name + 1 : found;
    if (strchr(name, '.') == nullptr) {
        memcpy(found + length, ".exe", sizeof(".exe"));
        if (IsRegularFile(found)) return true;
        found[length] = '\0';
    }
    return IsRegularFile(found);
}

// Past the program's name as a Windows program's run time reads it from its own command line:
// up to the first blank outside double quotes.
const char* SkipProgramName(const char* p) {
    bool quoted = false;
    for (; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && IsBlank(*p))
            break;
    }
    return p;
}

// Splits arguments by the rules of the Windows C run time. Counts the arguments and the bytes
// they take with their terminators; with buffer and argv, also stores them.
void SplitArguments(const char* p, char* buffer, char** argv, uint32_t* count, size_t* bytes) {
    uint32_t n = 0;
    size_t used = 0;
    auto emit = [&](char c) {
        if (buffer != nullptr) buffer[used] = c;
        ++used;
    };
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0') break;
        if (argv != nullptr) argv[n] = buffer + used;
        ++n;
        bool quoted = false;
        for (;;) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++p;
                ++slashes;
            }
            bool literal = true;
            if (*p == '"') {
                if (slashes % 2 == 0) {
                    if (quoted && p[1] == '"')
                        ++p;  // "" inside quotes: one literal quote, still quoted
                    else {
                        literal = false;
                        quoted = !quoted;
                    }
                }
                slashes /= 2;
            }
            for (; slashes > 0; --slashes)
                emit('\\');
            if (*p == '\0' || (!quoted && IsBlank(*p))) break;
            if (literal) emit(*p);
            ++p;
        }
        emit('\0');
    }
    *count = n;
    *bytes = used;
}

uint64_t NowMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Reaps the ended child. ECHILD: someone else did (SIGCHLD ignored).
void Reap(ProcessObject* process) {
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    process->reaped = true;
}

}  // namespace

bool ProcessStart(char* commandLine, const char* folder, ProcessHandle* out) {
    if (out != nullptr) *out = nullptr;
    if (commandLine == nullptr || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }

    // The program, and where its arguments begin.
    char program[kNativePathCapacity];
    const char* arguments = nullptr;
    const char* closing = commandLine[0] == '"' ? strchr(commandLine + 1, '"') : nullptr;
    if (closing != nullptr) {
        if (FindProgram(commandLine + 1, static_cast<size_t>(closing - commandLine - 1), program))
            arguments = SkipProgramName(commandLine);
    } else {
        for (size_t end = 0;; ++end) {
            char c = commandLine[end];
            if (c != '\0' && !IsBlank(c)) continue;
            if (FindProgram(commandLine, end, program)) {
                arguments = commandLine + end;
                break;
            }
            if (c == '\0') break;
        }
    }
    if (arguments == nullptr) {
        SetLastError(kErrorFileNotFound);
        return false;
    }

    char nativeFolder[kNativePathCapacity];
    if (folder != nullptr) {
        if (!NativePath(folder, nativeFolder, sizeof(nativeFolder))) return false;
        struct stat info {};
        if (stat(nativeFolder, &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(kErrorDirectory);  // what Windows says for a missing current folder
            return false;
        }
    }

    // Windows finds a relative program from the caller's current folder, but the child
    // changes its folder before it runs the program: give it the full path.
    char path[kNativePathCapacity];
    if (program[0] == '/') {
        memcpy(path, program, strlen(program) + 1);
    } else {
        if (getcwd(path, sizeof(path)) == nullptr) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        size_t length = strlen(path);
        if (length + 1 + strlen(program) + 1 > sizeof(path)) {
            SetLastError(kErrorFilenameExcedRange);
            return false;
        }
        path[length] = '/';
        memcpy(path + length + 1, program, strlen(program) + 1);
    }

    uint32_t count = 0;
    size_t bytes = 0;
    SplitArguments(arguments, nullptr, nullptr, &count, &bytes);
    size_t programBytes = strlen(program) + 1;
    size_t vectorBytes = (static_cast<size_t>(count) + 2) * sizeof(char*);
    if (vectorBytes + programBytes + bytes > UINT32_MAX) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto* block = static_cast<char*>(
        VMem::Alloc(static_cast<uint32_t>(vectorBytes + programBytes + bytes), kTag, __LINE__));
    char** argv = reinterpret_cast<char**>(block);
    char* text = block + vectorBytes;
    memcpy(text, program, programBytes);
    argv[0] = text;
    SplitArguments(arguments, text + programBytes, argv + 1, &count, &bytes);
    argv[count + 1] = nullptr;

    // The child gets descriptors 0 to 2 and no other, an empty signal mask and every signal
    // at its default, as a new Windows process starts with nothing of its parent's.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int error = 0;
    if (folder != nullptr) error = posix_spawn_file_actions_addchdir_np(&actions, nativeFolder);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (error == 0) error = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    VMem::Free(block, kTag, __LINE__);
    if (error != 0) {
        switch (error) {
            case ENOEXEC:
                SetLastError(kErrorBadExeFormat);
                break;
            case ETXTBSY:
                SetLastError(kErrorSharingViolation);  // the file is open for writing
                break;
            default:
                SetLastErrorFromErrno(error);
                break;
        }
        return false;
    }

    auto* process =
        static_cast<ProcessObject*>(VMem::Alloc(sizeof(ProcessObject), kTag, __LINE__, VMem::kZeroFill));
    process->pid = pid;
    process->pidfd = pidfd_open(pid, 0);  // not yet reaped, so the id is still this child's
    process->reaped = false;
    *out = process;
    return true;
}

bool ProcessWait(ProcessHandle process, uint32_t milliseconds) {
    if (process == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (process->reaped) return true;
    uint64_t deadline = NowMilliseconds() + milliseconds;
    for (;;) {
        uint64_t now = NowMilliseconds();
        uint64_t left = milliseconds == kForever ? UINT64_MAX : (deadline > now ? deadline - now : 0);
        if (process->pidfd >= 0) {
            struct pollfd ended {
                process->pidfd, POLLIN, 0
            };
            int result =
                poll(&ended, 1,
                     left > INT_MAX ? (milliseconds == kForever ? -1 : INT_MAX) : static_cast<int>(left));
            if (result > 0) {
                Reap(process);
                return true;
            }
            if (result < 0 && errno != EINTR) {
                SetLastErrorFromErrno(errno);
                return false;
            }
        } else {
            int status = 0;
            pid_t result = waitpid(process->pid, &status, WNOHANG);
            if (result == process->pid || (result < 0 && errno == ECHILD)) {
                process->reaped = true;
                return true;
            }
            if (result < 0 && errno != EINTR) {
                SetLastErrorFromErrno(errno);
                return false;
            }
            if (left > 0) {
                struct timespec pause {
                    0, static_cast<long>((left < 10 ? left : 10) * 1000000u)
                };
                nanosleep(&pause, nullptr);
                continue;
            }
        }
        if (left == 0) {
            SetLastError(kErrorWaitTimeout);
            return false;
        }
    }
}

void ProcessClose(ProcessHandle process) {
    if (process == nullptr) return;
    // A child that has ended is reaped now; one that runs on is left to the system.
    int status = 0;
    if (!process->reaped) waitpid(process->pid, &status, WNOHANG);
    if (process->pidfd >= 0) close(process->pidfd);
    VMem::Free(process, kTag, __LINE__);
}

}  // namespace VOs
