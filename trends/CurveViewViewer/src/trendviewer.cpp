// The trend viewer pages (see trendviewer.h).
#include "trendviewer.h"

#include "familyeditor.h"
#include "present.h"
#include "trendcompare.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "CurveViewClass/CurveViewClass.h"
#include "ValueObjects/ValueObjects.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qxclass/classids.h"
#include "qxbasecf/userprop.h"
#include "qxcont/objcont.h"
#include "qxdatcls/scalars.h"
#include "qxdao/curveview.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"
#include "qxmodules/qxmodules.h"
#include "refdata/refdata.h"

namespace curveviewer {
namespace {

// Passed as the unit name to the error reports, so a report tells whether it came from the form
// side or from the viewer side.
constexpr const char* kFormUnit = "TrendViewer_frm";
constexpr const char* kViewerUnit = "TrendViewer_class";

// IDS_SIGNALS is more than a label: its text is the name under which PushActions and GoToSpectrum
// look up the signals panel in the frame, so both must resolve it in the same language as the
// frame does.
constexpr UINT IDS_SIGNALS = 3831;
constexpr UINT IDS_TRENDS = 17180;
constexpr UINT IDS_PARAMETER = 17181;
constexpr UINT IDS_TREND_SETS = 17182;
constexpr UINT IDS_TREND_SET = 17200;
constexpr UINT IDS_TOO_MANY_UNITS = 17213;

constexpr char16_t kError[] = u"<error>";
constexpr DWORD kNameLength = 256;

// The module-wide user settings of the charts: one storage on memory, made by the first chart.
qx::ComPtr<IStorage>& UserStorage() {
  // Starts empty and is filled by InitChartWithStoredView, which gets it by reference. Later
  // charts find it filled and share it, so the settings live as long as the module and are not
  // written to the registry here.
  static qx::ComPtr<IStorage> storage;
  return storage;
}

// Compares the raw bytes of the whole structure, so two ids are equal only when every byte agrees.
bool SameObjid(const OBJID& a, const OBJID& b) { return std::memcmp(&a, &b, sizeof(OBJID)) == 0; }

// The chart's font style bits of a font.
LONG StyleOf(const QFont& f) {
  return (f.bold() ? efsBold : 0) | (f.italic() ? efsItalic : 0) | (f.underline() ? efsUnderline : 0) |
         (f.strikeOut() ? efsStrikeOut : 0);
}

// The cast cuts the fraction towards zero: size 8 gives 8, size 9 gives 11.5 and so 11, size 10
// gives 15. The trend names therefore grow faster than the other chart texts, which use s + 6.
LONG TrendFontSize(int s) { return static_cast<LONG>(s * 3.5 - 20); }

// Opens the current user's settings key with the given access. Each step runs only if the one
// before succeeded; on a failure the returned pointer is empty and the reason is in result, so
// callers test result and not the pointer.
qx::ComPtr<IArvRegistry> WorkKey(DWORD access, HRESULT* result) {
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void());
  if (SUCCEEDED(hr)) hr = Present(hr, key);
  if (SUCCEEDED(hr)) hr = key->SetAccess(access);
  if (SUCCEEDED(hr)) hr = key->OpenCurrentUser();
  *result = hr;
  return SUCCEEDED(hr) ? key : qx::ComPtr<IArvRegistry>();
}

// The name of an object, at most 256 characters.
HRESULT NameOf(IObjectContainer* c, const OBJID& id, std::u16string& name) {
  // One element more than the limit, so that a name of the full 256 characters still has room for
  // its terminator.
  char16_t buffer[kNameLength + 1] = {};
  DWORD length = kNameLength + 1;
  HRESULT hr = c->GetObjectName(&id, kNameLength + 1, reinterpret_cast<LPWSTR>(buffer), &length);
  if (FAILED(hr)) return hr;
  // Ends the text even if the container filled the whole buffer without a terminator; the
  // assignment below reads up to the first zero.
  buffer[kNameLength] = 0;
  name = buffer;
  return S_OK;
}

// One automation array of 16 VT_INT elements.
SAFEARRAY* IntArray16() {
  // SafeArrayCreate fills the elements with zeros, and null comes back when memory runs out. The
  // caller destroys the array.
  SAFEARRAYBOUND bound{16, 0};
  return SafeArrayCreate(VT_INT, 1, &bound);
}

}  // namespace

// A macro and not a function, so that __LINE__ is the line of the failing call. The expression
// yields the reported result, which lets callers write it directly after return.
#define TV_REPORT(unit, hr) ReportHResultError((hr), (unit), __LINE__)

// ---- the chart's events ----

TCurveViewEventHandler::TCurveViewEventHandler(TTrendViewerForm* owner)
    : TEventDispatcher(DIID_ICurveViewXEvents), owner_(owner) {}

HRESULT TCurveViewEventHandler::HandleEvent(DISPID id, VARIANT* args, UINT count) {
  // Without an owner there is no form to tell.
  if (!owner_) return S_FALSE;
  // TrendSetsChange and OnError are taken and dropped; OnScaleX is not listened to.
  if (id != DISPID_CURVEVIEWX_TRENDDATACHANGE || count < 5 || !args) return S_OK;
  // Takes only a true VT_BOOL; a variant of another type counts as false and is not converted.
  auto boolArg = [](const VARIANT& v) { return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE; };
  auto realArg = [](const VARIANT& v) {
    VARIANT c;
    VariantInit(&c);
    double r = 0;
    // Numbers are converted, since the chart may send another numeric type than VT_R8. A value
    // that can't be converted becomes 0. The converted copy is cleared in either case.
    if (SUCCEEDED(VariantChangeType(&c, &v, 0, VT_R8))) r = c.dblVal;
    VariantClear(&c);
    return r;
  };
  // The arguments are taken in the order of TrendDataChange's parameters. The trend name is passed
  // on without a copy, and a name that is not a BSTR arrives as null, which makes the form ignore
  // the event.
  owner_->TrendDataChange(boolArg(args[0]), args[1].vt == VT_BSTR ? args[1].bstrVal : nullptr, boolArg(args[2]),
                          realArg(args[3]), realArg(args[4]));
  return S_OK;
}

// ---- the form ----

TTrendViewerForm::TTrendViewerForm(QWidget* owner, IObjectContainer* container) : TBaseViewerForm(owner, false) {
  // The label and the chart host share one column and take turns: the host stays hidden until
  // CreateControl succeeds, and ShowNoData brings the label up. The derived forms run after this
  // and replace the names and the size set here.
  setObjectName(QStringLiteral("TrendViewerForm"));
  setWindowTitle(QStringLiteral("TrendViewerForm"));
  resize(584, 415);
  setMinimumSize(500, 200);
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  lblNoData = new QLabel(QString(), content);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setContentsMargins(16, 24, 0, 0);
  lblNoData->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(lblNoData);
  m_pControl = new qx::fwui::TOleContainer(content);
  m_pControl->setObjectName(QStringLiteral("CurveViewX"));
  m_pControl->hide();
  layout->addWidget(m_pControl, 1);
  if (container) m_pContainer = qx::ComPtr<IObjectContainer>(container);
}

