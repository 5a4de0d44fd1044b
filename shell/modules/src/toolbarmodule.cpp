// The tool bar module: panels in the dock containers around the main form's client area.
#include "toolbarmodule.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QRubberBand>
#include <QVariant>

#include "comtext.h"
#include "qx/com.h"
#include "dockzones.h"
#include "qxutilcls/textcoder.h"

namespace {

constexpr const char* kTraceCanDockRead =
    "[DocklineLib [ToolBar [UserToolBar::Create] ] ] -  VData->GetValueLong( L\"CAN_DOCK\",&nfDock )";
constexpr const char* kTraceNoDecoder =
    "[DocklineLib [ToolBar [UserToolBar::Create] ] ] - CoCreateInstance( CLSID_TextDecoder, ...";
constexpr const char* kTraceNoEncoder =
    "[DocklineLib [ToolBar [UserToolBar::BeforeDestroy] ] ] - CoCreateInstance( CLSID_TextEncoder, ...";
constexpr const char* kTraceCanDockWrite =
    "[DocklineLib [ToolBar [UserToolBar::BeforeDestroy] ] ] -  VEncoder->AddValueLong( L\"CAN_DOCK\",m_fCanDock )";
constexpr const char* kTraceEncoderText =
    "[DocklineLib [ToolBar [UserToolBar::BeforeDestroy] ] ] -  VEncoder->GetText( &temp_opt )";
constexpr const char* kTraceNewButton = "[DocklineLib [ToolBar [UserToolBar::Insert] ] ] -  ( new UserButton ) ";

// Panel properties that have no Qt counterpart, kept on the tool bar.
constexpr const char* kPropList = "qxCaptionsRight";
constexpr const char* kPropShowCaptions = "qxShowCaptions";
constexpr const char* kPropBorder = "qxBorderWidth";
constexpr const char* kPropButtonWidth = "qxButtonWidth";
constexpr const char* kPropButtonHeight = "qxButtonHeight";
constexpr int kUndockSize = 200;  // UndockWidth and UndockHeight of a panel

void applyCaptionStyle(qx::shell::PanelBar* bar) {
  const bool show = bar->property(kPropShowCaptions).toBool();
  const bool right = bar->property(kPropList).toBool();
  bar->setToolButtonStyle(!show ? Qt::ToolButtonIconOnly : right ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
  bar->Invalidate();  // the buttons' sizes follow the style
}

}  // namespace

namespace qx::shell {

// The drags of the panels (DragMode automatic): a left press on a panel's own surface (not on one
// of its buttons, which take their presses) followed by a move beyond the drag distance starts
// the drag; each move shows the band the panel snaps to; the release drops the panel by the drop
// zones.
class PanelDrag final : public QObject {
 public:
  explicit PanelDrag(UserToolBar* module) : module_(module) {}

