// The POSIX reader of binary message tables: layout, the formatter's escapes, inserts, and
// tables that are corrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/posix/message_table.h"

namespace {

struct Entry {
    std::string text;  // single-byte text, or ASCII to be stored as UTF-16
    bool wide = false;
};
struct Block {
    uint32_t low;
    std::vector<Entry> entries;
};

void Put32(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put16At(std::vector<unsigned char>& out, size_t at, uint32_t value) {
    out[at] = static_cast<unsigned char>(value);
    out[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Lays a table out as the message compiler does: header, blocks, then the entries, each
// zero-terminated and padded to four bytes.
std::vector<unsigned char> MakeTable(const std::vector<Block>& blocks) {
    std::vector<unsigned char> out;
    Put32(out, static_cast<uint32_t>(blocks.size()));
    size_t offset = 4 + 12 * blocks.size();
    std::vector<unsigned char> entries;
    for (const Block& block : blocks) {
        Put32(out, block.low);
        Put32(out, block.low + static_cast<uint32_t>(block.entries.size()) - 1);
        Put32(out, static_cast<uint32_t>(offset + entries.size()));
        for (const Entry& entry : block.entries) {
            size_t start = entries.size();
            entries.resize(start + 4);
            for (char c : entry.text) {
                entries.push_back(static_cast<unsigned char>(c));
                if (entry.wide) entries.push_back(0);
            }
            do
                entries.push_back(0);
            while ((entries.size() - start) % 4 != 0);
            Put16At(entries, start, static_cast<uint32_t>(entries.size() - start));
            Put16At(entries, start + 2, entry.wide ? 1 : 0);
        }
    }
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

std::string Format(const std::vector<unsigned char>& table, uint32_t id, uint32_t capacity = 256) {
    // An exact-size copy, so that any read past the table's end is caught by the sanitizer.
    std::vector<unsigned char> exact(table);
    std::vector<char> buffer(capacity, 'x');
    uint32_t length = VOs::FormatTableMessage(exact.data(), static_cast<uint32_t>(exact.size()), id,
                                              buffer.data(), capacity);
    std::string text(buffer.data());
    EXPECT_EQ(length, text.size());
    return text;
}

TEST(OsMessageTable, FindsEntriesAcrossBlocks) {
    auto table = MakeTable({{5, {{"five\r\n"}, {"six\r\n"}, {"seven\r\n"}}}, {0x85100000, {{"far\r\n"}}}});
    EXPECT_EQ(Format(table, 5), "five\r\n");
    EXPECT_EQ(Format(table, 7), "seven\r\n");
    EXPECT_EQ(Format(table, 0x85100000), "far\r\n");
    VOs::SetLastError(0);
    EXPECT_EQ(Format(table, 8), "");
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorMrMidNotFound);
    EXPECT_EQ(Format(table, 4), "");
}

TEST(OsMessageTable, AppliesTheFormatterEscapes) {
    struct Case {
        const char* text;
        const char* formatted;
    };
    const Case cases[] = {
        {"a%nb", "a\r\nb"},
        {"a%rb%tc", "a\rb\tc"},
        {"100%% sure%. really%! yes% no", "100% sure. really! yes no"},
        {"kept line\r\nsecond\r\n", "kept line\r\nsecond\r\n"},
        {"no line end%0\r\n", "no line end"},
        {"%q%z", "qz"},
        {"trailing %", "trailing "},
    };
    for (const Case& c : cases) {
        auto table = MakeTable({{1, {{c.text}}}});
        EXPECT_EQ(Format(table, 1), c.formatted) << c.text;
    }
}

TEST(OsMessageTable, MessageNeedingAnInsertHasNoText) {
    for (const char* text : {"file %1 is missing\r\n", "%2!s!\r\n", "at %99\r\n"}) {
        auto table = MakeTable({{1, {{text}}}});
        VOs::SetLastError(0);
        EXPECT_EQ(Format(table, 1), "") << text;
        EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter) << text;
    }
}

TEST(OsMessageTable, WideEntriesAndCutting) {
    auto table = MakeTable({{1, {{"wide%ntext", true}, {"abcdef"}}}});
    EXPECT_EQ(Format(table, 1), "wide\r\ntext");
    EXPECT_EQ(Format(table, 1, 5), "wide");
    EXPECT_EQ(Format(table, 2, 4), "abc");
    EXPECT_EQ(Format(table, 2, 1), "");
    // UTF-16 beyond single-byte range has no mapping here.
    std::vector<unsigned char> wide = MakeTable({{1, {{"ab", true}}}});
    wide[4 + 12 + 4 + 3] = 0x3A;  // the second character becomes U+3A62
    EXPECT_EQ(Format(wide, 1), "a?");
}

TEST(OsMessageTable, CorruptTablesNeverReadOutside) {
    auto table = MakeTable({{1, {{"one\r\n"}, {"two\r\n"}}}, {10, {{"ten\r\n"}}}});
    // Every cut of a valid table: lookups fail or succeed, but stay inside.
    for (size_t size = 0; size < table.size(); ++size) {
        std::vector<unsigned char> cut(table.begin(), table.begin() + static_cast<long>(size));
        for (uint32_t id : {1u, 2u, 10u})
            Format(cut, id);
    }
    EXPECT_EQ(Format(table, 10), "ten\r\n");

    auto bad = table;
    Put16At(bad, 0, 0xFFFF);  // block count far beyond the table
    EXPECT_EQ(Format(bad, 1), "");
    bad = table;
    bad[4 + 8] = 0xF0;  // first block's entries beyond the table
    EXPECT_EQ(Format(bad, 1), "");
    bad = table;
    Put16At(bad, 4 + 24, 0);  // first entry of length 0: no endless walk
    EXPECT_EQ(Format(bad, 2), "");
    bad = table;
    Put16At(bad, 4 + 24, 0x4000);  // first entry longer than the table
    EXPECT_EQ(Format(bad, 1), "");
    bad = table;
    bad[4 + 4] = 0xFF;  // first block claims ids up to 255; the walk ends at the table's end
    EXPECT_EQ(Format(bad, 200), "");
    // A last entry whose text has no terminator ends at the table's end.
    std::vector<unsigned char> open = MakeTable({{1, {{"abc"}}}});
    open.back() = 'd';
    EXPECT_EQ(Format(open, 1), "abcd");
    char buffer[4] = "abc";
    EXPECT_EQ(VOs::FormatTableMessage(nullptr, 100, 1, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(OsMessageTable, OwnTextForEverySystemCode) {
    char buffer[256];
    ASSERT_NE(VOs::FormatSystemMessage(VOs::kErrorFileNotFound, buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "The file was not found.\r\n");
    const uint32_t codes[] = {
        VOs::kErrorSuccess,
        VOs::kErrorInvalidFunction,
        VOs::kErrorFileNotFound,
        VOs::kErrorPathNotFound,
        VOs::kErrorTooManyOpenFiles,
        VOs::kErrorAccessDenied,
        VOs::kErrorInvalidHandle,
        VOs::kErrorNotEnoughMemory,
        VOs::kErrorInvalidAddress,
        VOs::kErrorOutOfMemory,
        VOs::kErrorInvalidDrive,
        VOs::kErrorNotSameDevice,
        VOs::kErrorNoMoreFiles,
        VOs::kErrorWriteProtect,
        VOs::kErrorNotReady,
        VOs::kErrorSharingViolation,
        VOs::kErrorLockViolation,
        VOs::kErrorHandleEof,
        VOs::kErrorHandleDiskFull,
        VOs::kErrorNotSupported,
        VOs::kErrorFileExists,
        VOs::kErrorInvalidParameter,
        VOs::kErrorBrokenPipe,
        VOs::kErrorDiskFull,
        VOs::kErrorInsufficientBuffer,
        VOs::kErrorInvalidName,
        VOs::kErrorDirNotEmpty,
        VOs::kErrorBusy,
        VOs::kErrorAlreadyExists,
        VOs::kErrorFilenameExcedRange,
        VOs::kErrorMoreData,
        VOs::kErrorWaitTimeout,
        VOs::kErrorNoMoreItems,
        VOs::kErrorDirectory,
        VOs::kErrorNoUnicodeTranslation,
        VOs::kErrorTimeout,
        VOs::kErrorNoSystemResources,
        VOs::kErrorResourceTypeNotFound,
        VOs::kErrorResourceNameNotFound,
        VOs::kErrorMrMidNotFound,
    };
    for (uint32_t code : codes) {
        uint32_t length = VOs::FormatSystemMessage(code, buffer, sizeof(buffer));
        ASSERT_GE(length, 3u) << code;
        EXPECT_EQ(std::string(buffer + length - 2), "\r\n") << code;
    }
    // Only the program's module has a table here.
    int other = 0;
    VOs::SetLastError(0);
    EXPECT_EQ(VOs::FormatModuleMessage(&other, 0x85100080, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidHandle);
}

}  // namespace