TTrendViewerForm::~TTrendViewerForm() {
  // The view is kept unless the application is ending.
  if (!QCoreApplication::closingDown() && HasViewConfig()) SaveViewConfig();
  // Comes after the save above, because saving asks the live chart for its view.
  DestroyControl();
  m_pTagIDs.reset();
  m_pContainer.reset();
  m_pFamily.reset();
}

// Takes the chart down in a fixed order: the events are cut first so that none reaches a form
// being torn down, then this form's own reference goes, and last the host hides and destroys the
// object. Each step checks for its object, so a call with no chart or with a half-made one is
// harmless.
void TTrendViewerForm::DestroyControl() {
  if (sink_) {
    if (chart_) sink_->Disconnect(chart_.get());
    sink_->Detach();
  }
  sink_.reset();
  chart_.reset();
  if (m_pControl->HasObject()) {
    m_pControl->DoVerb(OLEIVERB_HIDE);
    m_pControl->DestroyObject();
  }
  m_pControl->hide();
}

void TTrendViewerForm::ShowNoData(const QString& text) {
  lblNoData->setText(text);
  lblNoData->setToolTip(text);
  lblNoData->show();
}

bool TTrendViewerForm::CreateControl() {
  TWaitCursor wait;
  // The chart made afresh reads the stored view: the one it replaces writes its own there first,
  // so what the user changed on it stays.
  if (chart_ && HasViewConfig()) SaveViewConfig();
  DestroyControl();
  HRESULT hr = m_pControl->CreateObject(CLSID_CurveViewX);
  if (FAILED(hr) || FAILED(m_pControl->QueryControl(IID_ICurveViewX, chart_.put_void())) || !chart_) {
    // If the object was made but gives no ICurveViewX, hr still holds a success code, so
    // E_NOINTERFACE is reported in its place.
    TV_REPORT(kFormUnit, FAILED(hr) ? hr : E_NOINTERFACE);
    DestroyControl();
    return false;
  }
  lblNoData->hide();
  m_pControl->show();
  m_pControl->DoVerb(OLEIVERB_SHOW);
  sink_ = TCurveViewEventHandler::make(this);
  // A failed connection is reported but doesn't stop the page: the chart is shown, only the go-to
  // action no longer follows its cursor.
  if (sink_ && FAILED(hr = sink_->Connect(chart_.get()))) TV_REPORT(kFormUnit, hr);
  qx::ComPtr<IUnknown> props;
  // The unit properties are optional; if they can't be made, the chart is initialised with null
  // for them.
  if (FAILED(CoCreateInstance(CLSID_UnitPropArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnitPropArray,
                              props.put_void())))
    props.reset();
  // The result is not checked, so true from this method means that the chart exists, not that its
  // stored view was loaded.
  InitControl(props.get());
  return true;
}

// Brings a new chart up with the view that SaveChartView left in the registry. The bytes go into a
// memory block, a compound file is opened on it, and its storage is handed to the chart. With no
// stored value the chart gets a null view and starts with its own settings. viewStored is only
// ever set to true, so the caller must clear it beforehand.
HRESULT InitChartWithStoredView(ICurveViewX* chart, IUnknown* familyProps, qx::ComPtr<IStorage>& user,
                                const char* unit, bool* viewStored) {
  // The local hides the file's constant of the same name, so the reports below carry the caller's
  // unit.
  const char* kFormUnit = unit;
  if (!chart) return E_POINTER;
  HRESULT hr = S_OK;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_READ, &hr);
  if (FAILED(hr)) return TV_REPORT(kFormUnit, hr);
  REGBINARY_tag value{};
  std::vector<BYTE> bytes;
  // A missing value is not an error: bytes stays empty and the steps for the stored view are
  // skipped. The registry object hands over task memory, which is copied and freed at once.
  if (SUCCEEDED(key->GetBinary(kViewConfigValue, &value)) && value.pData) {
    bytes.assign(value.pData, value.pData + value.nSize);
    CoTaskMemFree(value.pData);
  }
  qx::ComPtr<ILockBytes> lock;
  bool stored = false;
  if (!bytes.empty()) {
    if (FAILED(hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put()), lock)))
      return TV_REPORT(kFormUnit, hr);
    // The block gets its full size before the write, so that the compound file opened on it later
    // ends exactly where the stored bytes end.
    ULARGE_INTEGER size{};
    size.QuadPart = bytes.size();
    if (FAILED(hr = lock->SetSize(size))) return TV_REPORT(kFormUnit, hr);
    ULONG written = 0;
    if (FAILED(hr = lock->WriteAt(ULARGE_INTEGER{}, bytes.data(), static_cast<ULONG>(bytes.size()), &written)))
      return TV_REPORT(kFormUnit, hr);
    // A short write would leave a damaged compound file, so the view then counts as not stored and
    // the chart starts without one.
    stored = written == bytes.size();
    if (stored && viewStored) *viewStored = true;
  }
  // Made once, on the first call with an empty user pointer. Unlike the view, it is a new empty
  // file on memory and has nothing to do with the registry value.
  if (!user) {
    qx::ComPtr<ILockBytes> userLock;
    if (FAILED(hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, userLock.put()), userLock)))
      return TV_REPORT(kFormUnit, hr);
    if (FAILED(hr = Present(StgCreateDocfileOnILockBytes(
                                userLock.get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, user.put()),
                            user)))
      return TV_REPORT(kFormUnit, hr);
  }
  qx::ComPtr<IStorage> view;
  if (stored) {
    // The root storage of a compound file has to be opened for exclusive use. The storage works on
    // the memory copy, so whatever the chart writes there doesn't change the registry.
    hr = Present(StgOpenStorageOnILockBytes(lock.get(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0,
                                            view.put()),
                 view);
    if (FAILED(hr)) return TV_REPORT(kFormUnit, hr);
  }
  // The chart reports its own failures.
  chart->init(view.get(), static_cast<USHORT>(TResLoader().Language()), familyProps, user.get());
  // S_OK says that init was called; its own result is dropped.
  return S_OK;
}

