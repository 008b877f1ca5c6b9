// Clocks on Windows.
#include <windows.h>

#include "vexil/os/time.h"

namespace VOs {

// Reads the system's clocks and sleeps; the tick count is in milliseconds and wraps to 0 after
// about 49.7 days, so take differences in unsigned arithmetic.
uint32_t TickCount() {
    return GetTickCount();
}

void GetLocalTime(LocalTime* time) {
    if (time == nullptr) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    time->year = now.wYear;
    time->month = now.wMonth;
    time->dayOfWeek = now.wDayOfWeek;
    time->day = now.wDay;
    time->hour = now.wHour;
    time->minute = now.wMinute;
    time->second = now.wSecond;
    time->milliseconds = now.wMilliseconds;
}

void Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace VOs
