// Message tables: the program's own (compiled from resources/vexil.mc) and the system's
// texts for its error codes.
#pragma once
#include <cstdint>

namespace VOs {

// A module whose message table can be searched: the program itself, or (Windows) a DLL.
using ModuleHandle = void*;

// The running program's own module.
ModuleHandle ProgramModule();

// Formats the message with the given code from the module's message table, in the user's
// default language, without insert arguments: a message that needs inserts yields no
// text. The text is cut to capacity - 1 characters and always terminated. Returns its
// length; 0 when there is no such message (last error set).
uint32_t FormatModuleMessage(ModuleHandle module, uint32_t code, char* buffer, uint32_t capacity);

// The same from the system's own messages (Windows: FormatMessage from the system; POSIX:
// a text of ours for every code that this layer can produce).
uint32_t FormatSystemMessage(uint32_t code, char* buffer, uint32_t capacity);

// The system's text for an exception code (Windows: the messages of ntdll.dll, inserts
// ignored). 0 when the system has none; the POSIX side has none.
uint32_t FormatExceptionMessage(uint32_t code, char* buffer, uint32_t capacity);

}  // namespace VOs