// The counterpart of InitChartWithStoredView: the chart writes its view into a compound file on
// memory, and the bytes of that file become one binary registry value. False means that nothing
// was stored, and the earlier value stays unless the registry write itself failed.
bool SaveChartView(ICurveViewX* chart, const char* unit) {
  const char* kFormUnit = unit;
  qx::ComPtr<ILockBytes> lock;
  HRESULT hr = Present(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put()), lock);
  if (FAILED(hr)) return TV_REPORT(kFormUnit, hr), false;
  {
    // The inner block releases the view and the storage before the bytes are read. The compound
    // file is complete in the memory block only after the storage is released, so reading inside
    // the block could store an unfinished file.
    qx::ComPtr<IStorage> storage;
    hr = Present(StgCreateDocfileOnILockBytes(lock.get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                              storage.put()),
                 storage);
    if (FAILED(hr)) return TV_REPORT(kFormUnit, hr), false;
    // Checked before the registry is touched, so a call without a chart leaves the stored view as
    // it is. cmbFamiliesChange relies on this when no chart has been made yet.
    if (!chart) return false;
    qx::ComPtr<IViewProp> view;
    if (SUCCEEDED(chart->QueryInterface(IID_IViewProp, view.put_void())) && view) {
      if (FAILED(hr = view->saveProp(storage.get()))) return TV_REPORT(kFormUnit, hr), false;
    }
  }
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out, so there is no string to free; only the size is needed.
  if (FAILED(hr = lock->Stat(&stat, STATFLAG_NONAME))) return TV_REPORT(kFormUnit, hr), false;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  std::vector<BYTE> bytes(size);
  ULONG read = 0;
  if (FAILED(hr = lock->ReadAt(ULARGE_INTEGER{}, bytes.data(), size, &read))) return TV_REPORT(kFormUnit, hr), false;
  // An incomplete copy must not replace a good stored view.
  if (read != size) return false;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_WRITE, &hr);
  if (FAILED(hr)) return TV_REPORT(kFormUnit, hr), false;
  if (FAILED(hr = key->SetBinary(kViewConfigValue, bytes.data(), size, REG_BINARY)))
    return TV_REPORT(kFormUnit, hr), false;
  return true;
}

// m_bViewStored is raised here and not lowered. LoadCommon reads it after CreateControl to decide
// whether the default look is needed.
HRESULT TTrendViewerForm::InitControl(IUnknown* familyProps) {
  bool stored = false;
  const HRESULT hr = InitChartWithStoredView(chart_.get(), familyProps, UserStorage(), kFormUnit, &stored);
  if (stored) m_bViewStored = true;
  return hr;
}

bool TTrendViewerForm::SaveViewConfig() { return SaveChartView(chart_.get(), kFormUnit); }

// Builds the trend family in three steps: the preparation object of the bound object, the list of
// trends from the viewer's GetTrendsSource, and PrepareTrendSets, which joins them into one family
// and also fills m_pTagIDs. m_pFamily is replaced only on success. Failures before the last step
// return false without a text; the answer of the last step is shown to the user.
bool TTrendViewerForm::PrepareFamily() {
  TWaitCursor wait;
  if (!m_pViewer || !m_pContainer) return false;
  // Data and caption use different ids: the data comes from the bound object, which may be a child
  // found by BindToObject, while the caption names the object the user selected.
  const OBJID bound = m_pViewer->BoundObjid();
  qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> preparation;
  if (FAILED(ObjectDao(m_pContainer.get(), bound, CLSID_FamilyDAO, IID_IQXPL_RazAdid_TrendSetsPreparation,
                       preparation)))
    return false;
  qx::ComPtr<IUnknown> source;
  if (FAILED(m_pViewer->GetTrendsSource(source.put())) || !source) return false;
  qx::ComPtr<IZeltCommon_ObjectRefArray> trends;
  if (FAILED(source->QueryInterface(IID_IZeltCommon_ObjectRefArray, trends.put_void()))) return false;
  // The old tags go before the new ones are asked for, so that tags of an earlier family are not
  // matched against the new one.
  m_pTagIDs.reset();
  const std::u16string caption = BuildFamilyCaption(m_pViewer->DisplayObjid());
  qx::ComPtr<ITrendSets> family;
  const HRESULT hr = preparation->PrepareTrendSets(0, reinterpret_cast<LPCWSTR>(caption.c_str()), trends.get(),
                                                   m_pTagIDs.put(), IID_ITrendSets, family.put_void());
  // Only S_OK counts. A success code such as S_FALSE means here that there is nothing to show, and
  // leads to the no-data text.
  if (hr == S_OK && family) {
    m_pFamily = family;
    return true;
  }
  ShowNoData(hr == TRENDSETS_E_TOOMANYUNITS ? ResString(IDS_TOO_MANY_UNITS) : NoDataIntervalText(m_pContainer.get()));
  return false;
}

// Hands m_pFamily to the chart, so PrepareFamily and CreateControl must have succeeded before.
// Without a viewer there is nothing to load, and that counts as success.
bool TTrendViewerForm::ShowFamily() {
  if (!m_pViewer) return true;
  auto family = ChartAs<ITrendsFamily>();
  if (!family) return false;
  const HRESULT hr = family->loadFamily(m_pFamily.get());
  if (hr != S_OK) {
    // The code is printed as a signed decimal number: E_FAIL, 0x80004005, appears as -2147467259.
    const std::u16string text = u"loadFamily failed! \r\n error code = " + QString::number(hr).toStdU16String();
    LangMessageBox(nullptr, text.c_str(), u"Error", MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
    return false;
  }
  return true;
}

// Scales the chart's texts from one size and, unlike the ApplyFonts methods, takes the face and
// style from the form's own font. For s = 10 the trend names get 15 and the other texts 16.
void TTrendViewerForm::SetScaleSize(int s) {
  if (!chart_) return;
  const QString name = font().family();
  const LONG style = StyleOf(font());
  qx::Bstr face(name.toStdU16String().c_str());
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setTrendFont(face.get(), TrendFontSize(s), style);
    list->setUnitFont(face.get(), s + 6, style);
    list->setDataFont(face.get(), s + 6, style);
  }
  if (auto screen = ChartAs<IDataScreenProp>()) screen->setAxeTextProp_scr(0xFFFFFF, s + 6);
  if (auto arg = ChartAs<IArgZoneProp>()) arg->setArgFont(face.get(), s + 6, style, 0);
  update();
}

// Switches the go-to action with the chart's cursor. The event only serves as a signal: the tag is
// asked from the chart itself. The action is enabled when the tag belongs to this family and its
// trend has at least one value. Without a tag list, as on the machine form, the method returns
// early and leaves the action as it was.
void TTrendViewerForm::TrendDataChange(bool, BSTR currentTrend, bool, double, double) {
  if (!currentTrend || !m_pViewer || !m_pViewer->Actions() || !m_pTagIDs || !chart_) return;
  IUserAction* actions = m_pViewer->Actions();
  ULONG familyId = 0, count = 0, tag = 0;
  BSTR familyName = nullptr, trendName = nullptr;
  double value = 0, argument = 0;
  const HRESULT hr = chart_->getCurrentData(&familyId, &familyName, &count, &tag, &trendName, &value, &argument);
  // The strings belong to the caller and aren't needed. They are freed before hr is tested so that
  // no path leaks them; SysFreeString accepts null.
  SysFreeString(familyName);
  SysFreeString(trendName);
  if (hr != S_OK) {
    actions->DisableAction(kGotoSpectrumAction);
    return;
  }
  bool found = false;
  const ULONG* ids = m_pTagIDs->Ary();
  // Counts down from the last index to 0, for 3 tags 2, 1, 0. A count of 0 or a null array skips
  // the body.
  for (ULONG i = m_pTagIDs->GetCount(); i-- > 0 && ids;)
    if (ids[i] == tag) {
      found = true;
      break;
    }
  // Stays 0 if the trend can't be found or counted, so every such failure ends in a disabled
  // action.
  ULONG values = 0;
  if (found && m_pFamily) {
    qx::ComPtr<ITrend> trend;
    if (FAILED(m_pFamily->getTag_atID(IID_ITrend, tag, trend.put_void())) || !trend ||
        FAILED(trend->getDataCount(&values)))
      values = 0;
  }
  if (found && values > 0)
    actions->EnableAction(kGotoSpectrumAction);
  else
    actions->DisableAction(kGotoSpectrumAction);
}

