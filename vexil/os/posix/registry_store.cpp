// The registry's hives on POSIX: where they live, opening them, their schema, and the
// small helpers over SQLite that the registry calls share.
#include "vexil/os/posix/registry_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vexil/core/vmem.h"
#include "vexil/os/errors.h"
#include "vexil/os/posix/error_map.h"
#include "vexil/os/registry.h"
#include "vexil/os/sync.h"

namespace VOs::RegStore {

namespace {

// SQLite allocates through the library's heap like everything else. The heap cannot say
// how big a block is, so each block starts with its size, padded to keep the alignment.
constexpr uint32_t kSizePrefix = alignof(std::max_align_t);
const char kSqliteTag[] = "SQLite";

// The size goes into the first bytes of the block and SQLite gets the address after the prefix.
// With a prefix of 16, a request for 100 bytes takes 116 from the heap.
void* SqlMalloc(int size) {
    if (size <= 0) return nullptr;
    auto* base =
        static_cast<unsigned char*>(VMem::Alloc(static_cast<uint32_t>(size) + kSizePrefix, kSqliteTag, 0));
    memcpy(base, &size, sizeof(size));
    return base + kSizePrefix;
}
// Steps back over the prefix, since the heap knows the block only by the address it gave out.
void SqlFree(void* pointer) {
    if (pointer != nullptr) VMem::Free(static_cast<unsigned char*>(pointer) - kSizePrefix, kSqliteTag, 0);
}
// Gives the size SQLite asked for, without the prefix.
int SqlSize(void* pointer) {
    int size = 0;
    if (pointer != nullptr) memcpy(&size, static_cast<unsigned char*>(pointer) - kSizePrefix, sizeof(size));
    return size;
}
// SQLite turns a realloc of null into a malloc itself, so the pointer here is one that SqlMalloc
// or SqlRealloc returned. The prefix still holds the old size after the move and has to be written
// anew.
void* SqlRealloc(void* pointer, int size) {
    if (size <= 0) return nullptr;
    auto* base =
        static_cast<unsigned char*>(VMem::ReAlloc(static_cast<unsigned char*>(pointer) - kSizePrefix,
                                                  static_cast<uint32_t>(size) + kSizePrefix, kSqliteTag, 0));
    if (base == nullptr) return nullptr;
    memcpy(base, &size, sizeof(size));
    return base + kSizePrefix;
}
// Up to the next multiple of 8: 13 becomes 16, and 16 stays 16.
int SqlRoundup(int size) {
    return (size + 7) & ~7;
}
// SQLite calls this while it starts and gives up starting on any other result.
int SqlInit(void*) {
    return SQLITE_OK;
}
void SqlShutdown(void*) {}

Once gConfigureOnce;

// sqlite3_config is not thread-safe and works only before SQLite is initialised, so both settings
// are made once, ahead of the first open, and sqlite3_initialize comes last.
void ConfigureOnce() {
    CallOnce(&gConfigureOnce, [] {
        static const sqlite3_mem_methods methods = {SqlMalloc,  SqlFree, SqlRealloc,  SqlSize,
                                                    SqlRoundup, SqlInit, SqlShutdown, nullptr};
        // Fails only when SQLite was started already; then it keeps its own allocator.
        sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
        // Without memory statistics SQLite need not take a lock around each allocation to keep its
        // counts.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

// The user's home folder: $HOME, else the password database.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A user without an entry gives 0 with found left null, so both are checked. pw_dir points
    // into the local buffer; returning it as a string copies it in time.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "";
}

// Follows symbolic links and accepts any kind of file. Every failure of stat counts as absent,
// also a folder that may not be searched.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Whether this process may change the database: the file (when it exists) and its folder,
// where SQLite keeps its journal, must be writable.
bool MayWrite(const std::string& folder, const std::string& file) {
    // Making a journal adds a name to the folder, which takes write and search permission there. A
    // missing file passes, because the folder's permissions then decide whether it can be made.
    if (access(folder.c_str(), W_OK | X_OK) != 0) return false;
    return !Exists(file) || access(file.c_str(), W_OK) == 0;
}

// Makes the folder and any missing folder above it.
bool MakeFolders(const std::string& folder, mode_t mode) {
    // Grows the path one slash at a time: "/var/lib/vexil" gives an empty path, which is skipped,
    // then "/var", "/var/lib" and the whole. The last round sets start past the end, which stops
    // the loop.
    if (folder.empty()) return true;
    std::string path;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        path = folder.substr(0, slash);
        start = slash + 1;
        if (path.empty()) continue;
        // A folder that is there already, or that another process makes at the same moment, is no
        // failure.
        if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            int error = errno;
            SetLastError(error == EACCES || error == EPERM || error == EROFS ? kErrorAccessDenied
                                                                             : ErrorFromErrno(error));
            return false;
        }
    }
    // mkdir also reports EEXIST when a plain file has the name, so the last level is checked to be
    // a folder.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    return true;
}

// The caller owns the connection and gives it back with Close; null comes with the last error set.
sqlite3* OpenDatabase(const std::string& file, int flags) {
    ConfigureOnce();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SetError(rc);
        // SQLite usually hands out a connection even when opening fails, and it must be closed
        // too; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 0);
    // The rollback journal stays beside the hive between changes, its header cleared at each
    // commit: a change then waits for the disk twice for the journal and once for the hive,
    // as before, but no longer for making and deleting the journal's name in the folder.
    // A killed or cut-off change is rolled back as ever; the size limit keeps a large change's
    // journal from staying large.
    rc = sqlite3_exec(db, "PRAGMA journal_mode=PERSIST; PRAGMA journal_size_limit=1048576", nullptr, nullptr,
                      nullptr);
    if (rc != SQLITE_OK) {
        SetError(rc);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The schema version; -1 with the last error set when the file cannot be read.
int SchemaVersion(sqlite3* db) {
    // SQLite reports 0 for a database whose version was never set, which is how callers recognise
    // a new or empty file.
    Statement version(db, "PRAGMA user_version");
    if (!version.Ok()) {
        SetError(version.PrepareCode());
        return -1;
    }
    int rc = version.Step();
    if (rc != SQLITE_ROW) {
        SetError(rc);
        return -1;
    }
    return static_cast<int>(version.Int(0));
}

// Runs the statements of sql in turn and stops at the first failure. Those before it stay done, so
// a caller with several needs a transaction around them.
bool Execute(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        SetError(rc);
        return false;
    }
    return true;
}

// OpenForChange read version 0 without holding the write lock, so the version is read again once
// Begin has it. If the schema has appeared by then, nothing is made and the commit just ends the
// transaction.
bool CreateSchema(sqlite3* db) {
    bool nested = false;
    if (!Begin(db, &nested)) return false;
    // Another process may have made it while this one waited for the lock.
    int version = SchemaVersion(db);
    if (version < 0) {
        Rollback(db, nested);
        return false;
    }
    if (version == 0) {
        // The version is set in the same transaction as the tables, so other connections see both
        // or neither. The UNIQUE pairs refuse two names under one parent that differ only in ASCII
        // case. Automatic ids start at 1, which leaves 0 for the root.
        static const char kSchema[] =
            "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
            " name_folded TEXT NOT NULL, UNIQUE(parent, name_folded));"
            "CREATE TABLE key_values(key INTEGER NOT NULL, name TEXT NOT NULL, name_folded TEXT NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name_folded));"
            "PRAGMA user_version = 1;";
        if (!Execute(db, kSchema)) {
            Rollback(db, nested);
            return false;
        }
    } else if (version != kSchemaVersion) {
        Rollback(db, nested);
        SetLastError(kErrorRegistryCorrupt);
        return false;
    }
    return Commit(db, nested);
}

// Expects a code point up to 0x10FFFF that is no surrogate, as FromUtf16 passes. U+20AC, for
// example, takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

// Works out the names only and touches no file. VEXIL_REGISTRY replaces the folder for both hives,
// which then differ by file name alone. Otherwise, with HOME=/home/u and no XDG_CONFIG_HOME, the
// user's hive is /home/u/.config/vexil/user.db.
bool HiveLocation(uint32_t hive, std::string* folder, std::string* file) {
    if (hive != kHiveCurrentUser && hive != kHiveLocalMachine) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const char* name = hive == kHiveCurrentUser ? "user.db" : "machine.db";
    const char* chosen = getenv("VEXIL_REGISTRY");
    if (chosen != nullptr && chosen[0] != '\0') {
        *folder = chosen;
    } else if (hive == kHiveLocalMachine) {
        *folder = "/var/lib/vexil";
    } else {
        const char* config = getenv("XDG_CONFIG_HOME");
        // Relative values are to be ignored, as the convention for this variable says.
        if (config != nullptr && config[0] == '/')
            *folder = config;
        else
            *folder = HomeFolder() + "/.config";
        *folder += "/vexil";
    }
    // "/data//" becomes "/data", while a lone "/" stays, so that the root folder does not turn
    // into an empty name.
    while (folder->size() > 1 && folder->back() == '/')
        folder->pop_back();
    *file = *folder + "/" + name;
    return true;
}

// *writable is set only once the file is known to exist; a failure before that leaves it as the
// caller had it.
sqlite3* OpenExisting(uint32_t hive, bool* writable) {
    std::string folder, file;
    if (!HiveLocation(hive, &folder, &file)) return nullptr;
    if (!Exists(file)) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    *writable = MayWrite(folder, file);
    sqlite3* db = OpenDatabase(file, *writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (db == nullptr) return nullptr;
    // SQLite may fall back to read-only by itself when a read-write open is refused, so its own
    // answer overrules the earlier check.
    if (*writable && sqlite3_db_readonly(db, "main") == 1) *writable = false;
    int version = SchemaVersion(db);
    if (version != kSchemaVersion) {
        Close(db);
        // An empty database (made but never written) holds no keys.
        if (version == 0) SetLastError(kErrorFileNotFound);
        // Any positive version other than kSchemaVersion ends here, a newer one too. For -1
        // neither line applies, and the error that SchemaVersion set stands.
        if (version > 0) SetLastError(kErrorRegistryCorrupt);
        return nullptr;
    }
    return db;
}

sqlite3* OpenForChange(uint32_t hive) {
    std::string folder, file;
    if (!HiveLocation(hive, &folder, &file)) return nullptr;
    // The user's folders are closed to other users; the machine's can be read by all. The umask
    // still applies, and folders that exist keep their mode.
    if (!MakeFolders(folder, hive == kHiveCurrentUser ? 0700 : 0755)) return nullptr;
    if (!MayWrite(folder, file)) {
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    sqlite3* db = OpenDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (db == nullptr) return nullptr;
    // OpenExisting goes on with a read-only hive, but a caller that wants to change it is refused
    // here, before any change is tried.
    if (sqlite3_db_readonly(db, "main") == 1) {
        Close(db);
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    int version = SchemaVersion(db);
    if (version != kSchemaVersion) {
        if (version > kSchemaVersion) SetLastError(kErrorRegistryCorrupt);
        // Only version 0 leads to a new schema. A failed read (-1) keeps the error from
        // SchemaVersion, and a newer version is left untouched.
        if (version != 0 || !CreateSchema(db)) {
            Close(db);
            return nullptr;
        }
    }
    return db;
}

// SQLite refuses to close a connection that still has prepared statements, so each Statement on it
// must be destroyed first. A transaction still open is rolled back.
void Close(sqlite3* db) {
    sqlite3_close(db);
}

void SetError(int rc) {
    // The low byte is the primary code: 266, a failed read, is 10 with a detail in the higher
    // bits, and lands in the default case as an I/O error.
    switch (rc & 0xFF) {
        case SQLITE_OK:
            SetLastError(kErrorSuccess);
            return;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            SetLastError(kErrorBusy);
            return;
        // A journal that cannot be made beside a database counts as a hive that may not
        // be written.
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            SetLastError(kErrorAccessDenied);
            return;
        case SQLITE_NOMEM:
            SetLastError(kErrorNotEnoughMemory);
            return;
        case SQLITE_FULL:
            SetLastError(kErrorDiskFull);
            return;
        case SQLITE_TOOBIG:
            SetLastError(kErrorInvalidParameter);
            return;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        // SQLite gives SQLITE_ERROR for a missing table, among others, as in a file that has the
        // right version but not the tables.
        case SQLITE_ERROR:
        case SQLITE_MISMATCH:
            SetLastError(kErrorRegistryCorrupt);
            return;
        default:
            SetLastError(kErrorRegistryIoFailed);
            return;
    }
}

bool Begin(sqlite3* db, bool* nested) {
    *nested = sqlite3_get_autocommit(db) == 0;
    // IMMEDIATE takes the write lock at once, so waiting for another process happens here. A
    // transaction that began by reading could fail as busy halfway, when it first writes.
    // Savepoints may share a name: SQLite picks the innermost.
    return Execute(db, *nested ? "SAVEPOINT change" : "BEGIN IMMEDIATE");
}

bool Commit(sqlite3* db, bool nested) {
    int rc = sqlite3_exec(db, nested ? "RELEASE change" : "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // A COMMIT that fails as busy leaves the transaction open, so it is undone here. The error is
    // set afterwards from the code saved before the rollback.
    Rollback(db, nested);
    SetError(rc);
    return false;
}

void Rollback(sqlite3* db, bool nested) {
    // A failed statement may have ended the whole transaction already.
    if (sqlite3_get_autocommit(db) != 0) return;
    // ROLLBACK TO undoes the changes but keeps the savepoint, so RELEASE has to remove it. The
    // outer transaction and its earlier changes go on.
    if (nested)
        sqlite3_exec(db, "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr);
    else
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// On failure statement_ stays null, which Ok reports, and prepareCode_ keeps the reason for
// SetError. The statement must not outlive its connection.
Statement::Statement(sqlite3* db, const char* sql) {
    prepareCode_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (prepareCode_ != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

// Parameters count from 1, whereas the columns read by Int, Text and Blob count from 0.
void Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
}

void Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as Fold(level) in
    // FindKey may be gone before Step runs.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::BindBlob(int index, const void* data, uint32_t size) {
    // A zero-length blob, not NULL, for an empty value.
    static const char kEmpty = 0;
    // A null pointer would bind NULL, which the NOT NULL data column refuses.
    sqlite3_bind_blob(statement_, index, size != 0 ? data : &kEmpty, static_cast<int>(size),
                      SQLITE_TRANSIENT);
}

// A reset alone would keep the old bindings; clearing them makes a forgotten Bind read as NULL and
// not as the previous value.
void Statement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Statement::Step() {
    return sqlite3_step(statement_);
}

int64_t Statement::Int(int column) {
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // Asked after the text, because fetching the text may convert the value and change its byte
    // count. With the size, zeros inside the text are kept.
    int size = sqlite3_column_bytes(statement_, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : "";
}

// SQLite returns null for a zero-length blob, so an empty value and NULL both come back as an
// empty string.
std::string Statement::Blob(int column) {
    const void* data = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
}

bool SplitPath(const char* path, std::vector<std::string>* levels) {
    levels->clear();
    if (path == nullptr || path[0] == '\0') return true;
    std::string_view rest(path);
    // "A\B\" gives A and B. After a second trailing separator, or for "\" alone, an empty level is
    // left and the path is refused.
    if (rest.back() == '\\') rest.remove_suffix(1);
    while (true) {
        size_t cut = rest.find('\\');
        std::string_view level = rest.substr(0, cut);
        // Characters, not bytes: the continuation bytes of UTF-8 do not count.
        size_t characters = 0;
        for (char c : level)
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        // On failure levels keeps the levels split so far.
        if (level.empty() || characters > kMaxKeyNameLength) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        levels->emplace_back(level);
        if (cut == std::string_view::npos) return true;
        rest.remove_prefix(cut + 1);
    }
}

// Walks down from the root with one query per level, each found id being the parent for the next.
// No levels gives 0, the root. When a level is missing, *id is left at the deepest key found.
bool FindKey(sqlite3* db, const std::vector<std::string>& levels, int64_t* id) {
    *id = 0;
    Statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND name_folded = ?2");
    if (!find.Ok()) {
        SetError(find.PrepareCode());
        return false;
    }
    for (const std::string& level : levels) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        find.Reset();
        find.Bind(1, *id);
        find.Bind(2, Fold(level));
        int rc = find.Step();
        if (rc == SQLITE_DONE) {
            SetLastError(kErrorFileNotFound);
            return false;
        }
        if (rc != SQLITE_ROW) {
            SetError(rc);
            return false;
        }
        *id = find.Int(0);
    }
    return true;
}

bool KeyAlive(sqlite3* db, int64_t id) {
    // The root has no row in keys, so a query would report it as deleted.
    if (id == 0) return true;
    Statement alive(db, "SELECT 1 FROM keys WHERE id = ?1");
    if (!alive.Ok()) {
        SetError(alive.PrepareCode());
        return false;
    }
    alive.Bind(1, id);
    int rc = alive.Step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE)
        SetLastError(kErrorKeyDeleted);
    else
        SetError(rc);
    return false;
}

// Changes ASCII letters only, whatever the locale, and leaves the bytes of longer UTF-8 characters
// alone: "Größe" becomes "GRößE". Stored name_folded values must be made by the same rule, or
// lookups miss them.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

std::string FromUtf16(const uint16_t* text, size_t units) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high
            // surrogate at the very end has no partner and falls to the next branch.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        AppendUtf8(&out, code);
    }
    return out;
}

std::vector<uint16_t> ToUtf16(std::string_view text) {
    std::vector<uint16_t> out;
    // Enough for any input: one to three bytes give at most one unit, and four bytes at most two.
    // No terminating zero is added.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        // Continuation bytes that the lead byte calls for. 99 marks bytes that cannot begin a
        // character: stray continuation bytes, C0 and C1, which could only start overlong forms,
        // and F5 upward, beyond U+10FFFF.
        size_t need = byte < 0x80                    ? 0
                      : byte >= 0xC2 && byte <= 0xDF ? 1
                      : byte >= 0xE0 && byte <= 0xEF ? 2
                      : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                     : 99;
        if (need == 0) {
            code = byte;
        } else if (need != 99) {
            // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
            // or three bytes to follow.
            uint32_t value = byte & (0x3F >> need);
            size_t got = 0;
            while (got < need && i + 1 + got < text.size() &&
                   (static_cast<unsigned char>(text[i + 1 + got]) & 0xC0) == 0x80) {
                value = (value << 6) | (static_cast<unsigned char>(text[i + 1 + got]) & 0x3Fu);
                ++got;
            }
            // Skips only the bytes that belonged together, so the byte that broke the sequence is
            // read afresh: E2 82 41 gives U+FFFD and then "A".
            length = 1 + got;
            static const uint32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, surrogates and values past the last code point. E0 80 80
            // decodes to 0, below 0x800, and so becomes one U+FFFD.
            if (got == need && value >= kLowest[need] && value <= 0x10FFFF &&
                (value < 0xD800 || value > 0xDFFF))
                code = value;
        }
        if (code >= 0x10000) {
            // The reverse of the joining in FromUtf16: U+1F600 less 0x10000 is 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            out.push_back(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(code));
        }
        i += length;
    }
    return out;
}

// The text must not be null and must end in a zero unit. A surrogate pair counts as two.
size_t Length16(const uint16_t* text) {
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

}  // namespace VOs::RegStore
