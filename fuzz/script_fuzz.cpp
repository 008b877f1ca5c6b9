// Runs arbitrary text as a "daskell.lst" script, line by line as the runner does, against a
// temporary game folder that holds a few files and folders, with a small archive for Extract
// to load from. Queued programs are never started (the queue is released after each input),
// and the folder is emptied and filled again after each input that could change it.
//
// Confinement: every path of a script is joined below the game folder, and the join drops
// leading separators, so an absolute path, a leading separator or a drive-like part ("C:" is
// a plain name here) names a file inside the folder; only a ".." part can climb out. An
// input is therefore skipped, not run, when any piece of it between the characters that can
// end a path part or an argument ('/', '\', the double quote, white space, Ctrl-Z) is "..".
// That is wider than the arguments themselves, so no argument with a ".." part gets through.
// The folder's own path is long (see Setup), which keeps the paths that scripts reach short.
// After each input the folder's parent must hold exactly what it held
// before (the folder and the archive): nothing may be made beside the game folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/logfile.h"
#include "runner/script.h"
#include "runner/script_internal.h"
#include "tools/tvx/writer.h"
#include "vexil/archive/vfile.h"
#include "vexil/core/vstr.h"
#include "vexil/os/process.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "script_fuzz: %s\n", what);
    std::abort();
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct Scratch {
    fs::path parent;
    fs::path game;
    std::vector<std::string> listing;  // the parent's entries, sorted
};

// The run that every input's lines go through: the game folder and the archive stay, the
// queue is released after each input.
ScriptRun gRun;

std::vector<std::string> List(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The game folder as each input finds it.
void FillGame(const fs::path& game) {
    fs::create_directories(game / "Maps");
    fs::create_directories(game / "Data" / "Sub");
    fs::create_directories(game / "Old");
    WriteFile(game / "readme.txt", "old readme\n");
    WriteFile(game / "Maps" / "b.w", "old map");
    WriteFile(game / "Maps" / "My Map.w", "my map");
    WriteFile(game / "Data" / "Sub" / "c.bin", std::string("\0\1\2\3", 4));
    WriteFile(game / "VELQUIN.EXE", "not a program");
}

const Scratch& Setup() {
    static const Scratch scratch = [] {
        Scratch s;
        char name[64];
        std::snprintf(name, sizeof name, "script_fuzz_%u", static_cast<unsigned>(VOs::CurrentProcessId()));
        s.parent = fs::temp_directory_path() / name;
        fs::remove_all(s.parent);
        // A long folder name leaves scripts about 130 characters of path, so that deep
        // folders and long names meet the path limit quickly. (A Backup into its own source
        // is refused before it copies anything.)
        s.game = s.parent / ("game" + std::string(96, '_') + "folder");
        fs::create_directories(s.game);

        std::vector<Tvx::FileEntry> files(5);
        files[0].storedName = "readme.txt";
        files[0].data = Bytes("new readme\n");
        files[1].storedName = "Maps\\b.w";
        files[1].data = Bytes(std::string(5000, 'm'));
        files[1].codecMask = 0x02;
        files[2].storedName = "Data\\Sub\\c.bin";
        files[2].data = Bytes("new data");
        files[3].storedName = "new.txt";
        files[3].data = Bytes("");
        files[4].storedName = "Maps\\My Map.w";
        files[4].data = Bytes("new my map");
        Tvx::ArchiveOptions options;
        options.listfile = true;
        std::vector<uint8_t> archive;
        std::string error;
        if (!Tvx::BuildArchive(options, files, &archive, &error)) Fail(error.c_str());
        fs::path archivePath = s.parent / "patch.tvx";
        WriteFile(archivePath, std::string(archive.begin(), archive.end()));
        if (!VFile::OpenArchive(archivePath.string().c_str(), 0, 0, &gRun.archive))
            Fail("the archive does not open");
        if (s.game.string().size() >= sizeof gRun.gameFolder) Fail("the game folder's path is too long");
        VStr::Copy(gRun.gameFolder, s.game.string().c_str(), sizeof gRun.gameFolder);
        FillGame(s.game);
        s.listing = List(s.parent);
        static fs::path removeAtExit = s.parent;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removeAtExit, ignored);
        });
        return s;
    }();
    return scratch;
}

// True when some piece of the text between path or argument ends is "..".
bool ClimbsOut(const std::string& text) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '\0';
        if (c == '\0' || std::strchr("/\\\" \t\n\v\f\r\x1A", c) != nullptr) {
            if (i - start == 2 && text.compare(start, 2, "..") == 0) return true;
            start = i + 1;
        }
    }
    return false;
}

// True when a line of the script names a command that can change the folder: only then is
// it emptied and filled again afterwards, the costly part of a run.
bool MayChangeFolder(const std::string& input) {
    std::vector<char> text(input.begin(), input.end());
    text.push_back('\0');
    for (char* cursor = text.data(); cursor != nullptr;) {
        char word[kCommandWordSize];
        TakeCommandWord(TakeScriptLine(&cursor), word);
        ScriptCommand command = FindCommand(word);
        if (command == ScriptCommand::kDelete || command == ScriptCommand::kExtract ||
            command == ScriptCommand::kBackup || command == ScriptCommand::kMakeFolder)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch& scratch = Setup();
    std::string input(reinterpret_cast<const char*>(data), size);
    input.resize(std::strlen(input.c_str()));  // the script ends at its first zero
    if (ClimbsOut(input)) return 0;
    const bool mayChange = MayChangeFolder(input);

    std::vector<char> text(input.begin(), input.end());
    text.push_back('\0');
    for (char* cursor = text.data(); cursor != nullptr;) {
        if (!ExecuteScriptLine(&gRun, &cursor)) break;  // the first failing line ends the script
    }
    Script::ReleaseQueue(&gRun);
    LogReset();

    if (List(scratch.parent) != scratch.listing) Fail("something was made beside the game folder");
    if (!mayChange) return 0;
    std::error_code ignored;
    fs::remove_all(scratch.game, ignored);
    if (fs::exists(scratch.game)) Fail("the game folder cannot be emptied");
    FillGame(scratch.game);
    return 0;
}