// Builds "<caption> (<name>)" for a point, with the parent's name added when the point is a
// channel of a multi-channel point. An unknown class or an unreadable name gives the error text as
// the whole caption, since the caller has no other way to learn of it.
std::u16string TTrendViewerForm::BuildFamilyCaption(const OBJID& objid) {
  IObjectContainer* c = m_pContainer.get();
  if (!c) return kError;
  GUID cls{};
  if (FAILED(c->GetObjectClass(&objid, &cls))) return kError;
  std::u16string base;
  if (cls == CLSID_PointNode) {
    if (qxclass::BuildPointCaption(c, objid, base) != S_OK) return kError;
  } else if (cls == CLSID_MultiChanelPointNode) {
    base = BuildMultiChannelCaption(objid);
  } else {
    return kError;
  }
  // An empty caption stays empty, without a lone name in parentheses.
  if (base.empty()) return base;
  std::u16string name;
  if (FAILED(NameOf(c, objid, name))) return kError;
  OBJID parent{};
  GUID parentClass{};
  // A parent that can't be read is no error here; the caption then keeps the object's own name
  // only.
  if (SUCCEEDED(c->GetParent(&objid, &parent)) && SUCCEEDED(c->GetObjectClass(&parent, &parentClass)) &&
      parentClass == CLSID_MultiChanelPointNode) {
    std::u16string parentName;
    if (FAILED(NameOf(c, parent, parentName))) return kError;
    // Both parentheses are closed: "<caption> (<parent> - (<name>))".
    name = parentName + u" - (" + name + u")";
  }
  return base + u" (" + name + u")";
}

std::u16string TTrendViewerForm::BuildMultiChannelCaption(const OBJID&) {
  // The caption of a multi-channel point itself is not built yet.
  return kError;
}

// ---- the point form ----

ULONG PointPaletteColor(int i) {
  static constexpr ULONG kBase[16] = {0x000000, 0x000080, 0x800080, 0x008080, 0x800000, 0x008000,
                                      0x808000, 0xFF0000, 0x0000FF, 0x00FF00, 0x000000, 0x00FFFF,
                                      0xFF0000, 0xFF00FF, 0xFFFF00, 0x800080};
  // Starts at the seventh entry and wraps round: i = 0 gives entry 6, 0x808000, and i = 10 gives
  // entry 0, black. i must not be negative, as the remainder would then fall outside the table for
  // values below -6.
  return kBase[(i + 6) % 16];
}

// The point form's trend palette, all styles solid.
static void SetPointPalette(IDataScreenProp* screen) {
  // Both arrays stay owned by this function and are destroyed after the call. The styles array is
  // passed as created, with 16 zeros; only the colours are filled in.
  SAFEARRAY* colors = IntArray16();
  SAFEARRAY* styles = IntArray16();
  if (colors && styles) {
    for (LONG i = 0; i < 16; ++i) {
      INT c = static_cast<INT>(PointPaletteColor(i));
      if (FAILED(SafeArrayPutElement(colors, &i, &c))) break;
    }
    screen->setTrendsProp_scr(colors, styles);
  }
  if (colors) SafeArrayDestroy(colors);
  if (styles) SafeArrayDestroy(styles);
}

TTrendPointForm::TTrendPointForm(QWidget* owner, IObjectContainer* container) : TTrendViewerForm(owner, container) {
  setObjectName(QStringLiteral("TrendPointForm"));
  setWindowTitle(QStringLiteral("TrendPointForm"));
  resize(696, 480);
}

