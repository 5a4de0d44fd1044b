// The engines the layer knows and where a database name leads.
#pragma once

#include "arvdb/arvdb.h"
#include "backend.h"

namespace qx::arvdb {

Engine& sqliteEngine();
// A session on a SQLite file of the layer's own (a backup), without the container pragmas.
std::unique_ptr<Session> openSqliteFile(const std::string& path, bool create, Error& err);
// The PostgreSQL engine from ArvDatabasePg.so beside this library, loaded on first use; null with
// 0x8007007E when the library (or libpq under it) cannot be loaded.
Engine* postgresEngine(Error& err);

// Reads the Database settings (Backend, Host, Port, User) and the container folder, and checks
// the name. False with E_INVALIDARG for a bad name.
bool resolveTarget(std::string_view database, Target& t, Engine*& engine, bool& postgres, Error& err);

}  // namespace qx::arvdb
