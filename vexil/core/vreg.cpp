// VReg: loads, saves, deletes and enumeration below the maker's registry keys, through
// the layer's registry calls (single-byte, or UTF-16 in wide mode).
#include "vexil/core/vreg.h"

#include <cstring>
#include <vector>

#include "vexil/core/verr.h"
#include "vexil/core/vsettings.h"
#include "vexil/core/vstr.h"
#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

namespace VReg {

namespace {

// Reads, writes, deletes and lists registry values under a root path chosen by flags. A public
// call checks its arguments, lets BuildKeyPath join root and key, reads the mode once, and wraps
// path and name in Text, whose form selects the single-byte or the UTF-16 system call. Loads can
// fall back from the current user's hive to the local machine's, deletes can work in both, and
// saves and enumeration use one. Functions that return int give 1 on success and 0 on failure, and
// most failures pass through Fail, which records the error code.
constexpr uint32_t kWideArea = 4096;  // what a wide-mode LoadString reads through
constexpr uint32_t kValueArea = 256;  // what LoadValue reads through
constexpr uint32_t kUnitSize = 2;     // bytes of a UTF-16 unit

// Returns 0 so that a caller can record the error and leave in one statement.
int Fail(uint32_t code) {
    VErr::SetLastError(code);
    return 0;
}

bool Empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// A name or path in the form that the current mode's system calls take.
class Text {
  public:
    // Keeps the caller's pointer without copying the text, so the text must outlive this object.
    // In wide mode even an empty text gets one unit for its terminator, and that is what lets
    // IsWide tell the modes apart by whether units_ is empty.
    Text(const char* utf8, bool wide) : utf8_(utf8) {
        if (!wide) return;
        uint32_t length = VStr::Len(utf8);
        // UTF-16 never needs more units than UTF-8 has bytes.
        units_.resize(length + 1);
        Utf8ToUtf16(utf8, length, units_.data(), length + 1);
    }
    const char* Narrow() const { return utf8_; }
    const uint16_t* Wide() const { return units_.data(); }
    bool IsWide() const { return !units_.empty(); }