  void watch(QToolBar* bar) { bar->installEventFilter(this); }
  QRect band() const { return band_ && band_->isVisible() ? band_->geometry() : QRect(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* bar = qobject_cast<QToolBar*>(watched);
    if (!bar) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) return false;
        // A left press while a drag seems under way: its release was never seen; it ends unplaced.
        if (dragging_) module_->CancelDock();
        bar_ = nullptr;
        dragging_ = false;
        if (band_) band_->hide();
        if (module_->MayDrag(bar)) {
          bar_ = bar;
          pressGlobal_ = e->globalPosition().toPoint();
          pressOffset_ = e->position().toPoint();
          dragging_ = false;
        }
        return false;
      }
      case QEvent::MouseMove: {
        if (!bar_ || bar != bar_) return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint global = e->globalPosition().toPoint();
        if (!dragging_ && (global - pressGlobal_).manhattanLength() > QApplication::startDragDistance()) {
          dragging_ = true;
          module_->StartDock(bar);
        }
        if (!dragging_) return false;
        showBand(bar, global);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        if (!bar_ || bar != bar_) return false;
        const bool dropped = dragging_;
        bar_ = nullptr;
        dragging_ = false;
        if (band_) band_->hide();
        if (!dropped) return false;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        module_->DropCurrentPanel(global.x(), global.y());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // The dock rectangle: the panel's size at the pointer, snapped to a band along the edge of the
  // form's client area it crosses.
  void showBand(QToolBar* bar, QPoint global) {
    QWidget* form = module_->Form();
    if (!form) return;
    const QPoint origin = form->mapToGlobal(QPoint(0, 0));
    const QPoint topLeft = global - pressOffset_;
    const DockRect r{topLeft.x(), topLeft.y(), topLeft.x() + bar->width(), topLeft.y() + bar->height()};
    const DockRect s = SnapDockRect(origin.x(), origin.y(), form->width(), form->height(), r);
    if (!band_) band_ = std::make_unique<QRubberBand>(QRubberBand::Rectangle);
    band_->setGeometry(QRect(QPoint(s.left, s.top), QPoint(s.right - 1, s.bottom - 1)));
    band_->show();
  }

  UserToolBar* module_;
  QPointer<QToolBar> bar_;  // pressed, maybe dragged
  QPoint pressGlobal_, pressOffset_;
  bool dragging_ = false;
  std::unique_ptr<QRubberBand> band_;
};

}  // namespace qx::shell

HRESULT CreateUserToolBar(IUnknown* pUnkOuter, TUnknown** ppObj) { return CreateFrameworkObject<UserToolBar>(pUnkOuter, ppObj); }

UserToolBar::UserToolBar(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

UserToolBar::~UserToolBar() {
  // The panel list is the one owner of the tool bars and button lists; the module only points.
  clearCurrent();
}

void UserToolBar::clearCurrent() {
  currentBar_ = nullptr;
  currentButtons_ = &ownButtons_;
  currentName_.clear();
  vertical_ = 0;
}

HRESULT UserToolBar::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserToolBar) || IsEqualIID(riid, IID_IUserItemsParent))
    return ReturnInterface(static_cast<IUserToolBar*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserPanels)) return ReturnInterface(static_cast<IUserPanels*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserToolBar::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserToolBar) || IsEqualIID(riid, IID_IUserPanels) ||
      IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserToolBar::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  Create(pForm, nullptr);
  return S_OK;
}

HRESULT UserToolBar::BeforeDestroy() {
  qx::ComPtr<ITextEncoder> encoder;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, encoder.put_void()))) {
    qx::fw::FatalInternalError(kTraceNoEncoder);
    return E_FAIL;
  }
  if (FAILED(encoder->AddValueLong(u"CAN_DOCK", canDock_ ? 1 : 0))) qx::fw::ShowInternalError(kTraceCanDockWrite);
  WSTRING_tag text{};
  if (FAILED(encoder->GetText(&text)) || !text.pszText) {
    qx::fw::ShowInternalError(kTraceEncoderText);
    SetConfigText(wstrclass::wstring());
  } else {
    SetConfigText(wstrclass::wstring(text.pszText));
    CoTaskMemFree(text.pszText);
  }
  encoder.reset();
  return BaseModule::BeforeDestroy();
}

QMainWindow* UserToolBar::MainWindow() const { return qobject_cast<QMainWindow*>(form_.data()); }

