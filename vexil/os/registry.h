// The registry: two hives of keys, each key holding named values and sub-keys. Key paths
// are relative to a hive and use '\' between levels (Software\Vontaro\Patch); names
// compare without regard to ASCII case. A failing call leaves a Windows error code as the
// calling thread's last error: 2 for a missing key or value, 5 for a hive or key that may
// not be written, 234 for a buffer too small, 259 at the end of an enumeration.
//
// Windows: the system's registry (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE); the single-byte
// calls use the system's code page. POSIX: each hive is an SQLite database (see
// docs/architecture.md for where they live); single-byte names and texts are UTF-8 there,
// so that the single-byte and the UTF-16 calls see the same keys and strings.
#pragma once
#include <cstdint>

namespace VOs {

// Hives.
inline constexpr uint32_t kHiveCurrentUser = 1;
inline constexpr uint32_t kHiveLocalMachine = 2;

// Access of an opened key.
inline constexpr uint32_t kKeyRead = 0x1;   // query values, enumerate and count
inline constexpr uint32_t kKeyWrite = 0x2;  // also set and delete values

// Value types, with the system's numbers.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Codes of the registry beyond those of errors.h.
inline constexpr uint32_t kErrorRegistryCorrupt = 1015;  // a hive that is not a registry database
inline constexpr uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr uint32_t kErrorKeyDeleted = 1018;  // the key of an open handle was deleted

// Longest name of one key level, in characters.
inline constexpr uint32_t kMaxKeyNameLength = 255;

struct RegKeyObject;
using RegKey = RegKeyObject*;  // null is the invalid key

// Opens an existing key with the given access; an empty path opens the hive's root.
bool RegistryOpen(uint32_t hive, const char* path, uint32_t access, RegKey* key);
// Opens a key for reading and writing, creating it and every missing level above it.
bool RegistryCreate(uint32_t hive, const char* path, RegKey* key);
bool RegistryClose(RegKey key);

// Reads a value: its type (type may be null) and data. *size is the buffer's size in and
// the value's size out. With a null data pointer only the size is reported; a buffer too
// small gives 234 with the needed size in *size. A null or empty name is the key's
// unnamed value.
bool RegistryQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Creates a value, or replaces the type and data of one (whose name keeps its spelling).
bool RegistrySetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);
bool RegistryDeleteValue(RegKey key, const char* name);
// Deletes a key that has no sub-keys (5 when it has some), with its values.
bool RegistryDeleteKey(uint32_t hive, const char* path);
// The name of the sub-key with this index, in the system's order; 259 past the last one and
// 234 when the name does not fit size (in characters, with the terminating zero).
bool RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t size);
// The name of the value with this index, in the order the values were made; otherwise as
// RegistryEnumKey.
bool RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t size);
// The numbers of sub-keys and values (either pointer may be null).
bool RegistryQueryCounts(RegKey key, uint32_t* subKeys, uint32_t* values);
// Makes every change of the key durable. (POSIX: every change already is when it returns,
// or, inside a group of changes, at the group's end.)
bool RegistryFlush(RegKey key);

// A group of changes: what this thread changes in the hive between RegistryBeginChanges and
// RegistryEndChanges is written to the disk once, at the end, and a process killed before
// the end leaves none of it. Every call in between succeeds or fails as it would alone, and
// a change that fails leaves the group's other changes in it. Groups of one hive nest: the
// outermost end writes. Keys opened inside a group may stay open after it. End fails when
// the group's changes could not be written (then none of them is kept) and with 87 when no
// group is open. POSIX: the group is one SQLite transaction, taken at the first call that
// may change the hive, so other processes wait for the hive's changes until its end.
// Windows: each change is the system's own; both calls only succeed.
bool RegistryBeginChanges(uint32_t hive);
bool RegistryEndChanges(uint32_t hive);

// The same with UTF-16 names. Values of the string types (1, 2, 7) are UTF-16 text here.
bool RegistryOpenW(uint32_t hive, const uint16_t* path, uint32_t access, RegKey* key);
bool RegistryCreateW(uint32_t hive, const uint16_t* path, RegKey* key);
bool RegistryQueryValueW(RegKey key, const uint16_t* name, uint32_t* type, void* data, uint32_t* size);
bool RegistrySetValueW(RegKey key, const uint16_t* name, uint32_t type, const void* data, uint32_t size);
bool RegistryDeleteValueW(RegKey key, const uint16_t* name);
bool RegistryDeleteKeyW(uint32_t hive, const uint16_t* path);
// size is in UTF-16 units, with the terminating zero.
bool RegistryEnumKeyW(RegKey key, uint32_t index, uint16_t* name, uint32_t size);

}  // namespace VOs
