// Driver utilities: error texts for the log.
#include "runner/util.h"
#include "vexil/core/verr.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"

namespace {

// Looks up an error code's text, trims it in the shared buffer and falls back to the number in
// hex.
constexpr uint32_t kErrorTextSize = 256;
char gErrorText[kErrorTextSize];

}  // namespace

const char* ErrorText(uint32_t code) {
    gErrorText[0] = '\0';
    if (VErr::GetErrorText(code, gErrorText, kErrorTextSize)) {
        gErrorText[kErrorTextSize - 1] = '\0';
        TrimLineEnds(gErrorText);
        // A text of nothing but line ends is empty by now and falls through: code 5 gives "error
        // 0x00000005".
        if (gErrorText[0] != '\0') return gErrorText;
    }
    VStr::Printf(gErrorText, kErrorTextSize, "error 0x%08x", code);
    return gErrorText;
}

const char* LastErrorText() {
    return ErrorText(VOs::GetLastError());
}

void TrimLineEnds(char* text) {
    if (text == nullptr) {
        VErr::SetLastError(VOs::kErrorInvalidParameter);
        return;
    }
    uint32_t length = VStr::Len(text);
    // Testing length first keeps an empty text from being read before its start; line ends inside
    // the text stay.
    while (length != 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        text[--length] = '\0';
}
