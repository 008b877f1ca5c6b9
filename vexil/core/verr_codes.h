// The library's own error codes (facility 0x510), with the names that the program's
// message table gives them.
#pragma once
#include <cstdint>

// Gives library failures 32-bit values laid out like a Windows HRESULT: the failure bit on top,
// the facility in the rest of the high half and the error's own number in the low half. For
// example, 0x80000000 | (0x510 << 16) | 0x65 is 0x85100065. The critical-error display prints only
// the low half, in decimal, so that code appears as error 101.
inline constexpr uint32_t VEXIL_FACILITY = 0x510;
// The display compares against this value to label the extra text as an expression instead of
// general detail.
inline constexpr uint32_t VEXIL_ERROR_ASSERTION = 0x85100000;
inline constexpr uint32_t VEXIL_ERROR_BAD_ARGUMENT = 0x85100065;
inline constexpr uint32_t VEXIL_ERROR_GAME_ALREADY_STARTED = 0x85100066;
inline constexpr uint32_t VEXIL_ERROR_GAME_FULL = 0x85100067;
inline constexpr uint32_t VEXIL_ERROR_GAME_NOT_FOUND = 0x85100068;
inline constexpr uint32_t VEXIL_ERROR_GAME_TERMINATED = 0x85100069;
inline constexpr uint32_t VEXIL_ERROR_INVALID_PLAYER = 0x8510006A;
inline constexpr uint32_t VEXIL_ERROR_NO_MESSAGES_WAITING = 0x8510006B;
inline constexpr uint32_t VEXIL_ERROR_NOT_ARCHIVE = 0x8510006C;
inline constexpr uint32_t VEXIL_ERROR_NOT_ENOUGH_ARGUMENTS = 0x8510006D;
inline constexpr uint32_t VEXIL_ERROR_NOT_IMPLEMENTED = 0x8510006E;
inline constexpr uint32_t VEXIL_ERROR_NOT_IN_ARCHIVE = 0x8510006F;
inline constexpr uint32_t VEXIL_ERROR_NOT_IN_GAME = 0x85100070;
inline constexpr uint32_t VEXIL_ERROR_NOT_INITIALIZED = 0x85100071;
inline constexpr uint32_t VEXIL_ERROR_NOT_PLAYING = 0x85100072;
inline constexpr uint32_t VEXIL_ERROR_NOT_REGISTERED = 0x85100073;
inline constexpr uint32_t VEXIL_ERROR_REQUIRES_CODEC = 0x85100074;
inline constexpr uint32_t VEXIL_ERROR_REQUIRES_CODEC_2 = 0x85100075;
inline constexpr uint32_t VEXIL_ERROR_REQUIRES_CODEC_3 = 0x85100076;
inline constexpr uint32_t VEXIL_ERROR_REQUIRES_UPGRADE = 0x85100077;
inline constexpr uint32_t VEXIL_ERROR_STILL_ACTIVE = 0x85100078;
inline constexpr uint32_t VEXIL_ERROR_VERSION_MISMATCH = 0x85100079;
inline constexpr uint32_t VEXIL_ERROR_MEMORY_ALREADY_FREED = 0x8510007A;
inline constexpr uint32_t VEXIL_ERROR_MEMORY_CORRUPT = 0x8510007B;
inline constexpr uint32_t VEXIL_ERROR_MEMORY_INVALID_BLOCK = 0x8510007C;
inline constexpr uint32_t VEXIL_ERROR_MEMORY_NOT_INITIALIZED = 0x8510007D;
inline constexpr uint32_t VEXIL_ERROR_MEMORY_NEVER_RELEASED = 0x8510007E;
// ReportHandleLeak reports this as recoverable, with the type name in place of a source file.
inline constexpr uint32_t VEXIL_ERROR_HANDLE_NEVER_RELEASED = 0x8510007F;
inline constexpr uint32_t VEXIL_ERROR_ACCESS_OUT_OF_BOUNDS = 0x85100080;
inline constexpr uint32_t VEXIL_ERROR_NULL_POINTER_FREED = 0x85100081;
// The numbering skips 0x82, so a value cannot be found by counting entries.
inline constexpr uint32_t VEXIL_ERROR_FILE_CORRUPT = 0x85100083;
inline constexpr uint32_t VEXIL_ERROR_FATAL_EXCEPTION = 0x85100084;
inline constexpr uint32_t VEXIL_ERROR_GAME_UNAVAILABLE = 0x85100085;
// The Fatal overload without a code argument uses this one.
inline constexpr uint32_t VEXIL_ERROR_FATAL_CONDITION = 0x85100086;
