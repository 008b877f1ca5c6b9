// VStr: operations on zero-terminated single-byte strings. Every operation that writes
// takes the buffer's capacity in bytes, counting the terminating zero, and never writes
// past it; a bad argument sets the last error to 87 and gives the neutral result.
#pragma once
#include <cstdarg>
#include <cstdint>

// Marks a function that takes printf-style arguments with the C99 rules that VStr::VPrintf
// formats by on every target (%lld, %zu, %hhd ...). GCC's plain "printf" means the
// system's C run time, which on the Windows target is the older one without these forms;
// clang knows no "gnu_printf" and checks C99 rules under "printf".
#if defined(__clang__)
#define VEXIL_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define VEXIL_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#endif

namespace VStr {

// Capacity that means "no limit": the operation behaves like its unbounded run-time
// counterpart.
inline constexpr uint32_t kNoLimit = 0x7FFFFFFF;

// Copies src into dest, at most capacity - 1 characters, always terminated. Returns the
// number of characters copied; 0 (last error 87) for a null pointer or capacity 0.
uint32_t Copy(char* dest, const char* src, uint32_t capacity);
// Appends src to the text in dest; capacity is the size of the whole dest buffer. Returns
// the length of dest afterwards. Capacity 0 writes nothing and returns 0. The text in dest
// is looked for only inside the capacity: unterminated there, it is cut at capacity - 1.
uint32_t Append(char* dest, const char* src, uint32_t capacity);
// Characters before the terminator; 0 for null.
uint32_t Len(const char* text);
// A copy of text in a new VMem block with the caller's tag and line, freed with VMem::Free.
// Null for null.
char* Dup(const char* text, const char* tag, int32_t line);
// Compares at most maxLength characters with the ASCII letters folded to lower case, as
// unsigned bytes: "_" orders before every letter. Negative, 0 or positive. With a null
// argument (last error 87): negative when only a is null, positive when only b is, 0 when
// both are.
int CompareI(const char* a, const char* b, uint32_t maxLength);
// The first (last) occurrence of character in text, or null. The terminator is never found.
const char* FindChar(const char* text, char character);
const char* FindLastChar(const char* text, char character);
// Takes the next token from *cursor into token and moves *cursor past it. Characters of
// separators divide tokens; when separators holds a double quote, quotes group text with
// separators in it and *quoted (when given) says whether a quote was consumed. A token
// longer than capacity - 1 is cut and its tail skipped; token may be null when capacity
// is 0, which skips the token. At the end of the text the token is empty and *cursor stays
// on the terminator.
void Tokenize(const char** cursor, char* token, uint32_t capacity, const char* separators, int* quoted);
// Formats with the C99 printf rules into buffer. Capacity 0 leaves the buffer untouched
// and returns 0. kNoLimit returns the length, or -1 when formatting fails. Otherwise the
// text is cut at capacity - 1 characters and terminated; a text that does not fit, or
// fills the buffer exactly, returns capacity - 1. A formatting failure leaves an empty
// text. A null pointer gives 0 (last error 87).
int32_t Printf(char* buffer, uint32_t capacity, const char* format, ...) VEXIL_PRINTF_FORMAT(3, 4);
int32_t VPrintf(char* buffer, uint32_t capacity, const char* format, va_list args);

}  // namespace VStr
