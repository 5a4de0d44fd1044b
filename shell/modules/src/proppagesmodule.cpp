// The property pages module: the dialog, its pages and the settings actions.
#include "proppagesmodule.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>

#include "comtext.h"
#include "qx/com.h"
#include "qxfw/registry.h"
#include "screendpi.h"

namespace {

// Both arguments must be string literals, because the text is joined at compile time by literal
// concatenation.
#define PP_TRACE(fn, what) "[PropSheetsLib [PropertyPages [" fn "] ] ] - " what
constexpr const char* kTracePpNew =
    PP_TRACE("UserPropPages::CreateInstance", " ( new UserPropPages(pUnknownOther); ) ");
constexpr const char* kTracePpNoDecoder = PP_TRACE("UserPropPages::Create", "CoCreateInstance( CLSID_TextDecoder, ...");
constexpr const char* kTracePpSetText = PP_TRACE("UserPropPages::Create", " VData->SetText( opt.c_str() )");
constexpr const char* kTracePpHeight =
    PP_TRACE("UserPropPages::Create", " VData->GetValueLong( L\"HEIGHT\",(long*)&(m_lInitHeight) )");
constexpr const char* kTracePpWidth =
    PP_TRACE("UserPropPages::Create", " VData->GetValueLong( L\"WIDTH\",(long*)&(m_lInitWidth) )");
constexpr const char* kTracePpResDll = PP_TRACE("UserPropPages::Create", " VData->GetValueString( L\"RESDLL\",&RD )");
constexpr const char* kTracePpModule = PP_TRACE("UserPropPages::Create", " pMainObject->GetModuleInterface ");
constexpr const char* kTracePpCreate = PP_TRACE("UserPropPages::Create", " ( UserPropPages::Create ) ");
constexpr const char* kTracePpAfterCreate = PP_TRACE("UserPropPages::AfterCreate", " Create( pForm, NULL ); ");
constexpr const char* kTracePpNewPage =
    PP_TRACE("UserPropPages::Insert", " ( new UserPropPageItem(this,name,index,Pages); ) ");
constexpr const char* kTracePpPop = PP_TRACE("UserPropPages::BeforeDestroy", " pAction->PopAction ");
constexpr const char* kTracePpRefs =
    PP_TRACE("UserPropPages::BeforeDestroy", "pAction->QueryInterface(IID_IUserModuleReferenses, ...");
constexpr const char* kTracePpNoEncoder =
    PP_TRACE("UserPropPages::BeforeDestroy", "CoCreateInstance(CLSID_TextEncoder, ...");
constexpr const char* kTracePpWriteHeight =
    PP_TRACE("UserPropPages::BeforeDestroy", " VEncoder->AddValueLong( L\"HEIGHT\",m_lInitHeight )");
constexpr const char* kTracePpWriteWidth =
    PP_TRACE("UserPropPages::BeforeDestroy", " VEncoder->AddValueLong( L\"WIDTH\",m_lInitWidth )");
constexpr const char* kTracePpWriteResDll = PP_TRACE(
    "UserPropPages::BeforeDestroy", " VEncoder->AddValueString( L\"RESDLL\",CharToWide(RESDLL.c_str()).c_str() )");
constexpr const char* kTracePpEncoderText = PP_TRACE("UserPropPages::BeforeDestroy", " VEncoder->GetText( &temp_opt )");
constexpr const char* kTracePpOkQuery =
    PP_TRACE("UserPropPageItem::OkOnClick", "QueryInterface(IID_IUserPropPageItem, ...");
constexpr const char* kTracePpCancelQuery =
    PP_TRACE("UserPropPageItem::CancelOnClick", "QueryInterface(IID_IUserPropPageItem, ...");
constexpr const char* kTracePpApplyQuery =
    PP_TRACE("UserPropPageItem::ApplyOnClick", "QueryInterface(IID_IUserPropPageItem, ...");
constexpr const char* kTracePpOkEvent =
    PP_TRACE("UserPropPageItem::OkOnClick", " ( pEvents->OnEvent(Interface,type_event,data); ) ");
constexpr const char* kTracePpCancelEvent =
    PP_TRACE("UserPropPageItem::CancelOnClick", " ( pEvents->OnEvent(Interface,type_event,data); ) ");
constexpr const char* kTracePpApplyEvent =
    PP_TRACE("UserPropPageItem::ApplyOnClick", " ( pEvents->OnEvent(Interface,type_event,data); ) ");
#undef PP_TRACE

// The dialog's default size when a setting is missing (pixels at 96 dots per inch).
constexpr LONG kDefaultDialogHeight = 400;
constexpr LONG kDefaultDialogWidth = 500;
// A button's height (the platform's standard bitmap button).
constexpr int kButtonHeight = 25;

QString ppResourceText(UINT id) {
  const wstrclass::wstring text = TResLoader().w(id);
  // A null resource text becomes an empty string; fromUtf16 copies the characters, so the result
  // outlives the local text.
  return text.c_str() ? QString::fromUtf16(text.c_str()) : QString();
}

// The page the settings action brings to the front.
int SettingsPageOf(const std::u16string& action) {
  // The numbers are tab positions in the page control, so they hold only while the data, GUI and
  // device pages stand in this order; -1 leaves the current tab in front.
  if (action == u"SETTINGS_DATA") return 0;
  if (action == u"SETTINGS_GUI") return 1;
  if (action == u"SETTINGS_DEVICE") return 2;
  return -1;
}

}  // namespace

