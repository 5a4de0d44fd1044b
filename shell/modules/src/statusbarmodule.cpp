// The status bar module: the bar and its spacer on the main form, its settings and its items.
#include "statusbarmodule.h"

#include <QFont>
#include <QMainWindow>
#include <QMouseEvent>

#include "comtext.h"
#include "qx/com.h"
#include "qxutilcls/textcoder.h"

namespace {

// Puts a bar and its spacer on the main form from stored settings, keeps its named items in an
// ordered list, and writes the settings back at shutdown. AfterCreate runs Create, which decodes
// HEIGHT and ALIGN; BeforeDestroy encodes the values kept from then. Insert makes an item or adds
// a use to one already listed, and Delete drops a use until the last one detaches the item. The
// list holds its own COM reference on an item, apart from those of callers. Insert zeroes
// itemsWidth_, so that the next resize of the bar sums the item widths again for its minimum
// width.
constexpr const char* kTraceSbNoDecoder =
    "[StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  CoCreateInstance(CLSID_TextDecoder, ...";
constexpr const char* kTraceSbSetText = "[StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  VData->SetText( opt.c_str() )";
constexpr const char* kTraceSbHeight =
    "[StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  VData->GetValueLong( L\"HEIGHT\",( long* )&( "
    "ControlBar->Height ) )";
constexpr const char* kTraceSbAlign =
    "[StateBarLib [StatusBar [UserStatusBar::Create] ] ] -  VData->GetValueString( L\"ALIGN\",&param )";
constexpr const char* kTraceSbNoEncoder =
    "[StateBarLib [StatusBar [UserStatusBar::BeforeDestroy] ] ] - CoCreateInstance( CLSID_TextEncoder, ...";
constexpr const char* kTraceSbWriteHeight =
    "[StateBarLib [StatusBar [UserStatusBar::BeforeDestroy] ] ] -  VEncoder->AddValueLong( L\"HEIGHT\",Heigth )";
constexpr const char* kTraceSbWriteAlign =
    "[StateBarLib [StatusBar [UserStatusBar::BeforeDestroy] ] ] -  VEncoder->AddValueString( "
    "L\"ALIGN\",CharToWide( Align.c_str() ).c_str() )";
constexpr const char* kTraceSbEncoderText =
    "[StateBarLib [StatusBar [UserStatusBar::BeforeDestroy] ] ] -  VEncoder->GetText( &temp_opt )";
constexpr const char* kTraceSbNewText =
    "[StateBarLib [StatusBar [UserStatusBar::Insert] ] ] -  ( new UserStatusBarTextItem(this, ... ) ";
constexpr const char* kTraceSbNewProgress =
    "[StateBarLib [StatusBar [UserStatusBar::Insert] ] ] -  ( new UserStatusBarProgressItem(this, ... ) ";
constexpr const char* kTraceSbListInsert =
    "[StateBar.dll [ItemsList_StatusBar [TListsStatusBar::ListInsert] ] ] -  ( listInsert_T ) ";

// The bar's alignment for an ALIGN value; compared exactly, anything else gives none.
bool sbAlignOf(const QString& value, int* align) {
  static const struct {
    const char* text;
    int align;
  } kValues[] = {{"NONE", qx::fwui::alNone},     {"TOP", qx::fwui::alTop},     {"BOTTOM", qx::fwui::alBottom},
                 {"LEFT", qx::fwui::alLeft},     {"RIGHT", qx::fwui::alRight}, {"CLIENT", qx::fwui::alClient}};
  for (const auto& v : kValues)
    if (value == QLatin1String(v.text)) {
      *align = v.align;
      return true;
    }
  // *align is left as it was: "TOP" gives alTop, but "top" ends here and the caller's preset value
  // stands.
  return false;
}

}  // namespace

