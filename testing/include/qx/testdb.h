// The database backend of a test: the installation's Database settings pointed at SQLite or at
// the PostgreSQL test server that scripts/pg starts (QX_PG_HOST, QX_PG_PORT).
#pragma once

#include <string>

namespace qx::test {

// Whether the run requires the PostgreSQL test server (QX_REQUIRE_PG=1 or CI=true): a case on
// PostgreSQL fails without it instead of being skipped.
bool postgresRequired();

// Points HKLM's Database settings at SQLite, or at the test server; false, with the reason, when
// PostgreSQL is wanted and no server is named (the caller fails or skips by postgresRequired()).
bool useDatabaseBackend(bool postgres, std::string* why);

}  // namespace qx::test
