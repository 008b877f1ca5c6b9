// vreg: looks at and changes the registry hives of the POSIX build from the command line.
//
//   vreg query KEY [VALUE] [--machine]
//   vreg add KEY VALUE --type sz|dword|binary|multi_sz --data DATA [--machine]
//   vreg delete KEY [VALUE] [--machine]
//
// KEY is a full path below the hive (Software\Vontaro\Patch); --machine chooses the local
// machine's hive instead of the current user's. query prints name<TAB>type<TAB>data per
// value: numbers in decimal, binary data in hex, multi-string items separated by '|'.
// Exit status: 0 on success, 1 when the registry call failed, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/error_text.h"
#include "vexil/core/vreg.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace {

const char kUsage[] =
    "usage: vreg query KEY [VALUE] [--machine]\n"
    "       vreg add KEY VALUE --type sz|dword|binary|multi_sz --data DATA [--machine]\n"
    "       vreg delete KEY [VALUE] [--machine]\n"
    "       vreg --version\n"
    "KEY is a full path below the hive, for example Software\\Vontaro\\Patch.\n"
    "--machine uses the local machine's hive instead of the current user's.\n"
    "Data: dword in decimal, binary in hex, multi_sz items separated by '|'.\n";

// The stream is the caller's choice: requested help goes to stdout, while UsageError sends the
// same text to stderr so that it stays out of query's output.
void PrintUsage(FILE* out) {
    fputs(kUsage, out);
    fprintf(out, "%s\n", Tools::kExitStatusFooter);
}

// The command line as Parse sorted it. The first plain argument becomes command and the later ones
// fill positional in order, so KEY is positional[0] and VALUE is positional[1]. hasType and
// hasData record that an option was given at all, which keeps an explicit empty --data apart from
// a missing one.
struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::string type;
    std::string data;
    bool hasType = false;
    bool hasData = false;
    bool machine = false;
};

// Returns the usage exit status so that a command can end with "return UsageError(...)". Parse
// ignores that result and returns false, which main turns into the same status.
int UsageError(const char* message) {
    fprintf(stderr, "vreg: %s\n", message);
    PrintUsage(stderr);
    return Tools::kExitUsage;
}

// Reports a failed registry call: its code in words, and the code's name.
int Failure(const std::string& what, uint32_t code) {
    fprintf(stderr, "vreg: %s: %s\n", what.c_str(),
            Tools::ErrorText(code, Tools::ErrorPlace::kRegistry).c_str());
    return Tools::kExitFailure;
}

// False with a message on stderr for arguments that fit no form.
bool Parse(int argc, char** argv, Arguments* out) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Anything not starting with two dashes is a plain argument, a single-dash word included.
        // After a bare "--" every argument is plain, so a key or value name that itself starts
        // with "--" can still be given.
        if (optionsEnd || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            if (out->command.empty())
                out->command = argument;
            else
                out->positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--machine") {
            out->machine = true;
        } else if (argument == "--type" || argument == "--data") {
            // The next argument is taken as it stands, even if it starts with "--". When an option
            // is repeated, the last one wins.
            if (i + 1 >= argc) {
                UsageError((argument + " needs a value").c_str());
                return false;
            }
            (argument == "--type" ? out->type : out->data) = argv[++i];
            (argument == "--type" ? out->hasType : out->hasData) = true;
        } else if (argument.compare(0, 7, "--type=") == 0) {
            out->type = argument.substr(7);
            out->hasType = true;
        } else if (argument.compare(0, 7, "--data=") == 0) {
            out->data = argument.substr(7);
            out->hasData = true;
        } else {
            UsageError(("unknown option " + argument).c_str());
            return false;
        }
    }
    return true;
}

// Returns null for a type without a name here, and PrintValue then prints the number instead.
const char* TypeName(uint32_t type) {
    switch (type) {
        case 0:
            return "REG_NONE";
        case VOs::kRegSz:
            return "REG_SZ";
        case VOs::kRegExpandSz:
            return "REG_EXPAND_SZ";
        case VOs::kRegBinary:
            return "REG_BINARY";
        case VOs::kRegDword:
            return "REG_DWORD";
        case VOs::kRegMultiSz:
            return "REG_MULTI_SZ";
        default:
            return nullptr;
    }
}

std::string Hex(const std::vector<unsigned char>& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : data) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

