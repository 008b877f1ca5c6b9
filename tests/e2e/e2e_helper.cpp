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
#include <cstdio>
#include <cstring>

#include "vexil/os/errors.h"
#include "vexil/os/instance.h"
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

}  // namespace

int main(int argc, char** argv) {
    uint32_t hive = 0;
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "reg-set") == 0 && ParseHive(argv[2], &hive))
        return SetString(hive, argv[3], argv[4], argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "reg-dump") == 0 && ParseHive(argv[2], &hive))
        return Dump(hive, argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "reg-delete") == 0 && ParseHive(argv[2], &hive))
        return Delete(hive, argv[3]);
    std::fprintf(stderr, "usage: e2e_helper hold|reg-set|reg-dump|reg-delete ...\n");
    return 2;
}
