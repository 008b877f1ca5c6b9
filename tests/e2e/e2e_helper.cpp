// A helper of the end-to-end tests of the runner.
//
//   e2e_helper hold <event name>
//       Holds the named event until standard input ends: another instance, as the runner
//       sees it. Prints "ready <last error>" once the event is held.
//   e2e_helper reg-set <hive> <key path> <value name> <text>
//       Writes a string value (hive: HKCU or HKLM), creating the key.
//   e2e_helper reg-dump <hive> <key path>
//       Prints every value of the key, one a line: name, type and data in hex, separated
//       by tabs; "missing" when the key does not exist.
//   e2e_helper reg-delete <hive> <key path>
//       Deletes the key if it has no sub-keys; succeeds when it is not there.
//   e2e_helper error-text <code>
//       Prints the runner's error text for the code (decimal or 0x hex): the text that
//       follows a failure in the patch log.
//   e2e_helper vmem-misuse overrun|freed|fresh|grown
//       Misuses a block of the memory manager: writes one byte past a request, reads a freed
//       block, or decides on bytes that nothing wrote (a new block; the part that an in-place
//       resize added). Exits with 0: the tests run it under valgrind, whose memcheck must
//       report the misuse.
//
// A copy under another name (VELQUIN.EXE, a program that a script starts) does none of
// this: it appends one line to "started.txt" in its current folder, its own file name, its
// arguments joined by spaces and the current folder, separated by tabs, and exits with 0.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runner/util.h"
#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/instance.h"
#include "vexil/os/process.h"
#include "vexil/os/registry.h"

namespace {

int Hold(const char* name) {
    VOs::NamedEvent event = VOs::NamedEventCreate(name);
    if (event == nullptr) {
        std::printf("failed %u\n", VOs::GetLastError());
        return 2;
    }
    std::printf("ready %u\n", VOs::GetLastError());
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    VOs::NamedEventClose(event);
    return 0;
}

bool ParseHive(const char* text, uint32_t* hive) {
    if (std::strcmp(text, "HKCU") == 0) {
        *hive = VOs::kHiveCurrentUser;
        return true;
    }
    if (std::strcmp(text, "HKLM") == 0) {
        *hive = VOs::kHiveLocalMachine;
        return true;
    }
    std::fprintf(stderr, "unknown hive %s\n", text);
    return false;
}

int SetString(uint32_t hive, const char* path, const char* name, const char* text) {
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryCreate(hive, path, &key)) {
        std::fprintf(stderr, "cannot create %s: %u\n", path, VOs::GetLastError());
        return 2;
    }
    bool ok =
        VOs::RegistrySetValue(key, name, VOs::kRegSz, text, static_cast<uint32_t>(std::strlen(text) + 1));
    if (!ok) std::fprintf(stderr, "cannot set %s: %u\n", name, VOs::GetLastError());
    VOs::RegistryClose(key);
    return ok ? 0 : 2;
}

int Dump(uint32_t hive, const char* path) {
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryOpen(hive, path, VOs::kKeyRead, &key)) {
        if (VOs::GetLastError() == VOs::kErrorFileNotFound) {
            std::printf("missing\n");
            return 0;
        }
        std::fprintf(stderr, "cannot open %s: %u\n", path, VOs::GetLastError());
        return 2;
    }
    int status = 0;
    for (uint32_t index = 0;; ++index) {
        char name[256];
        if (!VOs::RegistryEnumValue(key, index, name, sizeof(name))) {
            if (VOs::GetLastError() != VOs::kErrorNoMoreItems) status = 2;
            break;
        }
        static unsigned char data[65536];
        uint32_t type = 0;
        uint32_t size = sizeof(data);
        if (!VOs::RegistryQueryValue(key, name, &type, data, &size)) {
            status = 2;
            break;
        }
        std::printf("%s\t%u\t", name, type);
        for (uint32_t i = 0; i < size; ++i)
            std::printf("%02x", data[i]);
        std::printf("\n");
    }
    VOs::RegistryClose(key);
    return status;
}

