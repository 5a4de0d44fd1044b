// The event log view: one of a container object's logs (protocols), chosen in a combo box, as a
// list of its newest events, oldest first, with a detail pane for the selected event. New events
// arrive through TEventLogHandler while the view is open.
#pragma once

#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "qxcontsup/qxcontsup.h"
#include "qxfwui/editobject.h"

class TEventLogView;
class TEventLogViewForm;
struct IEventLog_EnumEvents;
struct IUnknownContainerObject;

namespace qx::editctl {

// The list keeps at most this many rows, and a refresh reads at most this many records.
inline constexpr int kEventLogViewRows = 32;
// The string ids of the view.
inline constexpr UINT IDS_EVENTLOG_CLEARQUESTION = 10172;

// One event as the list shows it.
struct EventLogRow {
  uint64_t time = 0;  // FILETIME, UTC
  DWORD type = 0;
  DWORD code = 0;
  std::u16string source, description, details, category;
  DWORD helpContext = 0;
  std::u16string helpFile;
};

// The list image of event type flags, first match: 0x100 -> 0, 0x200 -> 1, 0x400 -> 2,
// 0x800 -> 3; -1 for none.
int EventLogImageIndex(DWORD type);
// The code column: "0x%08X (%d)".
std::u16string EventLogCodeText(DWORD code);
// Whether time a is later than time b, comparing the high words signed and the low words
// unsigned.
bool EventLogTimeLater(uint64_t a, uint64_t b);
// The help file an event names, as a file inside the installation's documentation folder; empty
// when it lies outside it (after resolving links and "..") or does not exist. A relative name is
// taken relative to that folder.
std::u16string EventLogHelpPath(const std::u16string& helpFile);
// The installation's documentation folder: installDir()/share/qx/doc.
std::u16string EventLogDocDir();

}  // namespace qx::editctl

// Told of new events by the log's event source; keeps the view alive while connected.
class TEventLogHandler : public TUnknownT<TUnknown, IEventHandler> {
 public:
  explicit TEventLogHandler(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}
  ~TEventLogHandler() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Keeps the view, queries the log for IEventSource and advises with the type mask plus 2.
  HRESULT Connect(TEventLogView* pView, IUnknown* pLog, DWORD dwTypeMask);
  // Unadvises (when the advise succeeded) and lets go of the source and the view.
  void Disconnect();
  bool IsConnected() const { return m_pSource != nullptr; }
  // The view is going away: no more rows are added to it.
  void DetachView() { Disconnect(); }

  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

 private:
  TEventLogView* m_pView = nullptr;
  IEventSource* m_pSource = nullptr;
  DWORD m_dwCookie = 0;
  HRESULT m_hrAdvise = E_FAIL;
};

class TEventLogView : public TBaseEditObject {
 public:
  explicit TEventLogView(IUnknown* pUnkOuter = nullptr);
  ~TEventLogView() override;

  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;

  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  // Shows the protocol selected in the combo box.
  HRESULT ShowProtocol();
  // Adds a list of events (IEventLog_EnumEvents) to the list.
  void AddEvents(IEventLog_EnumEvents* pEvents);
  // Clears the selected log after the question (Yes).
  HRESULT ClearLog();
  // Opens the selected event's help topic.
  void ShowHelp();

  TEventLogViewForm* form() const;
  TEventLogHandler* handler() const { return m_pHandler; }
  const std::vector<DWORD>& masks() const { return m_masks; }

 private:
  HRESULT Refresh();
  HRESULT FillProtocols();
  // The log name of the selected entry (empty for the default protocol); false without one.
  bool selectedLogName(std::string& name) const;

  QPointer<TEventLogViewForm> m_form;
  TEventLogHandler* m_pHandler = nullptr;
  OBJID m_target = INVALID_OBJID;
  IUnknownContainerObject* m_pObject = nullptr;
  std::vector<DWORD> m_masks;
};
