// What the files of VLog share: the log record, the handle table and the helpers that
// writing lines needs. Not for callers of VLog, except the tests' clock.
#pragma once
#include <cstdint>

#include "vexil/core/vlog.h"
#include "vexil/os/file.h"
#include "vexil/os/path.h"
#include "vexil/os/sync.h"
#include "vexil/os/time.h"

namespace VLog::Internal {

inline constexpr uint32_t kBufferSize = 65536;
// A buffer that holds this much after a line is written to the file.
inline constexpr uint32_t kFlushThreshold = 0xC000;
inline constexpr int32_t kMaxIndent = 128;
// The longest time stamp kept (longer ones, which no real clock gives, are cut).
inline constexpr uint32_t kStampCapacity = 32;

// One log, in one block of the system's page allocator.
struct LogRecord {
    uint32_t handle;
    LogRecord* next;                // the next record of the bucket
    char name[VOs::kPathCapacity];  // as given to Create; emptied when the file cannot be opened
    VOs::FileHandle file;           // null while the file is not open
    uint32_t flags;                 // as given to Create
    uint32_t length;                // bytes in buffer not yet written to the file
    uint32_t committed;             // buffer position up to which lines are complete
    int32_t indent;                 // blanks before each line
    uint32_t timestamps;            // non-zero: lines start with a time stamp
    char buffer[kBufferSize];
};
static_assert(sizeof(void*) != 4 || sizeof(LogRecord) == 65828, "the record's layout on 32-bit targets");

// Finds a handle's record and holds its bucket's lock for as long as it lives, found or not.
// record is null for an unknown handle, or when the locks do not exist.
class FoundRecord {
  public:
    explicit FoundRecord(HVLOG handle);
    ~FoundRecord();
    FoundRecord(const FoundRecord&) = delete;
    FoundRecord& operator=(const FoundRecord&) = delete;
    LogRecord* record() const { return record_; }

  private:
    VOs::Lock* lock_ = nullptr;
    LogRecord* record_ = nullptr;
};

// Whether the module's locks exist (from Startup to Teardown).
bool LocksExist();
// Guards the log folder.
VOs::Lock* FolderLock();

// Opens the file of a log named name (vlog_open.cpp): the path, its folders, then the file,
// replaced or, with kAppend, opened at its end. False (last error set) on failure.
bool OpenLogFile(const char* name, uint32_t flags, VOs::FileHandle* file);
// Opens the record's file unless it is open; a failure empties the name, so that every
// later write fails at once.
bool EnsureOpen(LogRecord* record);
// Writes the buffer when the file is open and the buffer not empty; length and committed
// become 0.
void FlushRecord(LogRecord* record);

// Appends at most size bytes, as many as fit in the buffer.
void AppendBytes(LogRecord* record, const char* bytes, uint32_t size);
void AppendBlanks(LogRecord* record, uint32_t count);
// The record's indent as blanks.
void AppendIndent(LogRecord* record);
// After lines are complete: the copy to the debugger output (library option 5), the
// committed position moved to the end, and the flush at kFlushThreshold bytes.
void CompleteLines(LogRecord* record);

// The time stamp of now into text (kStampCapacity bytes); returns its length. The text is
// formatted only when the tick count has changed since the last stamp of any log.
uint32_t CurrentStamp(char* text);

// The clock of the time stamps; null for the layer's own. For tests. Forgets the last stamp.
using TickSource = uint32_t (*)();
using TimeSource = void (*)(VOs::LocalTime* time);
void SetClock(TickSource tick, TimeSource time);

}  // namespace VLog::Internal
