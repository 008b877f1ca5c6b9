// The registry on Windows: the system's own, through advapi32. The calls return the
// system's error code; it becomes the thread's last error here.
#include <windows.h>

#include "vexil/os/errors.h"
#include "vexil/os/registry.h"

// Turns calls on the two supported hives into advapi32 calls, with char names going to the A
// functions and 16-bit names to the W ones. Opening and creating run through Arguments, the system
// call and Done, so the caller's key is filled only on success and must later go to RegistryClose.
// The functions that take an open key refuse a null one with kErrorInvalidHandle before the system
// is asked. Result and Fail put the reason for a failure in the thread's last error.
static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 names are the system's wide strings");

namespace VOs {

namespace {

// Null marks an unknown hive; callers test for it and report an invalid parameter.
HKEY Root(uint32_t hive) {
    if (hive == kHiveCurrentUser) return HKEY_CURRENT_USER;
    if (hive == kHiveLocalMachine) return HKEY_LOCAL_MACHINE;
    return nullptr;
}

// A RegKey is the HKEY value itself under another type, so there is no record to free besides
// closing the key.
HKEY Native(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}

const wchar_t* Wide(const uint16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Write access includes reading: kKeyWrite alone gives KEY_READ | KEY_WRITE. Without either bit
// the result is 0, which the open functions refuse beforehand.
REGSAM Sam(uint32_t access) {
    REGSAM sam = 0;
    if (access & kKeyRead) sam |= KEY_READ;
    if (access & kKeyWrite) sam |= KEY_READ | KEY_WRITE;
    return sam;
}

// The status of a call becomes the last error; true for success.
bool Result(LONG status) {
    // Success leaves the last error as it was, so it means something only after a false result.
    if (status == ERROR_SUCCESS) return true;
    ::SetLastError(static_cast<DWORD>(status));
    return false;
}

bool Fail(DWORD code) {
    ::SetLastError(code);
    return false;
}

// Checks what opening and creating share. The key is cleared only once both checks pass, so a
// later failure hands back null.
bool Arguments(uint32_t hive, RegKey* key) {
    if (key == nullptr || Root(hive) == nullptr) return Fail(kErrorInvalidParameter);
    *key = nullptr;
    return true;
}

// The opened handle reaches the caller only when the call succeeded; otherwise the null set by
// Arguments stays.
bool Done(LONG status, HKEY opened, RegKey* key) {
    if (!Result(status)) return false;
    *key = reinterpret_cast<RegKey>(opened);
    return true;
}

}  // namespace

bool RegistryOpen(uint32_t hive, const char* path, uint32_t access, RegKey* key) {
    if (!Arguments(hive, key)) return false;
    if ((access & (kKeyRead | kKeyWrite)) == 0) return Fail(kErrorInvalidParameter);
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(Root(hive), path, 0, Sam(access), &opened);
    return Done(status, opened, key);
}

// Opens the key if it already exists and creates it otherwise; the caller is not told which. The
// key is always opened for reading and writing.
bool RegistryCreate(uint32_t hive, const char* path, RegKey* key) {
    if (!Arguments(hive, key)) return false;
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExA(Root(hive), path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                  nullptr, &opened, nullptr);
    return Done(status, opened, key);
}

bool RegistryClose(RegKey key) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegCloseKey(Native(key)));
}

// Sizes are in bytes. Null data with a size asks for the needed size only. With data, *size is the
// room on entry and the stored length on return: a 10-byte value read with *size 4 fails with
// ERROR_MORE_DATA, and *size becomes 10.
bool RegistryQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    DWORD stored = 0;
    DWORD bytes = size != nullptr ? *size : 0;
    LONG status = RegQueryValueExA(Native(key), name, nullptr, &stored, static_cast<BYTE*>(data),
                                   size != nullptr ? &bytes : nullptr);
    if (size != nullptr) *size = bytes;
    // The type is also known when the data did not fit, so a caller can learn type and size from
    // one failed call.
    if (type != nullptr && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = stored;
    return Result(status);
}

// The size is in bytes, and for string types it has to count the terminating null.
bool RegistrySetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegSetValueExA(Native(key), name, 0, type, static_cast<const BYTE*>(data), size));
}

bool RegistryDeleteValue(RegKey key, const char* name) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegDeleteValueA(Native(key), name));
}