namespace qx::shell {

PropPagesDialog::PropPagesDialog(QWidget* owner) : QDialog(owner) {
  // setWindowFlags replaces the whole set, so the dialog type is repeated next to the hints.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void PropPagesDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; they must not count as a new opening and reset the Apply button.
  if (!e->spontaneous() && onShow) onShow();
}

void PropPagesDialog::keyPressEvent(QKeyEvent* e) {
  // QDialog's own Escape handling would close the dialog without telling the page. Clicking Cancel
  // instead takes the same path as the mouse; Escape with a modifier goes to the base class.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && cancelButton) {
    cancelButton->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace qx::shell

// ---- UserPropPageItem ----

namespace {

// A page's sheet: its caption (the window title a page's form gives it) is its tab's text.
class PageSheet final : public QWidget {
 protected:
  // The tab widget is not the sheet's direct parent, since QTabWidget keeps its pages in an inner
  // stacked widget. The walk therefore goes up to the nearest one and stops there, even if the
  // sheet has no tab in it.
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange)
      for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
          if (const int at = tabs->indexOf(this); at >= 0) tabs->setTabText(at, windowTitle());
          break;
        }
    QWidget::changeEvent(e);
  }
};

}  // namespace

// Makes the sheet and puts it into the page control at once, with the name as tab text until the
// sheet gets a window title. The object name is the key by which FrontListedPage gets from a tab
// back to its page. The first tab of an empty control becomes current during insertTab, when the
// page is not listed yet, so PagesChange finds no page for it.
UserPropPageItem::UserPropPageItem(UserPropPages* owner, const QString& name, LONG index, QTabWidget* pages)
    : TUnknownT(nullptr), owner_(owner), pages_(pages), index_(index), name_(name) {
  page_ = new PageSheet;
  page_->setObjectName(name);
  if (pages_) pages_->insertTab(static_cast<int>(index), page_, name);
}

UserPropPageItem::~UserPropPageItem() { RemoveSheet(); }

// Can run twice for one page, from PageRemoved and again from the destructor, and the sheet may
// already have gone with the dialog. This relies on page_ reading null once the sheet is
// destroyed, as deleting null does nothing.
void UserPropPageItem::RemoveSheet() {
  if (owner_) owner_->PageGone(this);
  delete page_.data();  // a QTabWidget drops the tab of a page that goes
}

HRESULT UserPropPageItem::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserPropPageItem)) return ReturnInterface(static_cast<IUserPropPageItem*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserPropPageItem::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserPropPageItem) ? S_OK : S_FALSE;
}