// LoadCommon calls this after CreateControl has loaded the stored view, and does so whether or not
// there was one. The fonts and the palette set here therefore win over those in the stored view.
bool TTrendPointForm::ApplyFonts() {
  const int s = qx::fwui::pointSizeOf(font());
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setListBottom(VARIANT_FALSE);
    list->showCheckBoxes(VARIANT_TRUE);
    list->setTrendFont(qx::Bstr(u"MS Sans Serif").get(), TrendFontSize(s), efsBold);
    list->setUnitFont(qx::Bstr(u"Tahoma").get(), s + 6, 0);
    list->setDataFont(qx::Bstr(u"Arial").get(), s + 6, efsBold);
  }
  if (auto arg = ChartAs<IArgZoneProp>()) {
    arg->showArgZone(VARIANT_TRUE);
    arg->setArgFont(qx::Bstr(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  if (auto screen = ChartAs<IDataScreenProp>()) SetPointPalette(screen.get());
  return true;
}

bool TTrendPointForm::ApplyDefaultView() { return ApplyDefaultViewOf(*this); }

void SetUserShortFormats(IArgZoneProp* arg) {
  const auto picture = [](DWORD item) {
    char16_t buf[80] = {};
    // GetLocaleInfoW counts the terminator, so 0 means a failure and 1 an empty text. Both become
    // an empty format.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 80) <= 1) buf[0] = 0;
    return qx::Bstr(buf);
  };
  // The temporary string lives until the end of the full statement, which covers the call.
  arg->setDateFormat(picture(LOCALE_SSHORTDATE).get());
  arg->setTimeFormat(picture(LOCALE_SSHORTTIME).get());
}

// Static and given the form, so that the parameter and machine forms, which don't derive from this
// one, can share the look. Each part is set only if the chart offers its interface.
bool TTrendPointForm::ApplyDefaultViewOf(TTrendViewerForm& form) {
  const int s = qx::fwui::pointSizeOf(form.font());
  if (auto screen = form.ChartAs<IDataScreenProp>()) {
    screen->setAxeColor_scr(0xFFFFFF);
    screen->setBackColor_scr(0x808080);
    screen->setAxeTextProp_scr(0xFFFFFF, s + 6);
    screen->setGrid_scr(VARIANT_TRUE);
    screen->setLevelLineProp_scr(0xC0C0C0, 3, epsSolid);
  }
  if (auto arg = form.ChartAs<IArgZoneProp>()) {
    arg->showArgZone(VARIANT_TRUE);
    SetUserShortFormats(arg.get());
    arg->setArgFont(qx::Bstr(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  return true;
}

// ---- the parameter form ----

TTrendParamForm::TTrendParamForm(QWidget* owner, IObjectContainer* container) : TTrendViewerForm(owner, container) {
  setObjectName(QStringLiteral("TrendParamForm"));
  setWindowTitle(QStringLiteral("TrendParamForm"));
  resize(696, 480);
}

bool TTrendParamForm::ApplyFonts() {
  const int s = qx::fwui::pointSizeOf(font());
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setTrendFont(qx::Bstr(u"MS Sans Serif").get(), TrendFontSize(s), efsBold);
    list->setUnitFont(qx::Bstr(u"Tahoma").get(), s + 6, 0);
    list->setDataFont(qx::Bstr(u"Arial").get(), s + 6, efsBold);
  }
  if (auto arg = ChartAs<IArgZoneProp>()) arg->setArgFont(qx::Bstr(u"MS Sans Serif").get(), s + 6, 0, 0);
  return true;
}

bool TTrendParamForm::ApplyDefaultView() {
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setMinListHeight(70);
    list->setMinListWidth(150);
    list->setDataLength(4);
  }
  // The screen and the argument zone as on the point form.
  return TTrendPointForm::ApplyDefaultViewOf(*this);
}

// ---- the machine form ----

TTrendMachineForm::TTrendMachineForm(QWidget* owner, IObjectContainer* container)
    : TTrendViewerForm(owner, container) {
  setObjectName(QStringLiteral("TrendMachineForm"));
  setWindowTitle(QStringLiteral("TrendMachineForm"));
  resize(638, 450);
  QWidget* content = scrollContent();
  Panel1 = new QWidget(content);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(23);
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(0, 1, 0, 0);
  lblFamily = new QLabel(ResString(IDS_TREND_SET), Panel1);
  lblFamily->setObjectName(QStringLiteral("lblFamily"));
  lblFamily->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblFamily->setFixedWidth(68 + 30);
  cmbFamilies = new QComboBox(Panel1);
  cmbFamilies->setObjectName(QStringLiteral("cmbFamilies"));
  cmbFamilies->setEditable(false);
  row->addWidget(lblFamily);
  row->addSpacing(6);
  row->addWidget(cmbFamilies, 1);
  // Index 0 puts the row above the label and the chart host, which the base constructor has
  // already added.
  if (auto* layout = qobject_cast<QVBoxLayout*>(content->layout())) layout->insertWidget(0, Panel1);
  // Only the user's choice reloads; the page's own selection does not.
  QObject::connect(cmbFamilies, &QComboBox::activated, this, [this](int) { cmbFamiliesChange(); });
}

TTrendMachineForm::~TTrendMachineForm() { m_FamilyTable.clear(); }

// Replaces the base method entirely: the trends come from the family object chosen in the combo,
// not from the viewer's trend source. FillFamilyList must have run first, because both the index
// and the table come from there.
bool TTrendMachineForm::PrepareFamily() {
  TWaitCursor wait;
  const int index = cmbFamilies->currentIndex();
  // There is no current entry when the list is empty or when the stored choice lies beyond its
  // end.
  if (index < 0) return false;
  // Remembered before the family is opened, so SaveData stores the choice even if that family has
  // no data.
  m_nChosenFamily = index;
  const auto entry = m_FamilyTable.find(index);
  if (entry == m_FamilyTable.end() || !m_pContainer) return false;
  qx::ComPtr<IQXPL_CurveView_Family> family;
  if (FAILED(Present(m_pContainer->OpenObject(&entry->second, nullptr, IID_IQXPL_CurveView_Family,
                                              family.put_void(), 0),
                     family)))
    return false;
  qx::ComPtr<IUnknown> made;
  const HRESULT hr = family->GetTrendSets(made.put());
  if (hr == TRENDSETS_E_TOOMANYUNITS) {
    ShowNoData(ResString(IDS_TOO_MANY_UNITS));
    return false;
  }
  qx::ComPtr<ITrendSets> sets;
  if (hr != S_OK || !made || FAILED(made->QueryInterface(IID_ITrendSets, sets.put_void())) || !sets) {
    ShowNoData(NoDataIntervalText(m_pContainer.get()));
    return false;
  }
  m_pFamily = sets;
  // The family object keeps its band keys to itself: no tag list for the go-to action.
  m_pTagIDs.reset();
  return true;
}

// Reloads the page for the family the user picked. The chart is made afresh only if the new family
// can be prepared.
void TTrendMachineForm::cmbFamiliesChange() {
  TWaitCursor wait;
  // The choice is the page's data: the shell's show of the page clears the mark set at the first
  // load, so the choice sets it again for the shell's OK or Apply to store it.
  if (m_pViewer) m_pViewer->DataChanged(cmbFamilies);
  m_pFamily.reset();
  // Stores the look of the present chart so that the new one reads it back in InitControl. That is
  // why ApplyDefaultView isn't called below.
  SaveViewConfig();
  if (PrepareFamily() && CreateControl()) {
    ApplyFonts();
    ShowFamily();
  }
}

bool TTrendMachineForm::ApplyDefaultView() {
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setMinListHeight(70);
    list->setMinListWidth(150);
    list->setDataLength(4);
  }
  return TTrendPointForm::ApplyDefaultViewOf(*this);
}

bool TTrendMachineForm::ApplyFonts() {
  const int s = qx::fwui::pointSizeOf(font());
  if (auto list = ChartAs<ITrendsListProp>()) {
    list->setListBottom(VARIANT_FALSE);
    list->setTrendFont(qx::Bstr(u"MS Sans Serif").get(), TrendFontSize(s), efsBold);
    list->setUnitFont(qx::Bstr(u"Tahoma").get(), s + 6, 0);
    list->setDataFont(qx::Bstr(u"Arial").get(), s + 6, efsBold);
  }
  if (auto screen = ChartAs<IDataScreenProp>()) SetPointPalette(screen.get());
  if (auto arg = ChartAs<IArgZoneProp>()) {
    arg->showArgZone(VARIANT_TRUE);
    arg->setArgFont(qx::Bstr(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  return true;
}

// ---- the viewers ----

TTrendViewer::TTrendViewer(IUnknown* outer, REFCLSID clsid, REFCLSID dataClass) : TBaseViewer(outer), clsid_(clsid) {
  m_DataClass = dataClass;
  m_bOpenDataStorage = 1;
  m_bMarshalContainer = 1;
  m_bMarshalStorage = 1;
  m_bWorker = 0;
  m_bAdvise = 0;
  m_bUndoEnabled = 0;
}

// Sets both ids to the given object. The derived viewers may then move m_BoundOBJID to a child
// that holds the data, while m_DisplayOBJID stays on the object the user selected.
HRESULT TTrendViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr) || !pObjid) return hr;
  if (SameObjid(*pObjid, m_BoundOBJID)) return S_OK;
  m_BoundOBJID = *pObjid;
  m_DisplayOBJID = *pObjid;
  return hr;
}

HRESULT TTrendViewer::UnbindFromObject() {
  const HRESULT hr = TBaseViewer::UnbindFromObject();
  // The form is only forgotten here, not deleted. The null pointer makes the next LoadData build a
  // new form.
  m_pTrendForm = nullptr;
  return hr;
}

HRESULT TTrendViewer::GetTrendsSource(IUnknown** ppSource) {
  if (ppSource) *ppSource = nullptr;
  return E_NOTIMPL;
}

// The common load sequence of the pages. The family comes first, so no chart is made when there is
// no data; the fonts follow the stored view, and the trends are loaded last, into a chart that is
// already set up. S_OK is returned without data too, because the page is then still valid and
// shows its label.
HRESULT TTrendViewer::LoadCommon() {
  TTrendViewerForm* f = m_pTrendForm;
  if (!f) return S_FALSE;
  if (!f->PrepareFamily()) return S_OK;
  if (!f->CreateControl()) return S_OK;
  f->ApplyFonts();
  // The default look is for a first use only; otherwise it would overwrite the colours and formats
  // the user has saved.
  if (!f->m_bViewStored) f->ApplyDefaultView();
  f->ShowFamily();
  return S_OK;
}

// Both pointers are cleared before the delete, so neither the viewer nor its base class keeps a
// pointer to the dead form. The base pointer is left alone if it holds another form.
void TTrendViewer::DropForm() {
  TTrendViewerForm* f = m_pTrendForm;
  m_pTrendForm = nullptr;
  if (m_pForm == f) m_pForm = nullptr;
  delete f;
}

TTrendViewer_Point::TTrendViewer_Point(IUnknown* outer)
    : TTrendViewer(outer, CLSID_TrendViewer_Point, CLSID_PointNode) {}

// A point has no trend data of its own here, so the viewer moves on to its first set of bands. If
// none is found, the point itself stays bound. An id that is already bound skips this search.
HRESULT TTrendViewer_Point::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  if (pObjid && SameObjid(*pObjid, m_BoundOBJID)) return TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  const HRESULT hr = TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr) || !pContainer || !pObjid) return hr;
  GUID cls{};
  const bool known = SUCCEEDED(pContainer->GetObjectClass(pObjid, &cls));
  m_DataClass = CLSID_CalcBandsSet;
  // PushActions and PopActions do their extra work only when this is set, that is when the
  // selected object was a point and not one of its data objects.
  m_bIsPoint = known && cls == CLSID_PointNode;
  if (m_bIsPoint) {
    qx::ObjInfoHolder sets;
    if (pContainer->FindSubChildren(pObjid, &CLSID_CalcBandsSet, nullptr, 0, F_OBJINFO_OBJID, sets.get()) == S_OK &&
        sets->nCount > 0 && sets->aObjectId)
      m_BoundOBJID = sets->aObjectId[0];
  }
  return S_OK;
}