// The system deletes only a key without subkeys, so a tree has to be removed from its leaves
// upwards.
bool RegistryDeleteKey(uint32_t hive, const char* path) {
    // An empty path would name the hive's root itself, so it is refused.
    if (Root(hive) == nullptr || path == nullptr || path[0] == '\0') return Fail(kErrorInvalidParameter);
    return Result(RegDeleteKeyA(Root(hive), path));
}

// Callers count the index up from 0 until the call fails with ERROR_NO_MORE_ITEMS. Deleting a
// subkey shifts the later ones, so a loop that deletes should run from the highest index down.
bool RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    if (name == nullptr || size == 0) return Fail(kErrorInvalidParameter);
    // The system takes the room including the terminator and writes back the length without it;
    // that length is dropped, as the name is terminated.
    DWORD length = size;
    return Result(RegEnumKeyExA(Native(key), index, name, &length, nullptr, nullptr, nullptr, nullptr));
}

// Gives the value's name only; type and data are then read by that name with RegistryQueryValue.
bool RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    if (name == nullptr || size == 0) return Fail(kErrorInvalidParameter);
    DWORD length = size;
    return Result(RegEnumValueA(Native(key), index, name, &length, nullptr, nullptr, nullptr, nullptr));
}

// Either output may be null, and neither is written when the query fails.
bool RegistryQueryCounts(RegKey key, uint32_t* subKeys, uint32_t* values) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    DWORD keys = 0;
    DWORD count = 0;
    LONG status = RegQueryInfoKeyA(Native(key), nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &count,
                                   nullptr, nullptr, nullptr, nullptr);
    if (!Result(status)) return false;
    if (subKeys != nullptr) *subKeys = keys;
    if (values != nullptr) *values = count;
    return true;
}

// Waits until the changes are on disk. The system writes them by itself later, so this is only for
// changes that must not wait.
bool RegistryFlush(RegKey key) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegFlushKey(Native(key)));
}

bool RegistryOpenW(uint32_t hive, const uint16_t* path, uint32_t access, RegKey* key) {
    if (!Arguments(hive, key)) return false;
    if ((access & (kKeyRead | kKeyWrite)) == 0) return Fail(kErrorInvalidParameter);
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(Root(hive), Wide(path), 0, Sam(access), &opened);
    return Done(status, opened, key);
}

bool RegistryCreateW(uint32_t hive, const uint16_t* path, RegKey* key) {
    if (!Arguments(hive, key)) return false;
    HKEY opened = nullptr;
    LONG status = RegCreateKeyExW(Root(hive), Wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
    return Done(status, opened, key);
}

// The size still counts bytes, not characters: a stored string "ab" with its terminator takes 6.
bool RegistryQueryValueW(RegKey key, const uint16_t* name, uint32_t* type, void* data, uint32_t* size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    DWORD stored = 0;
    DWORD bytes = size != nullptr ? *size : 0;
    LONG status = RegQueryValueExW(Native(key), Wide(name), nullptr, &stored, static_cast<BYTE*>(data),
                                   size != nullptr ? &bytes : nullptr);
    if (size != nullptr) *size = bytes;
    if (type != nullptr && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = stored;
    return Result(status);
}

bool RegistrySetValueW(RegKey key, const uint16_t* name, uint32_t type, const void* data, uint32_t size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegSetValueExW(Native(key), Wide(name), 0, type, static_cast<const BYTE*>(data), size));
}

bool RegistryDeleteValueW(RegKey key, const uint16_t* name) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    return Result(RegDeleteValueW(Native(key), Wide(name)));
}

bool RegistryDeleteKeyW(uint32_t hive, const uint16_t* path) {
    if (Root(hive) == nullptr || path == nullptr || path[0] == 0) return Fail(kErrorInvalidParameter);
    return Result(RegDeleteKeyW(Root(hive), Wide(path)));
}

// Unlike the sizes of value data, this size counts 16-bit units, including the one for the
// terminator.
bool RegistryEnumKeyW(RegKey key, uint32_t index, uint16_t* name, uint32_t size) {
    if (key == nullptr) return Fail(kErrorInvalidHandle);
    if (name == nullptr || size == 0) return Fail(kErrorInvalidParameter);
    DWORD length = size;
    return Result(RegEnumKeyExW(Native(key), index, reinterpret_cast<wchar_t*>(name), &length, nullptr,
                                nullptr, nullptr, nullptr));
}

}  // namespace VOs
