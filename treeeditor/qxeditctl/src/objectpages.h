// The object pages control: a pane of tabbed viewers and editors for one object. The viewer
// classes come from the class information service (editor and viewer categories); every viewer
// that can be created is created when the pane is rebuilt; Apply and Cancel buttons act on the
// active page.
#pragma once

#include <QPointer>

#include <vector>

#include "qxfwui/editobject.h"
#include "qxfwui/objectpages.h"

class QWidget;
class TObjectViewPagesForm;
struct IUnknownContainerObject;

struct tagEditPageData : TPageRecord {
  BYTE bControlUpdated;  // the viewer has had F_EO_UPDATECONTROL
  const OBJID* pObjid;   // the shown object
  HRESULT hrCreate;
  BYTE bNeedUpdate;
  BYTE bShown;
  QWidget* pTab;
};

class TObjectViewPages : public TUnknownT<TBaseEditObject, IEditObjectFrame> {
 public:
  explicit TObjectViewPages(IUnknown* pUnkOuter = nullptr);
  ~TObjectViewPages() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  void DestroyControl() override;

  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;

  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;

  // The form's handlers.
  // Leaving the tab applies its page; false (the tab stays) when that apply fails.
  bool PageChanging(QWidget* leaving);
  void PageChanged();

  TObjectViewPagesForm* form() const;
  const std::vector<tagEditPageData*>& pages() const { return m_pages; }
  tagEditPageData* ActiveRecord() const;

 private:
  HRESULT Rebuild(const CLSID* pClass, IUnknown* pObject);
  void ActivatePage(bool first);
  void Clear();
  void DetachTab(tagEditPageData* record);
  void CloseViewer(tagEditPageData* record);

  OBJID m_shown = INVALID_OBJID;
  QPointer<TObjectViewPagesForm> m_form;
  std::vector<tagEditPageData*> m_pages;
  IUnknownContainerObject* m_pObject = nullptr;
};
