// Error records of the data access servers and the text of an HRESULT.
//
// A failed step of a request raises an EvData naming the step (a message id of the default
// resource library) and the operation (the source id); the request's outer level catches it and
// writes it into the event log of the container object it serves, then returns the step's code.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qx/module.h"
#include "qx/oleauto.h"

struct IUnknownContainerObject;

namespace qx::dao {

// The message modules of one server library: resource libraries named by plain file name
// ("QX_PolarDAO.dll"), found only in the installation's resource folder and loaded as data (an
// absolute path of a .qxres file is taken as it stands: tests use one). Loaded on the first
// request; when none loads, the next request tries again.
class MessageModules {
 public:
  explicit MessageModules(std::vector<std::u16string> names) : names_(std::move(names)) {}
  ~MessageModules();
  MessageModules(const MessageModules&) = delete;
  MessageModules& operator=(const MessageModules&) = delete;

  // The first module's text of hr in the locale, else in the neutral language; empty when none.
  std::u16string find(HRESULT hr, LCID locale);

 private:
  std::mutex mutex_;  // guards modules_
  std::vector<std::u16string> names_;
  std::vector<HMODULE> modules_;
};

// The text of an HRESULT: the calling thread's error information first (its description; the
// information is put back so the caller still has it), then the message modules in the locale
// and in the neutral language, then the system's table (for facility 8 the low 16 bits). True
// with a new BSTR in *text when one was found.
bool ErrorText(HRESULT hr, BSTR* text, LCID locale, MessageModules& modules);

// Category of every record of the data access objects.
inline constexpr DWORD kDaoEventCategory = 0x2400;

struct EvData {
  DWORD category = kDaoEventCategory;
  HRESULT hr = E_FAIL;
  DWORD messageId = 0;
  DWORD sourceId = 0;
  // The record's text; empty: the text of hr (ErrorText).
  std::u16string text;

  EvData(HRESULT h, DWORD message, DWORD source) : hr(h), messageId(message), sourceId(source) {}

  // Writes the record into the object's event log: (category, message id, source id, the text,
  // else the error text or null, path, 0, hr, 0, 0). E_FAIL for a null object; otherwise the failure of
  // reaching the log or the log's own result.
  HRESULT WriteToLog(IUnknownContainerObject* object, const char16_t* path, MessageModules& modules,
                     LCID locale) const;
};

}  // namespace qx::dao