HRESULT UserToolBar::Create(void* pForm, void** /*ppOut*/) {
  form_ = static_cast<QWidget*>(pForm);
  qx::ComPtr<ITextDecoder> decoder;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, decoder.put_void()))) {
    qx::fw::FatalInternalError(kTraceNoDecoder);
    return E_FAIL;
  }
  const wstrclass::wstring& data = ConfigText();
  decoder->SetText(data.c_str() ? data.c_str() : u"");
  LONG dock = 0;
  if (FAILED(decoder->GetValueLong(u"CAN_DOCK", &dock))) {
    qx::fw::ShowInternalError(kTraceCanDockRead);
    dock = 0;
  }
  canDock_ = dock == 1;
  // The containers around the client area, as bars of the main window's tool-bar areas; panels
  // are docked into them by the module only (no container accepts drops).
  if (QMainWindow* mw = MainWindow()) {
    const struct {
      qx::shell::OwnedContainer* slot;
      Qt::ToolBarArea area;
      const char* name;
    } made[] = {{&right_, Qt::RightToolBarArea, "RightControl"},
                {&left_, Qt::LeftToolBarArea, "LeftControl"},
                {&top_, Qt::TopToolBarArea, "TopControl"},
                {&bottom_, Qt::BottomToolBarArea, "BottomControl"}};
    for (const auto& m : made) {
      m.slot->own(new qx::shell::DockContainer(m.area, QString::fromLatin1(m.name), mw));
      mw->addToolBar(m.area, m.slot->get());
      // TopControl is shown from the start, a control bar while it holds a visible panel.
      if (m.area == Qt::TopToolBarArea) m.slot->get()->SetShown(true);
    }
  }
  setAutoDrag(canDock_);
  currentBar_ = nullptr;
  return S_OK;
}

void UserToolBar::setAutoDrag(bool on) {
  for (qx::shell::OwnedContainer* c : {&left_, &right_, &bottom_})
    if (c->get()) c->get()->SetAutoDrag(on);
}

// ---- the current panel's buttons ----

HRESULT UserToolBar::GetCount(LONG* pCount) {
  return qx::shell::HandOutValue(currentButtons_->Count(), pCount);
}

HRESULT UserToolBar::GetByName(LPCWSTR pszName, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  IUserButton* b = currentButtons_->GetButtonByName(qx::shell::TextOf(pszName).toStdString());
  if (!b) return S_FALSE;
  b->AddRef();
  *ppItem = b;
  return S_OK;
}

HRESULT UserToolBar::GetIndex(LPCWSTR pszName, LONG* pIndex) {
  if (!pIndex) return E_POINTER;
  auto pos = currentButtons_->GetPositionByName(qx::shell::TextOf(pszName).toStdString());
  if (!pos) return S_FALSE;
  *pIndex = static_cast<LONG>(*pos);
  return S_OK;
}

HRESULT UserToolBar::GetName(LONG nIndex, WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  auto name = currentButtons_->GetNameByPosition(static_cast<uint32_t>(nIndex));
  if (!name) return S_FALSE;
  return qx::shell::HandOutText(QString::fromStdString(*name), pName);
}

HRESULT UserToolBar::Insert(LONG nOrder, LPCWSTR pszName, REFGUID /*kind*/, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  const QString name = qx::shell::TextOf(pszName);
  // Without a current panel there is no tool bar to put a button on; an empty name names nothing.
  if (!currentBar_ || currentButtons_ == &ownButtons_ || name.isEmpty()) return E_FAIL;
  const std::string key = name.toStdString();
  if (IUserButton* existing = currentButtons_->GetButtonByName(key)) {
    currentButtons_->Use(key);
    existing->AddRef();
    *ppItem = existing;
    return S_FALSE;
  }
  const uint32_t position = currentButtons_->PositionForOrder(static_cast<uint32_t>(nOrder));
  auto* button = new (std::nothrow) UserButton(this, name, position);
  if (!button) {
    qx::fw::ShowInternalError(kTraceNewButton);
    return E_FAIL;
  }
  IUserButton* face = static_cast<IUserButton*>(button);  // the creation reference
  if (!currentButtons_->Insert(position, static_cast<uint32_t>(nOrder), key, face)) {
    face->Release();
    return E_FAIL;
  }
  button->SetToolBar(currentBar_, currentButtons_);
  *ppItem = face;  // the caller takes over the creation reference; the list holds its own
  return S_OK;
}

void UserToolBar::FitToolBar(QToolBar* bar) {
  auto* panel = dynamic_cast<qx::shell::PanelBar*>(bar);
  if (!panel) return;
  if (panel->actions().isEmpty()) panel->resize(0, 0);
  else panel->Invalidate();
}

