/*
 * Turns a failed HRESULT, or a condition that does not hold, into one logged text and one
 * decision. HrCheck() and HrCheckCondition() return at once on success; otherwise they build the
 * text with HrCheckText() and hand it to hrDecide(), which logs it, asks the policy or the message
 * box, and throws unless the answer is GoOn. The policy and the log sink are process-wide settings
 * behind one mutex.
 */
#include "hrcheck.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxfw/registry.h"

namespace pageviewers {

namespace {

struct HrCheckState {
  std::mutex mutex;  // guards both members
  HrPolicy policy;
  HrLogSink log;
};

HrCheckState& hrCheckSettings() {
  static HrCheckState s;
  return s;
}

HrDecision hrAskTheUser(const std::u16string& text) {
  qx::ui::MessageBoxOptions o;
  o.caption = u"HRCHECK: ";
  o.text = text + u"\nPress [Y]es to terminate, [N]o to continue and [C]ancel to Debug";
  o.icon = qx::ui::MessageBoxIcon::Error;
  o.buttons = qx::ui::MessageBoxButtons::YesNoCancel;
  switch (qx::ui::showMessageBox(o)) {
    case IDYES:
      return HrDecision::Stop;
    case IDNO:
      return HrDecision::GoOn;
    default:
      return HrDecision::Cancel;
  }
}

std::string_view hrBaseName(const char* file) {
  std::string_view f = file ? file : "";
  const size_t slash = f.find_last_of("/\\");
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

// Logs the failure and takes the decision; throws when the operation stops.
void hrDecide(const std::u16string& text, HRESULT hr) {
  HrPolicy policy;
  HrLogSink log;
  {
    // Both settings are copied under the lock and called after it is released, so a policy or sink
    // may itself set either one without deadlocking on the non-recursive mutex, and an open box
    // does not hold up checks on other threads.
    auto& s = hrCheckSettings();
    std::lock_guard lock(s.mutex);
    policy = s.policy;
    log = s.log;
  }
  // The log always carries the code, also when the text gives the system's words for it.
  char code[24];
  std::snprintf(code, sizeof code, " [0x%08X]", static_cast<unsigned>(hr));
  const std::u16string technical = text + qx::toUtf16(code);
  if (log)
    log(technical);
  else
    std::fprintf(stderr, "HRCHECK: %s\n", qx::toUtf8(technical).c_str());
  const HrDecision d = policy ? policy(text) : hrAskTheUser(text);
  if (d != HrDecision::GoOn) throw EOleException(text, hr);
}

}  // namespace

// The base is initialised first, so the message is converted to UTF-8 for what() before it is
// moved into message_.
EOleException::EOleException(std::u16string message, HRESULT code)
    : std::runtime_error(qx::toUtf8(message)), message_(std::move(message)), code_(code) {}

void SetHrCheckPolicy(HrPolicy policy) {
  auto& s = hrCheckSettings();
  std::lock_guard lock(s.mutex);
  s.policy = std::move(policy);
}

void SetHrCheckLog(HrLogSink sink) {
  auto& s = hrCheckSettings();
  std::lock_guard lock(s.mutex);
  s.log = std::move(sink);
}

std::u16string HrCheckText(const char* call, HRESULT hr, const char* file, int line) {
  const std::string c = call ? call : "";
  const std::string f(hrBaseName(file));
  const std::u16string system(TResLoader().SystemMessageText(static_cast<DWORD>(hr)).view());
  if (!system.empty())
    return u"'" + qx::toUtf16(c) + u"': " + system + u" @ " + qx::toUtf16(f) + u"/" + qx::toUtf16(std::to_string(line));
  char buf[64];
  // The step through uint32_t keeps the hex at eight digits where long has 64 bits: E_FAIL gives
  // "80004005 (-2147467259)".
  std::snprintf(buf, sizeof buf, ") Error: %lX (%ld) @ ", static_cast<unsigned long>(static_cast<uint32_t>(hr)),
                static_cast<long>(hr));
  return u"(" + qx::toUtf16(c) + qx::toUtf16(buf) + qx::toUtf16(f) + u"/" + qx::toUtf16(std::to_string(line));
}

HRESULT HrCheck(HRESULT hr, const char* call, const char* file, int line) {
  // Success codes other than S_OK, such as S_FALSE, pass through unchanged too.
  if (SUCCEEDED(hr)) return hr;
  hrDecide(HrCheckText(call, hr, file, line), hr);
  return hr;
}

bool HrCheckCondition(bool holds, const char* condition, const char* file, int line) {
  if (holds) return true;
  hrDecide(HrCheckText(condition, E_FAIL, file, line), E_FAIL);
  return false;
}

}  // namespace pageviewers
