// Crash reports natively, where symbols come from libdw: the trace of an error without a
// crash starts at the report writer's caller, named.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "vexil/core/verr_report.h"

namespace {

std::vector<std::string> gLines;

void Collect(VOs::FileHandle, const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    gLines.emplace_back(line);
}

__attribute__((noinline)) void WriteFromHere() {
    VErr::ReportWriteBody(VErr::kReportDebugTrace, Collect, nullptr, 0, nullptr);
}

TEST(VErrReportPosix, TheTraceStartsAtTheWritersCallerWithItsSourceLine) {
    gLines.clear();
    WriteFromHere();
    size_t first = 0;
    while (first < gLines.size() && gLines[first] != "    Stack Trace (Using libdw)")
        ++first;
    first += 3;
    ASSERT_LT(first + 1, gLines.size());
    EXPECT_NE(gLines[first].find("WriteFromHere()+"), std::string::npos) << gLines[first];
    EXPECT_NE(gLines[first].find(" (verr_report_posix_test.cpp,"), std::string::npos) << gLines[first];
    EXPECT_NE(gLines[first + 1].find("TheTraceStartsAtTheWritersCaller"), std::string::npos)
        << gLines[first + 1];
    for (const std::string& line : gLines)
        EXPECT_EQ(line.find("ReportWriteBody"), std::string::npos) << line;
}

}  // namespace
