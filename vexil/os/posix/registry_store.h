// Inside the POSIX layer: the registry's hives as SQLite databases.
//
// Schema (PRAGMA user_version 1):
//   keys(id, parent, name, name_folded)             parent 0 is the hive's root
//   key_values(key, name, name_folded, type, data)  key 0 holds the root's values
// name_folded is the name with ASCII letters in upper case: lookups go through it. Sub-keys
// are listed in its byte order, as the system sorts them; values in the order they were
// made (rowid), as the system keeps them. Strings are UTF-8.
// Every change is one IMMEDIATE transaction, so a killed process never leaves half of it;
// inside a group of changes (registry_group.h) it is a savepoint of the group's transaction.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace VOs::RegStore {

inline constexpr int kSchemaVersion = 1;
// How long a call waits for another process that holds the hive, in milliseconds.
inline constexpr int kBusyTimeoutMs = 10000;

// The folder and database file of a hive. False (87) for an unknown hive.
bool HiveLocation(uint32_t hive, std::string* folder, std::string* file);

// Opens an existing hive: 2 when it has no database yet (nothing can be found in it).
// *writable says whether this process may change it; a hive that may not be written is
// still opened for reading.
sqlite3* OpenExisting(uint32_t hive, bool* writable);
// Opens a hive for changes, making its folder, database and schema when missing; 5 when
// the database or its folder may not be written.
sqlite3* OpenForChange(uint32_t hive);
void Close(sqlite3* db);

// Sets the last error for a failed SQLite call.
void SetError(int rc);

// One change: BEGIN IMMEDIATE, or a savepoint when the connection is inside a transaction
// already (*nested says which); COMMIT or RELEASE (rolling back when it fails); ROLLBACK, or
// back to the savepoint. Commit and Rollback take what Begin said.
bool Begin(sqlite3* db, bool* nested);
bool Commit(sqlite3* db, bool nested);
void Rollback(sqlite3* db, bool nested);

// A prepared statement; check Ok() after making one.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return statement_ != nullptr; }
    int PrepareCode() const { return prepareCode_; }
    void Bind(int index, int64_t value);
    void Bind(int index, std::string_view text);
    void BindBlob(int index, const void* data, uint32_t size);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Ready to run again with new bindings.
    void Reset();
    int64_t Int(int column);
    std::string Text(int column);
    std::string Blob(int column);

  private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareCode_ = SQLITE_OK;
};

// A key path split at '\' into its levels; an empty path is the root. One trailing '\' is
// allowed. False (87) for an empty level or a level longer than the system allows.
bool SplitPath(const char* path, std::vector<std::string>* levels);
// The id of a key (0 for the root); 2 when it is missing.
bool FindKey(sqlite3* db, const std::vector<std::string>& levels, int64_t* id);
// Whether the key of an open handle still exists; 1018 when it was deleted meanwhile.
bool KeyAlive(sqlite3* db, int64_t id);

std::string Fold(std::string_view name);

// Lenient conversions for names and string values: ill-formed input becomes U+FFFD.
std::string FromUtf16(const uint16_t* text, size_t units);
std::vector<uint16_t> ToUtf16(std::string_view text);
// Units before the terminating zero.
size_t Length16(const uint16_t* text);

}  // namespace VOs::RegStore
