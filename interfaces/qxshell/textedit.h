// The text editor module of NoteEdit: other modules reach it through their host under the module
// name "TEXT_EDIT" and edit one text at a time in its modal window.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

namespace qx {
inline constexpr const char16_t* kModuleTextEdit = u"TEXT_EDIT";
inline constexpr const char16_t* kTextEditProgId = u"TextEditModule1.0";
}  // namespace qx

// The module class (ProgID "TextEditModule1.0", threading model "Both").
DEFINE_GUID(CLSID_UserTextEdit, 0xBCB8BD32, 0x53DB, 0x11D4, 0xBF, 0x25, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IUserTextEdit : IUnknown {
  // Puts the text (null: an empty one) into the editor and shows it modally: S_OK when the user
  // accepted, S_FALSE when the window was closed any other way (cancel button, Escape, close box).
  STDMETHOD(EditText)(QX_IN QX_UNIQUE LPCWSTR pszText) PURE;  // method 1
  // The editor's current text (an empty text is a count of 1); S_OK.
  STDMETHOD(GetText)(QX_OUT WSTRING_tag* pText) PURE;  // method 2

 protected:
  ~IUserTextEdit() = default;
};
QX_DECLARE_IID(IUserTextEdit, 0xBCB8BD33, 0x53DB, 0x11D4, 0xBF, 0x25, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