  private:
    const char* utf8_;
    std::vector<uint16_t> units_;
};

// Like the wrappers after it down to RemoveKey, reports failure as false and leaves the code in
// the system's last error, which the caller must fetch before it makes another system call.
bool Open(uint32_t hive, const Text& path, uint32_t access, VOs::RegKey* key) {
    return path.IsWide() ? VOs::RegistryOpenW(hive, path.Wide(), access, key)
                         : VOs::RegistryOpen(hive, path.Narrow(), access, key);
}

bool Create(uint32_t hive, const Text& path, VOs::RegKey* key) {
    return path.IsWide() ? VOs::RegistryCreateW(hive, path.Wide(), key)
                         : VOs::RegistryCreate(hive, path.Narrow(), key);
}

bool Query(VOs::RegKey key, const Text& name, uint32_t* type, void* data, uint32_t* size) {
    return name.IsWide() ? VOs::RegistryQueryValueW(key, name.Wide(), type, data, size)
                         : VOs::RegistryQueryValue(key, name.Narrow(), type, data, size);
}

bool Set(VOs::RegKey key, const Text& name, uint32_t type, const void* data, uint32_t size) {
    return name.IsWide() ? VOs::RegistrySetValueW(key, name.Wide(), type, data, size)
                         : VOs::RegistrySetValue(key, name.Narrow(), type, data, size);
}

bool RemoveValue(VOs::RegKey key, const Text& name) {
    return name.IsWide() ? VOs::RegistryDeleteValueW(key, name.Wide())
                         : VOs::RegistryDeleteValue(key, name.Narrow());
}

bool RemoveKey(uint32_t hive, const Text& path) {
    return path.IsWide() ? VOs::RegistryDeleteKeyW(hive, path.Wide())
                         : VOs::RegistryDeleteKey(hive, path.Narrow());
}

// Callers read this once per operation and pass the result on, so that path, name and data are all
// in the same form.
bool WideMode() {
    return VSettings::Get(VSettings::kWideMode) != 0;
}

// Without kLocalMachine the answer is the current user's hive. EnumKey, GetValueCount and the
// change brackets choose their hive here too.
uint32_t SaveHive(uint32_t flags) {
    return (flags & kLocalMachine) != 0 ? VOs::kHiveLocalMachine : VOs::kHiveCurrentUser;
}

// Reads the value in one hive. 0 on success, else the system's code.
uint32_t LoadFrom(uint32_t hive, const Text& path, const Text& name, void* buffer, uint32_t size,
                  uint32_t* bytes, uint32_t* type) {
    VOs::RegKey key = nullptr;
    if (!Open(hive, path, VOs::kKeyRead, &key)) return VOs::GetLastError();
    // Goes in as the room in the buffer and comes back as the bytes of the value.
    uint32_t got = size;
    bool ok = Query(key, name, type, buffer, &got);
    // Fetched before the key is closed, since closing may replace the last error.
    uint32_t error = ok ? 0 : VOs::GetLastError();
    VOs::RegistryClose(key);
    if (ok) *bytes = got;
    return error;
}

// The load order: the current user's value, else the local machine's.
int LoadRaw(const char* key, const char* name, uint32_t flags, bool wide, void* buffer, uint32_t size,
            uint32_t* bytes, uint32_t* type) {
    // Cleared before any check, so that a failed load reports no bytes.
    if (bytes != nullptr) *bytes = 0;
    if (Empty(key) || Empty(name) || buffer == nullptr) return Fail(VOs::kErrorInvalidParameter);
    char path[VOs::kPathCapacity];
    // BuildKeyPath has already recorded its error, so none is set here.
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    Text pathText(path, wide);
    Text nameText(name, wide);
    uint32_t got = 0;
    // Stays the result only when kLocalMachine and kUserOnly are both set, because then neither
    // hive is tried.
    uint32_t error = kErrorCantOpen;
    if ((flags & kLocalMachine) == 0) {
        error = LoadFrom(VOs::kHiveCurrentUser, pathText, nameText, buffer, size, &got, type);
        if (error == 0) {
            if (bytes != nullptr) *bytes = got;
            return 1;
        }
    }
    // Any failure in the user's hive leads here, not just a missing value.
    if ((flags & kUserOnly) == 0) {
        error = LoadFrom(VOs::kHiveLocalMachine, pathText, nameText, buffer, size, &got, type);
        if (error == 0) {
            if (bytes != nullptr) *bytes = got;
            return 1;
        }
    }
    // The code of the last hive tried: when both fail, the local machine's replaces the user's.
    return Fail(error);
}

// The one hive of a save: create the key, set the value, flush on request, close.
int Save(const char* key, const char* name, uint32_t flags, bool wide, uint32_t type, const void* data,
         uint32_t size) {
    char path[VOs::kPathCapacity];
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    VOs::RegKey opened = nullptr;
    // Creating instead of opening lets a save work on a key that does not exist yet.
    if (!Create(SaveHive(flags), Text(path, wide), &opened)) return Fail(VOs::GetLastError());
    bool ok = Set(opened, Text(name, wide), type, data, size);
    // A failed flush makes the whole save fail, although the value has been set by then.
    if (ok && (flags & kFlush) != 0) ok = VOs::RegistryFlush(opened);
    uint32_t error = ok ? 0 : VOs::GetLastError();
    VOs::RegistryClose(opened);
    return ok ? 1 : Fail(error);
}

// Strings to numbers as strtoul with base 0 reads them, with a 32-bit unsigned long:
// leading white space, a sign (a minus negates), 0x for hexadecimal, 0 for octal; too
// large a number gives 0xFFFFFFFF; no digits give 0.
uint32_t ParseNumber(const char* text, uint32_t length) {
    uint32_t i = 0;
    // Reads past the end give a terminator, so the text needs none of its own and the look-ahead
    // for 0x stays inside the data.
    auto at = [&](uint32_t index) -> char { return index < length ? text[index] : '\0'; };
    while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r'))
        ++i;
    bool negative = false;
    // The index moves past the sign whichever it is; only a minus sets the flag.
    if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
    auto digit = [](char c) -> uint32_t {
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
        if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
        // Higher than any base, so any other character, the terminator included, ends the number.
        return 99;
    };
    uint32_t base = 10;
    if (at(i) == '0') {
        base = 8;
        // The prefix counts only when a hexadecimal digit follows. A bare "0x" is read as octal 0
        // and stops at the x.
        if ((at(i + 1) == 'x' || at(i + 1) == 'X') && digit(at(i + 2)) < 16) {
            base = 16;
            i += 2;
        }
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; digit(at(i)) < base; ++i) {
        value = value * base + digit(at(i));
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            // Holding the value at the limit keeps the next round within 64 bits however many
            // digits follow.
            value = 0xFFFFFFFFu;
        }
    }
    // Overflow wins over the sign, so a minus before too large a number still gives 0xFFFFFFFF.
    if (overflow) return 0xFFFFFFFFu;
    auto result = static_cast<uint32_t>(value);
    // Negation wraps within 32 bits: "-0x10" gives 0xFFFFFFF0.
    return negative ? 0u - result : result;
}

// Copies bytewise, so the data needs no alignment. At most four bytes are used, and with fewer the
// remaining ones stay zero.
uint32_t ReadNumber(const void* data, uint32_t bytes) {
    uint32_t value = 0;
    memcpy(&value, data, bytes < sizeof(value) ? bytes : sizeof(value));
    return value;
}

bool IsString(uint32_t type) {
    return type == VOs::kRegSz || type == VOs::kRegExpandSz;
}

// The value deleted in one hive, then every key that this leaves empty, upwards.
// 0 on success, else the first system code met.
uint32_t DeleteValueIn(uint32_t hive, const char* fullPath, const char* name, bool wide) {
    char path[VOs::kPathCapacity];
    // A private copy, because the climb shortens the path in place.
    VStr::Copy(path, fullPath, sizeof(path));
    // A trailing backslash names the same key; cutting there would climb nowhere.
    for (uint32_t length = VStr::Len(path); length > 0 && path[length - 1] == '\\'; --length)
        path[length - 1] = '\0';
    VOs::RegKey key = nullptr;
    if (!Open(hive, Text(path, wide), VOs::kKeyRead | VOs::kKeyWrite, &key)) return VOs::GetLastError();
    uint32_t error = 0;
    // A failure is noted but does not stop the walk: a key that is already empty is still removed.
    if (!RemoveValue(key, Text(name, wide))) error = VOs::GetLastError();
    // Each round starts with the key at path open. It counts and closes the key, removes it if
    // empty, cuts the last part off the path and opens the parent. For A\B\C with B holding
    // another value, C is removed and the walk stops at B.
    while (true) {
        uint32_t subKeys = 0;
        uint32_t values = 0;
        if (!VOs::RegistryQueryCounts(key, &subKeys, &values)) {
            if (error == 0) error = VOs::GetLastError();
            VOs::RegistryClose(key);
            break;
        }
        VOs::RegistryClose(key);
        // A key that still holds anything ends the climb, and its parents then stay as well, since
        // they contain it.
        if (subKeys != 0 || values != 0) break;
        if (!RemoveKey(hive, Text(path, wide))) {
            // A later error does not replace an earlier one.
            if (error == 0) error = VOs::GetLastError();
            break;
        }
        char* cut = strrchr(path, '\\');
        // No backslash left means that the topmost key of the path has just been removed.
        if (cut == nullptr) break;
        *cut = '\0';
        if (!Open(hive, Text(path, wide), VOs::kKeyRead | VOs::kKeyWrite, &key)) {
            if (error == 0) error = VOs::GetLastError();
            break;
        }
    }
    return error;
}

uint32_t DeleteKeyIn(uint32_t hive, const char* path, bool wide) {
    return RemoveKey(hive, Text(path, wide)) ? 0 : VOs::GetLastError();
}

// The rule of both deletes: success when it worked in either hive; else the current
// user's error when that hive was tried, otherwise the local machine's.
template <typename Work>
int DeleteInHives(uint32_t flags, Work work) {
    bool userTried = false;
    uint32_t userError = 0;
    if ((flags & kLocalMachine) == 0) {
        userTried = true;
        userError = work(VOs::kHiveCurrentUser);
    }
    // Reported only when both flags are set, so that neither hive was tried.
    uint32_t machineError = kErrorCantOpen;
    // Unlike a load, a success in the user's hive does not end the work: the local machine's copy
    // is deleted too.
    if ((flags & kUserOnly) == 0) {
        machineError = work(VOs::kHiveLocalMachine);
        if (machineError == 0) return 1;
    }
    // The user's success counts even when the local machine's hive failed.
    if (userTried && userError == 0) return 1;
    return Fail(userTried ? userError : machineError);
}

}  // namespace

