// The tool bar module: panels on the main form's tool-bar areas.
#include "toolbarmodule.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QRubberBand>
#include <QStyle>
#include <QStyleOptionToolBar>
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
constexpr const char* kPropHiddenWithTop = "qxHiddenWithTop";

void applyCaptionStyle(QToolBar* bar) {
  const bool show = bar->property(kPropShowCaptions).toBool();
  const bool right = bar->property(kPropList).toBool();
  bar->setToolButtonStyle(!show ? Qt::ToolButtonIconOnly : right ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
}

}  // namespace

namespace qx::shell {

// Follows drags of the panels by their handles (Qt's own tool-bar drag): the press on the handle
// makes the panel current, the move shows the band the panel snaps to, and when the release has
// ended Qt's drag the drop zones decide where the panel lands.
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
        if (e->button() == Qt::LeftButton && bar->isMovable() && onHandle(bar, e->position().toPoint())) {
          bar_ = bar;
          pressGlobal_ = e->globalPosition().toPoint();
          pressOffset_ = e->position().toPoint();
          dragging_ = false;
        }
        return false;
      }
      case QEvent::MouseMove: {
        if (bar != bar_) return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint global = e->globalPosition().toPoint();
        if (!dragging_ && (global - pressGlobal_).manhattanLength() > QApplication::startDragDistance()) {
          dragging_ = true;
          const std::u16string name = bar->objectName().toStdU16String();
          module_->SetCurrentPanel(name.c_str());  // the dragged panel is the current one
        }
        if (dragging_) showBand(bar, global);
        return false;
      }
      case QEvent::MouseButtonRelease: {
        if (bar != bar_) return false;
        const bool dropped = dragging_;
        bar_ = nullptr;
        dragging_ = false;
        if (band_) band_->hide();
        if (!dropped) return false;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // Qt ends its drag first (it may have docked or floated the panel); the zones decide last.
        QPointer<QToolBar> alive = bar;
        static_cast<QObject*>(bar)->event(event);
        if (alive) module_->DropCurrentPanel(global.x(), global.y());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // The handle as Qt's tool-bar layout finds it (the style's handle rectangle).
  static bool onHandle(QToolBar* bar, QPoint pos) {
    QStyleOptionToolBar opt;
    opt.initFrom(bar);
    opt.features = QStyleOptionToolBar::Movable;
    if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
    return bar->style()->subElementRect(QStyle::SE_ToolBarHandle, &opt, bar).contains(pos);
  }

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
  QPointer<QToolBar> bar_;  // pressed on its handle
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
  currentBar_ = nullptr;
  return S_OK;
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

void UserToolBar::FitToolBar(QToolBar* bar, bool vertical) {
  if (!bar) return;
  const QList<QAction*> actions = bar->actions();
  if (actions.isEmpty()) {
    bar->resize(0, 0);
    return;
  }
  QWidget* last = ToolBarWidgetOf(bar, actions.last());
  if (!last) return;
  const int border = bar->property(kPropBorder).toInt();
  const int n = static_cast<int>(actions.size());
  if (vertical)
    bar->resize(bar->width(), last->y() + last->height() + 2 * border + n);
  else
    bar->resize(last->x() + last->width() + 2 * border + n / 2, bar->height());
}

HRESULT UserToolBar::Delete(LPCWSTR pszName) {
  currentButtons_->Delete(qx::shell::TextOf(pszName).toStdString());
  FitToolBar(currentBar_, vertical_ != 0);
  return S_OK;
}

qx::shell::DockContainer* UserToolBar::containerOf(QToolBar* bar) {
  QMainWindow* mw = MainWindow();
  if (!bar || !mw || bar->parentWidget() != mw || bar->isWindow()) return nullptr;
  switch (mw->toolBarArea(bar)) {
    case Qt::TopToolBarArea: return &top_;
    case Qt::BottomToolBarArea: return &bottom_;
    case Qt::LeftToolBarArea: return &left_;
    case Qt::RightToolBarArea: return &right_;
    default: return nullptr;
  }
}

const qx::shell::DockContainer& UserToolBar::Container(Qt::ToolBarArea area) const {
  switch (area) {
    case Qt::BottomToolBarArea: return bottom_;
    case Qt::LeftToolBarArea: return left_;
    case Qt::RightToolBarArea: return right_;
    default: return top_;
  }
}

void UserToolBar::applyContainer(const qx::shell::DockContainer& c) {
  QMainWindow* mw = MainWindow();
  if (!mw) return;
  for (QToolBar* bar : mw->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
    if (!bar->isWindow() && mw->toolBarArea(bar) == c.area) bar->setEnabled(c.enabled);
}

HRESULT UserToolBar::SetState(LONG nType, LONG nValue) {
  if (nType != 1) return S_FALSE;
  qx::shell::DockContainer* c = containerOf(currentBar_);
  if (!c) return S_FALSE;
  c->enabled = nValue != 0;
  applyContainer(*c);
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
  return QRect(left, top, 200, 200);
}

void UserToolBar::placeInArea(QToolBar* bar, Qt::ToolBarArea area) {
  if (QMainWindow* mw = MainWindow()) {
    if (bar->isWindow()) bar->setWindowFlags(Qt::Widget);
    mw->addToolBar(area, bar);
  }
  bar->setOrientation(area == Qt::LeftToolBarArea || area == Qt::RightToolBarArea ? Qt::Vertical : Qt::Horizontal);
  bar->setEnabled(Container(area).enabled);
}

HRESULT UserToolBar::CreatePanel(LPCWSTR pszName, LPCWSTR pszAlign) {
  const QString name = qx::shell::TextOf(pszName);
  if (name.isEmpty()) return E_INVALIDARG;
  if (panels_.FindToolBar(name)) return S_FALSE;
  QToolBar* bar = panels_.AddPanel(name);
  if (!bar) return E_FAIL;
  panels_.FindButtons(name)->SetButtonRemoved([](IUserButton* b) { static_cast<UserButton*>(b)->Orphan(); });
  // The current panel stays as it was: callers select the new one with SetCurrentPanel, which
  // switches tool bar, button list, name and orientation together.
  const QString align = qx::shell::TextOf(pszAlign);
  panels_.SetAlign(name, align);
  bar->setMovable(canDock_);
  bar->setFloatable(canDock_);
  if (canDock_) {
    if (!drag_) drag_ = std::make_unique<qx::shell::PanelDrag>(this);
    drag_->watch(bar);
    // Qt's own dragging docks the panel into an area or floats it: the dragged panel becomes the
    // current one and its alignment text follows where it lands (the vertical flag stays).
    QObject::connect(bar, &QToolBar::topLevelChanged, bar, [this, bar](bool floating) {
      const std::u16string name = bar->objectName().toStdU16String();
      SetCurrentPanel(name.c_str());
      QString landed = QStringLiteral("alClient");
      if (QMainWindow* mw = MainWindow(); mw && !floating) {
        switch (mw->toolBarArea(bar)) {
          case Qt::LeftToolBarArea: landed = QStringLiteral("alLeft"); break;
          case Qt::RightToolBarArea: landed = QStringLiteral("alRight"); break;
          case Qt::TopToolBarArea: landed = QStringLiteral("alTop"); break;
          case Qt::BottomToolBarArea: landed = QStringLiteral("alBottom"); break;
          default: break;
        }
      }
      panels_.SetAlign(bar->objectName(), landed);
    });
  }
  bar->setProperty(kPropBorder, 0);
  bar->setProperty(kPropShowCaptions, false);
  bar->setProperty(kPropList, false);
  applyCaptionStyle(bar);
  bool placed = true;
  if (align == u"alNone" || align == u"alClient") {
    bar->setParent(form_, Qt::Tool | Qt::FramelessWindowHint);
    bar->setGeometry(FloatRect());
    placed = false;
  } else if (align == u"alBottom") {
    placeInArea(bar, Qt::BottomToolBarArea);
    panels_.SetVertical(name, 0);
  } else if (align == u"alTop") {
    placeInArea(bar, Qt::TopToolBarArea);
    bar->setFixedHeight(top_.height - 4);
    panels_.SetVertical(name, 0);
  } else if (align == u"alLeft") {
    placeInArea(bar, Qt::LeftToolBarArea);
    panels_.SetVertical(name, 1);
  } else if (align == u"alRight") {
    placeInArea(bar, Qt::RightToolBarArea);
    panels_.SetVertical(name, 1);
  } else {
    placed = false;  // an unknown alignment: the panel stays unplaced (shown where it is)
  }
  (void)placed;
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
  if (QMainWindow* mw = MainWindow(); mw && bar) mw->removeToolBar(bar);
  panels_.DeletePanel(name);
  return S_OK;
}

HRESULT UserToolBar::ShowPanel(LPCWSTR pszName) {
  if (!pszName) {
    if (!top_.visible) {
      top_.visible = true;
      if (QMainWindow* mw = MainWindow())
        for (QToolBar* bar : mw->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
          if (bar->property(kPropHiddenWithTop).toBool()) {
            bar->setProperty(kPropHiddenWithTop, false);
            bar->show();
          }
    }
    return S_OK;
  }
  return panels_.ShowPanel(qx::shell::TextOf(pszName)) ? S_OK : S_FALSE;
}

HRESULT UserToolBar::HidePanel(LPCWSTR pszName) {
  if (!pszName) {
    if (top_.visible) {
      top_.visible = false;
      if (QMainWindow* mw = MainWindow())
        for (QToolBar* bar : mw->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
          if (!bar->isWindow() && mw->toolBarArea(bar) == Qt::TopToolBarArea && bar->isVisible()) {
            bar->setProperty(kPropHiddenWithTop, true);
            bar->hide();
          }
    }
    return S_OK;
  }
  return panels_.HidePanel(qx::shell::TextOf(pszName)) ? S_OK : S_FALSE;
}

#define QX_PANEL_OR_FAIL(bar)                             \
  QToolBar* bar = panels_.FindToolBar(qx::shell::TextOf(pszName)); \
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
  bar->setContentsMargins(nWidth, nWidth, nWidth, nWidth);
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

void UserToolBar::DropCurrentPanel(int x, int y) {
  QToolBar* bar = currentBar_;
  if (!bar || !form_) return;
  const QRect frame = form_->frameGeometry();
  const std::u16string_view zone = qx::shell::DropZoneAlign(x, y, frame.left(), frame.top(), frame.width(),
                                                            form_->width(), form_->height());
  const QString align = QString::fromUtf16(zone.data(), static_cast<qsizetype>(zone.size()));
  if (align == u"alLeft") placeInArea(bar, Qt::LeftToolBarArea);
  else if (align == u"alRight") placeInArea(bar, Qt::RightToolBarArea);
  else if (align == u"alTop") placeInArea(bar, Qt::TopToolBarArea);
  else if (align == u"alBottom") placeInArea(bar, Qt::BottomToolBarArea);
  else if (!bar->isWindow()) {
    // Outside every zone the panel floats where it was dropped, even when Qt docked it.
    if (QMainWindow* mw = MainWindow()) mw->removeToolBar(bar);
    bar->setParent(form_, Qt::Tool | Qt::FramelessWindowHint);
    bar->move(x, y);
    bar->show();
  }
  panels_.SetAlign(bar->objectName(), align);
}

QRect UserToolBar::DragBand() const { return drag_ ? drag_->band() : QRect(); }
