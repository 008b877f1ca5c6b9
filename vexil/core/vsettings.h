// The library settings: thirteen process-wide values, library option 1 to 13, that
// modules consult to switch a behaviour on or off. All start at 0 with the process.
#pragma once
#include <cstdint>

namespace VSettings {

inline constexpr uint32_t kHandleReportsToDebugger = 1;  // handle-leak reports go to the debugger output
inline constexpr uint32_t kAudioChunkSize = 2;           // bytes per audio chunk, 0 for the default
inline constexpr uint32_t kUnused3 = 3;
inline constexpr uint32_t kAlignAudioRequests = 4;  // align audio requests to sector boundaries
inline constexpr uint32_t kCopyLogToDebugger = 5;   // completed log lines also go to the debugger output
inline constexpr uint32_t kEventCounters = 6;       // a pair of counters: see GetCounters
inline constexpr uint32_t kNoErrorLogFiles = 7;     // the error display writes no log files
inline constexpr uint32_t kBackgroundReader = 8;    // not stored
inline constexpr uint32_t kCheckFileCrc = 9;        // check the CRC-32 of stored files while reading
inline constexpr uint32_t kOwnPrintf = 10;          // the library's own positional formatter for VStr::Printf
inline constexpr uint32_t kWideMode = 11;           // names and values are UTF-8 on the caller's side
inline constexpr uint32_t kHideCorruptData = 12;    // do not display corrupt-data reports of the reader
inline constexpr uint32_t kDisplayOncePerLocation = 13;
inline constexpr uint32_t kCount = 13;

// The value of option n; 0 with last error 87 for an unknown option, for option 6 (read it
// with GetCounters) and for option 8, which is not stored.
uint32_t Get(uint32_t option);
// Sets option n; false (last error 87) for an unknown option, option 6 or option 8.
bool Set(uint32_t option, uint32_t value);
// Option 6: the two event counters.
void GetCounters(uint32_t* first, uint32_t* second);
void SetCounters(uint32_t first, uint32_t second);
// Option 8: starts the archive module's background reader and reports its thread id and
// handle (either output optional). The archive module answers it through the source it
// installs; without one it fails with 87.
using BackgroundReaderSource = bool (*)(uint32_t* threadId, void** handle);
void SetBackgroundReaderSource(BackgroundReaderSource source);
bool GetBackgroundReader(uint32_t* threadId, void** handle);

}  // namespace VSettings
