// Groups of registry changes on POSIX: one transaction per thread and hive, shared by the
// calls made inside the group (see registry_group.h).
#include "vexil/os/posix/registry_group.h"

#include <new>

#include "vexil/os/errors.h"
#include "vexil/os/posix/registry_store.h"
#include "vexil/os/registry.h"

namespace VOs {

namespace RegGroup {

struct Shared {
    sqlite3* db;
    uint32_t users;
};

namespace {

struct Group {
    uint32_t depth;  // Begin calls not yet ended
    Shared* shared;  // null until a call may change the hive
};

// Per thread: a group is the changes of the thread that made it. Plain data, so that no
// constructor runs for it.
thread_local Group tGroups[2];

Group* GroupOf(uint32_t hive) {
    if (hive != kHiveCurrentUser && hive != kHiveLocalMachine) return nullptr;
    return &tGroups[hive - 1];
}

}  // namespace

sqlite3* Connect(uint32_t hive, bool forChange, bool* writable, Shared** shared) {
    *shared = nullptr;
    Group* group = GroupOf(hive);
    if (group != nullptr && group->shared != nullptr) {
        ++group->shared->users;
        *shared = group->shared;
        *writable = true;
        return group->shared->db;
    }
    sqlite3* db = nullptr;
    if (forChange) {
        db = RegStore::OpenForChange(hive);
        *writable = db != nullptr;
    } else {
        db = RegStore::OpenExisting(hive, writable);
    }
    if (db == nullptr || group == nullptr || group->depth == 0 || !*writable) return db;
    bool nested = false;
    if (!RegStore::Begin(db, &nested)) {
        RegStore::Close(db);
        return nullptr;
    }
    auto* made = new (std::nothrow) Shared{db, 2};  // the group and the caller
    if (made == nullptr) {
        RegStore::Rollback(db, false);
        RegStore::Close(db);
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    group->shared = made;
    *shared = made;
    return db;
}

void Release(sqlite3* db, Shared* shared) {
    if (shared == nullptr) {
        RegStore::Close(db);
        return;
    }
    if (--shared->users != 0) return;
    RegStore::Close(shared->db);
    delete shared;
}

sqlite3* KeyConnection(uint32_t hive, sqlite3* own) {
    Group* group = GroupOf(hive);
    return group != nullptr && group->shared != nullptr ? group->shared->db : own;
}

}  // namespace RegGroup

bool RegistryBeginChanges(uint32_t hive) {
    RegGroup::Group* group = RegGroup::GroupOf(hive);
    if (group == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    ++group->depth;
    return true;
}

bool RegistryEndChanges(uint32_t hive) {
    RegGroup::Group* group = RegGroup::GroupOf(hive);
    if (group == nullptr || group->depth == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (--group->depth != 0) return true;
    RegGroup::Shared* shared = group->shared;
    group->shared = nullptr;
    if (shared == nullptr) return true;
    bool ok = true;
    if (sqlite3_get_autocommit(shared->db) != 0) {
        // SQLite ended the transaction itself after a failed change (a full disk, an I/O
        // error): the changes made before it are gone with it.
        SetLastError(kErrorRegistryIoFailed);
        ok = false;
    } else {
        ok = RegStore::Commit(shared->db, false);
    }
    RegGroup::Release(shared->db, shared);
    return ok;
}

}  // namespace VOs
