// VReg: values below the maker's own registry keys. A caller names a key relative to a
// root, a value name and a set of flags; the flags choose the root, the hive (current
// user, local machine, or both in a fixed order) and a few write options. Every operation
// returns non-zero on success; on failure 0 with the system's code as the last error:
// 2 for a missing key or value, 234 for a buffer too small, 5 for a hive that may not be
// written, 87 for a bad argument (a null or empty key or value name, a null output).
//
// No state is kept between calls: each opens and closes its own keys. With library option
// 11 (wide mode, read on every call) key paths, value names and strings are UTF-8 on the
// caller's side and go to the system's UTF-16 calls; otherwise texts pass unchanged.
#pragma once
#include <cstdint>

#include "vexil/os/path.h"

namespace VReg {

// Flags.
inline constexpr uint32_t kUserOnly = 0x01;         // loads and deletes leave out the local machine
inline constexpr uint32_t kOnlineRoot = 0x02;       // the root is Software\Vontaro\ .
inline constexpr uint32_t kLocalMachine = 0x04;     // loads and deletes leave out the current user;
                                                    // saves, EnumKey and GetValueCount use the local machine
inline constexpr uint32_t kFlush = 0x08;            // saves flush the key to disk after writing
inline constexpr uint32_t kFullPath = 0x10;         // the key is a full path below the hive: no root
inline constexpr uint32_t kSaveMultiString = 0x80;  // SaveData writes a multi-string, not binary data

// The roots, with their trailing backslash.
inline constexpr char kCompanyRoot[] = "Software\\Quorvane Entertainment\\";
inline constexpr char kOnlineServiceRoot[] = "Software\\Vontaro\\";

// Error when a load or delete leaves out both hives.
inline constexpr uint32_t kErrorCantOpen = 1011;

// Copies the root that the flags choose (empty with kFullPath). 0 with 87 for a null
// buffer or size 0, with 122 when the root does not fit.
int GetRootPath(uint32_t flags, char* buffer, uint32_t size);
// Key paths (root and key) are held in VOs::kPathCapacity characters, the terminating zero
// included, as file paths are.
// The root followed by key. 0 with 206 when the path is longer than VOs::kPathCapacity - 1
// characters, with 122 when it does not fit the buffer: a cut path would name another key.
int BuildKeyPath(const char* key, uint32_t flags, char* buffer, uint32_t size);

// Reads a value's raw data from the current user's hive, else the local machine's (see
// the flags). *bytes (when given) is the size read, 0 on failure. With kUserOnly and
// kLocalMachine together no hive is tried: 1011.
int LoadData(const char* key, const char* name, uint32_t flags, void* buffer, uint32_t size, uint32_t* bytes);
// Reads a value as text into size characters: a string terminated, a number in unsigned
// decimal; data of another type is left as read and terminated after its bytes. In wide
// mode the value is read through a 4096-byte area, a string converted to UTF-8 and a
// number printed; the buffer keeps its content for another type.
int LoadString(const char* key, const char* name, uint32_t flags, char* buffer, uint32_t size);
// Reads a value as a number: a number as it is, a string parsed as strtoul with base 0
// parses (0x hexadecimal, 0 octal, else decimal; too large gives 0xFFFFFFFF). A value of
// another type succeeds and leaves *value unchanged. Values longer than 256 bytes give 234.
int LoadValue(const char* key, const char* name, uint32_t flags, uint32_t* value);

// Writes into one hive: the local machine's with kLocalMachine, else the current user's,
// creating the key. SaveData writes binary data (a multi-string with kSaveMultiString);
// null data writes the empty text, so size must be 0 or 1 then (87 otherwise).
int SaveData(const char* key, const char* name, uint32_t flags, const void* data, uint32_t size);
// Writes a string, its terminating zero included (in wide mode its UTF-16 form).
int SaveString(const char* key, const char* name, uint32_t flags, const char* text);
int SaveValue(const char* key, const char* name, uint32_t flags, uint32_t value);

// Deletes a key without sub-keys from the current user's hive and then the local
// machine's (see the flags). Succeeds when it went in either hive; else the current
// user's error if it was tried, otherwise the local machine's.
int DeleteKey(const char* key, uint32_t flags);
// Deletes a value in the same hives and by the same rule; a key that this leaves without
// values and sub-keys is deleted too, and so on upwards to the first key that still holds
// something.
int DeleteValue(const char* key, const char* name, uint32_t flags);

// Groups what follows in the hive that saves with these flags write, until EndChanges with
// the same flags: the saves and deletes there are written to the disk together at the end,
// and a process killed before it keeps none of them (VOs::RegistryBeginChanges; on Windows
// each stays the system's own change). Each call in between succeeds or fails on its own.
// EndChanges fails when the group could not be written, with nothing of it kept.
int BeginChanges(uint32_t flags);
int EndChanges(uint32_t flags);

// Writes "key\sub-key" for the sub-key with this index (hive as for saves); 259 past the
// last one, 234 when the result does not fit size.
int EnumKey(const char* key, uint32_t flags, uint32_t index, char* buffer, uint32_t size);
// The number of values of the key (hive as for saves); *count is 0 on failure.
int GetValueCount(const char* key, uint32_t flags, uint32_t* count);

// The conversions of wide mode. Each reads up to its terminating zero or inputLength
// units, whichever comes first, stops before a character that would not fit, and always
// terminates the output within its size (in units); it returns the units written, the
// terminator included (0 only for size 0). Ill-formed input and code points above 0x10FFFF
// become U+FFFD.
uint32_t Utf8ToUtf16(const char* input, uint32_t inputLength, uint16_t* output, uint32_t size);
uint32_t Utf16ToUtf8(const uint16_t* input, uint32_t inputLength, char* output, uint32_t size);

}  // namespace VReg
