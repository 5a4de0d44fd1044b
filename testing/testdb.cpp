/*
 * Selects the database the tests run on by writing registry settings under HKEY_LOCAL_MACHINE,
 * with the PostgreSQL host and port taken from the environment.
 */
#include "qx/testdb.h"

#include <cstdlib>

#include "qx/registry.h"
#include "qx/text.h"

namespace qx::test {

namespace {

bool setText(HKEY key, const char16_t* name, const std::string& value) {
  const std::u16string v = qx::toUtf16(value);
  // The size is in bytes and counts the terminator: "sqlite" takes (6 + 1) * 2 = 14.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool isSet(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string(v) == value;
}

}  // namespace

bool postgresRequired() { return isSet("QX_REQUIRE_PG", "1") || isSet("CI", "true"); }

// On false, why holds the reason; on success it is left untouched. Missing server variables are
// found before the registry is changed.
bool useDatabaseBackend(bool postgres, std::string* why) {
  const char* host = std::getenv("QX_PG_HOST");
  const char* port = std::getenv("QX_PG_PORT");
  if (postgres && (!host || !*host || !port || !*port)) {
    *why = "no PostgreSQL test server (start one with scripts/pg start)";
    return false;
  }
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Database", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &k, nullptr) != ERROR_SUCCESS) {
    *why = "cannot write the Database settings";
    return false;
  }
  // Writing stops at the first failure. Choosing sqlite leaves an earlier Host and Port in place.
  const bool ok = postgres ? setText(k, u"Backend", "postgresql") && setText(k, u"Host", host) &&
                                 setText(k, u"Port", port)
                           : setText(k, u"Backend", "sqlite");
  RegCloseKey(k);
  if (!ok) *why = "cannot write the Database settings";
  return ok;
}

}  // namespace qx::test