HRESULT UserToolBar::Delete(LPCWSTR pszName) {
  currentButtons_->Delete(qx::shell::TextOf(pszName).toStdString());
  FitToolBar(currentBar_);
  return S_OK;
}

qx::shell::DockContainer* UserToolBar::containerOf(QToolBar* bar) const {
  if (!bar || bar->isWindow()) return nullptr;
  return dynamic_cast<qx::shell::DockContainer*>(bar->parentWidget());
}

qx::shell::DockContainer* UserToolBar::Container(Qt::ToolBarArea area) const {
  switch (area) {
    case Qt::BottomToolBarArea: return bottom_.get();
    case Qt::LeftToolBarArea: return left_.get();
    case Qt::RightToolBarArea: return right_.get();
    default: return top_.get();
  }
}

HRESULT UserToolBar::SetState(LONG nType, LONG nValue) {
  if (nType != 1) return S_FALSE;
  qx::shell::DockContainer* c = containerOf(currentBar_);
  if (!c) return S_FALSE;
  c->setEnabled(nValue != 0);
  return S_OK;
}

HRESULT UserToolBar::SetCurrentPanel(LPCWSTR pszName) {
  const QString name = qx::shell::TextOf(pszName);
  // The tool bar, the button list, the name and the orientation change together.
  QToolBar* bar = panels_.FindToolBar(name);
  Buttons_list* buttons = panels_.FindButtons(name);
  if (!bar || !buttons) {
    clearCurrent();
    currentName_ = name;
    return S_OK;
  }
  currentBar_ = bar;
  currentButtons_ = buttons;
  currentName_ = name;
  vertical_ = panels_.GetVertical(name);
  return S_OK;
}

HRESULT UserToolBar::GetCurrentPanel(WSTRING_tag* pName) { return qx::shell::HandOutText(currentName_, pName); }

// ---- panels ----

QRect UserToolBar::FloatRect() const {
  const int left = form_ ? form_->width() / 2 : 0;
  const int top = form_ ? form_->height() / 2 : 0;
  return QRect(left, top, kUndockSize, kUndockSize);
}

void UserToolBar::dockInto(qx::shell::PanelBar* bar, qx::shell::DockContainer* c, QPoint at) {
  if (c) c->Dock(bar, at);
}

void UserToolBar::floatAt(qx::shell::PanelBar* bar, const QRect& r) {
  const bool shown = !bar->isHidden();
  if (!bar->isWindow()) bar->setParent(form_, Qt::Tool | Qt::FramelessWindowHint);
  bar->SetBandHeight(0);
  bar->setGeometry(r);
  bar->Invalidate();
  if (shown) bar->show();
}