int GetRootPath(uint32_t flags, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return Fail(VOs::kErrorInvalidParameter);
    // kFullPath wins over kOnlineRoot; with it the root is empty and the key is the whole path.
    const char* root = (flags & kFullPath) != 0     ? ""
                       : (flags & kOnlineRoot) != 0 ? kOnlineServiceRoot
                                                    : kCompanyRoot;
    // The length leaves out the terminator, hence the extra one.
    if (VStr::Len(root) + 1 > size) {
        buffer[0] = '\0';
        return Fail(VOs::kErrorInsufficientBuffer);
    }
    VStr::Copy(buffer, root, size);
    return 1;
}

int BuildKeyPath(const char* key, uint32_t flags, char* buffer, uint32_t size) {
    if (key == nullptr || buffer == nullptr || size == 0) return Fail(VOs::kErrorInvalidParameter);
    char root[64];
    if (!GetRootPath(flags, root, sizeof(root))) return 0;
    uint32_t length = VStr::Len(root) + VStr::Len(key);
    // Emptied before the length checks, so that a path that does not fit leaves an empty text, not
    // a cut one that names another key.
    buffer[0] = '\0';
    // The general path limit is tested first, so a path over it gives this error even when the
    // buffer is also too small.
    if (length + 1 > VOs::kPathCapacity) return Fail(VOs::kErrorFilenameExcedRange);
    if (length + 1 > size) return Fail(VOs::kErrorInsufficientBuffer);
    VStr::Copy(buffer, root, size);
    // No separator is put between root and key.
    VStr::Append(buffer, key, size);
    return 1;
}

