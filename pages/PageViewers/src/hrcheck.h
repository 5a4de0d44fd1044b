// The check of the points-grid pages for failed calls: a failure is logged with its technical
// text and put before a decision, by default a task-modal question box ("HRCHECK: "). Stopping
// raises EOleException with the text and the code; going on returns the code to the caller,
// which goes on with its next step.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "qx/types.h"

namespace pageviewers {

// The exception that ends an operation the user chose to stop.
class EOleException : public std::runtime_error {
 public:
  EOleException(std::u16string message, HRESULT code);
  const std::u16string& Message() const noexcept { return message_; }
  HRESULT ErrorCode() const noexcept { return code_; }

 private:
  std::u16string message_;
  HRESULT code_;
};

// The answers of the decision: stop the operation, go on with it, or the box's Cancel ("to
// Debug"), which never breaks into a debugger and stops as Yes does.
enum class HrDecision { Stop, GoOn, Cancel };

// Decides on a failure given its text. An empty policy restores the box: Yes stops, No goes on,
// Cancel (and closing the box) is Cancel.
using HrPolicy = std::function<HrDecision(const std::u16string& text)>;
void SetHrCheckPolicy(HrPolicy policy);

// Where the technical text of each failure goes (its text and " [0x%08X]" with the code); by
// default the error stream. An empty sink restores it.
using HrLogSink = std::function<void(const std::u16string& text)>;
void SetHrCheckLog(HrLogSink sink);

// The text of a failure: "'<call>': <system text> @ <file>/<line>", or without a system text for
// the code "(<call>) Error: <code in hex> (<code in decimal>) @ <file>/<line>". The file is given
// by its name without folders.
std::u16string HrCheckText(const char* call, HRESULT hr, const char* file, int line);

// The code unchanged when it is not a failure; else the failure is logged and decided: stopping
// throws EOleException(text, hr), going on returns hr.
HRESULT HrCheck(HRESULT hr, const char* call, const char* file, int line);

// An interface pointer condition ("intf != 0", "p==NULL", "p!=NULL") that does not hold is a
// failure with E_FAIL: stopping throws, going on returns false. True when the condition holds.
bool HrCheckCondition(bool holds, const char* condition, const char* file, int line);

}  // namespace pageviewers

#define HRCHECK(expr) ::pageviewers::HrCheck((expr), #expr, __FILE__, __LINE__)
#define HRCHECK_COND(cond, text) ::pageviewers::HrCheckCondition((cond), (text), __FILE__, __LINE__)