namespace qx::shell {

void StatusBarPanel::resizeEvent(QResizeEvent* e) {
  TPanel::resizeEvent(e);
  if (onResize) onResize();
}

void StatusClickLabel::mousePressEvent(QMouseEvent* e) {
  // A new press starts a new click. Without this reset, a double click whose release fell outside
  // the label would swallow the next single click.
  afterDouble_ = false;
  QLabel::mousePressEvent(e);
}

void StatusClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // Only a left release inside the label counts, so a press can be called off by dragging away
  // before letting go.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // Qt sends press, release, double click, release. The first release has already reported
  // onClick; the second one ends here and only clears the flag.
  if (afterDouble_) {
    afterDouble_ = false;
    return;
  }
  if (onClick) onClick();
}

void StatusClickLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  // The base call has to come before the flag is set: QWidget's default handler calls
  // mousePressEvent, which clears afterDouble_.
  QLabel::mouseDoubleClickEvent(e);
  if (e->button() != Qt::LeftButton) return;
  afterDouble_ = true;
  if (onDblClick) onDblClick();
}

}  // namespace qx::shell

// ---- TListsStatusBar ----

TListsStatusBar::~TListsStatusBar() { Clear(); }

void TListsStatusBar::Clear() {
  // Takes the first entry anew on each pass instead of walking Next, because the entry is deleted
  // within the pass.
  while (First) {
    Item* entry = First;
    qx::shell::StatusItemCore* item = entry->m_pData->Item;
    // The item pointer is taken out and the entry removed before Detach runs, so code reached from
    // Detach or Release no longer finds the item in the list.
    entry->m_pData->Item = nullptr;
    listDelete_T(entry->Name);
    if (item) {
      item->Detach();
      item->ItemUnknown()->Release();
    }
  }
}

bool TListsStatusBar::ListInsert(uint32_t index, std::string_view name, qx::shell::StatusItemCore* item,
                                 int32_t kind) {
  // A refused append returns before AddRef, so on failure the list owes no Release and the
  // caller's reference is the only one to drop.
  Item* entry = tryAppend_T(index, name);
  if (!entry) {
    qx::fw::ShowInternalError(kTraceSbListInsert);
    return false;
  }
  entry->m_pData->UseCount = 1;
  entry->m_pData->Item = item;
  entry->m_pData->Kind = kind;
  item->ItemUnknown()->AddRef();
  return true;
}

bool TListsStatusBar::Delete(std::string_view name) {
  Item* entry = listFind_T(name);
  if (!entry) return false;
  // An item inserted twice under one name has UseCount 2: the first Delete lowers it to 1 and
  // leaves the item on the bar, the second goes on to remove it.
  if (entry->m_pData->UseCount > 1) {
    --entry->m_pData->UseCount;
    return true;
  }
  qx::shell::StatusItemCore* item = entry->m_pData->Item;
  entry->m_pData->Item = nullptr;
  // Same order as in Clear: the entry goes first, then the item is detached, and the list's
  // reference is dropped last so that the item outlives its own Detach.
  const bool removed = listDelete_T(entry->Name);
  if (item) {
    item->Detach();
    item->ItemUnknown()->Release();
  }
  return removed;
}

bool TListsStatusBar::GetNameByIndex(uint32_t index, std::string* name) const {
  Item* entry = listFindIndex_T(index);
  if (!entry) return false;
  *name = entry->Name;
  return true;
}

ListItemStatusBar* TListsStatusBar::GetItemByName(std::string_view name) const { return listFindData_T(name); }

bool TListsStatusBar::GetIndexByName(std::string_view name, uint32_t* index) const {
  Item* entry = listFind_T(name);
  if (!entry) return false;
  *index = entry->Index;
  return true;
}

bool TListsStatusBar::GetItemsWidth(LONG* sum) const {
  if (!First) return false;
  LONG total = 0;
  for (Item* p = First; p; p = p->Next) {
    const ListItemStatusBar* d = p->m_pData;
    // One entry without an item or of another kind fails the whole sum, and *sum is written only
    // on success, so a caller never sees a partial width.
    if ((d->Kind != kText && d->Kind != kProgress) || !d->Item) return false;
    total += d->Item->ItemWidth();
  }
  *sum = total;
  return true;
}

// ---- UserStatusBar ----

HRESULT CreateUserStatusBar(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<UserStatusBar>(pUnkOuter, ppObj);
}