HRESULT TTrendViewer_Point::LoadData() {
  try {
    if (m_pTrendForm) {
      // An existing form is left as it is, unless EvDataChanged found it without a chart and asked
      // for a rebuild.
      if (!m_bReloadPending) return S_OK;
      m_pTrendForm->show();
      m_pTrendForm->scrollBox()->show();
      return LoadCommon();
    }
    auto* form = new TTrendPointForm(nullptr, m_pBoundContainer);
    // Stored at once so that DropForm can delete the form if a later step throws. m_pViewer must
    // be set before LoadCommon, since PrepareFamily gives up without it.
    m_pTrendForm = form;
    SetPageForm(form);
    form->m_pViewer = this;
    return LoadCommon();
  } catch (...) {
    // Exceptions must not leave a COM method. The half-built form is removed and the page stays
    // empty.
    DropForm();
    return S_OK;
  }
}

HRESULT TTrendViewer_Point::GetTrendsSource(IUnknown** ppSource) { return PointTrendsSource(ppSource); }

// Lets the source object of the bound id list its trends. The id is wrapped in a reference object,
// since GetPointTrends takes an object and not a plain OBJID. On success the caller owns the
// returned reference.
HRESULT TTrendViewer::PointTrendsSource(IUnknown** ppSource) {
  if (!ppSource) return E_POINTER;
  *ppSource = nullptr;
  IObjectContainer* c = m_pBoundContainer;
  if (!c) return E_UNEXPECTED;
  qx::ComPtr<IQXPL_RazAdid_PointTrendsSource> source;
  HRESULT hr = ObjectDao(c, m_BoundOBJID, CLSID_TrendsSourceDAO, IID_IQXPL_RazAdid_PointTrendsSource, source);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  if (FAILED(hr = ObjidReference(m_BoundOBJID, reference))) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> trends;
  hr = source->GetPointTrends(reference.get(), trends.put());
  if (FAILED(hr)) return hr;
  if (!trends) return E_FAIL;
  return trends->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppSource));
}

HRESULT TTrendViewer_Point::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  const HRESULT hr = TTrendViewer::EvDataChanged(pSender, dwType, pData);
  if (FAILED(hr)) return ReportHResultError(hr, kViewerUnit, 477);
  // Only type 0 leads to a reload; other types get the base class's answer.
  if (dwType != 0) return hr;
  TTrendViewerForm* f = m_pTrendForm;
  if (!f) return S_FALSE;
  if (!f->HasControl()) {
    // The next show builds the chart from scratch.
    m_bReloadPending = 1;
    return S_OK;
  }
  // The existing chart is kept and only gets the new family, so the user's present view isn't
  // rebuilt.
  return f->PrepareFamily() && f->ShowFamily() ? S_OK : E_FAIL;
}

// The go-to action makes sense only if the frame has the signals panel to jump to. It is pushed
// when the panel is found; otherwise the trends panel is hidden.
void TTrendViewer_Point::PushActions() {
  TTrendViewer::PushActions();
  if (!m_bIsPoint || !m_pViewerHandler || !m_pActions || !m_pFrame) return;
  QWidget* panel = nullptr;
  const std::u16string panelName = ResString(IDS_SIGNALS).toStdU16String();
  if (SUCCEEDED(m_pFrame->FindPanelControl(reinterpret_cast<LPCWSTR>(panelName.c_str()), &panel, 0)) && panel) {
    // A negative cookie means that the action isn't pushed, so repeated calls don't push it twice.
    // PopActions needs the cookie to remove it and then sets it back to -1.
    if (m_nGotoActionCookie < 0) {
      LONG cookie = -1;
      if (SUCCEEDED(m_pActions->PushAction(kGotoSpectrumAction, u"", m_pViewerHandler.get(), &cookie)))
        m_nGotoActionCookie = cookie;
    }
    m_pActions->ShowPanel(kTrendsPanel);
  } else {
    m_pActions->HidePanel(kTrendsPanel);
  }
}

// Undoes PushActions in reverse order: this class's action goes first, the base class's actions
// last.
void TTrendViewer_Point::PopActions() {
  if (m_bIsPoint && m_pActions) {
    m_pActions->HidePanel(kTrendsPanel);
    if (m_nGotoActionCookie >= 0) {
      m_pActions->PopAction(kGotoSpectrumAction, m_nGotoActionCookie);
      m_nGotoActionCookie = -1;
    }
  }
  TTrendViewer::PopActions();
}

// The name of the action whose button or menu item sent an event (empty for other senders).
std::u16string ActionNameOf(IUnknown* sender) {
  if (!sender) return {};
  qx::ComPtr<IUserButton> button;
  qx::ComPtr<IUserMenuItem> item;
  if (FAILED(sender->QueryInterface(IID_IUserButton, button.put_void()))) button.reset();
  // The menu item is tried only when the sender is no button, so at most one of the two pointers
  // is set.
  if (!button && FAILED(sender->QueryInterface(IID_IUserMenuItem, item.put_void()))) item.reset();
  qx::WStringHolder name;
  if ((button || item) && SUCCEEDED(button ? button->GetName(name.get()) : item->GetName(name.get())))
    return name.text();
  return {};
}

