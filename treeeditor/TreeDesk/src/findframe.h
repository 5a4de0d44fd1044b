// The find frame: a small frame that hosts one page (of a class its creator names) in a window of
// its own, with an optional Add button. The container tree uses it as its Add element model
// window: the page is the objects buffer listing element models, and Add (or Enter in the list)
// links the chosen element models into the machine model the window was opened for.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "TreeDesk/TreeDesk.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/unknown.h"
#include "qxfwui/hostedpage.h"
#include "qxmodules/qxmodules.h"

class QPushButton;
class QVBoxLayout;

namespace treedesk {

class TZELTSimpleContainerTree;
class TFindFrame;

// The window: the hosted page above the button panel. It is topmost, hides itself when it loses
// the activation, and closing it frees it and gives the frame back.
class TZELTFindFrameForm final : public QWidget {
 public:
  explicit TZELTFindFrameForm(TFindFrame* frame);
  ~TZELTFindFrameForm() override;

  TFindFrame* m_pFrame;  // the creator's reference, held by the window
  QWidget* pnlButton;
  QPushButton* btnAdd;
  QPushButton* btnCancel;
  QVBoxLayout* m_pLayout;
  // What Add adds to (the machine model of the Add window).
  GUID m_FoundClass = INVALID_GUID;
  OBJID m_FoundObjid = INVALID_OBJID;
  void btnAddClick();
  // Gives the frame back once.
  void DetachFrame();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
};

struct TFindFrameInterfaces : IEditObjectFrame, IUserPropPageItem {};

class TFindFrame final : public TUnknownT<TUnknown, TFindFrameInterfaces> {
 public:
  // The window (of its own, without an owner) is made at once, captioned with the text.
  TFindFrame(IObjectContainer* pContainer, const OBJID& start, IEditObjectDragDrop* pDragDrop,
             IClassesInfo* pClassesInfo, const std::u16string& caption);
  ~TFindFrame() override;

  GUID m_EditClass = INVALID_GUID;  // the hosted page's class, set before Init
  TZELTSimpleContainerTree* m_pTree = nullptr;  // the tree whose Add window this is (not counted)

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Makes the page, binds it to the start object inside the window, updates and shows it.
  HRESULT Init() override;
  void FinalRelease() override;

  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;
  // ---- IUserPropPageItem: the page's commands (2 closes the window, 10 adds) ----
  HRESULT GetName(WSTRING_tag*) override { return S_OK; }
  HRESULT GetControl(void**) override { return S_OK; }
  HRESULT Perform(LONG nType) override;
  HRESULT GetHandler(IUserEventHandler**) override { return S_OK; }
  HRESULT SetHandler(IUserEventHandler*) override { return S_OK; }

  TZELTFindFrameForm* form() const { return m_pForm.data(); }
  IEditObject* page() const { return m_host.page(); }
  // The window went: the frame forgets it and lets go of its page (which holds the frame).
  void FormGone();

 private:
  THostedPage m_host;  // the services, the container and start object, and the page
  QPointer<TZELTFindFrameForm> m_pForm;
};

}  // namespace treedesk
