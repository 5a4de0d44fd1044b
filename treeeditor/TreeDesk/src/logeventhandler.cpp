/*
 * Turns event-log notifications into a status-bar glyph for the highest record type seen so far.
 * The base handler keeps the subscription, unpacks each notified record into a TEventLogItem and
 * passes it to OnEventLogItem, which the status-bar handler overrides. That override keeps the
 * type bits and posts the change to the user-interface thread when called from another one. The
 * caller does the Advise and hands its cookie and result to SetSubscription; the handler only
 * undoes it. The state stays raised until ClearState resets it.
 */
#include "logeventhandler.h"

#include "qx/comptr.h"
#include "qx/ui/window.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"
#include "qxmodules/qxmodules.h"

namespace treedesk {

namespace {
std::u16string textOf(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }
}  // namespace

// The gravest kind wins when several bits are set: a record flagged both warning and information
// gets the warning picture.
const char16_t* EventLogPicture(DWORD flags) {
  if (flags & (kEventLogError | kEventLogError2)) return kEventLogPictureError;
  if (flags & kEventLogWarning) return kEventLogPictureWarning;
  if (flags & kEventLogInfo) return kEventLogPictureInfo;
  return u"";
}

// ---- TEventLogHandlerBase ----

TEventLogHandlerBase::~TEventLogHandlerBase() { Unsubscribe(); }

HRESULT TEventLogHandlerBase::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TEventLogHandlerBase::SetSubscription(IEventSource* pSource, DWORD dwCookie, HRESULT hrAdvise) {
  // One subscription is held at a time, so the earlier one is ended before the new one is stored.
  Unsubscribe();
  m_pSource = pSource;
  if (m_pSource) m_pSource->AddRef();
  m_dwCookie = dwCookie;
  m_hrAdvise = hrAdvise;
}

void TEventLogHandlerBase::Unsubscribe() {
  if (!m_pSource) return;
  IEventSource* source = m_pSource;
  // Cleared before Unadvise, so that a nested EvSourceTerminated returns at once and does not
  // unadvise twice. The local pointer keeps the reference until Release.
  m_pSource = nullptr;
  // The cookie means something only if the Advise succeeded.
  if (SUCCEEDED(m_hrAdvise)) source->Unadvise(m_dwCookie);
  m_hrAdvise = E_FAIL;
  source->Release();
}

HRESULT TEventLogHandlerBase::EvDataChanged(IUnknown* /*pSender*/, DWORD /*dwType*/, IUnknown* pData) {
  if (!pData) return E_POINTER;
  qx::ComPtr<IEventLog_EnumEvents> events;
  HRESULT hr = pData->QueryInterface(IID_IEventLog_EnumEvents, events.put_void());
  if (FAILED(hr)) return hr;
  // Every record counts; an empty notification changes nothing.
  const DWORD count = events->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    TEventLogItem item;
    item.time = events->GetTime(i);
    item.type = static_cast<DWORD>(events->GetType(i));
    item.code = static_cast<DWORD>(events->GetValue2(i));
    item.source = textOf(events->GetSource(i));
    item.messageId = static_cast<DWORD>(events->GetValue3(i));
    item.categoryId = static_cast<DWORD>(events->GetValue4(i));
    item.text = textOf(events->GetText1(i));
    item.resourceLibrary = textOf(events->GetText3(i));
    item.helpContext = static_cast<DWORD>(events->GetValue5(i));
    item.helpFile = textOf(events->GetText4(i));
    OnEventLogItem(item);
  }
  return S_OK;
}

HRESULT TEventLogHandlerBase::EvSourceTerminated(IUnknown* /*pSender*/) {
  Unsubscribe();
  return S_OK;
}

void TEventLogHandlerBase::OnEventLogItem(const TEventLogItem& /*item*/) {}

// ---- TLogEventHandler ----

TLogEventHandler::TLogEventHandler(IUserStatusBarTextItem* pField) : m_pField(pField) {
  if (m_pField) m_pField->AddRef();
}

TLogEventHandler::~TLogEventHandler() {
  if (m_pField) m_pField->Release();
}

void TLogEventHandler::SetField(IUserStatusBarTextItem* pField) {
  // The new field is counted before the old one is released, so setting the same field again
  // cannot drop its last reference.
  if (pField) pField->AddRef();
  if (m_pField) m_pField->Release();
  m_pField = pField;
}

void TLogEventHandler::OnEventLogItem(const TEventLogItem& item) {
  const DWORD flags = item.type & kEventLogTypeMask;
  if (!qx::ui::isGuiThread()) {
    // The log calls on the thread that wrote the record (a worker, the container's pool, the
    // remote layer's thread for a served container): the field, a status-bar widget, and the
    // state are changed on the user-interface thread, the handler kept alive until then.
    qx::ComPtr<TLogEventHandler> keep(this);
    if (qx::ui::postToGui([keep, flags] { keep->ShowState(flags); })) return;
  }
  ShowState(flags);
}

void TLogEventHandler::ShowState(DWORD flags) {
  // The values are compared as numbers: with 4 stored, a 2 is ignored and an 8 takes over. Posted
  // changes may therefore arrive in any order and still end at the highest.
  if (flags <= m_dwState) return;  // only raised, never lowered
  m_dwState = flags;
  if (!m_pField) return;
  m_pField->SetGlyph(EventLogPicture(flags));
  m_pField->SetHint(TResLoader().w(kEventLogHintId).c_str());
}

void TLogEventHandler::ClearState() {
  m_dwState = 0;
  if (m_pField) m_pField->SetGlyph(u"");
}

}  // namespace treedesk