int LoadData(const char* key, const char* name, uint32_t flags, void* buffer, uint32_t size,
             uint32_t* bytes) {
    uint32_t type = 0;
    // The type is dropped, so the caller gets the bytes as stored, whatever their kind; nothing is
    // converted or terminated here.
    return LoadRaw(key, name, flags, WideMode(), buffer, size, bytes, &type);
}

int LoadString(const char* key, const char* name, uint32_t flags, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return Fail(VOs::kErrorInvalidParameter);
    bool wide = WideMode();
    uint32_t type = 0;
    uint32_t bytes = 0;
    if (!wide) {
        if (!LoadRaw(key, name, flags, false, buffer, size, &bytes, &type)) return 0;
        if (type == VOs::kRegDword) {
            // ReadNumber copies the number out before Printf writes its digits over the same
            // buffer.
            VStr::Printf(buffer, size, "%u", ReadNumber(buffer, bytes));
        } else {
            // Strings get their terminator; so does data of any other type, which is left
            // as read, so that the caller's text never runs past the buffer.
            buffer[bytes < size ? bytes : size - 1] = '\0';
        }
        return 1;
    }
    // Wide text cannot go straight into the caller's buffer, as it must first be turned into
    // UTF-8. The area holds 2048 units.
    uint16_t area[kWideArea / sizeof(uint16_t)];
    if (!LoadRaw(key, name, flags, true, area, sizeof(area), &bytes, &type)) return 0;
    if (IsString(type))
        Utf16ToUtf8(area, bytes / kUnitSize, buffer, size);
    else if (type == VOs::kRegDword)
        VStr::Printf(buffer, size, "%u", ReadNumber(area, bytes));
    return 1;
}

int LoadValue(const char* key, const char* name, uint32_t flags, uint32_t* value) {
    if (value == nullptr) return Fail(VOs::kErrorInvalidParameter);
    bool wide = WideMode();
    uint16_t area[kValueArea / sizeof(uint16_t)];
    uint32_t type = 0;
    uint32_t bytes = 0;
    if (!LoadRaw(key, name, flags, wide, area, sizeof(area), &bytes, &type)) return 0;
    if (type == VOs::kRegDword) {
        *value = ReadNumber(area, bytes);
    } else if (IsString(type)) {
        if (wide) {
            // 512 bytes are enough: the area holds 128 units, and each becomes at most three bytes
            // of UTF-8, 384 in all.
            char text[kValueArea * 2];
            uint32_t length = Utf16ToUtf8(area, bytes / kUnitSize, text, sizeof(text));
            *value = ParseNumber(text, length);
        } else {
            *value = ParseNumber(reinterpret_cast<const char*>(area), bytes);
        }
    }
    return 1;
}

int SaveData(const char* key, const char* name, uint32_t flags, const void* data, uint32_t size) {
    if (Empty(key) || Empty(name)) return Fail(VOs::kErrorInvalidParameter);
    // No data is the empty text: its terminator at most.
    if (data == nullptr) {
        if (size > 1) return Fail(VOs::kErrorInvalidParameter);
        // With size 1 this stores a single zero byte, with size 0 nothing; a larger size would
        // read past the literal and is refused above.
        data = "";
    }
    uint32_t type = (flags & kSaveMultiString) != 0 ? VOs::kRegMultiSz : VOs::kRegBinary;
    return Save(key, name, flags, WideMode(), type, data, size);
}

int SaveString(const char* key, const char* name, uint32_t flags, const char* text) {
    if (Empty(key) || Empty(name) || text == nullptr) return Fail(VOs::kErrorInvalidParameter);
    // The stored size includes the terminator.
    if (!WideMode()) return Save(key, name, flags, false, VOs::kRegSz, text, VStr::Len(text) + 1);
    Text units(text, true);
    // Counts the units in use, because the array is sized by the UTF-8 length. A two-byte letter
    // gets three units but fills one, so (1 + 1) * 2 = 4 bytes are saved.
    uint32_t count = 0;
    while (units.Wide()[count] != 0)
        ++count;
    return Save(key, name, flags, true, VOs::kRegSz, units.Wide(),
                static_cast<uint32_t>((count + 1) * sizeof(uint16_t)));
}