HRESULT UserPropPageItem::GetName(WSTRING_tag* pName) { return qx::shell::HandOutText(name_, pName); }

// Hands out the bare sheet pointer; the page keeps ownership, and the pointer is dead once
// RemoveSheet has run.
HRESULT UserPropPageItem::GetControl(void** ppControl) {
  return qx::shell::HandOutValue(static_cast<void*>(page_.data()), ppControl);
}

// Lets a caller act as if a button were pressed: 1 is OK, 2 is Cancel, 4 is Apply. Other values do
// nothing and still give S_OK, and a success code other than S_OK from the handler is also turned
// into S_OK.
HRESULT UserPropPageItem::Perform(LONG nType) {
  if (nType == 1 || nType == 2 || nType == 4) {
    const HRESULT hr = Click(nType);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT UserPropPageItem::GetHandler(IUserEventHandler** ppHandler) { return qx::shell::HandOutValue(handler_, ppHandler); }

HRESULT UserPropPageItem::SetHandler(IUserEventHandler* pHandler) {
  handler_ = pHandler;
  return S_OK;
}

// Passes an event to the page's handler and returns its result, which decides whether OK closes
// the dialog and whether Apply stays on. A page without a handler counts as successful. With a
// null failureTrace a failure is returned but not shown.
HRESULT UserPropPageItem::SendEvent(LONG type_event, LONG data, const char* failureTrace) {
  if (!handler_) return S_OK;
  // The handler gets this reference as the sender; it also keeps the page alive if the handler
  // deletes it from the module during the event.
  qx::ComPtr<IUserPropPageItem> self;
  if (QueryInterface(IID_IUserPropPageItem, self.put_void()) != S_OK) return S_OK;
  const HRESULT hr = handler_->OnEvent(self.get(), type_event, data);
  // E_ABORT: the handler has told the user why it failed; a second box would repeat it.
  if (FAILED(hr) && hr != E_ABORT && failureTrace) qx::fw::ShowInternalError(failureTrace);
  return hr;
}

// The common path of the three buttons: event type 1 with data 1 for OK, 2 for Cancel or 4 for
// Apply. A page with an empty name sends nothing and reports success.
HRESULT UserPropPageItem::Click(LONG data) {
  // Turned off before the event, not after it, so that a handler which switches Apply on again
  // through SetState keeps its choice.
  if (data == 4 && owner_) owner_->DisableApply();
  if (name_.isEmpty()) return S_OK;
  // Held until the end because owner_ is read after the event, and the handler may have dropped
  // the other references by then.
  qx::ComPtr<IUserPropPageItem> self;
  if (QueryInterface(IID_IUserPropPageItem, self.put_void()) != S_OK) {
    qx::fw::FatalInternalError(data == 1 ? kTracePpOkQuery : data == 2 ? kTracePpCancelQuery : kTracePpApplyQuery);
    return E_NOINTERFACE;
  }
  const HRESULT hr =
      SendEvent(1, data, data == 1 ? kTracePpOkEvent : data == 2 ? kTracePpCancelEvent : kTracePpApplyEvent);
  // A failed Apply leaves the page's changes unstored: Apply stays offered for another try.
  if (FAILED(hr) && data == 4 && owner_ && owner_->ApplyButton()) owner_->ApplyButton()->setEnabled(true);
  return hr;
}

// ---- UserHandler_PropPage ----

HRESULT UserHandler_PropPage::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserHandler_PropPage::OnEvent(IUnknown* pSender, LONG type_event, LONG /*data*/) {
  // Only event type 1 opens the dialog. S_FALSE is a success code, so callers that test with
  // FAILED see no error for the events passed over here.
  if (type_event != 1 || !pSender || !form_) return S_FALSE;
  // A tool-bar button of a settings action opens the dialog as its menu entry does.
  qx::ComPtr<IUserControlCreator> item;
  qx::ComPtr<IUserMenuItem> menuItem;
  qx::ComPtr<IUserButton> button;
  // The menu item is asked for first and the button only if that fails; both are then used through
  // the shared IUserControlCreator, which is enough to read the name.
  if (pSender->QueryInterface(IID_IUserMenuItem, menuItem.put_void()) == S_OK && menuItem)
    item = menuItem;
  else if (pSender->QueryInterface(IID_IUserButton, button.put_void()) == S_OK && button)
    item = button;
  if (!item) return S_FALSE;
  WSTRING_tag t{};
  std::u16string name;
  // The text is copied before it is freed. The free runs on every path, as CoTaskMemFree accepts
  // null.
  if (item->GetName(&t) == S_OK && t.pszText) name = t.pszText;
  CoTaskMemFree(t.pszText);
  if (auto* pages = form_->findChild<QTabWidget*>(QStringLiteral("PropPages000"))) {
    const int page = SettingsPageOf(name);
    // The tab is chosen before exec, so that FormShow already finds the wanted page in front.
    // SETTINGS_DEVICE asks for tab 2 and changes nothing unless at least three tabs exist.
    if (page >= 0 && page < pages->count()) pages->setCurrentIndex(page);
  }
  // Modal: the event returns only after the dialog has closed, and S_OK is given whichever button
  // closed it.
  form_->exec();
  return S_OK;
}

// ---- PropPagesList ----

PropPagesList::~PropPagesList() {
  // The module goes: its pages leave the dialog and forget it, whoever still holds them.
  for (Item* p = First; p; p = p->Next)
    if (auto* page = static_cast<UserPropPageItem*>(p->m_pData->Item)) {
      // The base destructor releases the pages without calling PageRemoved, so their part in the
      // dialog is undone here, while the list's references still keep them alive.
      page->Detach();
      page->RemoveSheet();
    }
}

void PropPagesList::PageRemoved(IUserPropPageItem* page) {
  // The cast relies on Insert, which lists only UserPropPageItem objects. Delete still holds the
  // list's reference during this call, so the page lives through both steps.
  auto* item = static_cast<UserPropPageItem*>(page);
  // Goes before Detach because RemoveSheet needs owner_ to have the buttons disconnected from this
  // page.
  item->RemoveSheet();
  item->Detach();
  (void)owner_;
}

// ---- UserPropPages ----

HRESULT CreateUserPropPages(IUnknown* pUnkOuter, TUnknown** ppObj) {
  const HRESULT hr = CreateFrameworkObject<UserPropPages>(pUnkOuter, ppObj);
  // Only lack of memory is shown to the user; other failures are just returned.
  if (hr == E_OUTOFMEMORY) qx::fw::ShowInternalError(kTracePpNew);
  return hr;
}

UserPropPages::UserPropPages(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), list_(this) {}

UserPropPages::~UserPropPages() {
  // list_ is a member and is destroyed after this body, so by the time its destructor visits the
  // pages the dialog has already taken their sheets with it.
  connected_ = nullptr;
  if (handler_) handler_->NondelegatingRelease();
  handler_ = nullptr;
  // The list's destructor takes the pages off; the dialog goes with the module, so that no
  // button of it can reach a module that is gone.
  delete form_.data();
}

HRESULT UserPropPages::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserPropPages)) return ReturnInterface(static_cast<IUserPropPages*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserPropPages::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserPropPages)) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserPropPages::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  // The base class goes first, since Create depends on its Host() and ConfigText().
  BaseModule::AfterCreate(pForm, pMainObject);
  if (Create(pForm, nullptr) != S_OK) qx::fw::FatalInternalError(kTracePpAfterCreate);
  return S_OK;
}

