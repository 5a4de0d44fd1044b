/*
 * Shows archived trends in a chart control hosted by a Qt panel, and offers the whole as an
 * ActiveX control. Calls from the container arrive through the COM interfaces or the dispatch
 * table and change the shared data logic, which the panel reads. A new machine loads the trend
 * list and arms a zero-delay timer; the refresh fills the trend box, the trend choice fills the
 * family box, and the family choice loads the chart. The panel may not exist yet when calls
 * arrive, so state is stored first and the panel is told only if it is there.
 */
#include "control.h"

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

#include <cstdlib>
#include <mutex>
#include <new>

#include "TrendSets/TrendSets.h"
#include "families.h"
#include "qx/datefmt.h"
#include "qx/resource.h"
#include "qx/ui/text.h"

namespace ac24 {

namespace {

// Raised in the control's constructor and lowered in its destructor; kInfo hands the reader
// function to the server.
std::atomic<LONG> gLive{0};

// The natural extent (640 x 480 pixels at 96 dpi) in HIMETRIC units.
constexpr SIZEL kAC24Extent{16933, 12700};

// Red sits in the low byte, so rgb(0, 0, 255) is 0xFF0000.
constexpr ULONG rgb(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; }

// The length comes from the BSTR itself, so embedded zeros survive, and a null string reads as
// empty.
std::u16string bstrText(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// The library is mapped as data, for its resources only. The load is tried once: after a failure
// the handle stays null and controlText returns empty strings.
HMODULE textModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"ArchCurve24View.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

}  // namespace

// setupChart copies all 32 entries, so the size must match its loops. There are 27 colours, and
// the last five entries are 0, which is black.
const ULONG kTrendPalette[32] = {
    rgb(0, 0, 255),     rgb(0, 0, 202),     rgb(0, 0, 160),     rgb(0, 255, 255),   rgb(0, 202, 202),
    rgb(0, 160, 160),   rgb(255, 0, 255),   rgb(202, 0, 202),   rgb(160, 0, 160),   rgb(0, 128, 255),
    rgb(0, 101, 202),   rgb(0, 80, 160),    rgb(128, 128, 255), rgb(101, 101, 202), rgb(80, 80, 160),
    rgb(128, 0, 255),   rgb(101, 0, 202),   rgb(80, 0, 160),    rgb(0, 192, 255),   rgb(0, 151, 202),
    rgb(0, 120, 160),   rgb(192, 192, 255), rgb(151, 151, 202), rgb(120, 120, 160), rgb(202, 0, 255),
    rgb(151, 0, 202),   rgb(120, 0, 160),   0,                  0,                  0,
    0,                  0};

// The environment variable wins only if all of it reads as a decimal number up to 65535: "1031" is
// taken, while "1031x", "70000" or an empty value fall through to the user's locale, whose low
// word is the language id.
LANGID controlLanguage() {
  if (const char* env = std::getenv("AC24Viewer.Encoding")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    if (end != env && *end == 0 && v <= 0xFFFF) return static_cast<LANGID>(v);
  }
  return static_cast<LANGID>(GetUserDefaultLCID() & 0xFFFF);
}

// Gives an empty string if the library is not loaded or neither language has the id.
std::u16string controlText(UINT id) {
  HMODULE m = textModule();
  if (!m) return {};
  // The table's language follows the control's; its loader picks the thread's language.
  // A language the table does not hold reads the English texts.
  const LANGID was = GetThreadUILanguage();
  std::u16string result;
  for (LANGID lang : {controlLanguage(), LANGID{1033}}) {
    SetThreadUILanguage(lang);
    const WCHAR* text = nullptr;
    // With a buffer length of 0, LoadStringW stores a pointer to the resource text itself and
    // returns its length. That text need not end in a zero, so it is copied by length.
    const int n = LoadStringW(m, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) {
      result.assign(text, static_cast<size_t>(n));
      break;
    }
  }
  // The language is a setting of the whole thread, so it is put back whether or not a text was
  // found.
  SetThreadUILanguage(was);
  return result;
}

// ---- Data logic ----

CAC24VFormDataLogic::CAC24VFormDataLogic(CAC24ViewerCtrl_Impl& owner)
    : m_Provider([&owner](const std::u16string& text, DWORD code) { owner.registerError(text, code); }) {}

// ---- Panel ----

CAC24VFormPanel::CAC24VFormPanel(QWidget* parent, CAC24VFormDataLogic& logic) : QWidget(parent), logic_(logic) {
  setObjectName(QStringLiteral("AC24View"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  strip_ = new QToolBar(this);
  strip_->setFixedHeight(kToolStripHeight);
  cbxTrends = new QComboBox(strip_);
  cbxTrends->setObjectName(QStringLiteral("cbxTrends"));
  cbxTrends->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbxFamilies = new QComboBox(strip_);
  cbxFamilies->setObjectName(QStringLiteral("cbxFamilies"));
  cbxFamilies->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  btnRefresh = new QToolButton(strip_);
  btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  btnRefresh->setText(QStringLiteral("\u21BB"));
  btnRefresh->setToolTip(qx::toQString(controlText(22)));
  btnConfigFamilies = new QToolButton(strip_);
  btnConfigFamilies->setObjectName(QStringLiteral("btnConfigFamilies"));
  btnConfigFamilies->setText(QStringLiteral("\u2630"));
  btnConfigFamilies->setToolTip(qx::toQString(controlText(23)));
  // Stays disabled until refresh has listed at least one trend.
  btnConfigFamilies->setEnabled(false);
  strip_->addWidget(cbxTrends);
  strip_->addWidget(cbxFamilies);
  strip_->addWidget(btnRefresh);
  strip_->addWidget(btnConfigFamilies);
  layout->addWidget(strip_);
  stack_ = new QStackedWidget(this);
  chartHost_ = new qx::fwui::TOleContainer(stack_);
  lblNoData = new QLabel(qx::toQString(controlText(24)), stack_);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setAlignment(Qt::AlignCenter);
  stack_->addWidget(chartHost_);
  stack_->addWidget(lblNoData);
  // The label is the page shown until showFamily has loaded something into the chart.
  stack_->setCurrentWidget(lblNoData);
  layout->addWidget(stack_, 1);
  refreshTimer = new QTimer(this);
  // A single shot with interval 0 runs when control returns to the event loop, so several
  // armRefresh calls in a row end in one refresh.
  refreshTimer->setSingleShot(true);
  refreshTimer->setInterval(0);
  connect(refreshTimer, &QTimer::timeout, this, [this] {
    m_ArmedTimerId = -1;
    refresh();
  });
  // activated is emitted for choices by the user, not for setCurrentIndex. Code that selects an
  // entry therefore calls the choose method itself.
  connect(cbxTrends, &QComboBox::activated, this, [this](int i) { chooseTrendAt(i); });
  connect(cbxFamilies, &QComboBox::activated, this, [this](int i) { chooseFamilyAt(i); });
  connect(btnRefresh, &QToolButton::clicked, this, [this] { onRefreshButton(); });
  connect(btnConfigFamilies, &QToolButton::clicked, this, [this] { onConfigFamilies(); });
  // If the chart cannot be created, the panel still works without it: the code that asks for a
  // chart interface tests the result before using it.
  if (SUCCEEDED(chartHost_->CreateObject(CLSID_CurveViewX))) chartHost_->DoVerb(-5 /* in-place activate */);
  setupChart();
}

// Runs before Qt deletes the child widgets, so the container is still there to let go of the
// chart. The chart's user settings are not saved here but in WidgetDestroying.
CAC24VFormPanel::~CAC24VFormPanel() { chartHost_->DestroyObject(); }

// Each group of settings is asked for through its own interface, and a missing interface skips
// only that group.
void CAC24VFormPanel::setupChart() {
  const qx::Bstr arial(u"Arial");
  if (auto list = chart<ITrendsListProp>()) {
    list->setListBottom(VARIANT_FALSE);
    list->showCheckBoxes(VARIANT_TRUE);
    list->setTrendFont(arial.get(), 14, 0);
    list->setUnitFont(arial.get(), 14, 0);
    list->setDataFont(arial.get(), 14, 1);
  }
  if (auto arg = chart<IArgZoneProp>()) {
    arg->setArgFont(arial.get(), 14, 0, 0);
    const qx::Bstr time(u"HH:mm:ss");
    arg->setTimeFormat(time.get());
  }
  // One pair of arrays serves both screen and print. They are passed on only if both exist, and
  // they remain owned here.
  SAFEARRAY* colors = SafeArrayCreateVector(VT_I4, 0, 32);
  SAFEARRAY* styles = SafeArrayCreateVector(VT_I4, 0, 32);
  if (colors && styles) {
    void* c = nullptr;
    void* s = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(colors, &c))) {
      for (int i = 0; i < 32; ++i) static_cast<LONG*>(c)[i] = static_cast<LONG>(kTrendPalette[i]);
      SafeArrayUnaccessData(colors);
    }
    if (SUCCEEDED(SafeArrayAccessData(styles, &s))) {
      for (int i = 0; i < 32; ++i) static_cast<LONG*>(s)[i] = 0;
      SafeArrayUnaccessData(styles);
    }
  }
  // On screen the chart blends in with the palette's button colour, while the print background is
  // white.
  const QColor face = QApplication::palette().color(QPalette::Button);
  if (auto scr = chart<IDataScreenProp>()) {
    scr->setAxeTextProp_scr(0, 14);
    scr->setBackColor_scr(rgb(face.red(), face.green(), face.blue()));
    if (colors && styles) scr->setTrendsProp_scr(colors, styles);
  }
  if (auto prn = chart<IDataPrintProp>()) {
    prn->setAxeTextProp_prn(0, 14);
    prn->setBackColor_prn(0xFFFFFF);
    if (colors && styles) prn->setTrendsProp_prn(colors, styles);
  }
  // Tested one by one, because one array may exist when creating the other failed.
  if (colors) SafeArrayDestroy(colors);
  if (styles) SafeArrayDestroy(styles);
}

// Reached from two sides: Initialize calls it if the panel exists, and CreateWidget calls it if
// Initialize came first. Either order gets the chart initialized.
void CAC24VFormPanel::initChart() {
  if (auto c = chart<ICurveViewX>()) c->init(nullptr, controlLanguage(), nullptr, nullptr);
}

// Does nothing until Initialize has supplied a storage.
void CAC24VFormPanel::saveChartUserProp() {
  auto user = chart<IUserProp>();
  if (user && logic_.m_UserStorage) user->saveUserProp(logic_.m_UserStorage.get());
}

// Starting a running timer restarts it, so the last call counts. The armed id goes back to -1 when
// the timer fires.
void CAC24VFormPanel::armRefresh() {
  m_ArmedTimerId = logic_.m_MachineId;
  refreshTimer->start();
}

void CAC24VFormPanel::onRefreshButton() {
  logic_.m_Provider.LoadTrendList(logic_.m_MachineId);
  // The machine is the same, so without this reset refresh would skip the new list and only show
  // the family again.
  m_LastShownMachineId = -1;
  armRefresh();
}

void CAC24VFormPanel::onConfigFamilies() {
  const int at = cbxTrends->currentIndex();
  if (at < 0) return;
  AC24FamiliesConfigDlg dialog(this, logic_.m_Provider, cbxTrends->currentText().toStdU16String());
  if (dialog.exec() != QDialog::Accepted) return;
  // Choosing the same trend again rebuilds the family box after the accepted dialog; a cancelled
  // one returns earlier and changes nothing.
  chooseTrendAt(at);
  if (logic_.m_UserStorage) saveSettings(logic_.m_UserStorage.get(), logic_.m_Provider.m_Settings);
}

void CAC24VFormPanel::refresh() {
  // The boxes are rebuilt only for another machine or after a reset to -1. Otherwise the current
  // family is just shown again.
  if (logic_.m_MachineId != m_LastShownMachineId) {
    // The previous choice: the selected item's date, else the saved trend text.
    int64_t wanted = INT64_MIN;
    // The selection is remembered by date, not by index, and has to be read before the box is
    // cleared.
    if (cbxTrends->count() > 0 && cbxTrends->currentIndex() >= 0)
      wanted = parseTrendDate(cbxTrends->currentText().toStdU16String());
    else
      wanted = parseTrendDate(logic_.m_Provider.m_Settings.m_SavedTrendId);
    std::vector<TrendItem> items = logic_.m_Provider.trendItems();
    sortTrendItems(items);
    // While this is set, the choose methods return at once, so filling a box cannot start a load.
    // It must be off again before chooseTrendAt is called below, or that call would do nothing.
    filling_ = true;
    cbxTrends->clear();
    for (const TrendItem& i : items) cbxTrends->addItem(qx::toQString(i.m_Text), i.m_Id);
    // The index found in items is also the index in the box, because the box was filled from the
    // sorted list.
    const int at = findTrendItem(items, wanted);
    cbxTrends->setCurrentIndex(at);
    filling_ = false;
    m_LastShownMachineId = logic_.m_MachineId;
    btnConfigFamilies->setEnabled(!items.empty());
    if (at >= 0) {
      chooseTrendAt(at);
      return;  // the trend choice shows the family
    }
    cbxFamilies->clear();
  }
  showFamily();
}

// Carries the family choice over to another trend: the old choice is read first, then the provider
// switches, the box is refilled and the matching entry selected. Both outcomes end in showFamily.
void CAC24VFormPanel::chooseTrendAt(int index) {
  if (filling_ || index < 0 || index >= cbxTrends->count()) return;
  // The previous family choice: the combo box's item, else the saved family.
  int32_t prevFileId = -1;
  GUID prevId{};
  if (cbxFamilies->count() > 0 && cbxFamilies->currentIndex() >= 0) {
    // The item data is a list of the file's family id and the GUID as raw bytes, in the order in
    // which it is stored below. The size check keeps memcpy from reading past a short array.
    const QVariantList v = cbxFamilies->currentData().toList();
    prevFileId = v.value(0).toInt();
    const QByteArray g = v.value(1).toByteArray();
    if (g.size() == sizeof(GUID)) std::memcpy(&prevId, g.constData(), sizeof(GUID));
  } else if (logic_.m_Provider.m_Settings.m_SavedFamilyId) {
    prevId = *logic_.m_Provider.m_Settings.m_SavedFamilyId;
  }
  // Must come before families(), which is asked for the list of the trend just chosen.
  logic_.m_Provider.ChooseTrend(cbxTrends->itemData(index).toInt());
  const std::vector<AC24MFamilyInfo> families = logic_.m_Provider.families();
  filling_ = true;
  cbxFamilies->clear();
  for (const AC24MFamilyInfo& f : families)
    cbxFamilies->addItem(qx::toQString(f.m_FamilyName),
                         QVariantList{f.m_FileFamilyId, QByteArray(reinterpret_cast<const char*>(&f.m_FamilyId),
                                                                   sizeof(GUID))});
  const int at = matchFamily(families, prevFileId, prevId);
  cbxFamilies->setCurrentIndex(at);
  filling_ = false;
  if (at >= 0)
    chooseFamilyAt(at);
  else
    showFamily();
}

void CAC24VFormPanel::chooseFamilyAt(int index) {
  if (filling_ || index < 0 || index >= cbxFamilies->count()) return;
  const QByteArray g = cbxFamilies->itemData(index).toList().value(1).toByteArray();
  GUID id{};
  // If the stored bytes have the wrong size, the id stays all zero and is passed on like that.
  if (g.size() == sizeof(GUID)) std::memcpy(&id, g.constData(), sizeof(GUID));
  logic_.m_Provider.ChooseFamily(id);
  showFamily();
}

void CAC24VFormPanel::showNoData() {
  // The chart is emptied as well as hidden, so no old curves remain in it.
  if (auto f = chart<ITrendsFamily>()) f->clearData();
  stack_->setCurrentWidget(lblNoData);
}

void CAC24VFormPanel::showFamily() {
  // The user's settings are written before the chart's content is replaced and read back after the
  // new family is loaded, which carries them from one family to the next.
  saveChartUserProp();
  // This plain pointer is not released here; the query below takes a reference of its own for as
  // long as the family is used.
  IUnknown* object = logic_.m_Provider.familyObject();
  qx::ComPtr<ITrendSets> family;
  ULONG tags = 0;
  if (object) object->QueryInterface(IID_ITrendSets, family.put_void());
  // No object, an object of another kind and a family without tags all end on the label page.
  if (!family || FAILED(family->getTagCount(&tags)) || tags == 0) return showNoData();
  auto chartFamily = chart<ITrendsFamily>();
  if (!chartFamily) return showNoData();
  // The shown set is kept for the same family: same header ids, or the GUID loaded last.
  const GUID current = logic_.m_Provider.m_Settings.m_SavedFamilyId.value_or(GUID{});
  bool keep = m_HasLastLoaded && current == m_LastLoadedFamily;
  qx::ComPtr<IUnknown> old;
  // The headers are compared only if the GUID check has not already settled it.
  if (!keep && SUCCEEDED(chartFamily->getFamily(old.put())) && old) {
    qx::ComPtr<ITrendSets> was = old.query<ITrendSets>();
    qx::ComPtr<IFamilyHeader> a, b;
    if (was && SUCCEEDED(was->getHeader(IID_IFamilyHeader, a.put_void())) && a &&
        SUCCEEDED(family->getHeader(IID_IFamilyHeader, b.put_void())) && b) {
      const tFamilyHeader* x = a->getDataPtr();
      const tFamilyHeader* y = b->getDataPtr();
      // All six ids must agree. A family id of 0xFFFFFFFF is refused even if both sides have it;
      // the builder produces it from a file family id of -1, so it cannot tell two families apart.
      keep = x && y && x->fCompanyID == y->fCompanyID && x->fPLantID == y->fPLantID && x->fShopID == y->fShopID &&
             x->fModelID == y->fModelID && x->fMachineID == y->fMachineID && x->fFamilyID == y->fFamilyID &&
             x->fFamilyID != 0xFFFFFFFFu;
    }
  }
  qx::ComPtr<IUnknown> shown;
  // Must be fetched before clearData and put back after loadFamily, since the selection refers to
  // trends that are loaded.
  if (keep) chartFamily->getShowingTrends(shown.put());
  chartFamily->clearData();
  if (FAILED(chartFamily->loadFamily(family.get()))) return showNoData();
  // Recorded only after a successful load, so a family that failed to load is not taken for the
  // one shown.
  m_LastLoadedFamily = current;
  m_HasLastLoaded = true;
  if (keep && shown) chartFamily->setShowingTrends(shown.get());
  if (auto user = chart<IUserProp>(); user && logic_.m_UserStorage) user->loadUserProp(logic_.m_UserStorage.get());
  stack_->setCurrentWidget(chartHost_);
}

// ---- Control object ----

CAC24ViewerCtrl_Impl::CAC24ViewerCtrl_Impl()
    : TControlFrame(CLSID_ArchCurve24View, DIID__DArchCurve24ViewEvents, kAC24Extent, kAC24MiscStatus), logic_(*this) {
  // registerError fires through this connection point, and the data logic reports its errors
  // there.
  errors_ = &addConnectionPoint(IID__IAC24V_ErrorsReceiver);
  gLive.fetch_add(1);
}

CAC24ViewerCtrl_Impl::~CAC24ViewerCtrl_Impl() {
  // The panel holds a reference to logic_, so it has to go while the members still exist.
  DestroyControlWidget();
  gLive.fetch_sub(1);
}

LONG liveObjects() noexcept { return gLive.load(); }

HRESULT CAC24ViewerCtrl_Impl::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CAC24ViewerCtrl_Impl;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Drops the reference held since creation. After a successful query the caller's reference keeps
  // the object alive; after a failed one this call deletes it.
  object->Release();
  return hr;
}

HRESULT CAC24ViewerCtrl_Impl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // IUnknown is answered with the same base each time, because COM clients compare that pointer to
  // tell whether two interfaces belong to one object. Each interface needs its own cast, since the
  // bases lie at different addresses.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__DArchCurve24View)
    p = static_cast<_DArchCurve24View*>(this);
  else if (riid == IID_IAC24ViewerControl)
    p = static_cast<IAC24ViewerControl*>(this);
  else if (riid == IID_IAC24ViewProp)
    p = static_cast<IAC24ViewProp*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  // By now the caller's pointer is already null, as COM requires for an unknown interface.
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CAC24ViewerCtrl_Impl::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// Null while no widget exists, so callers test the result.
CAC24VFormPanel* CAC24ViewerCtrl_Impl::Panel() const { return static_cast<CAC24VFormPanel*>(ControlWidget()); }

HRESULT CAC24ViewerCtrl_Impl::CreateWidget(QWidget* parent, QWidget** widget) {
  auto* panel = new CAC24VFormPanel(parent, logic_);
  // Makes up for an Initialize that ran before there was a panel.
  if (initialized_) panel->initChart();
  *widget = panel;
  return S_OK;
}

void CAC24ViewerCtrl_Impl::WidgetDestroying() {
  // Closing: the chart's user settings, then the control's own.
  if (CAC24VFormPanel* p = Panel()) p->saveChartUserProp();
  if (logic_.m_UserStorage) saveSettings(logic_.m_UserStorage.get(), logic_.m_Provider.m_Settings);
}

void CAC24ViewerCtrl_Impl::registerError(const std::u16string& text, DWORD code) {
  // The string lives only until fire has returned, so a receiver that wants to keep the text must
  // copy it.
  qx::Bstr b(text.c_str(), static_cast<UINT>(text.size()));
  errors_->fire<_IAC24V_ErrorsReceiver>([&](_IAC24V_ErrorsReceiver* s) {
    s->OnRegisterError(b.get(), static_cast<int>(code));
    return S_OK;
  });
}

// The list is loaded at once, while the display follows from the timer. Without a panel the
// machine id is kept for one created later.
void CAC24ViewerCtrl_Impl::SetMachineId(int iMachineId) {
  logic_.m_MachineId = iMachineId;
  logic_.m_Provider.LoadTrendList(iMachineId);
  if (CAC24VFormPanel* p = Panel()) {
    // The data side's list is new (also for the machine shown, after another data source or
    // server): the panel lists it again, its items naming the new list's files.
    p->m_LastShownMachineId = -1;
    p->armRefresh();
  }
}

// These setters only store their value: they load nothing and do not arm a refresh. A new source
// takes effect with a later load, for example through SetMachineId.
void CAC24ViewerCtrl_Impl::SetServerName(BSTR bsServerName) { logic_.m_Provider.m_ServerName = bstrText(bsServerName); }
void CAC24ViewerCtrl_Impl::SetDataSource(BSTR bsDataSource) { logic_.m_Provider.m_DataSource = bstrText(bsDataSource); }
void CAC24ViewerCtrl_Impl::SetEnvDef(BSTR bsEnvDef) { logic_.m_EnvDef = bstrText(bsEnvDef); }

// Both arguments are ignored. Unlike the refresh button, this does not load the trend list again.
void CAC24ViewerCtrl_Impl::Refresh(ULONG, BSTR) {
  if (CAC24VFormPanel* p = Panel()) p->armRefresh();
}

void CAC24ViewerCtrl_Impl::Initialize(ULONG, IUnknown* pUserPropStorage) {
  // Released first, so a null argument or an object without IStorage leaves no storage, and later
  // saves are skipped.
  logic_.m_UserStorage.reset();
  if (pUserPropStorage) pUserPropStorage->QueryInterface(IID_IStorage, logic_.m_UserStorage.put_void());
  loadSettings(logic_.m_UserStorage.get(), logic_.m_Provider.m_Settings);
  // Remembered for CreateWidget, which may run later.
  initialized_ = true;
  if (CAC24VFormPanel* p = Panel()) p->initChart();
}

// The chart does the saving, so without a panel or chart the call ends in E_UNEXPECTED.
HRESULT CAC24ViewerCtrl_Impl::SaveProp(IUnknown* pViewPropStorage) {
  CAC24VFormPanel* p = Panel();
  auto view = p ? p->chart<IViewProp>() : qx::ComPtr<IViewProp>();
  return view ? view->saveProp(pViewPropStorage) : E_UNEXPECTED;
}

HRESULT CAC24ViewerCtrl_Impl::LoadProp(IUnknown* pViewPropStorage) {
  CAC24VFormPanel* p = Panel();
  auto view = p ? p->chart<IViewProp>() : qx::ComPtr<IViewProp>();
  return view ? view->loadProp(pViewPropStorage) : E_UNEXPECTED;
}

// The dispatch forms share their work with the interface methods. Those return nothing, so S_OK
// says only that the call was made, not that data was loaded.
HRESULT CAC24ViewerCtrl_Impl::dChangeMachineId(LONG id) {
  SetMachineId(static_cast<int>(id));
  return S_OK;
}
HRESULT CAC24ViewerCtrl_Impl::dChangeServerName(BSTR name) {
  SetServerName(name);
  return S_OK;
}
HRESULT CAC24ViewerCtrl_Impl::dChangeDataSource(BSTR source) {
  SetDataSource(source);
  return S_OK;
}
HRESULT CAC24ViewerCtrl_Impl::dChangeEnvDef(BSTR env) {
  SetEnvDef(env);
  return S_OK;
}
HRESULT CAC24ViewerCtrl_Impl::dChangeImage(LONG flags, BSTR data) {
  Refresh(static_cast<ULONG>(flags), data);
  return S_OK;
}
HRESULT CAC24ViewerCtrl_Impl::dInitialize(LONG lcid, IUnknown* storage) {
  Initialize(static_cast<ULONG>(lcid), storage);
  return S_OK;
}

namespace {

using D = qx::DispBuilder<CAC24ViewerCtrl_Impl>;
// Clients may bind to the numbers as well as to the names, so an existing id must keep its method
// and argument types. -552 is the standard id of the about box.
constexpr auto kAC24DispTable = qx::makeDispTable<CAC24ViewerCtrl_Impl>(
    D::method<&CAC24ViewerCtrl_Impl::dAboutBox>(u"AboutBox", -552),
    D::method<&CAC24ViewerCtrl_Impl::dChangeMachineId>(u"ChangeMachineId", 0x6F).args(qx::arg(VT_I4)),
    D::method<&CAC24ViewerCtrl_Impl::dChangeServerName>(u"ChangeServerName", 0x70).args(qx::arg(VT_BSTR)),
    D::method<&CAC24ViewerCtrl_Impl::dChangeDataSource>(u"ChangeDataSource", 0x71).args(qx::arg(VT_BSTR)),
    D::method<&CAC24ViewerCtrl_Impl::dChangeEnvDef>(u"ChangeEnvDef", 0x72).args(qx::arg(VT_BSTR)),
    D::method<&CAC24ViewerCtrl_Impl::dChangeImage>(u"ChangeImage", 0x73).args(qx::arg(VT_I4), qx::arg(VT_BSTR)),
    D::method<&CAC24ViewerCtrl_Impl::dInitialize>(u"Initialize", 0x74).args(qx::arg(VT_I4), qx::arg()));

const qx::ServerControl kAC24Control{.toolboxBitmap = 0, .miscStatus = kAC24MiscStatus, .version = u"1.0"};

// The create function here is the factory entry for new controls. The Apartment model keeps each
// object on the thread of its apartment, which the Qt widgets need.
const qx::ServerClass kClasses[] = {
    {&CLSID_ArchCurve24View, u"ARCHCURVE24VIEW.ArchCurve24ViewCtrl.1", nullptr,
     u"\u041A\u043E\u043C\u043F\u043E\u043D\u0435\u043D\u0442 \u043F\u0440\u043E\u0441\u043C\u043E\u0442\u0440\u0430 "
     u"\u0440\u0435\u0442\u0440\u043E\u0441\u043F\u0435\u043A\u0442\u0438\u0432\u044B \u0442\u0440\u0435\u043D\u0434"
     u"\u043E\u0432",
     u"Apartment", &CAC24ViewerCtrl_Impl::create, nullptr, &kAC24Control},
};

// The server gets the function rather than a number, so it reads the current count of controls
// whenever it asks.
const qx::ServerInfo kInfo{
    .typeLibId = &LIBID_ArchCurve24ViewLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"ArchCurve24View ActiveX Control module",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

qx::DispTable<CAC24ViewerCtrl_Impl> CAC24ViewerCtrl_Impl::dispTable() { return kAC24DispTable; }

// The span points into a static array and stays valid as long as the module is loaded.
std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace ac24
