// A decimal-comma locale for the C library, as a desktop with ru_RU or de_DE hands it to the
// process. Where none is installed, one is built with localedef into a folder under the
// temporary folder (once per machine and user) and loaded from there.
#pragma once

#include <string>

namespace qx::test {

// LC_NUMERIC of the process is a decimal-comma locale for the life of the object, then the one
// before. active() is false when no such locale could be had (the test then checks the C locale
// alone and says so in its log).
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace qx::test
