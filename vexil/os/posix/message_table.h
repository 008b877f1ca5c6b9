// Inside the POSIX layer: formatting a message from a binary message table in memory, the
// way the system reads a module's message-table resource.
#pragma once
#include <cstdint>

namespace VOs {

// The message with the given id from the table at table (size bytes), formatted without
// insert arguments and cut to capacity - 1 characters. Returns its length; 0 when the
// table has no such message, is corrupt where the search leads, or the message needs an
// insert (last error set).
uint32_t FormatTableMessage(const unsigned char* table, uint32_t size, uint32_t code, char* buffer,
                            uint32_t capacity);

}  // namespace VOs
