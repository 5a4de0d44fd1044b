// THostedPage: the part a find frame shares with every other one. A find frame hosts one page
// in a window of its own (the editing controls' search window, the container tree's Add window
// of element models) and answers the page's questions; this holds what it answers with: the
// drag-and-drop slot and the class information it serves, the container and the start object the
// page is bound to, and the page itself, known by the panel name "FindObj" inside the window's
// "FindFrame".
//
// Everything runs on the GUI thread of the frame.
#pragma once

#include "TreeDesk/TreeDesk.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"

class QWidget;

class THostedPage {
 public:
  // Holds a reference to each of them (any may be null).
  THostedPage(IObjectContainer* pContainer, const OBJID& start, IEditObjectDragDrop* pDragDrop,
              IClassesInfo* pClassesInfo);
  // Lets go of what is still held (Release).
  ~THostedPage();
  THostedPage(const THostedPage&) = delete;
  THostedPage& operator=(const THostedPage&) = delete;

  // Makes the page of the class; a failure (a success without an object is E_FAIL) leaves none.
  HRESULT CreatePage(REFCLSID clsid, DWORD dwClsContext);
  IEditObject* page() const { return m_pPage; }
  // Places the page: aligned to the window's client area, visible, enabled, named "FindObj" inside
  // "FindFrame". Each call that fails is handed to `failed`, when given, with the call's text.
  static void PlacePage(IPanelControlData* pData, void (*failed)(const char* call) = nullptr);
  // Binds the page to the start object.
  HRESULT BindPage();
  // The page lets go of its object and of its frame (it holds the frame), and the page goes.
  void ReleasePage();
  // The page, then the services and the container.
  void Release();

  // ---- the frame's answers (IEditObjectFrame) ----
  // The drag-and-drop slot (CLSID_EditObjectDragDrop) and the class information (CLSID_ClassesInfo).
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) const;
  // "FindObj" is the page.
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) const;
  // "FindFrame" is the window (E_FAIL once it went); other names the control of the panel object.
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget* window, QWidget** ppControl, DWORD dwFlag) const;

 private:
  IObjectContainer* m_pContainer;
  OBJID m_Start;
  IEditObjectDragDrop* m_pDragDrop;
  IClassesInfo* m_pClassesInfo;
  IEditObject* m_pPage = nullptr;
};