// Reads the settings, builds the dialog with its buttons and page control, then registers the
// three settings actions that open it. A setting that cannot be read is reported but does not stop
// the work; a missing decoder or CONFIG_ACTION module does.
HRESULT UserPropPages::Create(void* pForm, void** /*ppOut*/) {
  try {
    VData.reset();
    if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, VData.put_void()))) {
      qx::fw::FatalInternalError(kTracePpNoDecoder);
      return E_FAIL;
    }
    const wstrclass::wstring& data = ConfigText();
    if (FAILED(VData->SetText(data.c_str() ? data.c_str() : u""))) qx::fw::ShowInternalError(kTracePpSetText);
    LONG value = 0;
    // On failure the member keeps the value it had, so the dialog still gets a size.
    if (VData->GetValueLong(u"HEIGHT", &value) == S_OK) m_lInitHeight = value;
    else qx::fw::ShowInternalError(kTracePpHeight);
    if (VData->GetValueLong(u"WIDTH", &value) == S_OK) m_lInitWidth = value;
    else qx::fw::ShowInternalError(kTracePpWidth);
    WSTRING_tag rd{};
    if (VData->GetValueString(u"RESDLL", &rd) == S_OK && rd.pszText) {
      // Kept as UTF-8; BeforeDestroy converts it back to UTF-16 when it writes the settings.
      RESDLL = QString::fromUtf16(rd.pszText).toStdString();
    } else {
      qx::fw::ShowInternalError(kTracePpResDll);
      RESDLL.clear();
    }
    CoTaskMemFree(rd.pszText);

    delete form_.data();
    form_ = new qx::shell::PropPagesDialog(static_cast<QWidget*>(pForm));
    form_->setObjectName(QStringLiteral("PropPagesForm"));
    int buttonWidth = 75;
    dialogHeight_ = static_cast<int>(m_lInitHeight);
    dialogWidth_ = static_cast<int>(m_lInitWidth);
    // There are just two scales: any screen above 96 dots per inch gets 120/96, not its real
    // ratio. A 500 by 400 dialog becomes 625 by 500 and a button 93 wide, as the division drops
    // the fraction. The m_lInit values stay unscaled, so the stored size does not grow from run to
    // run.
    if (qx::shell::ScreenDpiX(form_) > 96) {
      dialogHeight_ = static_cast<int>(m_lInitHeight * 120 / 96);
      dialogWidth_ = static_cast<int>(m_lInitWidth * 120 / 96);
      buttonWidth = 75 * 120 / 96;
    }
    // A zero or negative size in the settings would otherwise reach setFixedSize and the layout
    // below.
    dialogHeight_ = std::max(dialogHeight_, 1);
    dialogWidth_ = std::max(dialogWidth_, 1);
    form_->setFixedSize(dialogWidth_, dialogHeight_);
    form_->setWindowTitle(ppResourceText(1021));
    if (QScreen* screen = form_->screen() ? form_->screen() : QGuiApplication::primaryScreen()) {
      // The available area leaves out space such as the task bar, so the dialog is centred in what
      // is really free.
      const QRect desk = screen->availableGeometry();
      form_->move(desk.center() - QPoint(dialogWidth_ / 2, dialogHeight_ / 2));
    }

    buttonsPanel_ = new QWidget(form_);
    buttonsPanel_->setObjectName(QStringLiteral("ButtonsPanel"));
    ok_ = new QPushButton(ppResourceText(7), buttonsPanel_);
    cancel_ = new QPushButton(ppResourceText(8), buttonsPanel_);
    apply_ = new QPushButton(ppResourceText(10003), buttonsPanel_);
    ok_->setObjectName(QStringLiteral("OkButton"));
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    apply_->setObjectName(QStringLiteral("ApplyButton"));
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    form_->cancelButton = cancel_;
    for (QPushButton* b : {ok_.data(), cancel_.data(), apply_.data()}) b->resize(buttonWidth, kButtonHeight);
    // form_ as the context object ends the connection when the dialog is destroyed. Only a failure
    // code keeps the dialog open; S_FALSE or having no connected page lets it close.
    QObject::connect(ok_, &QPushButton::clicked, form_, [this] {
      // A page that could not store its values stays open with them.
      if (connected_ && FAILED(connected_->OkOnClick())) return;
      // Checked again because the page's handler has run in between and may have caused the dialog
      // to go.
      if (form_) form_->done(1);
    });
    QObject::connect(cancel_, &QPushButton::clicked, form_, [this] {
      // The result is ignored on purpose of the flow: a page cannot keep the dialog open on
      // Cancel.
      if (connected_) connected_->CancelOnClick();
      if (form_) form_->done(2);
    });
    QObject::connect(apply_, &QPushButton::clicked, form_, [this] {
      // With no connected page there is nothing to store, so the button is only switched off; the
      // dialog stays open in either case.
      if (connected_) connected_->ApplyOnClick();
      else DisableApply();
    });

    pages_ = new QTabWidget(form_);
    pages_->setObjectName(QStringLiteral("PropPages000"));

    // The buttons' places: h the OK button's height, w the button width, W the dialog width.
    const int h = ok_->height(), w = buttonWidth, W = dialogWidth_;
    // The buttons are placed from the right edge leftwards. With h 25, w 75 and W 500 the panel is
    // 40 high, top is 7 and gap 11, which puts Apply at 412, Cancel at 326 and OK at 240.
    const int panelHeight = static_cast<int>(h * 1.6);
    const int top = static_cast<int>(h * 0.3);
    const int gap = static_cast<int>(w * 0.15);
    const int applyLeft = W - apply_->width() - gap - 2;
    const int cancelLeft = applyLeft - cancel_->width() - gap;
    const int okLeft = cancelLeft - ok_->width() - gap;
    buttonsPanel_->setGeometry(0, dialogHeight_ - panelHeight, W, panelHeight);
    apply_->move(applyLeft, top);
    cancel_->move(cancelLeft, top);
    ok_->move(okLeft, top);
    // The pages get what the button panel leaves, 360 of 400; a dialog lower than the panel gives
    // 0 instead of a negative height.
    pages_->setGeometry(0, 0, W, std::max(0, dialogHeight_ - panelHeight));
    // Nothing has changed yet; a page switches the button on through SetState(1, 1).
    apply_->setEnabled(false);
    QObject::connect(pages_, &QTabWidget::currentChanged, form_, [this](int) { PagesChange(); });

    form_->onShow = [this] { FormShow(); };

    if (handler_) handler_->NondelegatingRelease();
    // handler_ keeps the creation reference, which is why it is given back with
    // NondelegatingRelease; events is a second reference, used for the PushAction calls and
    // dropped on return.
    handler_ = new UserHandler_PropPage(form_);
    qx::ComPtr<IUserEventHandler> events;
    handler_->NondelegatingQueryInterface(IID_IUserEventHandler, events.put_void());

    pAction.reset();
    qx::ComPtr<IUserModuleReferenses> refs;
    IUserModuleInteraction* host = Host();
    // Two interfaces of the same module are needed: one to register the actions, the other to lock
    // the module while they are registered.
    if (!host || host->GetModuleInterface(u"CONFIG_ACTION", IID_IUserAction, pAction.put_void()) != S_OK || !pAction ||
        host->GetModuleInterface(u"CONFIG_ACTION", IID_IUserModuleReferenses, refs.put_void()) != S_OK || !refs) {
      // Reset so that a non-null pAction means the lock was taken; BeforeDestroy pops and unlocks
      // only under that condition.
      pAction.reset();
      qx::fw::FatalInternalError(kTracePpModule);
      return E_FAIL;
    }
    // The lock outlasts refs and is undone by ReleaseReference in BeforeDestroy.
    refs->Lock();
    refs.reset();
    // Each cookie identifies one registration and has to be kept, since PopAction needs it
    // together with the name.
    pAction->PushAction(u"SETTINGS_DATA", u"", events.get(), &cookieData_);
    pAction->PushAction(u"SETTINGS_DEVICE", u"", events.get(), &cookieDevice_);
    pAction->PushAction(u"SETTINGS_GUI", u"", events.get(), &cookieGui_);
    return S_OK;
  } catch (...) {
    qx::fw::ShowInternalError(kTracePpCreate);
    return E_FAIL;
  }
}

