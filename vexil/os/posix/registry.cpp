// The registry on POSIX: keys and values of two SQLite hives (see registry_store.h), with
// the system's rules: names without regard to ASCII case, a key deleted only without
// sub-keys, and the system's error codes. An open key holds its own database connection,
// or shares the one of the group of changes that it was opened in (registry_group.h); inside
// a group every call through a key of the group's hive uses the group's connection.
#include "vexil/os/registry.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vexil/os/errors.h"
#include "vexil/os/posix/fault.h"
#include "vexil/os/posix/registry_group.h"
#include "vexil/os/posix/registry_store.h"

namespace VOs {

// Keeps registry keys and values as rows of the keys and key_values tables and hands out handles
// that hold a key's row id. The narrow and the wide calls meet in the same helpers; the wide ones
// turn names, paths and string data into UTF-8 on the way in and back on the way out. Opening or
// creating connects, finds the row and passes the connection to the new handle, which keeps it
// until RegistryClose. Changes run between Begin and Commit. Since a row can be deleted while
// handles to it are open, KeyAlive tells a missing key from a missing value.
struct RegKeyObject {
    // Given back by RegistryClose. Calls that read or change data take their connection from Db
    // instead, which may pick another one.
    sqlite3* db;
    RegGroup::Shared* shared;  // set when db is a group's
    uint32_t hive;
    // Row id in the keys table. 0 is the hive's root: first-level keys have 0 as their parent.
    int64_t id;
    // What the caller was granted at open, not what the connection could do: a key opened for
    // reading on a writable hive is still refused by CheckWrite.
    bool write;
};

namespace {

using RegStore::Statement;

// The wide calls convert the data of these types between UTF-16 and UTF-8; data of every other
// type passes through as raw bytes.
bool IsStringType(uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

bool CheckKey(RegKey key) {
    if (key == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

bool CheckWrite(RegKey key) {
    if (!CheckKey(key)) return false;
    if (!key->write) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return true;
}

// Value names are at most 16383 characters, as the system allows.
bool ValueName(const char* name, std::string* folded) {
    // A null name and an empty one mean the same value, the key's unnamed one.
    std::string_view text = name != nullptr ? name : "";
    // Measured in UTF-8 bytes: one UTF-16 unit takes at most three, so 16383 units always fit in
    // 49149 bytes.
    if (text.size() > 16383 * 3) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *folded = RegStore::Fold(text);
    return true;
}

// Takes over the connection, even on failure: it is released here when the handle cannot be
// allocated, so callers must not release it again after this call.
RegKey MakeKey(sqlite3* db, RegGroup::Shared* shared, uint32_t hive, int64_t id, bool write) {
    auto* key = new (std::nothrow) RegKeyObject{db, shared, hive, id, write};
    if (key == nullptr) {
        RegGroup::Release(db, shared);
        SetLastError(kErrorNotEnoughMemory);
    } else {
        Fault::Opened(Fault::kRegistryHandle);
    }
    return key;
}

// The connection for a call through the key.
sqlite3* Db(RegKey key) {
    // Asked again on every call and not remembered, because a group may begin or end while the key
    // stays open.
    return RegGroup::KeyConnection(key->hive, key->db);
}

// The value's type and stored bytes; 2 when it is missing.
bool FetchValue(RegKey key, const char* name, uint32_t* type, std::string* data) {
    std::string folded;
    if (!CheckKey(key) || !ValueName(name, &folded)) return false;
    sqlite3* db = Db(key);
    Statement fetch(db, "SELECT type, data FROM key_values WHERE key = ?1 AND name_folded = ?2");
    if (!fetch.Ok()) {
        RegStore::SetError(fetch.PrepareCode());
        return false;
    }
    fetch.Bind(1, key->id);
    fetch.Bind(2, folded);
    int rc = fetch.Step();
    if (rc == SQLITE_ROW) {
        *type = static_cast<uint32_t>(fetch.Int(0));
        *data = fetch.Blob(1);
        return true;
    }
    if (rc != SQLITE_DONE) {
        RegStore::SetError(rc);
        return false;
    }
    // No row can also mean that the key itself was deleted through another handle; "value not
    // found" is reported only while the key still exists.
    if (RegStore::KeyAlive(db, key->id)) SetLastError(kErrorFileNotFound);
    return false;
}

// Hands a value to the caller as the system does: the size always, the data when the
// buffer holds it, 234 when it does not.
bool CopyOut(uint32_t type, const void* bytes, size_t count, uint32_t* typeOut, void* data, uint32_t* size) {
    // A buffer without a size is refused, since its capacity is unknown. Both null is allowed and
    // asks for the type alone.
    if (data != nullptr && size == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (typeOut != nullptr) *typeOut = type;
    if (size == nullptr) return true;
    // The capacity has to be read before the same variable takes the stored size. With room for 4
    // bytes and a value of 10, *size becomes 10 and the call fails with kErrorMoreData, so the
    // caller can retry with 10.
    uint32_t capacity = *size;
    *size = static_cast<uint32_t>(count);
    if (data == nullptr) return true;
    if (count > capacity) {
        SetLastError(kErrorMoreData);
        return false;
    }
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (count != 0) memcpy(data, bytes, count);
    return true;
}

bool OpenKey(uint32_t hive, const char* path, uint32_t access, RegKey* key) {
    if (key == nullptr || (access & (kKeyRead | kKeyWrite)) == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *key = nullptr;
    std::vector<std::string> levels;
    if (!RegStore::SplitPath(path, &levels)) return false;
    bool writable = false;
    RegGroup::Shared* shared = nullptr;
    sqlite3* db = RegGroup::Connect(hive, false, &writable, &shared);
    if (db == nullptr) return false;
    int64_t id = 0;
    if (!RegStore::FindKey(db, levels, &id)) {
        RegGroup::Release(db, shared);
        return false;
    }
    bool write = (access & kKeyWrite) != 0;
    // Checked after the lookup, so a key that does not exist is reported as such and not as access
    // denied.
    if (write && !writable) {
        RegGroup::Release(db, shared);
        SetLastError(kErrorAccessDenied);
        return false;
    }
    *key = MakeKey(db, shared, hive, id, write);
    return *key != nullptr;
}

bool CreateKey(uint32_t hive, const char* path, RegKey* key) {
    if (key == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *key = nullptr;
    std::vector<std::string> levels;
    if (!RegStore::SplitPath(path, &levels)) return false;
    if (Fault::Inject(Fault::kRegistry, "create-key", path)) return false;
    bool writable = false;
    RegGroup::Shared* shared = nullptr;
    sqlite3* db = RegGroup::Connect(hive, true, &writable, &shared);
    if (db == nullptr) return false;
    bool nested = false;
    // nested is filled in by Begin and has to reach the matching Commit or Rollback unchanged.
    if (!RegStore::Begin(db, &nested)) {
        RegGroup::Release(db, shared);
        return false;
    }
    int64_t id = 0;
    bool ok = true;
    {
        // The block destroys both statements before the transaction ends, so no half-read SELECT
        // is still open at Commit or Rollback.
        Statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND name_folded = ?2");
        Statement insert(db, "INSERT INTO keys(parent, name, name_folded) VALUES(?1, ?2, ?3)");
        ok = find.Ok() && insert.Ok();
        if (!ok) RegStore::SetError(find.Ok() ? insert.PrepareCode() : find.PrepareCode());
        // Walks down from the root, each level's id being the parent of the next. For levels A and
        // B with A missing, A is inserted under 0 and gets, say, id 7, then B is looked up under
        // 7. With no levels the loop does not run and the handle is for the root.
        for (size_t i = 0; ok && i < levels.size(); ++i) {
            std::string folded = RegStore::Fold(levels[i]);
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            find.Reset();
            find.Bind(1, id);
            find.Bind(2, folded);
            int rc = find.Step();
            if (rc == SQLITE_ROW) {
                id = find.Int(0);
                continue;
            }
            if (rc == SQLITE_DONE) {
                insert.Reset();
                insert.Bind(1, id);
                // The spelling of the first creation is stored; a later create in another case
                // matches the folded name and leaves it as it was.
                insert.Bind(2, levels[i]);
                insert.Bind(3, folded);
                rc = insert.Step();
                if (rc == SQLITE_DONE) {
                    // SQLite keeps this per connection, so inserts made by other connections do
                    // not disturb it.
                    id = sqlite3_last_insert_rowid(db);
                    continue;
                }
            }
            RegStore::SetError(rc);
            ok = false;
        }
    }
    // Undoes every level inserted by this call, so a failure halfway leaves no partial path
    // behind.
    if (!ok) {
        RegStore::Rollback(db, nested);
        RegGroup::Release(db, shared);
        return false;
    }
    if (!RegStore::Commit(db, nested)) {
        RegGroup::Release(db, shared);
        return false;
    }
    *key = MakeKey(db, shared, hive, id, true);
    return *key != nullptr;
}

bool SetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    std::string folded;
    if (!CheckWrite(key) || !ValueName(name, &folded)) return false;
    if (data == nullptr && size != 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (Fault::Inject(Fault::kRegistry, "set", name)) return false;
    sqlite3* db = Db(key);
    bool nested = false;
    if (!RegStore::Begin(db, &nested)) return false;
    // The key may have been deleted since it was opened. Checking inside the transaction keeps it
    // from going between this check and the insert.
    if (!RegStore::KeyAlive(db, key->id)) {
        RegStore::Rollback(db, nested);
        return false;
    }
    int rc = SQLITE_OK;
    {
        // Overwriting changes type and data only. Setting "Path" and then "PATH" leaves one row,
        // still named "Path", with its old rowid and so its old place in the enumeration.
        Statement set(
            db,
            "INSERT INTO key_values(key, name, name_folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT(key, name_folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        if (!set.Ok()) {
            rc = set.PrepareCode();
        } else {
            set.Bind(1, key->id);
            set.Bind(2, name != nullptr ? name : "");
            set.Bind(3, folded);
            set.Bind(4, static_cast<int64_t>(type));
            set.BindBlob(5, data, size);
            rc = set.Step();
        }
    }
    if (rc != SQLITE_DONE) {
        RegStore::Rollback(db, nested);
        RegStore::SetError(rc);
        return false;
    }
    return RegStore::Commit(db, nested);
}

bool DeleteValue(RegKey key, const char* name) {
    std::string folded;
    if (!CheckWrite(key) || !ValueName(name, &folded)) return false;
    if (Fault::Inject(Fault::kRegistry, "delete-value", name)) return false;
    sqlite3* db = Db(key);
    bool nested = false;
    if (!RegStore::Begin(db, &nested)) return false;
    int rc = SQLITE_OK;
    {
        Statement remove(db, "DELETE FROM key_values WHERE key = ?1 AND name_folded = ?2");
        if (!remove.Ok()) {
            rc = remove.PrepareCode();
        } else {
            remove.Bind(1, key->id);
            remove.Bind(2, folded);
            rc = remove.Step();
        }
    }
    if (rc != SQLITE_DONE) {
        RegStore::Rollback(db, nested);
        RegStore::SetError(rc);
        return false;
    }
    // A DELETE that matches nothing also ends with SQLITE_DONE; only the count of changed rows
    // shows that the value was missing.
    if (sqlite3_changes(db) == 0) {
        if (RegStore::KeyAlive(db, key->id)) SetLastError(kErrorFileNotFound);
        RegStore::Rollback(db, nested);
        return false;
    }
    return RegStore::Commit(db, nested);
}

bool DeleteKey(uint32_t hive, const char* path) {
    std::vector<std::string> levels;
    if (!RegStore::SplitPath(path, &levels)) return false;
    if (levels.empty()) {
        // The hive's root cannot go.
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (Fault::Inject(Fault::kRegistry, "delete-key", path)) return false;
    bool writable = false;
    RegGroup::Shared* shared = nullptr;
    sqlite3* db = RegGroup::Connect(hive, false, &writable, &shared);
    if (db == nullptr) return false;
    // Looked up inside the transaction, so that no sub-key can appear meanwhile.
    bool nested = false;
    // A read-only connection starts no transaction but still does the lookup, so a missing key is
    // reported before access denied.
    bool ok = writable ? RegStore::Begin(db, &nested) : true;
    int64_t id = 0;
    ok = ok && RegStore::FindKey(db, levels, &id);
    if (ok && !writable) {
        SetLastError(kErrorAccessDenied);
        ok = false;
    }
    if (ok) {
        Statement children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        Statement values(db, "DELETE FROM key_values WHERE key = ?1");
        Statement remove(db, "DELETE FROM keys WHERE id = ?1");
        // Takes the code of the first statement that could not be prepared; none of them runs
        // unless all three are ready.
        int rc = !children.Ok() ? children.PrepareCode()
                 : !values.Ok() ? values.PrepareCode()
                 : !remove.Ok() ? remove.PrepareCode()
                                : SQLITE_OK;
        if (rc == SQLITE_OK) {
            children.Bind(1, id);
            rc = children.Step();
            // A single child is enough to refuse. rc stays SQLITE_ROW, but ok is now false, so the
            // check below does not replace this error.
            if (rc == SQLITE_ROW) {
                SetLastError(kErrorAccessDenied);
                ok = false;
            } else if (rc == SQLITE_DONE) {
                // Values go first, then the key's own row; a failure in either is rolled back with
                // the other.
                values.Bind(1, id);
                rc = values.Step();
                if (rc == SQLITE_DONE) {
                    remove.Bind(1, id);
                    rc = remove.Step();
                }
            }
        }
        if (ok && rc != SQLITE_DONE) {
            RegStore::SetError(rc);
            ok = false;
        }
    }
    if (!ok) {
        if (writable) RegStore::Rollback(db, nested);
        RegGroup::Release(db, shared);
        return false;
    }
    // Reached only with a writable connection, since a read-only one has cleared ok above, so
    // there is a transaction to commit.
    ok = RegStore::Commit(db, nested);
    RegGroup::Release(db, shared);
    return ok;
}

// The name of the child with this index in the order of the folded names.
bool EnumName(RegKey key, const char* sql, uint32_t index, std::string* name) {
    if (!CheckKey(key)) return false;
    sqlite3* db = Db(key);
    Statement list(db, sql);
    if (!list.Ok()) {
        RegStore::SetError(list.PrepareCode());
        return false;
    }
    list.Bind(1, key->id);
    list.Bind(2, static_cast<int64_t>(index));
    int rc = list.Step();
    if (rc == SQLITE_ROW) {
        *name = list.Text(0);
        return true;
    }
    if (rc != SQLITE_DONE) {
        RegStore::SetError(rc);
        return false;
    }
    // An index past the end gives kErrorNoMoreItems, which ends a caller's loop; for a deleted key
    // that code is not set here.
    if (RegStore::KeyAlive(db, key->id)) SetLastError(kErrorNoMoreItems);
    return false;
}

// The index is a position at the time of the call: once the entry at 0 is deleted, the one at 1
// moves to 0. A loop that deletes as it goes must ask for 0 again or run from the end.
const char kEnumKeys[] = "SELECT name FROM keys WHERE parent = ?1 ORDER BY name_folded LIMIT 1 OFFSET ?2";
// Values come in rowid order, unlike keys, which are sorted by folded name.
const char kEnumValues[] = "SELECT name FROM key_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2";

bool CopyName(const std::string& name, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // size counts the terminator: a name of 4 bytes needs 5. When it does not fit, nothing is
    // written.
    if (name.size() + 1 > size) {
        SetLastError(kErrorMoreData);
        return false;
    }
    memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

// A UTF-16 argument as the UTF-8 text that the hives store; null stays null.
struct Narrow {
    explicit Narrow(const uint16_t* text) : present(text != nullptr) {
        if (present) value = RegStore::FromUtf16(text, RegStore::Length16(text));
    }
    // Points into this object. The callers' temporaries live until the end of the full expression,
    // so the text outlasts the call it is passed to.
    const char* get() const { return present ? value.c_str() : nullptr; }
    bool present;
    std::string value;
};

}  // namespace

bool RegistryOpen(uint32_t hive, const char* path, uint32_t access, RegKey* key) {
    return OpenKey(hive, path, access, key);
}

bool RegistryCreate(uint32_t hive, const char* path, RegKey* key) {
    return CreateKey(hive, path, key);
}

bool RegistryClose(RegKey key) {
    if (!CheckKey(key)) return false;
    Fault::Closed(Fault::kRegistryHandle);
    // Releases the pair the key was made with, not what Db would return, which may be a group's
    // connection that this key does not hold.
    RegGroup::Release(key->db, key->shared);
    delete key;
    return true;
}

// Gives the bytes as stored, so string types arrive as UTF-8 and no terminator is added.
bool RegistryQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    uint32_t stored = 0;
    std::string bytes;
    if (!FetchValue(key, name, &stored, &bytes)) return false;
    return CopyOut(stored, bytes.data(), bytes.size(), type, data, size);
}

bool RegistrySetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
    return SetValue(key, name, type, data, size);
}

bool RegistryDeleteValue(RegKey key, const char* name) {
    return DeleteValue(key, name);
}

bool RegistryDeleteKey(uint32_t hive, const char* path) {
    return DeleteKey(hive, path);
}

// The lookup comes first, so an index past the end reports kErrorNoMoreItems even when the name
// buffer is unusable.
bool RegistryEnumKey(RegKey key, uint32_t index, char* name, uint32_t size) {
    std::string found;
    return EnumName(key, kEnumKeys, index, &found) && CopyName(found, name, size);
}

bool RegistryEnumValue(RegKey key, uint32_t index, char* name, uint32_t size) {
    std::string found;
    return EnumName(key, kEnumValues, index, &found) && CopyName(found, name, size);
}

bool RegistryQueryCounts(RegKey key, uint32_t* subKeys, uint32_t* values) {
    if (!CheckKey(key)) return false;
    sqlite3* db = Db(key);
    // Without this check a deleted key would look like an empty one, as both counts would be 0.
    if (!RegStore::KeyAlive(db, key->id)) return false;
    // One statement reads both tables, so the two counts belong to the same state of the hive. It
    // always yields exactly one row, hence any other result is an error.
    Statement count(db,
                    "SELECT (SELECT count(*) FROM keys WHERE parent = ?1),"
                    " (SELECT count(*) FROM key_values WHERE key = ?1)");
    if (!count.Ok()) {
        RegStore::SetError(count.PrepareCode());
        return false;
    }
    count.Bind(1, key->id);
    int rc = count.Step();
    if (rc != SQLITE_ROW) {
        RegStore::SetError(rc);
        return false;
    }
    if (subKeys != nullptr) *subKeys = static_cast<uint32_t>(count.Int(0));
    if (values != nullptr) *values = static_cast<uint32_t>(count.Int(1));
    return true;
}

bool RegistryFlush(RegKey key) {
    // Every change was committed, and so written through, before its call returned; a group's
    // changes are written through together at its end.
    return CheckKey(key);
}

bool RegistryOpenW(uint32_t hive, const uint16_t* path, uint32_t access, RegKey* key) {
    return OpenKey(hive, Narrow(path).get(), access, key);
}

bool RegistryCreateW(uint32_t hive, const uint16_t* path, RegKey* key) {
    return CreateKey(hive, Narrow(path).get(), key);
}

bool RegistryQueryValueW(RegKey key, const uint16_t* name, uint32_t* type, void* data, uint32_t* size) {
    uint32_t stored = 0;
    std::string bytes;
    if (!FetchValue(key, Narrow(name).get(), &stored, &bytes)) return false;
    if (!IsStringType(stored)) return CopyOut(stored, bytes.data(), bytes.size(), type, data, size);
    std::vector<uint16_t> text = RegStore::ToUtf16(bytes);
    // Sizes are in bytes of UTF-16, not as stored: 4 ASCII bytes become 4 units and are reported
    // as 8.
    return CopyOut(stored, text.data(), text.size() * sizeof(uint16_t), type, data, size);
}

bool RegistrySetValueW(RegKey key, const uint16_t* name, uint32_t type, const void* data, uint32_t size) {
    // Null data skips the conversion and is left to SetValue, which refuses it unless size is 0.
    if (!IsStringType(type) || data == nullptr) return SetValue(key, Narrow(name).get(), type, data, size);
    // The units one at a time: the caller's bytes need not be aligned for uint16_t.
    std::vector<uint16_t> units(size / sizeof(uint16_t));
    // An odd last byte is left out: size 7 gives 3 units, so 6 bytes are copied.
    if (!units.empty()) memcpy(units.data(), data, units.size() * sizeof(uint16_t));
    // The length is passed along, so zeros between the strings of a kRegMultiSz value do not end
    // the text.
    std::string text = RegStore::FromUtf16(units.data(), units.size());
    return SetValue(key, Narrow(name).get(), type, text.data(), static_cast<uint32_t>(text.size()));
}

bool RegistryDeleteValueW(RegKey key, const uint16_t* name) {
    return DeleteValue(key, Narrow(name).get());
}

bool RegistryDeleteKeyW(uint32_t hive, const uint16_t* path) {
    return DeleteKey(hive, Narrow(path).get());
}

bool RegistryEnumKeyW(RegKey key, uint32_t index, uint16_t* name, uint32_t size) {
    std::string found;
    if (!EnumName(key, kEnumKeys, index, &found)) return false;
    if (name == nullptr || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::vector<uint16_t> units = RegStore::ToUtf16(found);
    // size counts uint16_t units with the terminator, not bytes: a name of 4 units needs 5.
    if (units.size() + 1 > size) {
        SetLastError(kErrorMoreData);
        return false;
    }
    if (!units.empty()) memcpy(name, units.data(), units.size() * sizeof(uint16_t));
    name[units.size()] = 0;
    return true;
}

}  // namespace VOs
