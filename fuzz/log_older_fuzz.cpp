// Reads arbitrary bytes as an existing "velquin.log" (LogReadOlder), writes a new log after
// them (LogWriteFile) and compares both with the rules: the older text kept is a prefix of
// the file that stops before the ninth separator and never ends in '=', and the new file is
// this run's text, the separator and that prefix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/logfile.h"
#include "runner/logfile_internal.h"
#include "vexil/os/process.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "log_older_fuzz: %s\n", what);
    std::abort();
}

// The kept length as the rules give it: the scan stops when the ninth run of '=' reaches
// its 60th character and keeps the text up to the last character other than '=' passed.
size_t ExpectedKept(const std::string& text) {
    size_t kept = 0;
    size_t equals = 0;
    int separators = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            equals = 0;
            kept = i + 1;
            continue;
        }
        if (++equals == 60 && ++separators == 9) break;
    }
    return kept;
}

int Separators(const std::string& text) {
    int count = 0;
    size_t equals = 0;
    for (char c : text) {
        equals = c == '=' ? equals + 1 : 0;
        if (equals == 60) ++count;
    }
    return count;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempPath(const char* name) {
    char path[96];
    std::snprintf(path, sizeof path, "/tmp/log_older_fuzz_%u_%s",
                  static_cast<unsigned>(VOs::CurrentProcessId()), name);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string oldPath = TempPath("old.log");
    static const std::string newPath = TempPath("new.log");
    static const bool removeAtExit = (std::atexit([] { std::remove(oldPath.c_str()); }), true);
    (void)removeAtExit;
    if (size > kLogOlderReadLimit) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen(oldPath.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    LogAppend("this run\n");
    if (!LogReadOlder(oldPath.c_str())) Fail("an existing file was not read");
    const LogInternal::State& log = LogInternal::gLog;
    if (log.older == nullptr) Fail("no older text after a read");
    const size_t kept = log.olderLength;
    if (kept > size) Fail("more kept than read");
    if (input.compare(0, kept, log.older, kept) != 0) Fail("the kept text is not a prefix of the file");
    if (log.older[kept] != '\0') Fail("the kept text is not terminated");
    if (kept != ExpectedKept(input)) Fail("kept length differs from the rules");
    const std::string keptText = input.substr(0, kept);
    if (Separators(keptText) > 8) Fail("more than nine older runs kept");
    if (kept != 0 && keptText.back() == '=') Fail("'=' at the end of the kept text");

    if (!LogWriteFile(newPath.c_str())) Fail("the new log was not written");
    const std::string expected = "this run\r\n" + std::string(60, '=') + "\r\n\r\n" + keptText;
    if (ReadFile(newPath) != expected) Fail("the new log is not this run, the separator and the kept text");
    LogReset();
    uint32_t length = 99;
    LogText(&length);
    if (length != 0 || LogInternal::gLog.older != nullptr) Fail("LogReset left text behind");
    std::remove(newPath.c_str());
    return 0;
}
