// Inside the POSIX layer: groups of registry changes (RegistryBeginChanges). While a thread
// holds a group open for a hive, its calls on that hive share one connection: the first call
// that may change the hive opens it and begins an IMMEDIATE transaction there, each change
// is a savepoint inside it (so a failing change undoes only itself), and the group's end
// commits it. Until then nothing of the group is in the database file for good, so a killed
// process leaves the hive as it was before the group.
#pragma once
#include <sqlite3.h>

#include <cstdint>

namespace VOs::RegGroup {

// A connection that a group and the keys opened inside it share; the last to let go
// closes it.
struct Shared;

// The connection for a call on the hive. Inside a group whose transaction has begun: the
// group's, writable. Otherwise a connection of the call's own, opened for change (the hive
// made when missing, see RegStore::OpenForChange) when forChange is set, else as the hive
// exists (RegStore::OpenExisting); inside a group a writable one begins the group's
// transaction and becomes the group's. *shared is set when the connection is shared: give
// it back with Release, never close it. Null with the last error set.
sqlite3* Connect(uint32_t hive, bool forChange, bool* writable, Shared** shared);
// Lets go of a connection from Connect (closes it when it is no one else's).
void Release(sqlite3* db, Shared* shared);
// The connection that a call through an open key uses: the group's, when this thread's group
// for the key's hive has begun its transaction, so that the call sees and joins the group's
// changes; else the key's own.
sqlite3* KeyConnection(uint32_t hive, sqlite3* own);

}  // namespace VOs::RegGroup