UserStatusBar::UserStatusBar(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

UserStatusBar::~UserStatusBar() {
  // The items let their controls go first; a caller that still holds one holds a detached item.
  items_.Clear();
  // Both are QPointers, so a widget already deleted along with the form reads as null here and is
  // skipped. Deleting the bar also ends its onResize callback, which holds this module's pointer.
  for (QWidget* w : {static_cast<QWidget*>(bar_.data()), static_cast<QWidget*>(spacer_.data())}) {
    if (!w) continue;
    w->hide();
    delete w;
  }
}

HRESULT UserStatusBar::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each cast picks the base whose method table the caller will use; a plain this would hand out
  // the wrong one. IIDs not listed here go on to BaseModule.
  if (IsEqualIID(riid, IID_IUserStatusBar)) return ReturnInterface(static_cast<IUserStatusBar*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserStatusBar::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserStatusBar) || IsEqualIID(riid, IID_IUserCreateVCLComponent) ||
      IsEqualIID(riid, IID_IUserEventHandler))
    return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserStatusBar::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  Create(pForm, nullptr);
  return S_OK;
}

// Builds the bar and spacer in the form pForm and applies the stored settings. Only a missing
// decoder makes it fail; an unreadable HEIGHT or ALIGN is reported and the bar is kept. ppOut may
// be null; otherwise it receives the bar, which the module still owns.
HRESULT UserStatusBar::Create(void* pForm, void** ppOut) {
  qx::ComPtr<ITextDecoder> decoder;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, decoder.put_void()))) {
    qx::fw::FatalInternalError(kTraceSbNoDecoder);
    return E_FAIL;
  }
  const wstrclass::wstring& data = ConfigText();
  if (FAILED(decoder->SetText(data.c_str() ? data.c_str() : u""))) qx::fw::ShowInternalError(kTraceSbSetText);

  // On a main window the bar stands in its central area, where the modules' aligned panels are.
  auto* form = static_cast<QWidget*>(pForm);
  QWidget* parent = form;
  if (auto* window = qobject_cast<QMainWindow*>(form)) {
    if (!window->centralWidget()) {
      window->setCentralWidget(new QWidget);
      // Qt does not show a child added to a window that is already visible, so the new central
      // widget needs its own show.
      if (window->isVisible()) window->centralWidget()->show();
    }
    parent = window->centralWidget();
  }
  // A repeated Create replaces the earlier pair. The QPointers are null on the first call, and
  // deleting null does nothing.
  delete bar_.data();
  delete spacer_.data();
  bar_ = new qx::shell::StatusBarPanel(parent);
  bar_->setObjectName(QStringLiteral("StatusBar"));
  bar_->setBevelOuter(qx::fwui::bvNone);
  if (ppOut) *ppOut = bar_.data();
  spacer_ = new qx::fwui::TPanel(parent);
  spacer_->setObjectName(QStringLiteral("StatusBarSpacer"));
  spacer_->resize(spacer_->width(), 2);
  spacer_->setBevelOuter(qx::fwui::bvNone);
  bar_->show();
  spacer_->show();

  LONG height = 0;
  if (decoder->GetValueLong(u"HEIGHT", &height) == S_OK)
    bar_->resize(bar_->width(), static_cast<int>(height));
  else
    qx::fw::ShowInternalError(kTraceSbHeight);
  // Read back from the bar, so height_ is the size the bar really took: its default when HEIGHT is
  // missing, or a value held within the widget's size limits.
  height_ = bar_->height();

  WSTRING_tag align{};
  if (decoder->GetValueString(u"ALIGN", &align) == S_OK && align.pszText)
    align_ = QString::fromUtf16(align.pszText);
  else {
    qx::fw::ShowInternalError(kTraceSbAlign);
    align_.clear();
  }
  // The decoder's string is the caller's to free. It has been copied into align_ by now, and a
  // null pointer is accepted.
  CoTaskMemFree(align.pszText);
  decoder.reset();

  int a = qx::fwui::alNone;
  // An unknown ALIGN leaves the bar's alignment alone. The spacer copies whatever the bar has, so
  // the two stand on the same edge.
  if (sbAlignOf(align_, &a)) qx::fwui::setControlAlign(bar_, a);
  qx::fwui::setControlAlign(spacer_, qx::fwui::controlAlign(bar_));
  // Connected only after the size and alignment are set, so those steps do not call barResized;
  // the one call below covers them.
  bar_->onResize = [this] { barResized(); };
  barResized();
  return S_OK;
}