// Undoes Create's registrations, then writes the settings back as configuration text. The actions
// are popped while the module is still locked, and pAction is released only after the lock has
// been given up.
HRESULT UserPropPages::BeforeDestroy() {
  if (pAction) {
    const std::pair<const char16_t*, LONG> pushed[] = {
        {u"SETTINGS_DATA", cookieData_}, {u"SETTINGS_DEVICE", cookieDevice_}, {u"SETTINGS_GUI", cookieGui_}};
    for (const auto& [name, cookie] : pushed)
      if (FAILED(pAction->PopAction(name, cookie))) qx::fw::FatalInternalError(kTracePpPop);
    qx::ComPtr<IUserModuleReferenses> refs;
    if (pAction->QueryInterface(IID_IUserModuleReferenses, refs.put_void()) == S_OK && refs)
      refs->ReleaseReference();
    else
      qx::fw::FatalInternalError(kTracePpRefs);
    pAction.reset();
  }
  qx::ComPtr<ITextEncoder> encoder;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, encoder.put_void()))) {
    qx::fw::FatalInternalError(kTracePpNoEncoder);
    return E_FAIL;
  }
  // The settings as read: the dialog size at 96 dots per inch, never the scaled one.
  if (FAILED(encoder->AddValueLong(u"HEIGHT", m_lInitHeight))) qx::fw::ShowInternalError(kTracePpWriteHeight);
  if (FAILED(encoder->AddValueLong(u"WIDTH", m_lInitWidth))) qx::fw::ShowInternalError(kTracePpWriteWidth);
  // The temporary UTF-16 string lives until the end of the full expression, so the pointer stays
  // valid for the whole call.
  if (FAILED(encoder->AddValueString(u"RESDLL", QString::fromStdString(RESDLL).toStdU16String().c_str())))
    qx::fw::ShowInternalError(kTracePpWriteResDll);
  WSTRING_tag text{};
  // If no text comes back, the configuration text is left as it was instead of being replaced with
  // an empty one.
  if (FAILED(encoder->GetText(&text)) || !text.pszText) {
    qx::fw::ShowInternalError(kTracePpEncoderText);
  } else {
    SetConfigText(wstrclass::wstring(text.pszText));
  }
  CoTaskMemFree(text.pszText);
  encoder.reset();
  BaseModule::BeforeDestroy();
  return S_OK;
}

