// The sample game's stand-in for the follow-on updater, as a program: the patch starts it
// once its script has run. It only records that it ran, and with which arguments, by
// appending "updater started with: ARGUMENTS" to "velquin-started.txt" beside itself: the
// line that the shell script samples/game/VELQUIN.EXE writes natively, byte for byte.
#include <cstdio>
#include <filesystem>
#include <string>

#include "vexil/os/process.h"

int main(int argc, char** argv) {
    // Beside the program file itself, whatever the current folder and the starter's argv[0].
    char self[1024];
    if (VOs::GetExecutablePath(self, sizeof(self)) == 0) {
        std::fprintf(stderr, "VELQUIN.EXE: cannot find its own file\n");
        return 2;
    }
    std::filesystem::path record = std::filesystem::path(self).parent_path() / "velquin-started.txt";

    // The arguments joined by single spaces, as the shell's $* joins them.
    std::string line = "updater started with: ";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    line += '\n';

    std::FILE* file = std::fopen(record.string().c_str(), "ab");
    if (file == nullptr) {
        std::fprintf(stderr, "VELQUIN.EXE: cannot open %s\n", record.string().c_str());
        return 2;
    }
    bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "VELQUIN.EXE: cannot write %s\n", record.string().c_str());
        return 2;
    }
    return 0;
}
