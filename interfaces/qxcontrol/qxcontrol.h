// The one hosting contract of the system's embeddable controls (a control is created by its
// CLSID and hosted in a widget of the host).
//
// The host:
//   1. creates the control (CoCreateInstance, IOleObject);
//   2. gives it a site: IOleObject::SetClientSite with an object that answers IOleClientSite and
//      IQxControlSite; the site's GetParentWidget names the widget the control's widget is
//      created under;
//   3. DoVerb OLEIVERB_INPLACEACTIVATE (-5) or OLEIVERB_UIACTIVATE (-4) creates the widget under
//      that parent (or under the hwndParent of the call, when given) and shows it, placed at the
//      call's rectangle, else sized to the control's extent; a control whose widget cannot be
//      built answers its failure code and keeps no widget. OLEIVERB_HIDE (-3) hides the widget,
//      OLEIVERB_SHOW (-1) shows it (creating it first when there is none);
//   4. IOleObject::SetExtent (DVASPECT_CONTENT, HIMETRIC) resizes the widget,
//      IOleInPlaceObject::SetObjectRects places it (pixels of the parent);
//   5. listens to the control's events through IConnectionPointContainer (the control's
//      IProvideClassInfo2::GetGUID (GUIDKIND_DEFAULT_SOURCE_DISP_IID) names the event interface);
//   6. IOleObject::Close destroys the widget (the control stays usable and may be activated
//      again); SetClientSite (null) lets go of the site; the last Release ends the control.
//
// Everything runs on the GUI thread.
#pragma once

#include "qx/ui/olecontrol.h"

// The host's side of a site, beside IOleClientSite.
struct IQxControlSite : IUnknown {
  // The widget the control's widget is created under (E_FAIL when the host has none).
  virtual HRESULT GetParentWidget(QX_OUT HWND* phwndParent) = 0;  // method 3

 protected:
  ~IQxControlSite() = default;
};
QX_DECLARE_IID(IQxControlSite, 0x8FCFC410, 0x5053, 0x4A8A, 0x84, 0x74, 0x3A, 0x33, 0xC5, 0x64, 0xCD, 0x31);
