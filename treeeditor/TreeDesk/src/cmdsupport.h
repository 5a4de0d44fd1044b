// What the tree editor's commands share: texts of the resource library and of failures, the
// hourglass (TWaitCursor), and a status-bar progress for the length of a scope.
#pragma once

#include <QString>

#include <string>
#include <type_traits>
#include <utility>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/statusobject.h"
#include "qxfwui/waitcursor.h"
#include "statusobjectex.h"

namespace treedesk {

// The object's whole name (empty when it cannot be read). A name that fills the buffer comes
// without its terminator; the length returned says how much room the whole name needs.
inline std::u16string WholeObjectName(IObjectContainer* c, const OBJID& id) {
  if (!c) return {};
  std::u16string buf(257, u'\0');
  DWORD cch = 0;
  HRESULT hr = c->GetObjectName(&id, static_cast<DWORD>(buf.size()), buf.data(), &cch);
  if (SUCCEEDED(hr) && cch > buf.size()) {
    buf.assign(cch, u'\0');
    hr = c->GetObjectName(&id, static_cast<DWORD>(buf.size()), buf.data(), &cch);
  }
  if (FAILED(hr) || cch == 0 || cch > buf.size()) return {};
  buf.resize(cch - 1);
  return buf;
}

// The text of a string id of the default resource library.
inline std::u16string CmdText(UINT id) { return std::u16string(TResLoader().w(id).view()); }
inline QString CmdQText(UINT id) { return QString::fromStdU16String(CmdText(id)); }

// FormatHResultText's text of the code.
inline std::u16string CmdHResultText(HRESULT hr) { return std::u16string(FormatHResultText(hr).view()); }

// The description of the calling thread's error object, which is consumed; empty when the thread
// holds none or it has no description.
inline std::u16string CmdErrorDescription() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR d = nullptr;
  std::u16string out;
  if (SUCCEEDED(info->GetDescription(&d)) && d) out = d;
  SysFreeString(d);
  return out;
}

// A box of resource texts with the details (none when empty); the button pressed.
inline int CmdBox(UINT text, UINT caption, UINT type, const std::u16string& detail = {}, QWidget* owner = nullptr) {
  return ResMessageBox(owner, text, caption, 0, detail.empty() ? nullptr : detail.c_str(), type) & 0xFF;
}

// A status object on the frame's status bar for the length of a scope, showing the source's
// progress (the container names the objects of a TStatusObjectEx). None without a frame.
template <class S = TStatusObject>
class StatusScope {
 public:
  StatusScope(IEditObjectFrame* frame, IUnknown* source, IObjectContainer* container = nullptr) {
    if (!frame) return;
    m_status = new S(frame, source, true);
    if constexpr (std::is_same_v<S, TStatusObjectEx>) m_status->SetContainer(container);
    m_status->Connect();
  }
  ~StatusScope() {
    if (!m_status) return;
    m_status->Finish();
    m_status->NondelegatingRelease();
  }
  StatusScope(const StatusScope&) = delete;
  StatusScope& operator=(const StatusScope&) = delete;
  S* get() const { return m_status; }
  // The status bar's text (nothing without a frame).
  void SetText(std::u16string text) {
    if (m_status) m_status->SetText(std::move(text));
  }

 private:
  S* m_status = nullptr;
};

}  // namespace treedesk
