/*
 * Keeps a list of viewer records and shows one record's panel at a time inside a dock window.
 * QueryObject leads to SelectViewer, which hides the other panels and adds a record on first use,
 * then to ActivateViewer, which creates, binds and shows the viewer. GetControl has to build the
 * form first, since a new viewer needs a panel in it. The records share m_objidShown, set by
 * OnFrameEvent, as the object to bind to. ClearViewers undoes it all but leaves m_nCurrent alone,
 * so the index is checked against the list before use.
 */
#include "simpleview.h"

#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QAction>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/ui/text.h"
#include "qxfw/registry.h"
#include "qxfwui/forms.h"
#include "qxfwui/objectpages.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace treedesk {

// The pane's control: one panel per viewer inside pPanel.
class TSimpleViewForm : public TWS_CHILD_Form {
 public:
  explicit TSimpleViewForm(TZELTSimpleView* view) : pView(view) {
    setObjectName(QStringLiteral("SimpleViewForm"));
    pPanel = new QFrame(this);
    pPanel->setObjectName(QStringLiteral("pPanel"));
    panels_ = new QVBoxLayout(pPanel);
    panels_->setContentsMargins(0, 0, 0, 0);
    // The two buttons are children of pPanel but not of its layout, so they keep this fixed
    // geometry. They start hidden; ActivateViewer sets only their enabled state.
    btnApply = new QPushButton(qx::fwui::PaneButtonText(10003, "Apply"), pPanel);
    btnApply->setGeometry(15, 422, 96, 24);
    btnApply->hide();
    btnCancel = new QPushButton(qx::fwui::PaneButtonText(10002, "Cancel"), pPanel);
    btnCancel->setGeometry(117, 422, 96, 24);
    btnCancel->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pPanel);
  }
  // A client-aligned panel for a viewer.
  QWidget* addPanel(const QString& caption) {
    auto* panel = new QFrame(pPanel);
    panel->setObjectName(caption);
    // FindPanelControl compares this property with the name it is asked for.
    panel->setProperty("caption", caption);
    panels_->addWidget(panel);
    panel->show();
    return panel;
  }
  QFrame* pPanel;
  QPushButton* btnApply;
  QPushButton* btnCancel;
  TZELTSimpleView* pView;

 private:
  QVBoxLayout* panels_;
};

