// The container event log's listener: TEventLogHandlerBase turns each notification of new
// records into TEventLogItem values; TLogEventHandler shows the most severe kind of event seen
// since the user last looked at the log as the picture of the status-bar field STATUS_EVENTLOG.
#pragma once

#include <cstdint>
#include <string>

#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

struct IUserStatusBarTextItem;

namespace treedesk {

// One record of the event log.
struct TEventLogItem {
  uint64_t time = 0;  // FILETIME, UTC
  DWORD type = 0;     // type flags: 0x100 information, 0x200 warning, 0x400 and 0x800 errors
  DWORD code = 0;
  std::u16string source;
  DWORD messageId = 0;
  DWORD categoryId = 0;
  std::u16string text;
  std::u16string resourceLibrary;
  DWORD helpContext = 0;
  std::u16string helpFile;
};

// Event-log state flags and the status field's pictures.
inline constexpr DWORD kEventLogInfo = 0x100;
inline constexpr DWORD kEventLogWarning = 0x200;
inline constexpr DWORD kEventLogError = 0x400;
inline constexpr DWORD kEventLogError2 = 0x800;
inline constexpr DWORD kEventLogTypeMask = 0xF00;
inline constexpr const char16_t* kEventLogPictureInfo = u"zeltrsrc.dll,BITMAP_EVENT_LOG_STATE_INFO";
inline constexpr const char16_t* kEventLogPictureWarning = u"zeltrsrc.dll,BITMAP_EVENT_LOG_STATE_WARN";
inline constexpr const char16_t* kEventLogPictureError = u"zeltrsrc.dll,BITMAP_EVENT_LOG_STATE_ERR";
inline constexpr UINT kEventLogHintId = 14320;  // "Database Event Log"

// The picture of the most severe kind among the flags (errors, then warning, then information);
// empty with none of them.
const char16_t* EventLogPicture(DWORD flags);

class TEventLogHandlerBase : public TUnknownT<TUnknown, IEventHandler> {
 public:
  explicit TEventLogHandlerBase(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}
  ~TEventLogHandlerBase() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // What the main window fills when it advises the log: the source (a reference is taken), the
  // cookie and the advise result.
  void SetSubscription(IEventSource* pSource, DWORD dwCookie, HRESULT hrAdvise);
  // Unadvises when the advise had succeeded, and forgets the source.
  void Unsubscribe();
  bool IsSubscribed() const { return m_pSource != nullptr && SUCCEEDED(m_hrAdvise); }

  // Each record of the notification's IEventLog_EnumEvents, oldest first; the failure of that
  // query is the result. The source and type are not looked at.
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

 protected:
  virtual void OnEventLogItem(const TEventLogItem& item);

 private:
  IEventSource* m_pSource = nullptr;
  DWORD m_dwCookie = 0;
  HRESULT m_hrAdvise = E_FAIL;
};

class TLogEventHandler : public TEventLogHandlerBase {
 public:
  // The field that shows the state (the module's STATUS_EVENTLOG; held, may be null).
  explicit TLogEventHandler(IUserStatusBarTextItem* pField);
  ~TLogEventHandler() override;

  // Raises the state: nothing unless the flags are greater than the state; then the field shows
  // the picture of the most severe kind among them with the hint, and the state takes them.
  void ShowState(DWORD flags);
  DWORD State() const { return m_dwState; }
  // Replaces the field (held; null: none).
  void SetField(IUserStatusBarTextItem* pField);
  // The user has looked at the log: state 0, no picture.
  void ClearState();

 protected:
  void OnEventLogItem(const TEventLogItem& item) override;

 private:
  IUserStatusBarTextItem* m_pField;
  DWORD m_dwState = 0;
};

}  // namespace treedesk
