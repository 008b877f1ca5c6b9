// Crash reports natively, where symbols come from libdw: the trace of an error without a
// crash starts at the report writer's caller, named.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/report_lines.h"
#include "vexil/core/verr_report.h"

namespace {

using ReportTest::Collect;

__attribute__((noinline)) void WriteFromHere() {
    VErr::ReportWriteBody(VErr::kReportDebugTrace, Collect, nullptr, 0, nullptr);
}

TEST(VErrReportPosix, TheTraceStartsAtTheWritersCallerWithItsSourceLine) {
    ReportTest::Take();
    WriteFromHere();
    std::vector<std::string> lines = ReportTest::Take();
    size_t first = 0;
    while (first < lines.size() && lines[first] != "    Stack Trace (Using libdw)")
        ++first;
    first += 3;
    ASSERT_LT(first + 1, lines.size());
    EXPECT_NE(lines[first].find("WriteFromHere()+"), std::string::npos) << lines[first];
    EXPECT_NE(lines[first].find(" (verr_report_posix_test.cpp,"), std::string::npos) << lines[first];
    EXPECT_NE(lines[first + 1].find("TheTraceStartsAtTheWritersCaller"), std::string::npos)
        << lines[first + 1];
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("ReportWriteBody"), std::string::npos) << line;
}

}  // namespace