// connected_ is a plain pointer without a reference, so a page that goes must be cleared from it
// through PageGone. Null means that OK and Cancel only close the dialog.
void UserPropPages::ConnectButtons(UserPropPageItem* page) { connected_ = page; }

void UserPropPages::PageGone(UserPropPageItem* page) {
  // Removing a page that is not connected leaves the buttons with the one they serve.
  if (connected_ == page) connected_ = nullptr;
}

void UserPropPages::DisableApply() {
  if (apply_) apply_->setEnabled(false);
}

// Finds the page behind the front tab by looking up the sheet's object name in the list. The
// result carries no reference, and null means that the buttons have no page to serve.
UserPropPageItem* UserPropPages::FrontListedPage() const {
  if (!pages_ || pages_->count() < 1) return nullptr;
  QWidget* front = pages_->currentWidget();
  if (!front) return nullptr;
  IUserPropPageItem* item = nullptr;
  if (!list_.GetItemByName(front->objectName().toStdString(), &item) || !item) return nullptr;
  auto* page = static_cast<UserPropPageItem*>(item);
  // A control docked into the page control under a listed name is not that page.
  return page->ThisPage() == front ? page : nullptr;
}

void UserPropPages::FormShow() {
  // Comes before event 16, so each opening starts with Apply off but the page's handler can still
  // switch it on.
  DisableApply();
  if (!pages_ || pages_->count() < 1) return;
  UserPropPageItem* page = FrontListedPage();
  ConnectButtons(page);
  // Only the front page hears of the opening, and a failure is neither shown nor acted on;
  // changing tabs later sends no such event.
  if (page) page->SendEvent(16, 0, nullptr);
}

