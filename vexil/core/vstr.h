// VStr: operations on zero-terminated single-byte strings. Every operation that writes
// takes the buffer's capacity in bytes, counting the terminating zero, and never writes
// past it; a bad argument sets the last error to 87 and gives the neutral result.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace VStr {

// Capacity that means "no limit".
inline constexpr uint32_t kNoLimit = 0x7FFFFFFF;

uint32_t Copy(char* dest, const char* src, uint32_t capacity);
uint32_t Append(char* dest, const char* src, uint32_t capacity);
uint32_t Len(const char* text);
char* Dup(const char* text, const char* tag, int32_t line);
int CompareI(const char* a, const char* b, uint32_t maxLength);
const char* FindChar(const char* text, char character);
const char* FindLastChar(const char* text, char character);
void Tokenize(const char** cursor, char* token, uint32_t capacity, const char* separators, int* quoted);
int32_t Printf(char* buffer, uint32_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t VPrintf(char* buffer, uint32_t capacity, const char* format, va_list args);

}  // namespace VStr
