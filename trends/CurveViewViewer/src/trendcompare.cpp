// The trend comparison page (see trendcompare.h).
#include "trendcompare.h"

#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "CurveViewClass/CurveViewClass.h"
#include "QX_CurveViewDO/QX_CurveViewDO.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdao/curveview.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"
#include "present.h"
#include "refrows.h"
#include "trendviewer.h"

namespace curveviewer {
namespace {

// Shows trends in two charts: a preview of the row selected in the list, and a comparison that
// gathers trends from one source after another. Opening the page sets up both charts and then
// loads the stored comparison; each source loaded afterwards fills the list, and selecting or
// adding a row prepares that object's trend for the chart concerned. m_TagToObject leads from a
// chart's tag to the object, and m_ComparedObjects holds what will be saved. Releasing the
// compared object stores the chart's view and, if the user agrees, the changed set of references.
constexpr const char* kCompareUnit = "TrendCompare_frm";
constexpr UINT IDS_TRENDS_COLUMN = 17180, IDS_SELECT_SOURCE = 17210, IDS_COMPARISON = 17211,
               IDS_SAVE_COMPARISON = 17212, IDS_MANY_UNITS = 17213;
// Both values are kept in column 0 of a row: the trend's tag, and whether the trend is already in
// the comparison.
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kCutRole = Qt::UserRole + 2;
constexpr DWORD kTagInfoMask = F_OBJINFO_TAG | F_OBJINFO_CLSID;
// The group argument of CreateObject: every bit set (no group).
constexpr GUID kNoGroup = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// The user settings of the comparison charts, apart from those of the trend pages.
qx::ComPtr<IStorage>& CompareUserStorage() {
  // One storage for the whole process, handed out by reference, so that every comparison page
  // works with the same holder.
  static qx::ComPtr<IStorage> storage;
  return storage;
}

// Grey marks a row whose trend is already in the comparison. The flag is what IsCut reads; the
// empty brush gives the row its default colour back.
void SetCut(QTreeWidgetItem* item, bool cut) {
  item->setData(0, kCutRole, cut);
  item->setForeground(0, cut ? QBrush(QColor(128, 128, 128)) : QBrush());
}

// A missing item gives 0, and so does a row without a stored tag.
ULONG TagOf(const QTreeWidgetItem* item) { return item ? item->data(0, kTagRole).toUInt() : 0; }

// Sixteen integers from index 0, all zero because SafeArrayCreate clears the data. The caller owns
// the array and must destroy it; the result is null when it could not be created.
SAFEARRAY* Zeros16() {
  SAFEARRAYBOUND bound{16, 0};
  return SafeArrayCreate(VT_INT, 1, &bound);
}

qx::Bstr Text(const char16_t* s) { return qx::Bstr(s); }

// Returns null when either the object or its chart interface cannot be had. An object that was
// created but lacks the interface stays in the host, where the form's destructor removes it.
qx::ComPtr<ICurveViewX> MakeChart(qx::fwui::TOleContainer* host) {
  qx::ComPtr<ICurveViewX> chart;
  if (FAILED(host->CreateObject(CLSID_CurveViewX)) || FAILED(host->QueryControl(IID_ICurveViewX, chart.put_void())))
    return {};
  host->show();
  host->DoVerb(OLEIVERB_SHOW);
  return chart;
}

// Null on failure; both charts are then still initialized, without a unit property array.
qx::ComPtr<IUnknown> UnitProps() {
  qx::ComPtr<IUnknown> props;
  if (FAILED(CoCreateInstance(CLSID_UnitPropArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnitPropArray,
                              props.put_void())))
    props.reset();
  return props;
}

// The unit and data fonts are 6 larger than the form's point size s, so a form of size 8 gives 14.
// The trend font has its own rule in TrendFontSizeOf.
void Fonts(ITrendsListProp* list, int s) {
  list->setTrendFont(Text(u"MS Sans Serif").get(), TrendFontSizeOf(s), efsBold);
  list->setUnitFont(Text(u"Tahoma").get(), s + 6, 0);
  list->setDataFont(Text(u"Arial").get(), s + 6, efsBold);
}

}  // namespace

// ---- the form ----

TTrendCompareForm::TTrendCompareForm(QWidget* owner, IObjectContainer* container) : TBaseCompViewerForm(owner, false) {
  setObjectName(QStringLiteral("TrendCompareForm"));
  setWindowTitle(QStringLiteral("TrendCompareForm"));
  lvPreviewList()->setHeaderLabels({ResString(IDS_TRENDS_COLUMN)});
  // Puts a chart host into a panel and lets it fill the panel without margins. The panel is the
  // host's parent and so deletes it.
  auto host = [](QWidget* panel, const char* name) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* c = new qx::fwui::TOleContainer(panel);
    c->setObjectName(QString::fromLatin1(name));
    layout->addWidget(c);
    return c;
  };
  m_pPreviewControl = host(pnlPreviewX(), "PreviewCurveViewX");
  m_pControl = host(pnlCompareX(), "CompareCurveViewX");
  if (container) m_pContainer = qx::ComPtr<IObjectContainer>(container);
}