// The floating window: closing only hides it. It floats above the other windows and, when the
// application's main form is a main window, docks into its edges as the user drags it there.
class TSimpleFrameForm : public QDockWidget {
 public:
  TSimpleFrameForm(TZELTSimpleView* view, QMainWindow* mainForm) : QDockWidget(mainForm), view_(view) {
    setObjectName(QStringLiteral("SimpleFrameForm"));
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    PanelMain = new QFrame(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    auto* inner = new QVBoxLayout(PanelMain);
    inner->setContentsMargins(0, 0, 0, 0);
    setWidget(PanelMain);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(p);
    setAutoFillBackground(true);
    // A floating window stays on top (the dock widget sets its window flags anew at each float).
    QObject::connect(this, &QDockWidget::topLevelChanged, this, [this, mainForm](bool floating) {
      if (floating) {
        KeepOnTop();
        return;
      }
      if (!mainForm) return;
      // Docked: as wide (or high) as the floating window was, at most half the main form.
      const Qt::DockWidgetArea area = mainForm->dockWidgetArea(this);
      const bool across = area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
      // The smaller of the floating size and half the main form: docked at the side of a form 800
      // wide it gets min(475, 400) = 400, at 1200 wide min(475, 600) = 475.
      const int size = across ? std::min(475, mainForm->width() / 2) : std::min(300, mainForm->height() / 2);
      mainForm->resizeDocks({this}, {size}, across ? Qt::Horizontal : Qt::Vertical);
    });
    // Hidden through the main form's list of dock windows.
    QObject::connect(toggleViewAction(), &QAction::triggered, this, [this](bool checked) {
      // The triggered signal comes from the user's choice, not from hide() in code, so Command
      // reports its own hiding itself.
      if (!checked && view_) view_->FloatingHidden();
    });
    if (mainForm) {
      // The window is first added to a dock area, which makes it known to the main form, and only
      // then set floating.
      mainForm->addDockWidget(Qt::RightDockWidgetArea, this);
      setFloating(true);
    } else {
      setFeatures(QDockWidget::DockWidgetClosable);  // nowhere to dock
    }
    // Covers the window without a main form, which is never switched to floating; it returns at
    // once when the flag is already set.
    KeepOnTop();
  }
  QFrame* PanelMain;

 protected:
  // The user's closing only hides the window.
  void closeEvent(QCloseEvent* e) override {
    // The base class handles the event first, so that isAccepted() tells whether the window really
    // closes before the viewer is told.
    QDockWidget::closeEvent(e);
    if (e->isAccepted() && view_) view_->FloatingHidden();
  }

 private:
  void KeepOnTop() {
    // A docked widget is not a window and is left alone.
    if (!isWindow() || windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
    // Qt hides a widget when its window flags change, so the visibility is noted first and
    // restored afterwards.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (shown) show();
  }
  TZELTSimpleView* view_;
};

namespace {

DEFINE_GUID(kSimpleViewClass, 0x9EA0B0F1, 0xD16D, 0x47ED, 0xB4, 0x56, 0x40, 0x1B, 0x01, 0x61, 0x99, 0xC1);

// Sets the hourglass for the scope and restores the default cursor when it is still the hourglass.
class HourGlass {
 public:
  HourGlass() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~HourGlass() {
    // Override cursors form a stack. This pops each wait cursor from the top, including one set by
    // an enclosing scope, and stops at another shape or an empty stack.
    while (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
      QGuiApplication::restoreOverrideCursor();
  }
  HourGlass(const HourGlass&) = delete;
  HourGlass& operator=(const HourGlass&) = delete;
};

}  // namespace

TZELTSimpleView::TZELTSimpleView(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) { m_Views.reserve(1); }

TZELTSimpleView::~TZELTSimpleView() {
  // The viewers go first, because ClearViewers takes their controls out of the panels that are
  // deleted along with the floating form.
  ClearViewers();
  delete pFloatingForm.data();
  CoTaskMemFree(m_ViewerClasses.aGuids);
}

HRESULT TZELTSimpleView::CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj) {
  // The out pointer is cleared before the aggregation check, so a refused caller gets null.
  if (ppObj) *ppObj = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  return CreateFrameworkObject<TZELTSimpleView>(pUnkOuter, ppObj);
}

HRESULT TZELTSimpleView::Init() {
  HRESULT hr = TUnknownT::Init();
  // Runs whatever the base class returned; a missing key only leaves the list empty and does not
  // change the result.
  ReadViewerClasses();
  return hr;
}

void TZELTSimpleView::ReadViewerClasses() {
  // Freeing the old list and resetting the count first allows repeated calls and leaves a valid
  // empty list on each early return below.
  CoTaskMemFree(m_ViewerClasses.aGuids);
  m_ViewerClasses = {0, nullptr};
  const std::u16string path = u"CLSID\\" + qx::guidToString(kSimpleViewClass) + u"\\DefaultViewer";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  std::vector<GUID> found;
  for (DWORD i = 0;; ++i) {
    char16_t name[260];
    // Goes in as the buffer's capacity and comes back as the name's length, so it is set anew for
    // each subkey.
    DWORD cch = 260;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    GUID g;
    // A subkey whose name does not parse as a GUID is skipped.
    if (qx::guidFromString(std::u16string_view(name, cch), &g)) found.push_back(g);
  }
  RegCloseKey(key);
  if (found.empty()) return;
  auto* p = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * found.size()));
  if (!p) return;
  std::memcpy(p, found.data(), sizeof(GUID) * found.size());
  m_ViewerClasses = {static_cast<DWORD>(found.size()), p};
}

HRESULT TZELTSimpleView::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // Each cast selects the base subobject for the interface asked for; with several bases these
  // addresses can differ. Other interfaces are left to the base class.
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(this), ppv);
  if (riid == IID_IObjectPages) return ReturnInterface(static_cast<IObjectPages*>(this), ppv);
  if (riid == IID_IChildEditObject) return ReturnInterface(static_cast<IChildEditObject*>(this), ppv);
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TZELTSimpleView::FinalRelease() {
  // The viewers were given this object as their frame, so they are unbound and released before the
  // base class does its final release.
  ClearViewers();
  TUnknownT::FinalRelease();
}

