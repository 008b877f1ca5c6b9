// The runner's command line: the unattended switch, nothing else.
#include "runner/command_line.h"

#include "vexil/os/window.h"

namespace {

// Checks each argument against two spellings and turns unattended mode on at a match; nothing here
// turns it off. Only the argument's A to Z are folded, so the second string must be lower case.
bool EqualsIgnoringCase(const char* text, const char* lower) {
    for (; *lower != '\0'; ++text, ++lower) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower) return false;
    }
    // Rejects a longer argument such as "/quietly".
    return *text == '\0';
}

}  // namespace

bool IsUnattendedSwitch(const char* argument) {
    if (argument == nullptr) return false;
    return EqualsIgnoringCase(argument, "/quiet") || EqualsIgnoringCase(argument, "--quiet");
}

void ReadCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsUnattendedSwitch(argv[i])) VOs::SetUnattended(true);
    }
}