TTrendCompareForm::~TTrendCompareForm() {
  // The order matters: the charts are finalized while their interfaces are still held, then the
  // interfaces are released, and only then are the hosted objects hidden and destroyed. A chart
  // that was never made is skipped.
  for (auto* chart : {&preview_, &compare_})
    if (*chart) (*chart)->finalize();
  preview_.reset();
  compare_.reset();
  for (auto* host : {m_pPreviewControl, m_pControl})
    if (host->HasObject()) {
      host->DoVerb(OLEIVERB_HIDE);
      host->DestroyObject();
    }
  m_ComparedObjects.clear();
  m_TagToObject.clear();
  m_pComparedFamily.reset();
  m_pContainer.reset();
}

// ---- the viewer ----

TTrendViewer_Compare::TTrendViewer_Compare(IUnknown* outer) : TBaseCompViewer(outer) {
  // The same class is searched for below the root by FindComparisonStore.
  m_DataClass = CLSID_ZELTGraphics;
}

bool TTrendViewer_Compare::IsCut(const QTreeWidgetItem* item) { return item && item->data(0, kCutRole).toBool(); }

TBaseCompViewerForm* TTrendViewer_Compare::CreateViewerForm(QWidget* owner, IObjectContainer* container) {
  form_ = new TTrendCompareForm(owner, container);
  QTreeWidget* list = form_->lvPreviewList();
  // The form is the context object of this and the button connections, so they end with it. The
  // row being left is handled before the new one, so its trend is out of the preview before the
  // next is prepared.
  QObject::connect(list, &QTreeWidget::currentItemChanged, form_, [this](QTreeWidgetItem* now, QTreeWidgetItem* was) {
    if (form_ && form_->SuppressSelection()) return;
    if (was) lvPreviewListSelectItem(was, false);
    if (now) lvPreviewListSelectItem(now, true);
  });
  QObject::connect(form_->sbtnAdd(), &QToolButton::clicked, form_, [this] { sbtnAddClick(); });
  QObject::connect(form_->sbtnRemove(), &QToolButton::clicked, form_, [this] { sbtnRemoveClick(); });
  // The form can go before the viewer. Clearing the pointer is what makes the tests of form_ in
  // the other methods work.
  QObject::connect(form_, &QObject::destroyed, [this] { form_ = nullptr; });
  return form_;
}

bool TTrendViewer_Compare::InitViewerForm() {
  if (!form_) return false;
  // Only a chart that cannot be created stops the page; one that is created but fails to
  // initialize still counts as success. The stored comparison comes last because it is loaded into
  // the comparison chart.
  if (!InitPreviewChart() || !InitCompareChart()) return false;
  LoadStoredComparison();
  return true;
}