void TZELTSimpleView::DestroyControl() {
  // The pane's form is a descendant of the floating window, so this deletes both, together with
  // the viewers' host panels.
  delete pFloatingForm.data();
  pFloatingForm = nullptr;
  pForm = nullptr;
}

QWidget* TZELTSimpleView::floatingForm() const { return pFloatingForm.data(); }

// On 1920 x 1080 the result is left 5, top 135, 475 x 895 (1080 - 135 - 50). On 1280 x 720 the top
// moves up to 720 - 600 - 1 = 119 and the height is 720 - 119 - 50 = 551.
QRect TZELTSimpleView::FloatingPlacement(const QSize& screen) {
  int left = 5, top = 135;
  const int width = 475, height = 600;
  if (top > screen.height() - height - 1) top = screen.height() - height - 1;
  if (left > screen.width() - width - 1) left = screen.width() - width - 1;
  return QRect(left, top, width, screen.height() - top - 50);
}

QRect TZELTSimpleView::FloatingPlacement(const QRect& screen) {
  // Computed as if the monitor began at 0, 0 and then shifted: on a monitor whose corner is at
  // 1920, 0 the left edge is 1925.
  return FloatingPlacement(screen.size()).translated(screen.topLeft());
}

QMainWindow* TZELTSimpleView::MainForm() {
  QMainWindow* hidden = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* main = qobject_cast<QMainWindow*>(w);
    if (!main) continue;
    if (main->isVisible()) return main;
    if (!hidden) hidden = main;
  }
  return hidden;
}