void UserPropPages::PagesChange() { ConnectButtons(FrontListedPage()); }

// Counts the listed pages, not their uses: a page inserted twice under one name counts once.
HRESULT UserPropPages::GetCount(LONG* pCount) { return qx::shell::HandOutValue(static_cast<LONG>(list_.Count), pCount); }

HRESULT UserPropPages::GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  IUserPropPageItem* item = nullptr;
  // An unknown name gives S_FALSE with a null pointer, so callers must not test with FAILED alone.
  // A found page is handed out with a reference from QueryInterface, but its use count stays the
  // same.
  if (!list_.GetItemByName(qx::shell::TextOf(pszName).toStdString(), &item) || !item) return S_FALSE;
  return item->QueryInterface(riid, ppItem);
}

HRESULT UserPropPages::GetIndex(LPCWSTR pszName, LONG* pIndex) {
  if (!pIndex) return E_POINTER;
  uint32_t index = 0;
  if (!list_.GetIndexByName(qx::shell::TextOf(pszName).toStdString(), &index)) return S_FALSE;
  *pIndex = static_cast<LONG>(index);
  return S_OK;
}

HRESULT UserPropPages::GetName(LONG nIndex, WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  std::string name;
  // The sign is tested before the cast, as -1 would otherwise become 4294967295. The search goes
  // by position number, not by place in the chain.
  if (nIndex < 0 || !list_.GetNameByIndex(static_cast<uint32_t>(nIndex), &name)) return S_FALSE;
  return qx::shell::HandOutText(QString::fromStdString(name), pName);
}

