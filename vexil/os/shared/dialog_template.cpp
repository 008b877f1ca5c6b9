// Dialog templates as the resource compiler writes them. Both forms start with the dialog's
// own record and continue with one record per control, each aligned to 4 bytes from the
// start of the template; names are a 16-bit ordinal after 0xFFFF, or a zero-terminated
// UTF-16 string. Every read is checked against the template's size.
#include "vexil/os/shared/dialog_template.h"

#include "vexil/os/errors.h"
#include "vexil/os/message.h"
#include "vexil/os/resource.h"

namespace VOs {

namespace {

constexpr uint32_t kStyleSetFont = 0x40;
constexpr uint32_t kStyleShellFont = 0x48;

// A cursor over the template. position_ never passes size_: each read checks what is left before
// it moves, so size_ - position_ does not wrap. The bytes are not copied and must outlive the
// reader.
class Reader {
  public:
    Reader(const void* data, uint32_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

    bool U16(uint16_t* value) {
        if (size_ - position_ < 2 || position_ > size_) return false;
        *value = static_cast<uint16_t>(data_[position_] | data_[position_ + 1] << 8);
        position_ += 2;
        return true;
    }
    // Read as two halves, low one first. If the second is missing the cursor has already moved by
    // 2, which does no harm as the parser gives up at the first failed read.
    bool U32(uint32_t* value) {
        uint16_t low = 0;
        uint16_t high = 0;
        if (!U16(&low) || !U16(&high)) return false;
        *value = static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
        return true;
    }
    bool I16(int16_t* value) {
        uint16_t raw = 0;
        if (!U16(&raw)) return false;
        *value = static_cast<int16_t>(raw);
        return true;
    }
    bool U8(uint8_t* value) {
        if (position_ >= size_) return false;
        *value = data_[position_++];
        return true;
    }
    bool Skip(uint32_t count) {
        if (size_ - position_ < count) return false;
        position_ += count;
        return true;
    }
    bool Align4() {
        // position_ counts from the template's start, as the alignment does: 18 needs 2 bytes to
        // reach 20, and 20 needs none.
        uint32_t padding = (4 - position_ % 4) % 4;
        // The last record needs no padding after it.
        if (size_ - position_ < padding) {
            position_ = size_;
            return true;
        }
        position_ += padding;
        return true;
    }

    // A zero-terminated UTF-16 string into a single-byte buffer: characters below 0x80 as
    // they are, any other as '?'. Cut to capacity - 1.
    bool String(char* buffer, uint32_t capacity) {
        uint32_t used = 0;
        for (;;) {
            uint16_t unit = 0;
            if (!U16(&unit)) return false;
            if (unit == 0) break;
            // When the buffer is full, or there is none, the loop still reads on to the
            // terminator, because the next field starts right after it.
            if (buffer != nullptr && used + 1 < capacity)
                buffer[used++] = unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        if (buffer != nullptr && capacity != 0) buffer[used] = '\0';
        return true;
    }

    // A name: none (0), an ordinal (0xFFFF, n) or a string.
    bool Name(uint16_t* ordinal, bool* isString, char* buffer, uint32_t capacity) {
        *ordinal = 0;
        *isString = false;
        if (buffer != nullptr && capacity != 0) buffer[0] = '\0';
        uint16_t first = 0;
        if (!U16(&first)) return false;
        if (first == 0) return true;
        if (first == 0xFFFF) return U16(ordinal);
        // The unit just read was the string's first character, so it is given back before the
        // string is read.
        position_ -= 2;
        *isString = true;
        return String(buffer, capacity);
    }

  private:
    const unsigned char* data_;
    uint32_t size_;
    uint32_t position_ = 0;
};

bool Fail() {
    SetLastError(kErrorResourceDataNotFound);
    return false;
}

}  // namespace

// Reads strictly in the order of the stored fields, since each field's place depends on the
// lengths of those before it. On failure out keeps what was read up to then.
bool ParseDialogTemplate(const void* data, uint32_t size, DialogTemplate* out) {
    if (data == nullptr || out == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = DialogTemplate{};
    Reader reader(data, size);
    uint16_t version = 0;
    uint16_t signature = 0;
    if (!reader.U16(&version) || !reader.U16(&signature)) return Fail();
    // The extended form opens with the words 1 and 0xFFFF, where the classic one has its style;
    // both words must match.
    bool extended = version == 1 && signature == 0xFFFF;
    uint16_t count = 0;
    if (extended) {
        uint32_t helpId = 0;
        if (!reader.U32(&helpId) || !reader.U32(&out->exStyle) || !reader.U32(&out->style)) return Fail();
    } else {
        // Here the two words were the halves of the style: 0x00C0 and 0x80C8 give 0x80C800C0. The
        // extended style follows it, while the extended form stores the two the other way round.
        out->style = static_cast<uint32_t>(version) | static_cast<uint32_t>(signature) << 16;
        if (!reader.U32(&out->exStyle)) return Fail();
    }
    if (!reader.U16(&count) || !reader.I16(&out->x) || !reader.I16(&out->y) || !reader.I16(&out->cx) ||
        !reader.I16(&out->cy))
        return Fail();
    // Checked before the loop, as i indexes the fixed array of controls.
    if (count > kTemplateMaxControls) return Fail();

    uint16_t ordinal = 0;
    bool isString = false;
    // Our dialogs have neither a menu nor a class of their own.
    if (!reader.Name(&ordinal, &isString, nullptr, 0) || ordinal != 0 || isString) return Fail();
    if (!reader.Name(&ordinal, &isString, nullptr, 0) || ordinal != 0 || isString) return Fail();
    if (!reader.String(out->caption, sizeof(out->caption))) return Fail();
    // The font fields exist only when the style announces them; reading or skipping them wrongly
    // would shift every control after them.
    if ((out->style & kStyleSetFont) != 0 ||
        (extended && (out->style & kStyleShellFont) == kStyleShellFont)) {
        if (!reader.U16(&out->pointSize)) return Fail();
        if (extended) {
            // Weight, italic and character set are stored in the extended form only. The character
            // set is read just to get past it.
            uint8_t italic = 0;
            uint8_t charset = 0;
            if (!reader.U16(&out->weight) || !reader.U8(&italic) || !reader.U8(&charset)) return Fail();
            out->italic = italic != 0;
        }
        if (!reader.String(out->fontName, sizeof(out->fontName))) return Fail();
    }

    for (uint32_t i = 0; i < count; ++i) {
        ControlTemplate& control = out->controls[i];
        // The padding comes before each record, not after it, so the first control is aligned too,
        // after the caption or font name of any length.
        if (!reader.Align4()) return Fail();
        if (extended) {
            uint32_t helpId = 0;
            if (!reader.U32(&helpId) || !reader.U32(&control.exStyle) || !reader.U32(&control.style))
                return Fail();
        } else {
            if (!reader.U32(&control.style) || !reader.U32(&control.exStyle)) return Fail();
        }
        if (!reader.I16(&control.x) || !reader.I16(&control.y) || !reader.I16(&control.cx) ||
            !reader.I16(&control.cy))
            return Fail();
        if (extended) {
            if (!reader.U32(&control.id)) return Fail();
        } else {
            // The classic id has 16 bits and is widened without sign: 0xFFFF stays 0xFFFF, whereas
            // an extended template can hold 0xFFFFFFFF.
            uint16_t id = 0;
            if (!reader.U16(&id)) return Fail();
            control.id = id;
        }
        uint16_t classOrdinal = 0;
        bool className = false;
        if (!reader.Name(&classOrdinal, &className, nullptr, 0)) return Fail();
        // A class given as a string leaves the ordinal at 0 and so ends in the default, as does an
        // ordinal outside 0x80 to 0x85. The cast relies on the enum having the same numbers.
        switch (classOrdinal) {
            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83:
            case 0x84:
            case 0x85:
                control.controlClass = static_cast<ControlClass>(classOrdinal);
                break;
            default:
                control.controlClass = ControlClass::kOther;
                break;
        }
        uint16_t textOrdinal = 0;
        bool textIsString = false;
        // A text given as an ordinal is accepted but not kept: Name has emptied the buffer, so
        // control.text is "".
        if (!reader.Name(&textOrdinal, &textIsString, control.text, sizeof(control.text))) return Fail();
        // The record ends with a byte count and that many bytes of creation data, which are
        // stepped over.
        uint16_t extra = 0;
        if (!reader.U16(&extra) || !reader.Skip(extra)) return Fail();
        // Raised only once a record is read whole, so after a failure the count covers complete
        // controls only.
        out->controlCount = i + 1;
    }
    return true;
}

bool LoadDialogTemplate(uint32_t id, DialogTemplate* out) {
    char name[16];
    uint32_t used = 0;
    name[used++] = '#';
    char digits[12];
    uint32_t digitCount = 0;
    // Digits come out last first, 105 as '5', '0', '1', and are turned round below. The do loop
    // gives 0 its one digit; the longest name, '#' with ten digits and the terminator, takes 12 of
    // the 16 characters.
    do {
        digits[digitCount++] = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0 && digitCount < sizeof(digits));
    while (digitCount > 0)
        name[used++] = digits[--digitCount];
    name[used] = '\0';
    const void* data = nullptr;
    uint32_t size = 0;
    if (!ResourceLoad(ProgramModule(), "#5", name, &data, &size)) return false;
    // The parser copies every text into out, so the resource can be released before returning.
    bool parsed = ParseDialogTemplate(data, size, out);
    ResourceFree(data);
    return parsed;
}

char TemplateMnemonic(const char* text) {
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '&') continue;
        // "&&" is a literal '&' and is passed as a pair, so "A && &b" gives 'B'.
        if (p[1] == '&') {
            ++p;
            continue;
        }
        // For an '&' at the very end this is the terminator, and 0 is returned as for no key.
        char c = p[1];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return c;
    }
    return 0;
}

void TemplateStripMnemonic(const char* text, char* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    uint32_t used = 0;
    // The bound keeps one character free for the terminator; longer text is cut.
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && used + 1 < capacity; ++p) {
        // A single '&' is dropped, and of a pair the second one is copied: "&Save && E&xit"
        // becomes "Save & Exit".
        if (*p == '&') {
            if (p[1] != '&') continue;
            ++p;
        }
        buffer[used++] = *p;
    }
    buffer[used] = '\0';
}

}  // namespace VOs