HRESULT TTrendViewer_Point::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  if (type_event == 1 && ActionNameOf(pSender) == kGotoSpectrumAction) return GoToSpectrum();
  return TTrendViewer::OnEvent(pSender, type_event, data);
}

// Brings the signals panel to the front and sends it the time under the chart's cursor. S_FALSE
// means that there is nothing to jump to, either because the chart has no current value or because
// the panel is not in a tab widget; errors are for a missing chart, frame or panel.
HRESULT TTrendViewer::GoToSpectrum() {
  TTrendViewerForm* f = m_pTrendForm;
  if (!f || !f->HasControl()) return E_FAIL;
  ULONG familyId = 0, count = 0, tag = 0;
  BSTR familyName = nullptr, trendName = nullptr;
  double value = 0, argument = 0;
  HRESULT hr = f->Control()->getCurrentData(&familyId, &familyName, &count, &tag, &trendName, &value, &argument);
  SysFreeString(familyName);
  SysFreeString(trendName);
  if (hr != S_OK) return S_FALSE;
  if (!m_pFrame) return E_FAIL;
  const std::u16string panelName = ResString(IDS_SIGNALS).toStdU16String();
  const auto* name = reinterpret_cast<LPCWSTR>(panelName.c_str());
  QWidget* panel = nullptr;
  hr = m_pFrame->FindPanelControl(name, &panel, 0);
  if (FAILED(hr)) return hr;
  if (!panel) return E_FAIL;
  // The panel is a page of a tab widget (its pages sit in the widget's stack).
  QTabWidget* tabs = nullptr;
  // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the grandparent of
  // the panel. The indexOf check makes sure that the panel really is one of its pages.
  auto* stack = qobject_cast<QStackedWidget*>(panel->parentWidget());
  if (stack) tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (!tabs || tabs->indexOf(panel) < 0) return S_FALSE;
  tabs->setCurrentWidget(panel);
  qx::ComPtr<ITimeScalar> time;
  hr = Present(CoCreateInstance(CLSID_TimeScalar, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeScalar, time.put_void()),
               time);
  if (FAILED(hr)) return hr;
  SYSTEMTIME st{};
  // The chart's argument is an automation date: whole days since 30 December 1899 with the time of
  // day as the fraction. 1.5 is noon on 31 December 1899.
  if (!VariantTimeToSystemTime(argument, &st)) return E_FAIL;
  if (FAILED(hr = time->FromSystemTime(&st))) return hr;
  return PostEvent(name, time.get(), kGoToTimeEvent);
}

TTrendViewer_Param::TTrendViewer_Param(IUnknown* outer)
    : TTrendViewer(outer, CLSID_TrendViewer_Param, CLSID_RetentionParam) {}

// For a point the viewer binds to its first child of the data class. Any other object stays bound
// as it is, and so does a point without such a child.
HRESULT TTrendViewer_Param::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  if (pObjid && SameObjid(*pObjid, m_BoundOBJID)) return TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  const HRESULT hr = TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr) || !pContainer || !pObjid) return hr;
  GUID cls{};
  if (SUCCEEDED(pContainer->GetObjectClass(pObjid, &cls)) && cls == CLSID_PointNode) {
    qx::ObjInfoHolder params;
    if (pContainer->FindSubChildren(pObjid, &m_DataClass, nullptr, 0, F_OBJINFO_OBJID, params.get()) == S_OK &&
        params->nCount > 0 && params->aObjectId)
      m_BoundOBJID = params->aObjectId[0];
  }
  return S_OK;
}

HRESULT TTrendViewer_Param::LoadData() {
  if (m_pTrendForm) return S_OK;
  try {
    auto* form = new TTrendParamForm(nullptr, m_pBoundContainer);
    m_pTrendForm = form;
    SetPageForm(form);
    form->m_pViewer = this;
    return LoadCommon();
  } catch (...) {
    DropForm();
    return S_OK;
  }
}

// Gives a list with a single entry, the bound parameter itself, so that PrepareFamily can treat it
// like the longer lists of the point page.
HRESULT TTrendViewer_Param::GetTrendsSource(IUnknown** ppSource) {
  if (!ppSource) return E_POINTER;
  *ppSource = nullptr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = Present(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IZeltCommon_ObjectRefArray, list.put_void()),
                       list);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  if (FAILED(hr = ObjidReference(m_BoundOBJID, reference))) return hr;
  qx::ComPtr<IUnknown> item;
  if (FAILED(hr = reference->QueryInterface(IID_IUnknown, item.put_void()))) return hr;
  if (FAILED(hr = list->Add(item.get()))) return hr;
  return list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppSource));
}

TTrendViewer_Machine::TTrendViewer_Machine(IUnknown* outer)
    : TTrendViewer(outer, CLSID_TrendViewer_Machine, CLSID_MachineNode) {}

HRESULT TTrendViewer_Machine::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  if (pObjid && SameObjid(*pObjid, m_BoundOBJID)) return TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  const HRESULT hr = TTrendViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr) || !pContainer || !pObjid) return hr;
  GUID cls{};
  // S_FALSE refuses objects that aren't machines without raising an error; the ids have been set
  // by then.
  if (FAILED(pContainer->GetObjectClass(pObjid, &cls)) || cls != CLSID_MachineNode) return S_FALSE;
  return S_OK;
}

// Needs a strict order: the stored choice is read first, FillFamilyList then uses it to select the
// entry, and LoadCommon loads the family of the selected entry.
HRESULT TTrendViewer_Machine::LoadData() {
  if (m_pTrendForm) return S_OK;
  try {
    auto* form = new TTrendMachineForm(nullptr, m_pBoundContainer);
    m_pTrendForm = form;
    SetPageForm(form);
    form->m_pViewer = this;
    // The shell's OK or apply stores the chosen family.
    m_bModified = 1;
    IObjectContainer* c = m_pBoundContainer;
    // The choice is kept as a user property on the machine object. If that storage can't be
    // opened, the page stays without a list and without a chart.
    qx::ComPtr<IUserPropStorage> props;
    if (!c || FAILED(Present(c->OpenObject(&m_BoundOBJID, nullptr, IID_IUserPropStorage, props.put_void(), 0),
                             props)))
      return S_OK;
    qx::ComPtr<IIntScalar> stored;
    // With no stored property the form keeps its initial choice.
    if (SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntScalar, IID_IIntScalar, stored.put_void())) && stored)
      form->m_nChosenFamily = static_cast<LONG>(stored->GetValue());
    FillFamilyList(*form);
    form->update();
    return LoadCommon();
  } catch (...) {
    DropForm();
    return S_OK;
  }
}

