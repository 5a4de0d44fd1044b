// The editor's object pages pane: the viewers and editors of one object as the tabs of a page
// control (the object pages of the right panel, and the container tree pane of the left one).
// The frame hands it an ordered viewer list and the object; the pane rebuilds its tabs, keeps
// the viewers it can keep and creates, binds and shows a viewer only when its tab is first
// activated. For its viewers the pane is itself a frame.
#pragma once

#include <QPointer>

#include <mutex>
#include <vector>

#include "TreeDesk/TreeDesk.h"
#include "qxfwui/editobject.h"
#include "qxfwui/objectpages.h"
#include "qxmodules/qxmodules.h"

class QWidget;
struct IUnknownContainerObject;

namespace treedesk {

class TObjectViewPagesForm;

// The sorted viewer list shared by both panes, in task memory.
class TBaseObjectPages {
 public:
  TBaseObjectPages() = default;
  ~TBaseObjectPages();
  TBaseObjectPages(const TBaseObjectPages&) = delete;
  TBaseObjectPages& operator=(const TBaseObjectPages&) = delete;

  // Stable by priority ascending (unsigned), 0 after every other value; without priorities the
  // classes keep their order and the groups and priorities stay. S_FALSE for an empty list.
  HRESULT SetList(const GUID_BUFFER_tag* pClasses, const DWORD_BUFFER_tag* pGroups,
                  const DWORD_BUFFER_tag* pPriorities);
  // 0 when the viewer was made, 1 when not.
  static LONG CreateViewer(const GUID& clsid, const GUID& iid, void** ppv);

  GUID_BUFFER_tag m_Classes{0, nullptr};
  DWORD_BUFFER_tag m_Groups{0, nullptr};
  DWORD_BUFFER_tag m_Priorities{0, nullptr};
  DWORD m_dwPageParam = 0;
  IUnknown* m_pFrameData = nullptr;  // not counted, not read

  // The first position of the class in m_Classes, -1 when absent.
  int indexOf(const GUID& clsid) const;
  DWORD groupAt(int i) const { return i >= 0 && static_cast<DWORD>(i) < m_Groups.nCount ? m_Groups.aValues[i] : 0; }
  DWORD priorityAt(int i) const {
    return i >= 0 && static_cast<DWORD>(i) < m_Priorities.nCount ? m_Priorities.aValues[i] : 0;
  }
};

// The viewer is null until the tab is first activated.
struct tagEditPageData : TPageRecord {
  BOOL bBoundOnce;
  OBJID* pObjid;     // the pane's shown object
  HRESULT hrCreate;  // 0 until created; negative: cannot be created, never retried
  BOOL bNeedUpdate;
  BOOL bShown;
  BOOL bPerObject;
  QWidget* pTab;
};

struct TObjectPagesInterfaces : IEditObjectFrame, IObjectPages, IChildEditObject, IUserEventHandler {};

class TZELTObjectViewPages : public TUnknownT<TBaseEditObject, TObjectPagesInterfaces>, public TBaseObjectPages {
 public:
  explicit TZELTObjectViewPages(IUnknown* pUnkOuter = nullptr);
  ~TZELTObjectViewPages() override;
  static HRESULT CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  void DestroyControl() override;

  // ---- IEditObject ----
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) override;
  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;
  // ---- IObjectPages ----
  HRESULT SetListCLSID(const GUID_BUFFER_tag* c, const DWORD_BUFFER_tag* g, const DWORD_BUFFER_tag* p) override {
    return SetList(c, g, p);
  }
  LONG CreateViewer(GUID clsid, GUID iid, void** ppv) override { return TBaseObjectPages::CreateViewer(clsid, iid, ppv); }
  HRESULT SetPageParam(DWORD v) override {
    m_dwPageParam = v;
    return S_OK;
  }
  HRESULT OnFrameEvent(IUnknown* pData, DWORD dwCode) override;
  HRESULT ChildCommand(REFCLSID, DWORD) override { return S_OK; }
  // ---- IUserEventHandler ----
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override;

  // The form's handlers.
  // Whether the tab may be left (its viewer applied, left and hidden).
  bool PageControlChanging(QWidget* leaving);
  void PageControlChange();
  void PageControlEnter();
  void PageControlExit();

  TObjectViewPagesForm* form() const;
  const std::vector<tagEditPageData*>& pages() const { return m_Pages; }
  const OBJID& shownObjid() const { return m_objidShown; }
  // The record of the active tab, null when none.
  tagEditPageData* ActiveRecord() const;

 private:
  HRESULT ShowObjectProp();
  void ActivatePage(bool restore, const GUID* pClass);
  void ActivateRecord(tagEditPageData* r);
  void Clear();
  void DetachTab(const GUID& clsid);
  void CloseViewer(tagEditPageData* r);
  void NotifyFrameEvent(DWORD dwType, IUnknown* pData);
  void ApplyScale();

  OBJID m_objidShown = INVALID_OBJID;
  QPointer<TObjectViewPagesForm> pForm;
  std::vector<tagEditPageData*> m_Pages;
  std::mutex m_lock;  // guards the three flags
  bool m_bPending = false;
  bool m_bAccepted = false;
  bool m_bBusy = false;
  IUnknown* pPendingData = nullptr;
  GUID m_clsidRequested;
  IUnknownContainerObject* pShownObject = nullptr;
};

}  // namespace treedesk