QRect TZELTSimpleView::MainFormScreen() {
  QScreen* screen = nullptr;
  if (QMainWindow* main = MainForm()) screen = main->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

void TZELTSimpleView::MoveToMainFormScreen() {
  if (!pFloatingForm || !pFloatingForm->isFloating()) return;
  const QRect target = MainFormScreen();
  QScreen* now = QGuiApplication::screenAt(pFloatingForm->geometry().center());
  if (now && now->geometry() == target) return;
  // The same place on the main form's monitor.
  const QRect from = now ? now->geometry() : QRect(QPoint(0, 0), target.size());
  // Keeps the offset from the monitor's corner: a window at 100, 200 on a monitor at 0, 0 goes to
  // 2020, 200 on one at 1920, 0. When the window's centre is on no monitor, its position itself
  // serves as the offset.
  pFloatingForm->move(pFloatingForm->pos() - from.topLeft() + target.topLeft());
}

HRESULT TZELTSimpleView::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  // Built on the first call and again after DestroyControl. The caller gets the inner form, not
  // the floating window, which stays hidden until Command receives F_EO_SHOW.
  if (!pForm) {
    auto* floating = new TSimpleFrameForm(this, MainForm());
    pFloatingForm = floating;
    floating->setGeometry(FloatingPlacement(MainFormScreen()));
    floating->setWindowTitle(QString());
    auto* form = new TSimpleViewForm(this);
    pForm = form;
    // In layout mode the pane is only an outline: the panel that holds the viewers is hidden and a
    // single border is drawn.
    if (m_bLayoutMode) {
      form->pPanel->hide();
      form->setBorderStyle(qx::fwui::bsSingle);
    } else {
      form->setBorderStyle(qx::fwui::bsNone);
    }
    form->setParent(floating->PanelMain);
    floating->PanelMain->layout()->addWidget(form);
    floating->hide();
    ApplyScale(false);
    // The icon of the default resource library (none when the library lacks it).
    const std::vector<uint8_t> bytes = qx::loadResourceImage(TResLoader().Module(), u"ICON_GRAPH");
    QImage icon;
    if (!bytes.empty() && icon.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
      floating->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  }
  *ppControl = pForm.data();
  return S_OK;
}

void TZELTSimpleView::ApplyScale(bool tellViewers) {
  tagUIScale scale{0, 8, 8};
  int size = 8;
  // Integer division rounds down: 125 percent gives 10 points, 120 percent gives 9. A scale that
  // can't be read or isn't positive keeps 8, and so does one so small that it comes to 0, through
  // the check below.
  if (ReadUIScale(scale) == S_OK && scale.nPercent > 0) size = scale.nPercent * 8 / 100;
  for (tagEditData* r : m_Views) {
    if (!r->pHostPanel || !r->pEditObject) continue;
    QFont f = r->pHostPanel->font();
    f.setPointSize(size > 0 ? size : 8);
    r->pHostPanel->setFont(f);
  }
  // The viewers are told in a second pass, when the new fonts are already set on all the panels
  // that get one. Hidden viewers are told too, as long as they are bound.
  if (!tellViewers) return;
  for (tagEditData* r : m_Views) {
    if (!r->pEditObject || !r->bBound) continue;
    qx::ComPtr<IUserEventHandler> h;
    if (SUCCEEDED(r->pEditObject->QueryInterface(IID_IUserEventHandler, h.put_void())) && h) h->OnEvent(nullptr, 8, 0);
  }
}

HRESULT TZELTSimpleView::OnEvent(IUnknown*, LONG type, LONG data) {
  if (type != 8) return S_FALSE;
  // Non-zero data passes the event on to the bound viewers, which receive it with data 0.
  ApplyScale(data != 0);
  return S_OK;
}

void TZELTSimpleView::FloatingHidden() {
  if (m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_Views.size()) return;
  if (IEditObject* v = m_Views[static_cast<size_t>(m_nCurrent)]->pEditObject) v->Command(F_EO_HIDE);
}

HRESULT TZELTSimpleView::Command(DWORD dwCode) {
  // The base class sees each code first; its result is not used.
  TUnknownT::Command(dwCode);
  tagEditData* cur = m_nCurrent >= 0 && static_cast<size_t>(m_nCurrent) < m_Views.size()
                         ? m_Views[static_cast<size_t>(m_nCurrent)]
                         : nullptr;
  IEditObject* viewer = cur ? cur->pEditObject : nullptr;
  switch (dwCode) {
    case F_EO_SHOW:
      if (pFloatingForm) {
        // Moved before it is shown, so the window does not appear on the old monitor first.
        MoveToMainFormScreen();
        pFloatingForm->show();
      }
      if (viewer) {
        viewer->Command(F_EO_ACTIVEOBJECTUPDATE);
        viewer->Command(F_EO_SHOW);
      }
      break;
    case F_EO_HIDE:
      if (pFloatingForm && pFloatingForm->isVisible()) {
        pFloatingForm->hide();
        // A viewer hidden together with a visible window gets F_EO_HIDE twice, here and below; if
        // the window was already hidden, only once. The current record is looked up again
        // afterwards, as this call runs viewer code.
        FloatingHidden();
      }
      // The hide handler may have run the viewer's own hide; the command still reaches it.
      cur = m_nCurrent >= 0 && static_cast<size_t>(m_nCurrent) < m_Views.size()
                ? m_Views[static_cast<size_t>(m_nCurrent)]
                : nullptr;
      if (cur && cur->pEditObject) cur->pEditObject->Command(F_EO_HIDE);
      break;
    case F_EO_ACTIVEOBJECTUPDATE:
      // A docked window keeps the size of its dock area.
      if (pFloatingForm && pFloatingForm->isVisible() && pFloatingForm->isFloating()) {
        // The command works as a toggle between maximized and normal size.
        if (pFloatingForm->isMaximized())
          pFloatingForm->showNormal();
        else
          pFloatingForm->showMaximized();
      }
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT TZELTSimpleView::SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) {
  if (!pFrame) {
    // The viewers are let go while the base class still has the old frame. In layout mode the call
    // ends here and the base class does not see the null frame.
    ClearViewers();
    m_nCurrent = -1;
    if (bLayoutMode) return S_OK;
  }
  return TUnknownT::SetFrame(pFrame, bLayoutMode);
}

HRESULT TZELTSimpleView::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  TUnknownT::EvDataChanged(pSender, dwType, pData);
  // Type 11 carries the window title as a string resource id in an IIntScalar; data without that
  // interface gives S_FALSE.
  if (dwType != 11) return S_OK;
  qx::ComPtr<IIntScalar> scalar;
  if (!pData || FAILED(pData->QueryInterface(IID_IIntScalar, scalar.put_void())) || !scalar) return S_FALSE;
  const UINT id = scalar->GetValue();
  if (pFloatingForm) pFloatingForm->setWindowTitle(qx::toQString(TResLoader().w(id).view()));
  return S_OK;
}

HRESULT TZELTSimpleView::OnFrameEvent(IUnknown* pData, DWORD) {
  m_pFrameData = pData;
  if (!pData) return E_FAIL;
  // The viewers are bound to the first object of the latest payload.
  qx::ComPtr<IDragOBJID> ids;
  if (SUCCEEDED(pData->QueryInterface(IID_IDragOBJID, ids.put_void())) && ids) {
    const OBJID* p = ids->GetCount() > 0 ? ids->GetObjid(0) : nullptr;
    // The records point to this member, so a new value is what the next BindToObject receives;
    // viewers already bound are not bound again here. An empty id list makes it invalid, while a
    // payload without IDragOBJID leaves it as it was.
    m_objidShown = p ? *p : INVALID_OBJID;
  }
  return S_OK;
}

HRESULT TZELTSimpleView::ChildCommand(REFCLSID clsid, DWORD dwCode) {
  if (dwCode != F_EO_UPDATE && dwCode != F_EO_ACTIVEOBJECTUPDATE) return S_OK;
  if (m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_Views.size()) return S_OK;
  tagEditData* r = m_Views[static_cast<size_t>(m_nCurrent)];
  // Only the current viewer's class is acted on; a request for another class is ignored with S_OK.
  if (r->clsid == clsid) ActivateViewer(r);
  return S_OK;
}

HRESULT TZELTSimpleView::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  bool listed = false;
  for (DWORD i = 0; i < m_ViewerClasses.nCount && !listed; ++i) listed = m_ViewerClasses.aGuids[i] == service;
  // The null GUID goes to the outer frame even if it is registered as a viewer class.
  if (listed && service != GUID_NULL) {
    IEditObject* viewer = SelectViewer(service);
    if (!viewer) return E_FAIL;  // the out pointer stays as it was
    return viewer->QueryInterface(riid, ppv);
  }
  if (!m_pFrame) {
    *ppv = nullptr;
    return E_FAIL;
  }
  return m_pFrame->QueryObject(service, riid, ppv);
}

