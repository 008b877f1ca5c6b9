// Message tables on POSIX. The build compiles the same .mc sources as on Windows into the
// system's binary message-table form and embeds the bytes; this file finds a message in
// such a table and formats it as the system's formatter does when given no inserts.
//
// Table layout (little-endian): a count of blocks; per block the lowest id, the highest
// id and the offset of its first entry; the entries of a block follow each other, one per
// id, each a 16-bit length (of the whole entry), 16-bit flags (0 single-byte, 1 UTF-16)
// and the text, zero-padded. Every read is checked against the table's size.
#include "vexil/os/message.h"

#include "vexil/os/errors.h"
#include "vexil/os/posix/message_table.h"

extern const unsigned char VexilProgramMessages[];
extern const unsigned VexilProgramMessagesSize;
extern const unsigned char VexilSystemMessages[];
extern const unsigned VexilSystemMessagesSize;

namespace VOs {

namespace {

struct Table {
    const unsigned char* data;
    uint32_t size;
};

uint32_t ReadU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t ReadU16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The entry of a message: its text bytes and whether they are UTF-16. False when the
// table has no such message or is malformed where the search leads.
bool FindMessage(const Table& table, uint32_t id, const unsigned char** text, uint32_t* textSize,
                 bool* wide) {
    if (table.size < 4) return false;
    uint32_t blocks = ReadU32(table.data);
    if (blocks > (table.size - 4) / 12) return false;
    for (uint32_t b = 0; b < blocks; ++b) {
        const unsigned char* block = table.data + 4 + b * 12;
        uint32_t low = ReadU32(block);
        uint32_t high = ReadU32(block + 4);
        uint32_t offset = ReadU32(block + 8);
        if (id < low || id > high) continue;
        // Walk the entries of the block up to the one for id.
        for (uint32_t current = low;; ++current) {
            if (offset > table.size || table.size - offset < 4) return false;
            uint32_t length = ReadU16(table.data + offset);
            uint16_t flags = ReadU16(table.data + offset + 2);
            if (length < 4 || length > table.size - offset) return false;
            if (current == id) {
                *text = table.data + offset + 4;
                *textSize = length - 4;
                *wide = (flags & 1) != 0;
                return true;
            }
            offset += length;
        }
    }
    return false;
}

// Gives the characters of an entry one by one, up to its terminating zero or its end.
// UTF-16 characters outside single-byte range become '?', as no code page maps them here.
class EntryReader {
  public:
    EntryReader(const unsigned char* text, uint32_t size, bool wide)
        : text_(text), size_(size), wide_(wide) {}

    // The next character, or '\0' at the end of the text.
    char Next() {
        if (wide_) {
            if (size_ - position_ < 2) return '\0';
            uint16_t unit = ReadU16(text_ + position_);
            position_ += 2;
            if (unit == 0) {
                position_ = size_;
                return '\0';
            }
            return unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        if (position_ >= size_) return '\0';
        char c = static_cast<char>(text_[position_++]);
        if (c == '\0') position_ = size_;
        return c;
    }
    char Peek() {
        uint32_t saved = position_;
        char c = Next();
        position_ = saved;
        return c;
    }

  private:
    const unsigned char* text_;
    uint32_t size_;
    bool wide_;
    uint32_t position_ = 0;
};

// Writes into the caller's buffer, cut to capacity - 1 characters.
class Output {
  public:
    Output(char* buffer, uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void Put(char c) {
        if (length_ + 1 < capacity_) buffer_[length_++] = c;
    }
    uint32_t Finish() {
        buffer_[length_] = '\0';
        return length_;
    }

  private:
    char* buffer_;
    uint32_t capacity_;
    uint32_t length_ = 0;
};

// The formatter's escapes without insert arguments: %n is CR LF, %r a CR, %t a tab, %0
// ends the message without its line end; %% %. %! and %space stand for themselves, as
// does any other character after '%'. An insert (%1 to %99) has no argument to take, so
// the message yields no text. False in that case.
bool FormatEntry(EntryReader& reader, Output& out) {
    for (char c = reader.Next(); c != '\0'; c = reader.Next()) {
        if (c != '%') {
            out.Put(c);
            continue;
        }
        char escape = reader.Next();
        switch (escape) {
            case '\0':
                return true;
            case '0':
                return true;
            case 'n':
                out.Put('\r');
                out.Put('\n');
                break;
            case 'r':
                out.Put('\r');
                break;
            case 't':
                out.Put('\t');
                break;
            default:
                if (escape >= '1' && escape <= '9') return false;
                out.Put(escape);
                break;
        }
    }
    return true;
}

uint32_t FormatFromTable(const Table& table, uint32_t code, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    buffer[0] = '\0';
    const unsigned char* text = nullptr;
    uint32_t textSize = 0;
    bool wide = false;
    if (!FindMessage(table, code, &text, &textSize, &wide)) {
        SetLastError(kErrorMrMidNotFound);
        return 0;
    }
    EntryReader reader(text, textSize, wide);
    Output out(buffer, capacity);
    if (!FormatEntry(reader, out)) {
        buffer[0] = '\0';
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    uint32_t length = out.Finish();
    if (length == 0) SetLastError(kErrorMrMidNotFound);
    return length;
}

}  // namespace

uint32_t FormatTableMessage(const unsigned char* table, uint32_t size, uint32_t code, char* buffer,
                            uint32_t capacity) {
    if (table == nullptr) size = 0;
    return FormatFromTable({table, size}, code, buffer, capacity);
}

// The address of the program's table stands for the program's module.

ModuleHandle ProgramModule() {
    return const_cast<unsigned char*>(VexilProgramMessages);
}

uint32_t FormatModuleMessage(ModuleHandle module, uint32_t code, char* buffer, uint32_t capacity) {
    if (module != ProgramModule()) {
        if (buffer != nullptr && capacity != 0) buffer[0] = '\0';
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return FormatFromTable({VexilProgramMessages, VexilProgramMessagesSize}, code, buffer, capacity);
}

uint32_t FormatSystemMessage(uint32_t code, char* buffer, uint32_t capacity) {
    return FormatFromTable({VexilSystemMessages, VexilSystemMessagesSize}, code, buffer, capacity);
}

uint32_t FormatExceptionMessage(uint32_t code, char* buffer, uint32_t capacity) {
    (void)code;
    if (buffer != nullptr && capacity != 0) buffer[0] = '\0';
    SetLastError(kErrorMrMidNotFound);
    return 0;
}

}  // namespace VOs