// Fills the combo and m_FamilyTable together, so that each combo index leads to the id of its
// family. The families come from a finder on the machine's first model. If a step on the way
// fails, both stay empty and PrepareFamily finds no current entry.
void TTrendViewer_Machine::FillFamilyList(TTrendMachineForm& form) {
  QComboBox* combo = form.cmbFamilies;
  // setFixedWidth sizes the combo at once, and the next two lines lift the limits again so that
  // the layout can still resize it. max keeps the width from going below zero on a narrow panel.
  combo->setFixedWidth(std::max(0, form.Panel1->width() - combo->x() - 4));
  combo->setMinimumWidth(0);
  combo->setMaximumWidth(QWIDGETSIZE_MAX);
  combo->clear();
  form.m_FamilyTable.clear();
  IObjectContainer* c = m_pBoundContainer;
  qx::ObjInfoHolder models;
  if (c->FindSubChildren(&m_BoundOBJID, &CLSID_MachineModelNode, nullptr, 0x10000, F_OBJINFO_OBJID, models.get()) !=
          S_OK ||
      models->nCount == 0 || !models->aObjectId)
    return;
  const OBJID model = models->aObjectId[0];
  qx::ComPtr<IObjectInterface> objects;
  qx::ComPtr<IQXPL_RazAdid_FamilyFinder> finder;
  if (FAILED(Present(c->OpenObject(&model, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects)) ||
      FAILED(Present(objects->GetObjectInterface(CLSID_FamilyFinder, IID_IQXPL_RazAdid_FamilyFinder,
                                                 finder.put_void()),
                     finder)))
    return;
  qx::ComPtr<IUnknown> answer;
  qx::ComPtr<IZeltCommon_ObjectRefArray> families;
  if (FAILED(finder->FindFamilies(nullptr, answer.put())) || !answer ||
      FAILED(answer->QueryInterface(IID_IZeltCommon_ObjectRefArray, families.put_void())) || !families)
    return;
  const ULONG count = families->GetCount();
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
    qx::ComPtr<IUnknown> held;
    qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
    // Elements that don't lead to an object id are left out. If the second of three is skipped,
    // the first gets index 0 and the third index 1, in the combo and in the table alike.
    if (FAILED(families->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, item.put_void())) || !item ||
        FAILED(item->GetObject(held.put())) || !held ||
        FAILED(held->QueryInterface(IID_IQXPL_ValueObjects_OBJID, reference.put_void())) || !reference ||
        !reference->Get())
      continue;
    BSTR name = nullptr;
    item->GetName(&name);
    // The table is keyed by the combo's index, so a skipped element moves nothing.
    form.m_FamilyTable[combo->count()] = *reference->Get();
    // The text is copied into the item, so the string can be freed right after. A family without a
    // name gets an empty entry.
    combo->addItem(QString::fromUtf16(name ? reinterpret_cast<const char16_t*>(name) : u""));
    SysFreeString(name);
    // Repeated after each entry because an index past the end clears the selection. With a stored
    // choice of 2 the combo has no current entry after the first two entries and selects the third
    // once it is there.
    combo->setCurrentIndex(form.m_nChosenFamily);
  }
}

// Stores the position in the combo, not the id of the family, under the same property that
// LoadData reads. With no form there is nothing to store, and that is a success.
HRESULT TTrendViewer_Machine::SaveData() {
  TTrendMachineForm* f = MachineForm();
  IObjectContainer* c = m_pBoundContainer;
  if (!f || !c) return S_OK;
  qx::ComPtr<IUserPropStorage> props;
  HRESULT hr = Present(c->OpenObject(&m_BoundOBJID, nullptr, IID_IUserPropStorage, props.put_void(), 0), props);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntScalar> value;
  hr = Present(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void()),
               value);
  if (FAILED(hr)) return hr;
  value->SetValue(static_cast<ULONG>(f->m_nChosenFamily));
  // A refused write is reported as S_FALSE and not as an error.
  return FAILED(props->SetUserProp(0, 0, CLSID_IntScalar, value.get())) ? S_FALSE : S_OK;
}

TTrendViewer_CalcParam::TTrendViewer_CalcParam(IUnknown* outer)
    : TTrendViewer(outer, CLSID_TrendViewer_CalcParam, CLSID_MachineNode) {}

// ---- the class table ----

namespace {

// These lists carry no length; the null entry marks their end, so new entries go before it.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, &CATID_MultiObjectViewer,
                                          nullptr};
const GUID* const kServedPoint[] = {&CLSID_RetentionSpectrum, &CLSID_RetentionEnvSpectrum, &CLSID_CalcSpectrum,
                                    &CLSID_RetentionBandsSet, &CLSID_CalcBandsSet, nullptr};
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
const GUID* const kServedMachine[] = {&CLSID_MachineNode, nullptr};
const GUID* const kServedModel[] = {&CLSID_MachineModelNode, nullptr};
const GUID* const kServedGraphics[] = {&CLSID_ZELTGraphics, nullptr};
const GUID* const kServedParam[] = {&CLSID_RetentionParam, nullptr};
const GUID* const kServedCalcParam[] = {&CLSID_CalculatedParam, nullptr};

const tagFactoryData kClassTable[] = {
    {&CLSID_TrendViewer_Point, &CreateFrameworkObject<TTrendViewer_Point>,
     u"TrendViewer_PointBandsGroup of Quorvex-Standard", u",ICON_TRENDS", u"Both", {0, 0}, nullptr, nullptr,
     kViewerCategories, IDS_TRENDS, nullptr, kServedPoint, 2, 500},
    {&CLSID_TrendViewer_Machine, &CreateFrameworkObject<TTrendViewer_Machine>,
     u"TrendViewer_MachineParam of Quorvex-Standard", u",ICON_TRENDS", u"Both", {0, 0}, nullptr, nullptr,
     kViewerCategories, IDS_TRENDS, nullptr, kServedMachine, 2, 500},
    {&CLSID_TrendViewer_Param, &CreateFrameworkObject<TTrendViewer_Param>, u"PointParamGroupViewer",
     u",ICON_STG_PARAM", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_PARAMETER, nullptr, kServedParam, 2,
     500},
    {&CLSID_TrendViewer_CalcParam, &CreateFrameworkObject<TTrendViewer_CalcParam>, u"CalcParamGroupViewer",
     u",ICON_STG_PARAM", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_PARAMETER, nullptr,
     kServedCalcParam, 2, 500},
    {&CLSID_TrendsFamilyEditor, &CreateFrameworkObject<TTrendsFamilyEditor>, u"TrendsFamilyEditor", u",ICON_TRENDS",
     u"Both", {0, 0}, nullptr, nullptr, kEditorCategories, IDS_TREND_SETS, nullptr, kServedModel, 1, 6000},
    {&CLSID_TrendViewer_Compare, &CreateFrameworkObject<TTrendViewer_Compare>, u"CompareGroupViewer", u",ICON_TRENDS",
     u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_TRENDS, nullptr, kServedGraphics, 2, 500},
};

}  // namespace

// The table has static storage, so the returned span stays valid while the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace curveviewer
