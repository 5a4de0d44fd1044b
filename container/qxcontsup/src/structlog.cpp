#include "structlog.h"

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxfw/registry.h"

namespace qxcontsup {

namespace {

// The resource format with "%s" (const char16_t*), "%u" (unsigned) and "%%".
std::u16string formatResource(const std::u16string_view fmt, va_list args) {
  std::u16string out;
  for (size_t i = 0; i < fmt.size() && out.size() <= qx::kStructEventTextMax; ++i) {
    if (fmt[i] != u'%' || i + 1 >= fmt.size()) {
      out.push_back(fmt[i]);
      continue;
    }
    const char16_t k = fmt[++i];
    if (k == u's') {
      const char16_t* s = va_arg(args, const char16_t*);
      if (s) out.append(s);
    } else if (k == u'u') {
      for (char c : std::to_string(va_arg(args, unsigned))) out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(k);
    }
  }
  if (out.size() > qx::kStructEventTextMax) out.resize(qx::kStructEventTextMax);
  return out;
}

qx::ComPtr<IGlobalInterfaceTable> globalTable() {
  qx::ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, git.put_void())))
    git.reset();
  return git;
}

}  // namespace

HRESULT Event_Log_Entry_Base::WriteToLog(IUnknownContainerObject*, const char16_t*) const { return S_OK; }

Event_Log_Entry::Event_Log_Entry(DWORD t, DWORD m, HRESULT code, DWORD s, DWORD format, ...)
    : type(t), message(m), hr(code), step(s) {
  if (format == 0) return;
  const wstrclass::wstring f = TResLoader().w(format);
  va_list args;
  va_start(args, format);
  text = formatResource(f.view(), args);
  va_end(args);
}

HRESULT Event_Log_Entry::WriteToLog(IUnknownContainerObject* pObject, const char16_t* pszPath) const {
  if (!pObject || !pszPath) return E_FAIL;
  // The object's default event log is its event-log writer.
  qx::ComPtr<IWriteEventLog> log;
  HRESULT r = pObject->QueryObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void());
  if (FAILED(r)) return r;
  if (!log) return E_FAIL;
  return log->Write(type, message, step, text.c_str(), pszPath, nullptr, hr, 0, nullptr);
}

void raise(DWORD message, HRESULT hr, DWORD step) { throw Event_Log_Entry(qx::kStructEventType, message, hr, step, 0); }

void raiseText(DWORD message, HRESULT hr, DWORD step, const std::u16string& text) {
  throw Event_Log_Entry(qx::kStructEventType, message, hr, step, structmsg::kFormatText, text.c_str());
}

void raiseLine(DWORD message, HRESULT hr, DWORD step, unsigned line) {
  throw Event_Log_Entry(qx::kStructEventType, message, hr, step, structmsg::kFormatLine, line);
}

HRESULT logAtBoundary(const Event_Log_Entry& e, IObjectContainer* pContainer, const OBJID& selected,
                      IUnknownContainerObject* pSelected) {
  if (!pContainer || !pSelected) return e.hr;
  qx::WStringHolder path;
  const HRESULT r = pContainer->GetPathToSubParent(&selected, nullptr, nullptr, path.get());
  if (FAILED(r)) return r;
  e.WriteToLog(pSelected, path.text().c_str());
  return e.hr;
}

// ---- the one subscriber ----

TStructSubscriber::~TStructSubscriber() {
  if (advised_) Unadvise(cookie_);
}

HRESULT TStructSubscriber::Advise(IEventHandler* pHandler, DWORD* pdwCookie) {
  if (advised_) return S_OK;
  if (!pHandler || !pdwCookie) return E_INVALIDARG;
  auto git = globalTable();
  if (!git) return E_FAIL;
  const HRESULT hr = git->RegisterInterfaceInGlobal(pHandler, IID_IEventHandler, &cookie_);
  if (FAILED(hr)) return hr;
  advised_ = true;
  *pdwCookie = 1;
  return S_OK;
}

HRESULT TStructSubscriber::Unadvise(DWORD) {
  if (!advised_) return S_FALSE;
  advised_ = false;
  auto git = globalTable();
  return git ? git->RevokeInterfaceFromGlobal(cookie_) : E_FAIL;
}

void TStructSubscriber::Send(DWORD type, IUnknown* pData) {
  if (!advised_) return;
  auto git = globalTable();
  qx::ComPtr<IEventHandler> h;
  if (!git || FAILED(git->GetInterfaceFromGlobal(cookie_, IID_IEventHandler, h.put_void())) || !h) return;
  h->EvDataChanged(nullptr, type, pData);
}

}  // namespace qxcontsup