int Delete(uint32_t hive, const char* path) {
    if (VOs::RegistryDeleteKey(hive, path) || VOs::GetLastError() == VOs::kErrorFileNotFound) return 0;
    std::fprintf(stderr, "cannot delete %s: %u\n", path, VOs::GetLastError());
    return 2;
}

int ErrorTextOf(const char* text) {
    char* end = nullptr;
    unsigned long code = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "not a number: %s\n", text);
        return 2;
    }
    std::printf("%s\n", ErrorText(static_cast<uint32_t>(code)));
    return 0;
}

// The file name of this program, from the system rather than from argv[0], which is only
// what the starter wrote.
std::string OwnFileName() {
    char path[1024];
    if (VOs::GetExecutablePath(path, sizeof(path)) == 0) return {};
    return PathFileName(static_cast<const char*>(path));
}

bool IsHelperName(const std::string& name) {
    std::string stem = name.substr(0, name.rfind('.'));
    for (char& c : stem)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem == "e2e_helper";
}

int RecordStart(const std::string& name, int argc, char** argv) {
    std::string line = name + "\t";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return 2;
    line += "\t" + folder.string() + "\n";
    std::FILE* file = std::fopen("started.txt", "ab");
    if (file == nullptr) return 2;
    bool ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && ok ? 0 : 2;
}

// Volatile accesses, so that the compiler keeps every misuse as written.
int MisuseMemory(const char* kind) {
    // Keeps the region mapped when the misused block is freed.
    void* keeper = VMem::Alloc(20, "e2e_helper", 1, 0);
    volatile unsigned char* block = static_cast<unsigned char*>(VMem::Alloc(20, "e2e_helper", 1, 0));
    int seen = 0;
    if (std::strcmp(kind, "overrun") == 0) {
        block[20] = 1;
    } else if (std::strcmp(kind, "freed") == 0) {
        block[0] = 1;
        VMem::Free(const_cast<unsigned char*>(block), "e2e_helper", 2, 0);
        seen = block[0];
        block = nullptr;
    } else if (std::strcmp(kind, "fresh") == 0) {
        if (block[3] == 7) seen = 1;
    } else if (std::strcmp(kind, "grown") == 0) {
        for (int i = 0; i < 20; ++i)
            block[i] = 0;
        block = static_cast<unsigned char*>(
            VMem::ReAlloc(const_cast<unsigned char*>(block), 40, "e2e_helper", 3, VMem::kInPlace));
        if (block == nullptr) return 2;
        if (block[10] == 7) seen = 1;  // written before the resize: no report
        if (block[30] == 7) seen = 1;  // added by it
    } else {
        VMem::Free(const_cast<unsigned char*>(block), "e2e_helper", 4, 0);
        VMem::Free(keeper, "e2e_helper", 5, 0);
        return 2;
    }
    if (block != nullptr) VMem::Free(const_cast<unsigned char*>(block), "e2e_helper", 4, 0);
    VMem::Free(keeper, "e2e_helper", 5, 0);
    return seen == 1 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = OwnFileName();
    if (!name.empty() && !IsHelperName(name)) return RecordStart(name, argc, argv);
    uint32_t hive = 0;
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "reg-set") == 0 && ParseHive(argv[2], &hive))
        return SetString(hive, argv[3], argv[4], argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "reg-dump") == 0 && ParseHive(argv[2], &hive))
        return Dump(hive, argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "reg-delete") == 0 && ParseHive(argv[2], &hive))
        return Delete(hive, argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "error-text") == 0) return ErrorTextOf(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "vmem-misuse") == 0) return MisuseMemory(argv[2]);
    std::fprintf(stderr, "usage: e2e_helper hold|reg-set|reg-dump|reg-delete|error-text|vmem-misuse ...\n");
    return 2;
}