HRESULT UserToolBar::CreatePanel(LPCWSTR pszName, LPCWSTR pszAlign) {
  const QString name = qx::shell::TextOf(pszName);
  if (name.isEmpty()) return E_INVALIDARG;
  if (panels_.FindToolBar(name)) return S_FALSE;
  qx::shell::PanelBar* bar = panels_.AddPanel(name);
  if (!bar) return E_FAIL;
  panels_.FindButtons(name)->SetButtonRemoved([](IUserButton* b) { static_cast<UserButton*>(b)->Orphan(); });
  // The current panel stays as it was: callers select the new one with SetCurrentPanel, which
  // switches tool bar, button list, name and orientation together.
  const QString align = qx::shell::TextOf(pszAlign);
  panels_.SetAlign(name, align);
  // Qt's own tool-bar docking is not used: with docking allowed the module drags the panel.
  if (canDock_) {
    if (!drag_) drag_ = std::make_unique<qx::shell::PanelDrag>(this);
    drag_->watch(bar);
  }
  bar->setProperty(kPropBorder, 0);
  bar->setProperty(kPropShowCaptions, false);
  bar->setProperty(kPropList, false);
  applyCaptionStyle(bar);
  if (align == u"alNone" || align == u"alClient") {
    floatAt(bar, FloatRect());
  } else if (align == u"alBottom") {
    bar->SetWrapable(false);
    bar->resize(0, bar->height());
    dockInto(bar, bottom_.get(), QPoint(0, 0));
    panels_.SetVertical(name, 0);
  } else if (align == u"alTop") {
    bar->SetWrapable(false);
    bar->SetRightEdge(true);
    bar->resize(0, bar->height());
    dockInto(bar, top_.get(), QPoint(0, 0));
    panels_.SetVertical(name, 0);
  } else if (align == u"alLeft" || align == u"alRight") {
    bar->SetWrapable(false);
    bar->resize(bar->width(), 0);
    dockInto(bar, align == u"alLeft" ? left_.get() : right_.get(), QPoint(0, 0));
    panels_.SetVertical(name, 1);
  }
  // Any other alignment leaves the panel unplaced (shown where it is).
  bar->setIconSize(QSize(32, 22));
  bar->setProperty(kPropButtonHeight, bar->height());
  bar->setProperty(kPropButtonWidth, 100);
  bar->hide();
  return S_OK;
}

HRESULT UserToolBar::DeletePanel(LPCWSTR pszName) {
  const QString name = qx::shell::TextOf(pszName);
  if (panels_.GetPanelIndex(name) < 0) return S_FALSE;
  QToolBar* bar = panels_.FindToolBar(name);  // null when the form took it along already
  if ((bar && bar == currentBar_) || panels_.FindButtons(name) == currentButtons_) clearCurrent();
  panels_.DeletePanel(name);
  return S_OK;
}

HRESULT UserToolBar::ShowPanel(LPCWSTR pszName) {
  if (!pszName) {
    if (top_.get() && !top_->Shown()) top_->SetShown(true);
    return S_OK;
  }
  return panels_.ShowPanel(qx::shell::TextOf(pszName)) ? S_OK : S_FALSE;
}

HRESULT UserToolBar::HidePanel(LPCWSTR pszName) {
  if (!pszName) {
    if (top_.get() && top_->Shown()) top_->SetShown(false);
    return S_OK;
  }
  return panels_.HidePanel(qx::shell::TextOf(pszName)) ? S_OK : S_FALSE;
}

#define QX_PANEL_OR_FAIL(bar)                                                  \
  qx::shell::PanelBar* bar = panels_.FindToolBar(qx::shell::TextOf(pszName)); \
  if (!bar) return E_INVALIDARG

HRESULT UserToolBar::SetCaptionsBelow(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  bar->setProperty(kPropList, false);
  applyCaptionStyle(bar);
  return S_OK;
}

HRESULT UserToolBar::SetCaptionsRight(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  bar->setProperty(kPropList, true);
  applyCaptionStyle(bar);
  return S_OK;
}

HRESULT UserToolBar::IsCaptionsRight(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  return bar->property(kPropList).toBool() ? S_OK : S_FALSE;
}