bool TTrendViewer_Compare::InitPreviewChart() {
  TWaitCursor wait;
  TTrendCompareForm* f = form_;
  f->preview_ = MakeChart(f->m_pPreviewControl);
  if (!f->preview_) return false;
  auto props = UnitProps();
  // The page still opens when initialization fails, but none of the settings below are applied to
  // the preview.
  if (f->preview_->init(nullptr, static_cast<USHORT>(TResLoader().Language()), props.get(), nullptr) != S_OK)
    return true;
  const int s = qx::fwui::pointSizeOf(f->font());
  ICurveViewX* chart = f->preview_.get();
  // Fonts.
  if (auto list = TTrendCompareForm::As<ITrendsListProp>(chart)) {
    list->setListBottom(VARIANT_TRUE);
    Fonts(list.get(), s);
  }
  if (auto screen = TTrendCompareForm::As<IDataScreenProp>(chart)) {
    screen->setAxeTextProp_scr(0xFFFFFF, s + 6);
    SAFEARRAY* colors = Zeros16();
    SAFEARRAY* styles = Zeros16();
    // The arrays remain owned here: each is destroyed afterwards, also when the other could not be
    // created and the call was left out.
    if (colors && styles) screen->setTrendsProp_scr(colors, styles);
    if (colors) SafeArrayDestroy(colors);
    if (styles) SafeArrayDestroy(styles);
  }
  if (auto arg = TTrendCompareForm::As<IArgZoneProp>(chart)) {
    arg->showArgZone(VARIANT_FALSE);
    arg->setArgFont(Text(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  // View.
  if (auto list = TTrendCompareForm::As<ITrendsListProp>(chart)) {
    list->setMinListHeight(0);
    list->setMinListWidth(0);
    list->setDataLength(4);
  }
  if (auto screen = TTrendCompareForm::As<IDataScreenProp>(chart)) {
    screen->setAxeTextProp_scr(0xFFFFFF, s + 6);
    screen->setAxeColor_scr(0xFFFFFF);
    screen->setBackColor_scr(0x808080);
    screen->setFrameColor_scr(0xFFFFFF);
    screen->setGrid_scr(VARIANT_FALSE);
    screen->setLevelLineProp_scr(0xC0C0C0, 3, epsSolid);
  }
  // The preview is kept bare: no tool bar, no argument zone, no grid, and no minimum size for the
  // trend list.
  if (auto bar = TTrendCompareForm::As<IToolBarProp>(chart)) bar->showToolBar(VARIANT_FALSE);
  if (auto arg = TTrendCompareForm::As<IArgZoneProp>(chart)) {
    arg->showArgZone(VARIANT_FALSE);
    SetUserShortFormats(arg.get());
    arg->setArgFont(Text(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  return true;
}

bool TTrendViewer_Compare::InitCompareChart() {
  TWaitCursor wait;
  TTrendCompareForm* f = form_;
  f->compare_ = MakeChart(f->m_pControl);
  if (!f->compare_) return false;
  auto props = UnitProps();
  bool stored = false;
  // Initializes the chart and reports in stored whether a view saved under this unit name was
  // found. Failure leaves the chart without the settings below, but the page still opens.
  if (FAILED(InitChartWithStoredView(f->compare_.get(), props.get(), CompareUserStorage(), kCompareUnit, &stored)))
    return true;
  if (stored) f->m_bViewStored = true;
  const int s = qx::fwui::pointSizeOf(f->font());
  ICurveViewX* chart = f->compare_.get();
  // Fonts follow the form's present font size, so they are set even when a stored view was found.
  if (auto list = TTrendCompareForm::As<ITrendsListProp>(chart)) Fonts(list.get(), s);
  if (auto arg = TTrendCompareForm::As<IArgZoneProp>(chart)) arg->setArgFont(Text(u"MS Sans Serif").get(), s + 6, 0, 0);
  // The rest are first-time defaults. Applying them over a stored view would undo the layout and
  // colours the user saved.
  if (f->m_bViewStored) return true;
  if (auto list = TTrendCompareForm::As<ITrendsListProp>(chart)) {
    list->setMinListHeight(70);
    list->setMinListWidth(150);
    list->setDataLength(4);
  }
  if (auto screen = TTrendCompareForm::As<IDataScreenProp>(chart)) {
    screen->setAxeTextProp_scr(0xFFFFFF, s + 6);
    screen->setAxeColor_scr(0xFFFFFF);
    screen->setBackColor_scr(0x808080);
    screen->setLevelLineProp_scr(0xC0C0C0, 3, epsSolid);
  }
  if (auto arg = TTrendCompareForm::As<IArgZoneProp>(chart)) {
    arg->showArgZone(VARIANT_TRUE);
    SetUserShortFormats(arg.get());
    arg->setArgFont(Text(u"MS Sans Serif").get(), s + 6, 0, 0);
  }
  return true;
}

// Finds the one trend family that keeps the comparison, creating it when there is none, so merely
// opening the page can add an object to the container. S_OK means that store names it; S_FALSE
// means the root has no graphics node to hold it, and store is then left untouched. Callers must
// therefore test for S_OK and not just for success.
HRESULT TTrendViewer_Compare::FindComparisonStore(OBJID* store) {
  IObjectContainer* c = m_pBoundContainer;
  if (!store) return E_POINTER;
  if (!c) return E_UNEXPECTED;
  OBJID root{};
  HRESULT hr = c->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  qx::ObjInfoHolder children;
  if (FAILED(hr = c->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get()))) return hr;
  const OBJID* graphics = nullptr;
  // Ends at the first match, since graphics is then set: with the graphics class at positions 1
  // and 3, position 1 is taken. Without class ids the loop does not run and the result is S_FALSE.
  for (DWORD i = 0; i < children->nCount && !graphics && children->aClassId; ++i)
    if (children->aClassId[i] == CLSID_ZELTGraphics) graphics = &children->aObjectId[i];
  if (!graphics) return S_FALSE;
  const OBJID node = *graphics;
  const std::u16string name = ResString(IDS_COMPARISON).toStdU16String();
  qx::ObjInfoHolder families;
  hr = c->FindSubChildren(&node, &CLSID_TrendsFamily, nullptr, 0, F_OBJINFO_OBJID, families.get());
  if (FAILED(hr)) return hr;
  if (hr == S_OK && families->nCount > 0 && families->aObjectId) {
    *store = families->aObjectId[0];
    // An existing store takes the caption from the present resources as its name. The result is
    // ignored because a store under its old name serves just as well.
    c->RenameObject(store, reinterpret_cast<LPCWSTR>(name.c_str()), CLSID_TrendsFamily);
    return S_OK;
  }
  return c->CreateObject(&node, reinterpret_cast<LPCWSTR>(name.c_str()), &CLSID_TrendsFamily, kNoGroup, store);
}

// Brings back the saved comparison. Each step that fails ends the loading quietly, and the page
// stays usable. The modified flag is not set, so opening the page does not lead to a question
// about saving.
void TTrendViewer_Compare::LoadStoredComparison() {
  TTrendCompareForm* f = form_;
  IObjectContainer* c = m_pBoundContainer;
  if (!f || !c) return;
  OBJID store{};
  if (FindComparisonStore(&store) != S_OK) return;
  // The references are read in bulk (IObjectRefCollectionInit): that is what a store in another
  // process offers too.
  qx::ComPtr<IQXPL_CurveView_Family> family;
  if (FAILED(Present(c->OpenObject(&store, nullptr, IID_IQXPL_CurveView_Family, family.put_void(), 0), family)))
    return;
  qx::ComPtr<IUnknown> made;
  if (family->GetTrendSets(made.put()) != S_OK || !made) return;
  if (FAILED(made->QueryInterface(IID_ITrendSets, f->m_pComparedFamily.put_void()))) return;
  qx::ComPtr<IObjectRefCollectionInit> init;
  if (FAILED(Present(c->OpenObject(&store, nullptr, IID_IObjectRefCollectionInit, init.put_void(), 0), init)))
    return;
  std::vector<qx::ObjRefRow> rows;
  // Returning here leaves the chart empty too, because it is loaded only after the references have
  // been read.
  if (FAILED(ReadRefRows(init.get(), rows))) return;
  for (const qx::ObjRefRow& row : rows) {
    qx::ObjInfoHolder info;
    // An object the container no longer knows is left out; the others still load.
    if (c->GetObjectsInfo(&row.id, 1, kTagInfoMask, info.get()) != S_OK || info->nCount == 0 || !info->aTag) continue;
    f->m_ComparedObjects.push_back(row.id);
    // sbtnRemoveClick gets only a tag from the chart and needs this entry to find the object, even
    // if the object's source is never opened in the list.
    f->m_TagToObject[info->aTag[0]] = row.id;
  }
  if (auto chart = TTrendCompareForm::As<ITrendsFamily>(f->CompareChart()))
    chart->loadFamily(f->m_pComparedFamily.get());
}

// Fills the list with the trends below the given object. The result is S_FALSE, with a message in
// place of the rows, when it has none. The comparison itself is not changed.
HRESULT TTrendViewer_Compare::LoadComparedObject(IObjectContainer* container, const OBJID* objid, DWORD) {
  TTrendCompareForm* f = form_;
  if (!f || !container || !objid) return E_UNEXPECTED;
  TWaitCursor wait;
  m_bModified = 1;
  qx::ComPtr<IQXPL_RazAdid_ChildrenTrendsSource> source;
  HRESULT hr =
      ObjectDao(container, *objid, CLSID_ChildrenTrendsSourceDAO, IID_IQXPL_RazAdid_ChildrenTrendsSource, source);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  if (FAILED(hr = ObjidReference(*objid, reference))) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> children;
  if (FAILED(hr = source->GetChildrenTrends(reference.get(), children.put()))) return hr;
  if (!children) return E_FAIL;
  QTreeWidget* list = f->lvPreviewList();
  // Cleared before the count is looked at, so that a source without trends does not leave the
  // former one's rows standing. m_TagToObject is kept on purpose: trends in the comparison may
  // come from sources opened earlier, and removing them needs their tags.
  f->ilDataIcon().clear();
  list->clear();
  const ULONG count = children->GetCount();
  if (count == 0) {
    f->ShowMessageText(ResString(IDS_SELECT_SOURCE));
    return S_FALSE;
  }
  f->HideMessageText();
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
    // An element that does not offer the interface is passed over, and the others are still
    // listed.
    if (FAILED(children->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, item.put_void())) || !item) continue;
    qx::Bstr name, icon;
    item->GetName(name.put());
    item->GetInfo(icon.put());
    qx::ComPtr<IUnknown> held;
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
    OBJID id{};
    ULONG tagId = 0;
    if (SUCCEEDED(item->GetObject(held.put())) && held &&
        SUCCEEDED(held->QueryInterface(IID_IQXPL_RazAdid_TadObjidDO, tag.put_void())) && tag) {
      tag->GetObjid(&id);
      tag->GetTag(&tagId);
    }
    auto* row = new QTreeWidgetItem(list);
    // A null BSTR is a valid empty string, so it is replaced by an empty literal of length 0.
    row->setText(0, QString::fromUtf16(name.get() ? reinterpret_cast<const char16_t*>(name.get()) : u"",
                                       name.length()));
    row->setData(0, kTagRole, static_cast<uint>(tagId));
    f->m_TagToObject[tagId] = id;
    // Compared by object, not by tag or name, so a trend restored from the store or added during
    // an earlier visit shows up grey again.
    const bool cut = std::find(f->m_ComparedObjects.begin(), f->m_ComparedObjects.end(), id) !=
                     f->m_ComparedObjects.end();
    SetCut(row, cut);
    const std::u16string iconName(icon.get() ? reinterpret_cast<const char16_t*>(icon.get()) : u"", icon.length());
    f->ilDataIcon().push_back(ResIcon(iconName.c_str()));
    row->setIcon(0, f->ilDataIcon().value(static_cast<int>(i)));
  }
  f->FitPreviewListWidth();
  // Making the first row current runs the selection handler, which puts its trend into the preview
  // unless selection is being suppressed.
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
  return S_OK;
}

// Prepares the trend set of a single object by handing the preparation an array with just that
// object's reference. Its result is passed on unchanged, because the selection handler tells
// S_FALSE (no data) and TRENDSETS_E_TOOMANYUNITS apart. Use family only after S_OK and a test for
// null.
HRESULT TTrendViewer_Compare::PrepareOne(const OBJID& object, qx::ComPtr<ITrendSets>& family) {
  IObjectContainer* c = m_pBoundContainer;
  qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> preparation;
  HRESULT hr = ObjectDao(c, object, CLSID_FamilyDAO, IID_IQXPL_RazAdid_TrendSetsPreparation, preparation);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> sources;
  hr = Present(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                                sources.put_void()),
               sources);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  if (FAILED(hr = ObjidReference(object, reference))) return hr;
  qx::ComPtr<IUnknown> item;
  if (FAILED(hr = reference->QueryInterface(IID_IUnknown, item.put_void()))) return hr;
  if (FAILED(hr = sources->Add(item.get()))) return hr;
  const std::u16string caption = ResString(IDS_COMPARISON).toStdU16String();
  qx::ComPtr<IIntArray> tags;
  return preparation->PrepareTrendSets(0, reinterpret_cast<LPCWSTR>(caption.c_str()), sources.get(), tags.put(),
                                       IID_ITrendSets, family.put_void());
}

// Called once for the row being left and once for the row being entered. Leaving deletes the row's
// tag from the preview; entering prepares the trend and shows it.
void TTrendViewer_Compare::lvPreviewListSelectItem(QTreeWidgetItem* item, bool selected) {
  TTrendCompareForm* f = form_;
  if (!f || !item) return;
  // Set before the chart is looked at, so the button is right even without a preview. A trend
  // already in the comparison cannot be added a second time.
  if (selected) f->sbtnAdd()->setEnabled(!IsCut(item));
  TWaitCursor wait;
  if (!f->PreviewChart()) return;
  // An earlier row without displayable data may have hidden the control.
  f->m_pPreviewControl->show();
  auto chart = TTrendCompareForm::As<ITrendsFamily>(f->PreviewChart());
  if (!chart) return;
  const ULONG tag = TagOf(item);
  if (!selected) {
    chart->deleteTag(tag);
    return;
  }
  const auto it = f->m_TagToObject.find(tag);
  if (it == f->m_TagToObject.end()) return;
  qx::ComPtr<ITrendSets> family;
  const HRESULT hr = PrepareOne(it->second, family);
  // Both cases are explained to the user in the label and the tooltip while the chart is hidden.
  // Other failures leave the preview without the new trend and without a message.
  if (hr == TRENDSETS_E_TOOMANYUNITS || hr == S_FALSE) {
    const QString text = hr == S_FALSE ? NoDataIntervalText(f->m_pContainer.get()) : ResString(IDS_MANY_UNITS);
    f->lblNoData()->setText(text);
    f->pnlPreviewX()->setToolTip(text);
    f->m_pPreviewControl->hide();
    return;
  }
  if (hr != S_OK || !family) return;
  qx::ComPtr<IUnknown> shown;
  // A family already in the chart is extended; an empty chart has to load one first.
  if (chart->getFamily(shown.put()) == S_OK && shown)
    chart->addFamily(family.get());
  else
    chart->loadFamily(family.get());
}

void TTrendViewer_Compare::sbtnAddClick() {
  TTrendCompareForm* f = form_;
  if (!f) return;
  QTreeWidgetItem* item = f->lvPreviewList()->currentItem();
  if (!item) return;
  const auto it = f->m_TagToObject.find(TagOf(item));
  if (it == f->m_TagToObject.end()) return;
  const OBJID object = it->second;
  TWaitCursor wait;
  qx::ComPtr<ITrendSets> family;
  // Prepared afresh and not taken from the preview, so each chart gets a trend set of its own.
  if (PrepareOne(object, family) != S_OK || !family) return;
  auto chart = TTrendCompareForm::As<ITrendsFamily>(f->CompareChart());
  if (!chart) return;
  qx::ComPtr<IUnknown> shown;
  const HRESULT got = chart->getFamily(shown.put());
  // A failed query must not pass for an empty chart, or the trend would be loaded as the first
  // family where it should be added.
  if (FAILED(got)) return;
  const HRESULT hr = got == S_OK && shown ? chart->addFamily(family.get()) : chart->loadFamily(family.get());
  // List, marks and flag change only once the chart has taken the trend, so nothing is saved that
  // was never shown.
  if (hr != S_OK) return;
  f->m_ComparedObjects.push_back(object);
  SetCut(item, true);
  f->sbtnAdd()->setEnabled(false);
  f->m_bComparisonModified = true;
}

void TTrendViewer_Compare::sbtnRemoveClick() {
  TTrendCompareForm* f = form_;
  if (!f || !f->CompareChart()) return;
  ULONG familyId = 0, count = 0, tag = 0;
  BSTR familyName = nullptr, trendName = nullptr;
  double value = 0, argument = 0;
  // The trend to remove is the comparison chart's current one, not the row selected in the list.
  const HRESULT current =
      f->CompareChart()->getCurrentData(&familyId, &familyName, &count, &tag, &trendName, &value, &argument);
  // Freed before the result is tested so that no way out leaks them; SysFreeString accepts null.
  SysFreeString(familyName);
  SysFreeString(trendName);
  if (current != S_OK) return;
  QTreeWidget* list = f->lvPreviewList();
  // The list may show another source by now, in which case no row carries the tag and no mark
  // changes.
  if (auto chart = TTrendCompareForm::As<ITrendsFamily>(f->CompareChart()); chart && chart->deleteTag(tag) == S_OK)
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (TagOf(list->topLevelItem(i)) == tag) SetCut(list->topLevelItem(i), false);
  f->m_bComparisonModified = true;
  const auto it = f->m_TagToObject.find(tag);
  if (it != f->m_TagToObject.end()) {
    auto& objects = f->m_ComparedObjects;
    const auto at = std::find(objects.begin(), objects.end(), it->second);
    // The order of the others is kept: taking B out of A, B, C saves A, C.
    if (at != objects.end()) objects.erase(at);
  }
  QTreeWidgetItem* selected = list->currentItem();
  // If the removed trend is the selected row, it can be added again at once without selecting it
  // anew.
  if (selected && !IsCut(selected)) f->sbtnAdd()->setEnabled(true);
}

HRESULT TTrendViewer_Compare::SaveComparison() {
  IObjectContainer* c = m_pBoundContainer;
  TTrendCompareForm* f = form_;
  OBJID store{};
  HRESULT hr = FindComparisonStore(&store);
  if (FAILED(hr)) return hr;
  // S_FALSE is turned into an error here, since the caller tests with SUCCEEDED and would
  // otherwise take a comparison without a store for a saved one.
  if (hr != S_OK) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  qx::ComPtr<IObjectRefCollectionInit> refs;
  if (FAILED(hr = Present(c->OpenObject(&store, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), refs)))
    return hr;
  // Every name and path first: the stored set is replaced only when all were had.
  std::vector<qx::ObjRefRow> rows;
  for (const OBJID& id : f->m_ComparedObjects) {
    qx::ObjRefRow row;
    if (FAILED(hr = TargetRow(c, id, row))) return hr;
    rows.push_back(std::move(row));
  }
  // An emptied comparison gives no rows, and the stored set is then replaced by an empty one.
  return ReplaceRefRows(refs.get(), rows);
}

// Ends the work on the comparison and leaves the outcome in lastRelease_: S_OK, S_FALSE when only
// the chart's view could not be written, or the error from saving the set.
void TTrendViewer_Compare::ReleaseComparedObject() {
  TTrendCompareForm* f = form_;
  lastRelease_ = S_OK;
  if (!f) return;
  // A view that cannot be written is reported; the set can still be saved.
  const bool viewSaved = SaveChartView(f->CompareChart(), kCompareUnit);
  // Without changes to the set the user is not asked.
  if (!f->m_bComparisonModified) {
    lastRelease_ = viewSaved ? S_OK : S_FALSE;
    return;
  }
  const std::u16string text = ResString(IDS_SAVE_COMPARISON).toStdU16String();
  const std::u16string caption = ResString(IDS_COMPARISON).toStdU16String();
  // Declining keeps the modified flag, so the next release asks again.
  if (LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0, nullptr, nullptr, 0) !=
      IDYES) {
    lastRelease_ = viewSaved ? S_OK : S_FALSE;
    return;
  }
  const HRESULT hr = SaveComparison();
  // A failed save outweighs a failed view: its error is kept whether or not the view was written.
  lastRelease_ = FAILED(hr) ? hr : (viewSaved ? S_OK : S_FALSE);
  // After a failure the flag stays set, so the changes are offered for saving again.
  if (SUCCEEDED(hr)) f->m_bComparisonModified = false;
}

}  // namespace curveviewer