HRESULT TZELTSimpleView::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  // Only the current viewer's panel is searched, so SelectViewer makes a new record current before
  // it activates it.
  if (!pszName || m_nCurrent < 0 || static_cast<size_t>(m_nCurrent) >= m_Views.size()) return E_FAIL;
  QWidget* panel = m_Views[static_cast<size_t>(m_nCurrent)]->pHostPanel;
  if (!panel || panel->property("caption").toString() != qx::toQString(pszName)) return E_FAIL;
  *ppControl = panel;
  return S_OK;
}

IEditObject* TZELTSimpleView::SelectViewer(const GUID& clsid) {
  HourGlass cursor;
  // The class is already current: its object is returned with no further work, which is null if
  // its creation failed.
  if (m_nCurrent >= 0 && static_cast<size_t>(m_nCurrent) < m_Views.size() &&
      m_Views[static_cast<size_t>(m_nCurrent)]->clsid == clsid)
    return m_Views[static_cast<size_t>(m_nCurrent)]->pEditObject;
  tagEditData* found = nullptr;
  for (size_t i = 0; i < m_Views.size(); ++i) {
    tagEditData* r = m_Views[i];
    if (r->clsid != clsid) {
      // The other viewers are only hidden; they stay created and bound, so returning to one costs
      // just a show of its panel.
      if (r->pHostPanel) r->pHostPanel->hide();
      r->bShown = FALSE;
    } else if (!found) {
      found = r;
      m_nCurrent = static_cast<int>(i);
      r->bShown = TRUE;
    }
  }
  if (found) {
    if (found->pHostPanel) found->pHostPanel->show();
    return found->pEditObject;
  }
  if (!pForm) return nullptr;
  const QString caption = m_pClassesInfo ? qx::toQString(m_pClassesInfo->GetClassDisplayName(clsid)) : QString();
  // The zero hrCreate lets ActivateViewer try the creation, and the TRUE after it is bNeedUpdate,
  // which asks for one F_EO_UPDATE after binding.
  auto* r = new tagEditData{clsid, nullptr, FALSE, FALSE, &m_objidShown, 0, TRUE, FALSE, FALSE, nullptr};
  r->pHostPanel = pForm->addPanel(caption);
  m_Views.push_back(r);
  m_nCurrent = static_cast<int>(m_Views.size() - 1);
  r->bShown = TRUE;
  ActivateViewer(r);
  // ActivateViewer hides the panel when binding fails, and that is how the failure is seen here.
  // isHidden() tests for that explicit hide, whereas isVisible() would also be false while the
  // floating window is closed.
  return r->pHostPanel && !r->pHostPanel->isHidden() ? r->pEditObject : nullptr;
}

