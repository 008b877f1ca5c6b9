// VLog::Dump: bytes as hex and as characters, 8 to a line.
#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"

namespace VLog {

namespace {

constexpr uint32_t kBytesPerLine = 8;
constexpr char kHexDigits[] = "0123456789abcdef";

// One line of a dump after its blanks: "%04x: ", the bytes, their characters, CR LF.
uint32_t FormatLine(char* line, uint32_t capacity, uint32_t offset, const uint8_t* bytes, uint32_t count) {
    int32_t length = VStr::Printf(line, capacity, "%04x: ", offset);
    uint32_t at = length > 0 ? static_cast<uint32_t>(length) : 0;
    for (uint32_t i = 0; i < kBytesPerLine; ++i) {
        if (i < count) {
            line[at++] = kHexDigits[bytes[i] >> 4];
            line[at++] = kHexDigits[bytes[i] & 0xF];
        } else {
            line[at++] = ' ';
            line[at++] = ' ';
        }
        line[at++] = ' ';
        if (i == 3 || i == 7) {
            line[at++] = ' ';
            line[at++] = ' ';
        }
    }
    for (uint32_t i = 0; i < kBytesPerLine; ++i) {
        char shown = ' ';
        if (i < count) {
            const uint8_t byte = bytes[i];
            shown = byte >= ' ' && byte <= '~' ? static_cast<char>(byte) : byte == 0 ? ' ' : '.';
        }
        line[at++] = shown;
        if (i == 3) line[at++] = ' ';
    }
    line[at++] = '\r';
    line[at++] = '\n';
    return at;
}

}  // namespace

void Dump(HVLOG handle, const void* bytes, uint32_t length) {
    Internal::FoundRecord found(handle);
    Internal::LogRecord* record = found.record();
    if (record == nullptr || (bytes == nullptr && length != 0) || !Internal::EnsureOpen(record)) return;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    for (uint32_t offset = 0; offset < length;) {
        if (record->timestamps) {
            char stamp[Internal::kStampCapacity];
            Internal::AppendBlanks(record, Internal::CurrentStamp(stamp));
        }
        Internal::AppendIndent(record);
        // "ffffffff: " and 8 groups of 3 to 5 characters, 9 characters and CR LF.
        char line[64];
        const uint32_t left = length - offset;
        const uint32_t size = FormatLine(line, sizeof(line), offset, data + offset,
                                         left < kBytesPerLine ? left : kBytesPerLine);
        Internal::AppendBytes(record, line, size);
        // A long dump goes to the file in pieces as it grows, rather than being cut at the
        // end of the buffer.
        if (record->length >= Internal::kFlushThreshold) Internal::CompleteLines(record);
        if (left <= kBytesPerLine) break;  // also where the offset would wrap
        offset += kBytesPerLine;
    }
    Internal::CompleteLines(record);
}

}  // namespace VLog
