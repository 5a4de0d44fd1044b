/*
 * Carries failures and events out of the structure classes. A failure is thrown as an
 * Event_Log_Entry by one of the raise functions and turned back into an HRESULT by logAtBoundary,
 * which also writes it to the selected object's log. Events go to one handler held in the COM
 * global interface table; advised_ tells whether cookie_ names a live registration there.
 */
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

qx::ComPtr<IGlobalInterfaceTable> globalTable() {
  qx::ComPtr<IGlobalInterfaceTable> git;
  if (FAILED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, git.put_void())))
    git.reset();
  return git;
}

}  // namespace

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
  // The path is read before writing, so an entry whose path cannot be read is not logged at all.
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
  // The table holds its own reference to the handler until it is revoked, which is why the
  // destructor calls Unadvise. The caller gets the constant 1, not this cookie.
  const HRESULT hr = git->RegisterInterfaceInGlobal(pHandler, IID_IEventHandler, &cookie_);
  if (FAILED(hr)) return hr;
  advised_ = true;
  *pdwCookie = 1;
  return S_OK;
}

HRESULT TStructSubscriber::Unadvise(DWORD) {
  if (!advised_) return S_FALSE;
  // Cleared before the table is asked, so Send stays silent even when revoking fails.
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
