// A line writer for the report tests: every line that a report writer under test gives is
// kept, one entry a line, in the order written.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "vexil/os/file.h"

namespace ReportTest {

inline std::vector<std::string> gLines;

inline void Collect(VOs::FileHandle, const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    gLines.emplace_back(line);
}

// The lines kept so far; the store starts empty again.
inline std::vector<std::string> Take() {
    std::vector<std::string> lines;
    lines.swap(gLines);
    return lines;
}

}  // namespace ReportTest