void TZELTSimpleView::ActivateViewer(tagEditData* r) {
  // A failed result stays in hrCreate, so a class that could not be created is not tried again for
  // this record.
  if (!r->pEditObject && r->hrCreate >= 0) {
    r->hrCreate = CoCreateInstance(r->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                   IID_IEditObject, reinterpret_cast<void**>(&r->pEditObject));
    if (FAILED(r->hrCreate)) {
      r->pEditObject = nullptr;
    } else if (r->pEditObject) {
      r->pEditObject->SetFrame(static_cast<IEditObjectFrame*>(this), FALSE);
      qx::ComPtr<IPanelControlData> data;
      if (SUCCEEDED(r->pEditObject->GetPanelControlData(data.put())) && data) {
        data->SetValue(5, F_PCD_D_ALIGN);
        data->SetValue(1, F_PCD_D_VISIBLE);
        data->SetValue(1, F_PCD_D_ENABLE);
        data->SetValue(0, 8);
        const std::u16string name =
            m_pClassesInfo ? std::u16string(m_pClassesInfo->GetClassDisplayName(r->clsid) ? m_pClassesInfo->GetClassDisplayName(r->clsid) : u"")
                           : std::u16string();
        // The same display name that SelectViewer gave the panel as its caption, so a lookup by
        // this name in FindPanelControl finds the panel.
        data->SetName(name.c_str(), F_PCD_S_PARENTNAME);
      }
    }
  }
  if (!r->bBound && r->pEditObject) {
    if (SUCCEEDED(r->pEditObject->BindToObject(m_pContainer, r->pObjid, 0))) {
      r->bBound = TRUE;
      r->bBoundOnce = TRUE;
      r->pEditObject->Command(F_EO_UPDATECONTROL);
    } else if (r->pHostPanel) {
      r->pHostPanel->hide();
    }
  }
  if (!r->bBound) return;
  if (r->bNeedUpdate) {
    // Cleared before the command, so that a ChildCommand made by the viewer during its update does
    // not start a second one.
    r->bNeedUpdate = FALSE;
    r->pEditObject->Command(F_EO_UPDATE);
  }
  r->pEditObject->Command(F_EO_SHOW);
  r->bShown = TRUE;
  if (pForm) {
    // S_FALSE is a success code too, so the result is compared with S_OK itself.
    const bool modified = r->pEditObject->IsModified() == S_OK;
    pForm->btnCancel->setEnabled(modified);
    pForm->btnApply->setEnabled(modified);
  }
}

void TZELTSimpleView::ClearViewers() {
  for (tagEditData* r : m_Views) {
    if (r->pEditObject && r->bBound) {
      // Only the viewer on show gets F_EO_OK, and it gets it while still bound to its object.
      if (r->bShown) r->pEditObject->Command(F_EO_OK);
      r->pEditObject->UnbindFromObject();
      r->bBound = FALSE;
    }
    // The host panels are descendants of pForm, so once the form is gone they are gone too and the
    // raw pointer must not be used.
    if (pForm && r->pHostPanel) {
      if (r->pEditObject) {
        r->pEditObject->Command(F_EO_HIDE);
        QWidget* control = nullptr;
        if (SUCCEEDED(r->pEditObject->GetControl(&control, 0)) && control) {
          control->hide();
          // Deleting a widget deletes its children, so the viewer's control is taken out before
          // the panel goes.
          control->setParent(nullptr);
        }
      }
      delete r->pHostPanel;
      r->pHostPanel = nullptr;
    }
    if (r->pEditObject) {
      // Someone else may still hold the viewer after Release, so it must not keep a pointer to
      // this frame.
      r->pEditObject->SetFrame(nullptr, FALSE);
      r->pEditObject->Release();
      r->pEditObject = nullptr;
    }
  }
  // The records are freed only after the last viewer is released, so a call back into this object
  // during the loop above still finds valid records.
  for (tagEditData* r : m_Views) delete r;
  m_Views.clear();
}

}  // namespace treedesk