HRESULT UserToolBar::HideCaptions(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  bar->setProperty(kPropShowCaptions, false);
  bar->setProperty(kPropButtonHeight, 24);
  bar->setProperty(kPropButtonWidth, 34);
  for (QToolButton* b : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
    if (!b->text().isEmpty() || b->width() != 4) b->setFixedSize(34, 24);
  applyCaptionStyle(bar);
  return S_OK;
}

HRESULT UserToolBar::ShowCaptions(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  bar->setProperty(kPropShowCaptions, true);
  applyCaptionStyle(bar);
  return S_OK;
}

HRESULT UserToolBar::IsShowCaptions(LPCWSTR pszName) {
  QX_PANEL_OR_FAIL(bar);
  return bar->property(kPropShowCaptions).toBool() ? S_OK : S_FALSE;
}

HRESULT UserToolBar::GetBorderWidth(LPCWSTR pszName, LONG* pWidth) {
  if (!pWidth) return E_POINTER;
  QX_PANEL_OR_FAIL(bar);
  *pWidth = bar->property(kPropBorder).toInt();
  return S_OK;
}

HRESULT UserToolBar::SetBorderWidth(LPCWSTR pszName, LONG nWidth) {
  QX_PANEL_OR_FAIL(bar);
  if (nWidth < 0) return E_INVALIDARG;
  bar->setProperty(kPropBorder, static_cast<int>(nWidth));
  bar->SetBorderWidth(static_cast<int>(nWidth));
  return S_OK;
}

#undef QX_PANEL_OR_FAIL

HRESULT UserToolBar::GetPanelAlign(LPCWSTR pszName, WSTRING_tag* pAlign) {
  if (!pAlign) return E_POINTER;
  auto align = panels_.GetAlign(qx::shell::TextOf(pszName));
  if (!align) {
    pAlign->nLength = 0;
    pAlign->pszText = nullptr;
    return S_OK;
  }
  return qx::shell::HandOutText(*align, pAlign);
}

HRESULT UserToolBar::SetPanelAlign(LPCWSTR pszName, LPCWSTR pszAlign) {
  return panels_.SetAlign(qx::shell::TextOf(pszName), qx::shell::TextOf(pszAlign)) ? S_OK : S_FALSE;
}

bool UserToolBar::MayDrag(QToolBar* bar) const {
  if (!canDock_ || !bar) return false;
  const qx::shell::DockContainer* c = containerOf(bar);
  return !c || c->IsTopRow() || c->AutoDrag();
}

void UserToolBar::StartDock(QToolBar* bar) {
  const std::u16string name = bar->objectName().toStdU16String();
  SetCurrentPanel(name.c_str());  // the dragged panel is the current one
  setAutoDrag(false);
}

void UserToolBar::CancelDock() { setAutoDrag(canDock_); }

void UserToolBar::DropCurrentPanel(int x, int y) {
  qx::shell::PanelBar* bar = dynamic_cast<qx::shell::PanelBar*>(currentBar_.data());
  if (!bar || !form_) {
    setAutoDrag(canDock_);
    return;
  }
  const QRect frame = form_->frameGeometry();
  const std::u16string_view zone = qx::shell::DropZoneAlign(x, y, frame.left(), frame.top(), frame.width(),
                                                            form_->width(), form_->height());
  const QString align = QString::fromUtf16(zone.data(), static_cast<qsizetype>(zone.size()));
  qx::shell::DockContainer* target = align == u"alLeft"     ? left_.get()
                                     : align == u"alRight"  ? right_.get()
                                     : align == u"alTop"    ? top_.get()
                                     : align == u"alBottom" ? bottom_.get()
                                                            : nullptr;
  if (target) {
    // The zone's rules for the buttons; the vertical flag stays as it was.
    if (target->IsSide()) {
      if (align == u"alRight") bar->SetWrapable(true);
      bar->SetWrapAll(true);
      bar->resize(qx::shell::kDockBand, bar->height());  // the band the drag snapped to
    } else {
      bar->SetWrapable(false);
      bar->SetWrapAll(false);
    }
    bar->show();
    // Where it was dropped along the container (at its start while the container is not shown).
    dockInto(bar, target, target->isVisible() ? target->mapFromGlobal(QPoint(x, y)) : QPoint(0, 0));
  } else {
    // Outside every zone it floats where it was dropped (its corner at the drop point), at its
    // undocked size when it comes off a container.
    if (!bar->isWindow()) floatAt(bar, QRect(x, y, kUndockSize, kUndockSize));
    bar->move(x, y);
    bar->show();
  }
  panels_.SetAlign(bar->objectName(), align);
  setAutoDrag(canDock_);  // on again after the drag (a drop only follows a drag when docking is allowed)
}

QRect UserToolBar::DragBand() const { return drag_ ? drag_->band() : QRect(); }