// Gives the page of that name, making it if it is not listed yet. For a listed name nOrder and
// kind choose nothing: the second caller gets the same page, the use count becomes 2, and it takes
// two Deletes to remove the tab. The range of nOrder is checked before the name, so a bad order
// fails even for a listed page.
HRESULT UserPropPages::Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  if (nOrder < 0 || static_cast<uint32_t>(nOrder) > list_.Count) return E_FAIL;
  const QString name = qx::shell::TextOf(pszName);
  const std::string key = name.toStdString();
  IUserPropPageItem* used = nullptr;
  // This lookup returns a pointer without a reference; UseItemByName then replaces it with a
  // counted one.
  if (list_.GetItemByName(key, &used)) {
    if (!list_.UseItemByName(key, &used)) return E_FAIL;
    *ppItem = used;  // the reference UseItemByName took for the caller
    return S_OK;
  }
  if (!IsEqualGUID(kind, CLSID_UserPropPageItem)) return E_FAIL;
  if (!form_ || !pages_) return E_FAIL;
  auto* page = new (std::nothrow) UserPropPageItem(this, name, nOrder, pages_);
  if (!page) {
    qx::fw::FatalInternalError(kTracePpNewPage);
    return E_FAIL;
  }
  // Needed because the tab change during construction came before the page was listed and could
  // not connect it. FormShow later picks whichever page is really in front.
  if (nOrder == 0) ConnectButtons(page);
  IUserPropPageItem* face = static_cast<IUserPropPageItem*>(page);
  if (!list_.ListInsert(static_cast<uint32_t>(nOrder), key, face)) {
    page->Detach();
    // Drops the creation reference; when the page is destroyed, its destructor takes the tab off
    // again.
    page->NondelegatingRelease();
    // Compares the address only; the page may already be destroyed here and must not be used.
    if (connected_ == page) connected_ = nullptr;
    return E_FAIL;
  }
  *ppItem = face;  // the creation reference goes to the caller; the list holds its own
  return S_OK;
}

HRESULT UserPropPages::Delete(LPCWSTR pszName) {
  // Drops one use, and the tab leaves the dialog only with the last. An unknown name is not an
  // error, so the result is S_OK either way.
  list_.Delete(qx::shell::TextOf(pszName).toStdString());
  return S_OK;
}

HRESULT UserPropPages::SetState(LONG nType, LONG nValue) {
  // Type 1 is Apply and type 2 is OK. The pointer is null both for an unknown type and when there
  // is no button yet, so the type is tested separately: only the unknown type gives S_FALSE.
  QPushButton* button = nType == 1 ? apply_.data() : nType == 2 ? ok_.data() : nullptr;
  if (nType != 1 && nType != 2) return S_FALSE;
  if (button) button->setEnabled(nValue != 0);
  return S_OK;
}