int SaveValue(const char* key, const char* name, uint32_t flags, uint32_t value) {
    if (Empty(key) || Empty(name)) return Fail(VOs::kErrorInvalidParameter);
    return Save(key, name, flags, WideMode(), VOs::kRegDword, &value, sizeof(value));
}

int DeleteKey(const char* key, uint32_t flags) {
    // An empty key would leave the bare root as the path, and the root itself would be the key to
    // delete.
    if (Empty(key)) return Fail(VOs::kErrorInvalidParameter);
    char path[VOs::kPathCapacity];
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    bool wide = WideMode();
    // Removes just the named key; parents that become empty stay, unlike in DeleteValue.
    return DeleteInHives(flags, [&](uint32_t hive) { return DeleteKeyIn(hive, path, wide); });
}

int DeleteValue(const char* key, const char* name, uint32_t flags) {
    if (Empty(key) || Empty(name)) return Fail(VOs::kErrorInvalidParameter);
    char path[VOs::kPathCapacity];
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    bool wide = WideMode();
    return DeleteInHives(flags, [&](uint32_t hive) { return DeleteValueIn(hive, path, name, wide); });
}

// Calls the system directly and does not go through Fail. EndChanges needs the same kLocalMachine
// flag to reach the same hive.
int BeginChanges(uint32_t flags) {
    return VOs::RegistryBeginChanges(SaveHive(flags)) ? 1 : 0;
}

int EndChanges(uint32_t flags) {
    return VOs::RegistryEndChanges(SaveHive(flags)) ? 1 : 0;
}

int EnumKey(const char* key, uint32_t flags, uint32_t index, char* buffer, uint32_t size) {
    if (Empty(key) || buffer == nullptr || size == 0) return Fail(VOs::kErrorInvalidParameter);
    char path[VOs::kPathCapacity];
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    bool wide = WideMode();
    VOs::RegKey opened = nullptr;
    // Looks in one hive only, with no fallback as in the loads, so an index refers to the keys of
    // that hive.
    if (!Open(SaveHive(flags), Text(path, wide), VOs::kKeyRead, &opened)) return Fail(VOs::GetLastError());
    // Up to 260 characters; as UTF-8 up to three bytes each.
    char name[VOs::kPathCapacity * 3 + 1];
    bool ok = false;
    if (wide) {
        uint16_t units[VOs::kPathCapacity + 1];
        ok = VOs::RegistryEnumKeyW(opened, index, units, VOs::kPathCapacity + 1);
        if (ok) Utf16ToUtf8(units, VOs::kPathCapacity + 1, name, sizeof(name));
    } else {
        ok = VOs::RegistryEnumKey(opened, index, name, VOs::kPathCapacity + 1);
    }
    uint32_t error = ok ? 0 : VOs::GetLastError();
    VOs::RegistryClose(opened);
    if (!ok) return Fail(error);
    // Key, backslash, name and terminator must all fit: "A" and "Sub" need 1 + 1 + 3 + 1 = 6
    // bytes.
    if (VStr::Len(key) + 1 + VStr::Len(name) + 1 > size) {
        buffer[0] = '\0';
        return Fail(VOs::kErrorMoreData);
    }
    // The result starts with the caller's key, not with the root, so it can be passed back as a
    // key with the same flags.
    VStr::Printf(buffer, size, "%s\\%s", key, name);
    return 1;
}

int GetValueCount(const char* key, uint32_t flags, uint32_t* count) {
    if (count == nullptr) return Fail(VOs::kErrorInvalidParameter);
    *count = 0;
    if (Empty(key)) return Fail(VOs::kErrorInvalidParameter);
    char path[VOs::kPathCapacity];
    if (!BuildKeyPath(key, flags, path, sizeof(path))) return 0;
    VOs::RegKey opened = nullptr;
    if (!Open(SaveHive(flags), Text(path, WideMode()), VOs::kKeyRead, &opened))
        return Fail(VOs::GetLastError());
    uint32_t values = 0;
    // Null for the first count: only the number of values is wanted.
    bool ok = VOs::RegistryQueryCounts(opened, nullptr, &values);
    uint32_t error = ok ? 0 : VOs::GetLastError();
    VOs::RegistryClose(opened);
    if (!ok) return Fail(error);
    *count = values;
    return 1;
}

}  // namespace VReg
