// TOleContainer: the host's side of the hosting contract (interfaces/qxcontrol/qxcontrol.h). A
// widget of a page form that creates a control by its CLSID, gives it a site naming this widget
// as the parent of the control's widget, activates, hides and shows it by verbs, keeps the
// control's widget on its own client area as it is resized, and destroys the control again.
// Everything runs on the GUI thread.
#pragma once

#include <QWidget>

#include "qx/comptr.h"
#include "qxcontrol/qxcontrol.h"

namespace qx::fwui {

class TOleContainer : public QWidget {
 public:
  explicit TOleContainer(QWidget* parent = nullptr);
  ~TOleContainer() override;

  // Creates a new control of the class (in process) and gives it this container's site. A
  // control already held is destroyed first. On failure no control is held.
  HRESULT CreateObject(REFCLSID clsid);
  // The control held (IOleObject), null when none.
  IOleObject* OleObject() const { return object_.get(); }
  bool HasObject() const { return static_cast<bool>(object_); }
  // Another interface of the control held; E_UNEXPECTED without one.
  HRESULT QueryControl(REFIID riid, void** ppv) const;
  // A verb on the control, placed on this widget's client area: OLEIVERB_INPLACEACTIVATE (-5),
  // OLEIVERB_UIACTIVATE (-4), OLEIVERB_HIDE (-3), OLEIVERB_SHOW (-1). E_UNEXPECTED without one.
  HRESULT DoVerb(LONG verb);
  // Whether the control's widget is shown (it was activated and not hidden since).
  bool IsRunning() const;
  // Closes the control (its widget goes), lets go of the site and releases the control.
  void DestroyObject();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Site;
  void placeControl();

  qx::ComPtr<IOleObject> object_;
  qx::ComPtr<IUnknown> site_;
  bool running_ = false;
};

}  // namespace qx::fwui