// Turns raw value bytes into the text that query prints. The stored type is only a claim about the
// bytes, so each branch stays within data.size(), and whatever fits no branch, such as a dword
// that is not 4 bytes long, falls through to hex.
std::string Format(uint32_t type, const std::vector<unsigned char>& data) {
    const char* bytes = reinterpret_cast<const char*>(data.data());
    // Stored text may lack its ending zero, so the length is bounded by the data. Text after a
    // first zero is not shown.
    if (type == VOs::kRegSz || type == VOs::kRegExpandSz)
        return std::string(bytes, strnlen(bytes, data.size()));
    if (type == VOs::kRegDword && data.size() == 4) {
        uint32_t value = 0;
        // Copied in the machine's byte order: on a little-endian machine the bytes 2a 00 00 00
        // print as 42.
        memcpy(&value, data.data(), sizeof(value));
        return std::to_string(value);
    }
    if (type == VOs::kRegMultiSz) {
        std::string text;
        size_t at = 0;
        // Stops at an empty item, which ends the list, or at the end of the data. The bytes
        // "ab\0c\0\0" give "ab" at 0 and "c" at 3, then a zero at 5, so the result is "ab|c". A
        // last item without its zero moves at past data.size(), which also ends the loop.
        for (bool first = true; at < data.size() && data[at] != 0; first = false) {
            size_t length = strnlen(bytes + at, data.size() - at);
            if (!first) text += '|';
            text.append(bytes + at, length);
            at += length + 1;
        }
        return text;
    }
    return Hex(data);
}

// Prints one line for the value. On false nothing has been printed and the reason is left in
// GetLastError, which the caller must read before making another registry call.
bool PrintValue(VOs::RegKey key, const char* name) {
    uint32_t type = 0;
    uint32_t size = 0;
    // With no buffer, this call only asks for the size to allocate.
    if (!VOs::RegistryQueryValue(key, name, &type, nullptr, &size)) return false;
    std::vector<unsigned char> data(size);
    // The value can change between the two calls; ask again while it grows.
    while (!VOs::RegistryQueryValue(key, name, &type, data.data(), &size)) {
        // Only a too small buffer is worth another try, with the size that the failed call
        // reported. Other errors, such as a value deleted in the meantime, go to the caller.
        if (VOs::GetLastError() != VOs::kErrorMoreData) return false;
        data.resize(size);
    }
    // The value can also have shrunk since its size was asked. Without this cut, a binary value
    // would print leftover bytes at its end.
    data.resize(size);
    const char* typeName = TypeName(type);
    std::string typeText = typeName != nullptr ? typeName : "REG_TYPE_" + std::to_string(type);
    printf("%s\t%s\t%s\n", name, typeText.c_str(), Format(type, data).c_str());
    return true;
}

// Both forms print through PrintValue: a named value directly, or each value that the enumeration
// finds. A failure midway leaves the lines already printed and still gives the failure status.
int Query(const Arguments& args, uint32_t hive) {
    if (args.positional.empty() || args.positional.size() > 2) return UsageError("query takes KEY [VALUE]");
    if (args.hasType || args.hasData) return UsageError("query takes no --type or --data");
    const std::string& path = args.positional[0];
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryOpen(hive, path.c_str(), VOs::kKeyRead, &key))
        return Failure("key " + path, VOs::GetLastError());
    int result = 0;
    if (args.positional.size() == 2) {
        const std::string& name = args.positional[1];
        if (!PrintValue(key, name.c_str()))
            result = Failure("value " + path + "\\" + name, VOs::GetLastError());
    } else {
        std::vector<char> name(16384);
        for (uint32_t index = 0;; ++index) {
            if (!VOs::RegistryEnumValue(key, index, name.data(), static_cast<uint32_t>(name.size()))) {
                // Running out of items is the normal end of the enumeration, so a key without
                // values prints nothing and succeeds.
                if (VOs::GetLastError() != VOs::kErrorNoMoreItems)
                    result = Failure("key " + path, VOs::GetLastError());
                break;
            }
            if (!PrintValue(key, name.data())) {
                // The error is read and reported here, before RegistryClose below could replace
                // it.
                result = Failure("value " + path + "\\" + name.data(), VOs::GetLastError());
                break;
            }
        }
    }
    VOs::RegistryClose(key);
    return result;
}

