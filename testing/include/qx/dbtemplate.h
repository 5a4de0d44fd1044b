// Migrated databases for tests: a test that needs a container database brought up to date by a
// schema script gets a copy of one made once, instead of running every migration again.
//
// SQLite: the first test to need a script migrates its own database and keeps a copy of the file
// in <build>/bin/.dbcache/<key>.db (under a lock file, written under a temporary name and linked
// into place); every later one copies that file into the container folder the same way. PostgreSQL: the template
// is a database "qxtpl_<key>" on the test server, made under an advisory lock, migrated under a
// name of its own and renamed when done (so no one ever connects to the template); the test's
// database is CREATE DATABASE ... TEMPLATE it (a file copy). The key covers the script's text, the backend and
// the database layer's libraries, so a changed migration or layer makes a new template.
//
// Tests of the migrations themselves keep running the scripts on empty databases.
#pragma once

#include <string>

#include "arvdb/arvdb.h"

namespace qx::test {

// Creates the database `name` on the backend the installation's Database settings name, holding
// what the installed schema script <build>/share/qx/<script> makes of an empty database.
// S_OK, or the failure; why then tells what failed. With QX_TEST_NO_DB_TEMPLATE=1 in the
// environment it creates the database and runs the script on it, as a test would without this.
HRESULT createMigratedDatabase(IARVDatabase* db, const std::u16string& name, const std::string& script,
                               std::string* why = nullptr);

// For code under test that creates and migrates its database itself through CLSID_ARVDatabase
// (the archive node): from now on this process's CLSID_ARVDatabase is the registered layer whose
// CreateDatabase of a bare name makes the database as createMigratedDatabase does, so running
// the same script afterwards finds nothing to do. The class object stays until
// CoRevokeClassObject(cookie); returns the cookie, 0 on failure.
DWORD serveMigratedDatabases(const std::string& script);

}  // namespace qx::test
