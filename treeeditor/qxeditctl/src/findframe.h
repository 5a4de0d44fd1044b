// The find window: a minimal frame that hosts the object search editor ("FindObj") for a start
// object in a window of its own and answers the editor's questions about services and panes.
// Once Init has run, the window holds the frame's only reference; closing the window releases
// the frame and everything it holds.
#pragma once

#include <QPointer>
#include <QWidget>

#include "TreeDesk/TreeDesk.h"
#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/unknown.h"
#include "qxfwui/hostedpage.h"

class TFindFrame;

// The window: its only handler is the close, which detaches it from the frame and releases it.
class TFindFrameForm : public QWidget {
 public:
  explicit TFindFrameForm(QWidget* parent = nullptr);
  // A window destroyed without being closed (its parent went) still gives the frame back.
  ~TFindFrameForm() override;
  TFindFrame* frame = nullptr;  // the frame's reference held by the window

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class TFindFrame : public TUnknownT<TUnknown, IEditObjectFrame> {
 public:
  // The caption is the start object's path.
  TFindFrame(QWidget* treeWindow, IObjectContainer* pContainer, const OBJID& start, IEditObjectDragDrop* pDragDrop,
             IClassesInfo* pClassesInfo);
  ~TFindFrame() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Creates the search editor and shows the window. When the editor cannot be created the error
  // is shown and the window closes (which releases the frame); the failure is returned.
  HRESULT Init() override;
  void FinalRelease() override;

  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override;
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;

  TFindFrameForm* window() const { return m_window.data(); }
  // The window was closed: the editor lets go of the frame (it holds it as its frame), the
  // window of the frame, and the window's reference is given back.
  void WindowClosed();

 private:
  THostedPage m_host;  // the services, the container and start object, and the search editor
  QPointer<TFindFrameForm> m_window;
};
