// VLog's line writer: Printf and PrintfPending, and what every line shares (stamp, indent,
// the copy to the debugger output, the committed position and the flush).
#include <cstring>

#include "vexil/core/vlog.h"
#include "vexil/core/vlog_internal.h"
#include "vexil/core/vsettings.h"
#include "vexil/os/debug.h"

namespace VLog {

namespace Internal {

namespace {

// The debugger output takes terminated texts: the lines go out in pieces of this size.
constexpr uint32_t kDebugPiece = 512;

void CopyToDebugger(const char* text, uint32_t size) {
    char piece[kDebugPiece + 1];
    while (size > 0) {
        const uint32_t part = size < kDebugPiece ? size : kDebugPiece;
        std::memcpy(piece, text, part);
        piece[part] = '\0';
        VOs::DebugOutput(piece);
        text += part;
        size -= part;
    }
}

void WriteLine(HVLOG handle, bool pending, const char* format, va_list args) {
    FoundRecord found(handle);
    LogRecord* record = found.record();
    if (record == nullptr || !EnsureOpen(record)) return;
    // A pending line takes the place of the one before it.
    if (pending) record->length = record->committed;
    if (record->timestamps) {
        char stamp[kStampCapacity];
        const uint32_t width = CurrentStamp(stamp);
        AppendBytes(record, stamp, width);
    }
    AppendIndent(record);
    // The text, cut so that CR LF still fits after it.
    const uint32_t room = kBufferSize - record->length;
    if (room > 2) {
        const int32_t written = VStr::VPrintf(record->buffer + record->length, room - 1, format, args);
        if (written > 0) record->length += static_cast<uint32_t>(written);
    }
    AppendBytes(record, "\r\n", 2);
    if (!pending) CompleteLines(record);
}

}  // namespace

void AppendBytes(LogRecord* record, const char* bytes, uint32_t size) {
    const uint32_t room = kBufferSize - record->length;
    if (size > room) size = room;
    std::memcpy(record->buffer + record->length, bytes, size);
    record->length += size;
}

void AppendBlanks(LogRecord* record, uint32_t count) {
    const uint32_t room = kBufferSize - record->length;
    if (count > room) count = room;
    std::memset(record->buffer + record->length, ' ', count);
    record->length += count;
}

void AppendIndent(LogRecord* record) {
    const int32_t indent = record->indent;
    if (indent > 0) AppendBlanks(record, static_cast<uint32_t>(indent < kMaxIndent ? indent : kMaxIndent));
}

void CompleteLines(LogRecord* record) {
    if (VSettings::Get(VSettings::kCopyLogToDebugger) != 0 && record->length > record->committed)
        CopyToDebugger(record->buffer + record->committed, record->length - record->committed);
    record->committed = record->length;
    if (record->length >= kFlushThreshold) FlushRecord(record);
}

}  // namespace Internal

void VPrintf(HVLOG handle, const char* format, va_list args) {
    Internal::WriteLine(handle, false, format, args);
}

void Printf(HVLOG handle, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Internal::WriteLine(handle, false, format, args);
    va_end(args);
}

void VPrintfPending(HVLOG handle, const char* format, va_list args) {
    Internal::WriteLine(handle, true, format, args);
}

void PrintfPending(HVLOG handle, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Internal::WriteLine(handle, true, format, args);
    va_end(args);
}

}  // namespace VLog