// Writes height_ and align_ as Create kept them, not the bar's present size. An ALIGN text that
// sbAlignOf does not know is therefore saved back unchanged.
HRESULT UserStatusBar::BeforeDestroy() {
  qx::ComPtr<ITextEncoder> encoder;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, encoder.put_void()))) {
    qx::fw::FatalInternalError(kTraceSbNoEncoder);
    return E_FAIL;
  }
  if (FAILED(encoder->AddValueLong(u"HEIGHT", height_))) qx::fw::ShowInternalError(kTraceSbWriteHeight);
  // The temporary UTF-16 string lives until the end of the full condition, so its pointer holds
  // during the call.
  if (FAILED(encoder->AddValueString(u"ALIGN", align_.toStdU16String().c_str())))
    qx::fw::ShowInternalError(kTraceSbWriteAlign);
  WSTRING_tag text{};
  if (FAILED(encoder->GetText(&text)) || !text.pszText) {
    qx::fw::ShowInternalError(kTraceSbEncoderText);
    SetConfigText(wstrclass::wstring());
  } else {
    SetConfigText(wstrclass::wstring(text.pszText));
  }
  CoTaskMemFree(text.pszText);
  encoder.reset();
  BaseModule::BeforeDestroy();
  return S_OK;
}

int UserStatusBar::BarHeight() const { return bar_ ? bar_->height() : 0; }

void UserStatusBar::barResized() {
  // Once a positive sum is stored, later resizes return here until Insert sets itemsWidth_ back to
  // 0. A bar without width waits for a later resize.
  if (!bar_ || bar_->width() < 1 || itemsWidth_ > 0) return;
  LONG sum = 0;
  if (!items_.GetItemsWidth(&sum)) return;
  itemsWidth_ = sum;
  // Items of 120 and 80 pixels give a minimum width of 200, so the form's layout cannot squeeze
  // the bar below its items.
  bar_->setMinimumWidth(std::max<LONG>(0, sum));
}

void UserStatusBar::SetBarVisible(bool visible) {
  // isHidden tells whether the bar itself was hidden, whereas isVisible would also be false while
  // the form is not yet shown. The call returns when the bar is already in the wanted state.
  if (!bar_ || !bar_->isHidden() == visible) return;
  bar_->setVisible(visible);
  if (spacer_) spacer_->setVisible(visible);
  qx::fwui::realignControls(bar_->parentWidget());
}

HRESULT UserStatusBar::OnEvent(IUnknown* /*pSender*/, LONG type_event, LONG data) {
  // data is the new point size. Zero is skipped because QFont takes only sizes above zero.
  if (type_event == USER_EVENT_SCALE_CHANGED && data != 0 && bar_) {
    QFont font = bar_->font();
    font.setPointSize(static_cast<int>(data));
    bar_->setFont(font);
  }
  return S_OK;
}

HRESULT UserStatusBar::GetCount(LONG* pCount) {
  return qx::shell::HandOutValue(items_.Count, pCount);
}

HRESULT UserStatusBar::GetByName(LPCWSTR pszName, REFIID riid, void** ppItem) {
  if (!ppItem) return E_POINTER;
  const bool wantText = IsEqualIID(riid, IID_IUserStatusBarTextItem);
  if (!wantText && !IsEqualIID(riid, IID_IUserStatusBarProgressItem)) return S_FALSE;
  *ppItem = nullptr;
  ListItemStatusBar* entry = items_.GetItemByName(qx::shell::TextOf(pszName).toStdString());
  if (!entry || !entry->Item) return S_FALSE;
  // A name of the other kind is no item of the asked kind.
  if (entry->Kind != (wantText ? TListsStatusBar::kText : TListsStatusBar::kProgress)) return E_NOINTERFACE;
  // QueryInterface adds the caller's own reference, so the pointer stays valid after the list has
  // let the item go.
  return entry->Item->ItemUnknown()->QueryInterface(riid, ppItem);
}