// Accepts decimal digits only: no sign, space or hex prefix. *value is written only on success.
bool ParseDword(const std::string& text, uint32_t* value) {
    // Ten characters hold the largest dword, and even 9999999999 fits in 64 bits, so the sum below
    // cannot overflow before the range check. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// Two digits make a byte, high half first: "0Aff" gives 0a and ff. Empty text is valid and gives
// no bytes. On false, bytes may already hold the digits before the bad one, so the caller must
// drop it.
bool ParseHex(const std::string& text, std::vector<unsigned char>* bytes) {
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// Items separated by '|', each ending in a zero, and a zero after the last one. An empty
// item would end the list early, so it is refused.
bool ParseMultiString(const std::string& text, std::vector<unsigned char>* bytes) {
    size_t start = 0;
    while (!text.empty()) {
        size_t bar = text.find('|', start);
        // "a|bc" becomes 61 00 62 63 00, and the push after the loop adds the closing 00. A
        // trailing '|' leaves start at the end of the text, so the item is empty and refused.
        // Wholly empty text skips the loop and stores an empty list, a single zero.
        std::string item = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (item.empty()) return false;
        bytes->insert(bytes->end(), item.begin(), item.end());
        bytes->push_back(0);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    bytes->push_back(0);
    return true;
}

// Checks and converts the data before any save, so a bad command line leaves the registry
// untouched. flags carries the hive choice, as the VReg calls take no hive argument.
int Add(const Arguments& args, uint32_t flags) {
    if (args.positional.size() != 2) return UsageError("add takes KEY VALUE");
    if (!args.hasType || !args.hasData) return UsageError("add needs --type and --data");
    const char* key = args.positional[0].c_str();
    const char* name = args.positional[1].c_str();
    std::string what = "value " + args.positional[0] + "\\" + args.positional[1];
    int ok = 0;
    if (args.type == "sz") {
        ok = VReg::SaveString(key, name, flags, args.data.c_str());
    } else if (args.type == "dword") {
        uint32_t value = 0;
        if (!ParseDword(args.data, &value))
            return UsageError("dword data is a decimal number up to 4294967295");
        ok = VReg::SaveValue(key, name, flags, value);
    } else if (args.type == "binary") {
        std::vector<unsigned char> bytes;
        if (!ParseHex(args.data, &bytes)) return UsageError("binary data is an even number of hex digits");
        ok = VReg::SaveData(key, name, flags, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<uint32_t>(bytes.size()));
    } else if (args.type == "multi_sz") {
        std::vector<unsigned char> bytes;
        if (!ParseMultiString(args.data, &bytes)) return UsageError("multi_sz items cannot be empty");
        ok = VReg::SaveData(key, name, flags | VReg::kSaveMultiString, bytes.data(),
                            static_cast<uint32_t>(bytes.size()));
    } else {
        return UsageError("--type is sz, dword, binary or multi_sz");
    }
    return ok ? 0 : Failure(what, VOs::GetLastError());
}

// Without VALUE, deletes the key itself; with it, opens the key and deletes that one value.
int Delete(const Arguments& args, uint32_t hive) {
    if (args.positional.empty() || args.positional.size() > 2) return UsageError("delete takes KEY [VALUE]");
    if (args.hasType || args.hasData) return UsageError("delete takes no --type or --data");
    const std::string& path = args.positional[0];
    if (args.positional.size() == 1) {
        if (VOs::RegistryDeleteKey(hive, path.c_str())) return 0;
        // Kept at once, because the calls below, made only to explain the failure, can overwrite
        // the last error.
        uint32_t code = VOs::GetLastError();
        VOs::RegKey key = nullptr;
        uint32_t subKeys = 0;
        // Access denied may mean that the key still has sub-keys, so they are counted to give a
        // clearer hint. If the key cannot be opened, subKeys stays 0 and only the original error
        // is reported.
        if (code == VOs::kErrorAccessDenied && VOs::RegistryOpen(hive, path.c_str(), VOs::kKeyRead, &key)) {
            VOs::RegistryQueryCounts(key, &subKeys, nullptr);
            VOs::RegistryClose(key);
        }
        if (subKeys != 0) fprintf(stderr, "vreg: %s has sub-keys; delete them first\n", path.c_str());
        return Failure("key " + path, code);
    }
    const std::string& name = args.positional[1];
    VOs::RegKey key = nullptr;
    if (!VOs::RegistryOpen(hive, path.c_str(), VOs::kKeyRead | VOs::kKeyWrite, &key))
        return Failure("key " + path, VOs::GetLastError());
    bool ok = VOs::RegistryDeleteValue(key, name.c_str());
    // Read before RegistryClose, which could change it. The code is used only when ok is false.
    uint32_t code = VOs::GetLastError();
    VOs::RegistryClose(key);
    return ok ? 0 : Failure("value " + path + "\\" + name, code);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    // Help and version count only as the sole argument. Next to others, "--help" reaches Parse and
    // is refused as an unknown option.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return Tools::kExitSuccess;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("vreg %s\n", Tools::kVersion);
        return Tools::kExitSuccess;
    }
    if (!Parse(argc, argv, &args)) return Tools::kExitUsage;
    if (args.command.empty()) return UsageError("no command");
    // Checked here for all commands, so that an empty KEY, for example from an unset shell
    // variable, never reaches a registry call, least of all a delete.
    if (!args.positional.empty() && args.positional[0].empty()) return UsageError("KEY is empty");
    uint32_t hive = args.machine ? VOs::kHiveLocalMachine : VOs::kHiveCurrentUser;
    if (args.command == "query") return Query(args, hive);
    // Add goes through VReg, which takes the hive as a flag, while Query and Delete pass the hive
    // constant to VOs. kFullPath goes with KEY being a full path below the hive.
    if (args.command == "add") return Add(args, VReg::kFullPath | (args.machine ? VReg::kLocalMachine : 0));
    if (args.command == "delete") return Delete(args, hive);
    return UsageError(("unknown command " + args.command).c_str());
}
