// An entry of the container's event log raised as an exception: built where a step fails (its
// text formatted from a string of the default resource library), thrown, caught at the interface
// boundary and written there for the object with its path. The structure export and import and
// the calculated objects raise their failures this way.
#pragma once

#include <cstddef>
#include <string>

#include "qx/types.h"
#include "qx/unknown.h"

struct IUnknownContainerObject;

// The longest text of an entry, in characters.
inline constexpr size_t kEventEntryTextMax = 2559;

// The base record: writing it does nothing.
class QX_EXPORT Event_Log_Entry_Base {
 public:
  virtual ~Event_Log_Entry_Base() = default;
  virtual HRESULT WriteToLog(IUnknownContainerObject* pObject, const char16_t* pszPath) const;
};

class QX_EXPORT Event_Log_Entry : public Event_Log_Entry_Base {
 public:
  // format: a string number of the default resource library (0: no text), formatted with the
  // arguments that follow ("%s" takes a const char16_t*, null for none, "%u" an unsigned) in the
  // library's interface language and cut to kEventEntryTextMax characters.
  Event_Log_Entry(DWORD type, DWORD message, HRESULT hr, DWORD step, DWORD format, ...);

  // Through the object's event-log writer: type, message, step, text, path, 0, code, 0, 0.
  // E_FAIL when the object or the path is missing.
  HRESULT WriteToLog(IUnknownContainerObject* pObject, const char16_t* pszPath) const override;

  DWORD type;
  DWORD message;
  HRESULT hr;
  DWORD step;
  std::u16string text;
};