HRESULT UserStatusBar::GetIndex(LPCWSTR pszName, LONG* pIndex) {
  if (!pIndex) return E_POINTER;
  uint32_t index = 0;
  if (!items_.GetIndexByName(qx::shell::TextOf(pszName).toStdString(), &index)) return S_FALSE;
  *pIndex = static_cast<LONG>(index);
  return S_OK;
}

HRESULT UserStatusBar::GetName(LONG nIndex, WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  std::string name;
  // A negative index turns into a very large unsigned one, -1 into 4294967295, and takes the same
  // path as an index past the end.
  if (!items_.GetNameByIndex(static_cast<uint32_t>(nIndex), &name)) return S_FALSE;
  return MakeWStringTag(QString::fromStdString(name).toStdU16String(), pName);
}

HRESULT UserStatusBar::Insert(LONG nOrder, LPCWSTR pszName, REFGUID kind, REFIID /*riid*/, void** ppItem) {
  if (!ppItem) return E_POINTER;
  *ppItem = nullptr;
  const uint32_t index = static_cast<uint32_t>(nOrder);
  // An index equal to Count appends. With 3 items, 0 to 3 pass; 4 is refused, and so is -1, which
  // becomes 4294967295.
  if (index > items_.Count) return E_FAIL;
  const bool isText = IsEqualGUID(kind, CLSID_UserStatusBarTextItem);
  const bool isProgress = IsEqualGUID(kind, CLSID_UserStatusBarProgressItem);
  if (!isText && !isProgress) return E_FAIL;
  const int32_t wanted = isText ? TListsStatusBar::kText : TListsStatusBar::kProgress;
  const QString name = qx::shell::TextOf(pszName);
  const std::string key = name.toStdString();

  // A known name keeps its place: nOrder is not used to move it. The caller gets a reference to
  // the existing item, and the added use needs a Delete of its own.
  if (ListItemStatusBar* entry = items_.GetItemByName(key)) {
    // A refused insert changes nothing: the use count rises only when the kinds agree.
    if (entry->Kind != wanted || !entry->Item) return E_FAIL;
    const HRESULT hr = entry->Item->ItemUnknown()->QueryInterface(
        isText ? IID_IUserStatusBarTextItem : IID_IUserStatusBarProgressItem, ppItem);
    if (FAILED(hr)) return E_FAIL;
    ++entry->UseCount;
    itemsWidth_ = 0;
    return S_OK;
  }

  qx::shell::StatusItemCore* item = nullptr;
  IUnknown* face = nullptr;  // the creation reference
  if (isText) {
    auto* text = new (std::nothrow) UserStatusBarTextItem(this, name, bar_);
    if (!text) {
      qx::fw::FatalInternalError(kTraceSbNewText);
      return E_FAIL;
    }
    item = text;
    face = static_cast<IUserStatusBarTextItem*>(text);
  } else {
    auto* progress = new (std::nothrow) UserStatusBarProgressItem(this, name, bar_);
    if (!progress) {
      qx::fw::FatalInternalError(kTraceSbNewProgress);
      return E_FAIL;
    }
    item = progress;
    face = static_cast<IUserStatusBarProgressItem*>(progress);
  }
  if (!items_.ListInsert(index, key, item, wanted)) {
    // The list took no reference, so dropping the creation reference destroys the new item.
    face->Release();
    return E_FAIL;
  }
  itemsWidth_ = 0;
  *ppItem = face;  // the caller takes the creation reference; the list holds its own
  return S_OK;
}

HRESULT UserStatusBar::Delete(LPCWSTR pszName) {
  items_.Delete(qx::shell::TextOf(pszName).toStdString());
  return S_OK;
}

HRESULT UserStatusBar::SetState(LONG, LONG) { return S_OK; }
