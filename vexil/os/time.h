// Clocks: milliseconds since start-up, the local calendar time, and sleeping.
#pragma once
#include <cstdint>

namespace VOs {

struct LocalTime {
    uint16_t year;
    uint16_t month;      // 1 to 12
    uint16_t dayOfWeek;  // 0 is Sunday
    uint16_t day;        // 1 to 31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// Milliseconds since the system started; wraps after 49.7 days.
uint32_t TickCount();
void GetLocalTime(LocalTime* time);
void Sleep(uint32_t milliseconds);

}  // namespace VOs
