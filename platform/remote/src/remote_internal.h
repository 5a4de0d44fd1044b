// Shared between the sources of qxremote.
#pragma once

#include <string>

namespace qx::remote {

// Sets the caller identity of the current thread (nullptr: none); answers the previous one.
const std::string* exchangeCallerIdentity(const std::string* id);

// Holds the caller identity for the duration of one served call.
struct CallerIdentityScope {
  explicit CallerIdentityScope(const std::string& id) : prev(exchangeCallerIdentity(&id)) {}
  ~CallerIdentityScope() { exchangeCallerIdentity(prev); }
  CallerIdentityScope(const CallerIdentityScope&) = delete;
  CallerIdentityScope& operator=(const CallerIdentityScope&) = delete;
  const std::string* prev;
};

}  // namespace qx::remote
