// The orbit viewer page of a two-channel point over the point's real orbit access object and the
// real orbit view control: the class table, binding, the list in both orders and the shared order,
// the remembered or first inspection, an inspection without orbit, the pages that show a text
// instead of the list, the settings images, and the orbit's channel orientation and name.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include "accessfixture.h"
#include "orbitviewer.h"
#include "qx/comobject.h"
#include "qx/datefmt.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/storage.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"

namespace shaftpath_test {
namespace {

using namespace access_test;
using shaftpath::TOrbitViewer;

constexpr ULONG kHorizontal = 9, kVertical = 10, kRadialX = 15, kRadialY = 16;
constexpr LONG kSamples = 64;

// The container's reference data: the frequency units of the access objects' fake and the system
// of units.
class UnitsRefData final : public qx::ComObject<UnitsRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  LONG system = 1;
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    return units_->QueryRefData(language, mode, filter, kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG n) override { return system = n, S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return p ? (*p = system, S_OK) : E_POINTER; }
  HRESULT GetUnits(IDispatch** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void** ppv) override { return ppv ? (*ppv = nullptr, E_NOTIMPL) : E_NOTIMPL; }

 private:
  qx::ComPtr<qx::dao::testing::FrequencyRefData> units_ = qx::makeObject<qx::dao::testing::FrequencyRefData>();
};

// A class object that makes no control: registered at run time in place of the orbit control.
class RefusingFactory final : public qx::ComObject<RefusingFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class OrbitPage : public AccessObjects {
 protected:
  OrbitPage() { firstLibraries_ = {"Zelt_OVO", "ZeltDict_Math"}; }
  void SetUp() override {
    AccessObjects::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    refData = qx::makeObject<UnitsRefData>();
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    machineProps = qx::fakes::FakeUserPropStorage::create();
    storages[machine.offset]->setUserProps(machineProps.get());
    elementProps = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(element, elementProps.get());
    multi = addOrbitPoint(element, u"Orbit", kVertical, kHorizontal);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      details.push_back(o.details);
      return IDOK;
    });
  }
  void TearDown() override {
    release();
    qx::ui::setMessageBoxAutoAnswer({});
    AccessObjects::TearDown();
  }

  // A two-channel point with its channels X and Y (directions of their first channel).
  OBJID addOrbitPoint(const OBJID& parent, const std::u16string& name, ULONG first, ULONG second) {
    OBJID m = container->add(parent, name, CLSID_MultiChanelPointNode);
    storageOf(m);
    OBJID x = addPoint(m, u"X", kOrbitKey1, 7, first);
    OBJID y = addPoint(m, u"Y", kOrbitKey2, 8, second);
    for (auto [channel, key] : {std::pair{x, kOrbitWave1}, std::pair{y, kOrbitWave2}}) {
      OBJID s = addSignal(channel, u"Wave", CLSID_RetentionWave, key);
      qx::ComPtr<IZeltDict_WaveProp2> wave;
      storages[s.offset]->GetDataTemplate(IID_IZeltDict_WaveProp2, wave.put_void());
      wave->put_Samples(kSamples);
      wave->put_HighFrequency(1000);
    }
    return m;
  }
  // An inspection measured on both channels (or on the first only); *second: the second
  // channel's data key.
  LONG inspection(int day, bool both = true, LONG* second = nullptr) {
    const int64_t t = kT0 + day * kDay;
    const LONG e = machineEvent(t);
    std::vector<float> samples(kSamples);
    for (LONG i = 0; i < kSamples; ++i) samples[static_cast<size_t>(i)] = float(i % 8) + float(day);
    waveAt(e, kOrbitKey1, kOrbitWave1, t, samples);
    const LONG key = both ? waveAt(e, kOrbitKey2, kOrbitWave2, t, samples) : 0;
    if (second) *second = key;
    EXPECT_FALSE(data->failed()) << data->lastError();
    return e;
  }

  // The page goes as the frame lets it go: unbound first.
  void release() {
    if (!page) return;
    qx::ComPtr<IEditObject> eo;
    if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    page.reset();
  }
  TOrbitViewer* open(const OBJID& object, bool load = true) {
    release();
    const tagFactoryData& row = shaftpath::classTable()[0];
    TUnknown* created = nullptr;
    EXPECT_EQ(row.pfnCreate(nullptr, &created), S_OK);
    EXPECT_EQ(created->Init(), S_OK);
    EXPECT_EQ(created->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    created->NondelegatingRelease();
    auto* viewer = static_cast<TOrbitViewer*>(created);
    EXPECT_EQ(viewer->BindToObject(container.get(), &object, 0), S_OK) << reports();
    if (load) { EXPECT_EQ(viewer->LoadData(), S_OK) << reports(); }
    return viewer;
  }
  TOrbitViewer* open() { return open(multi); }
  std::string reports() const {
    std::string out;
    for (const auto& d : details) out += QString::fromStdU16String(d).toStdString() + "\n";
    return out;
  }
  static std::vector<LONG> eventsListed(TOrbitViewer* v) {
    std::vector<LONG> out;
    QTreeWidget* list = v->Form()->lvDataList;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      LONG id = 0;
      shaftpath::TOrbitDataList::ObjectOf(list->topLevelItem(i))->get_EventId(&id);
      out.push_back(id);
    }
    return out;
  }
  static LONG selectedEvent(TOrbitViewer* v) {
    const auto chosen = v->Form()->lvDataList->selectedItems();
    if (chosen.size() != 1) return -1;
    LONG id = 0;
    shaftpath::TOrbitDataList::ObjectOf(chosen.front())->get_EventId(&id);
    return id;
  }
  static void setOrder(bool ascending) {
    tovik_win32::TRegKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true));
    key.SetDword(shaftpath::kOrderValue, ascending ? 1 : 0);
  }
  static DWORD order() {
    tovik_win32::TRegKey key;
    DWORD v = 7;
    if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_READ, false))
      key.GetDword(shaftpath::kOrderValue, v);
    return v;
  }
  // The point's orbit access object, as the page opens it.
  qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> daoOf(const OBJID& point) {
    qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> dao;
    EXPECT_EQ(access_test::AccessObjects::open(point, CLSID_QXPL_OrbitSgnView_PointInspDAO, dao), S_OK);
    return dao;
  }
  static qx::ComPtr<IZeltDict_Orbit2> orbitOf(IQXPL_OrbitSgnView_PointInspDAO* dao, LONG event) {
    qx::ComPtr<IZeltDict_Orbit2> orbit;
    if (dao) { EXPECT_EQ(dao->GetOrbit(event, IID_IZeltDict_Orbit2, orbit.put_void()), S_OK); }
    return orbit;
  }
  qx::ComPtr<IZeltDict_Orbit2> orbitOf(const OBJID& point, LONG event) { return orbitOf(daoOf(point).get(), event); }

  qx::ComPtr<IUnknown> page;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> machineProps, elementProps;
  qx::ComPtr<UnitsRefData> refData;
  std::vector<std::u16string> boxes, details;
  OBJID multi{};
};

// The directions of an orbit's point and the first value of each wave.
struct Oriented {
  std::vector<ULONG> directions;
  std::vector<float> firsts;
  bool operator==(const Oriented&) const = default;
};
Oriented orientation(IZeltDict_Orbit2* orbit) {
  Oriented out;
  qx::ComPtr<IDispatch> d;
  qx::ComPtr<IZeltDict_PointProp> point;
  orbit->get_Point(d.put());
  d->QueryInterface(IID_IZeltDict_PointProp, point.put_void());
  LONG channels = 0;
  point->get_Channels(&channels);
  for (LONG i = 0; i < channels; ++i) {
    qx::ComPtr<IEN_DIRECTION_TYPES> dir;
    ULONG v = 0;
    if (SUCCEEDED(point->get_Direction(i, dir.put())) && dir) dir->OLE_GetValue(&v);
    out.directions.push_back(v);
  }
  for (LONG n = 1; n <= 2; ++n) {
    qx::ComPtr<IDispatch> w;
    if (SUCCEEDED(orbit->get_WaveData(n, w.put())) && w) {
      const auto values = FloatsOf(w.get());
      out.firsts.push_back(values.empty() ? -1.0f : values.front());
    }
  }
  return out;
}

// Bytes that open as a storage.
bool isStorageImage(const BYTE* data, ULONG size) {
  qx::ComPtr<ILockBytes> lock;
  qx::ComPtr<IStorage> storage;
  ULONG written = 0;
  return SUCCEEDED(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put())) &&
         SUCCEEDED(lock->WriteAt(ULARGE_INTEGER{}, data, size, &written)) &&
         SUCCEEDED(StgOpenStorageOnILockBytes(lock.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                              storage.put())) &&
         storage;
}

std::u16string descriptionName(IZeltDict_Orbit2* orbit, bool visible) {
  qx::ComPtr<IDispatch> d;
  qx::ComPtr<IZeltDict_PointProp> point;
  qx::ComPtr<IZeltDict_Description> description;
  orbit->get_Point(d.put());
  d->QueryInterface(IID_IZeltDict_PointProp, point.put_void());
  point->get_Description(description.put());
  BSTR text = nullptr;
  visible ? description->get_VisibleName(&text) : description->get_Name(&text);
  return TakeText(text);
}

TEST(OrbitViewerClassTable, OneRowForTheTwoChannelPoint) {
  const auto table = shaftpath::classTable();
  ASSERT_EQ(table.size(), 1u);
  const tagFactoryData& row = table[0];
  EXPECT_EQ(*row.pClsid, CLSID_OrbitViewer);
  EXPECT_EQ(std::u16string(row.pszDescription), u"QX-Standard's OrbitViewer");
  EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_ORBIT");
  EXPECT_EQ(std::u16string(row.pszThreadingModel), u"Both");
  EXPECT_EQ(row.dwLocaleNameId, 2122u);
  ASSERT_TRUE(row.ppCategories);
  EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*row.ppCategories[1], CATID_EditObjectViewer);
  EXPECT_EQ(row.ppCategories[2], nullptr);
  ASSERT_TRUE(row.ppServedClasses);
  EXPECT_EQ(*row.ppServedClasses[0], CLSID_MultiChanelPointNode);
  EXPECT_EQ(row.ppServedClasses[1], nullptr);
  EXPECT_EQ(row.dwViewerGroupNumber, 2u);
  EXPECT_EQ(row.dwViewerPriority, 600u);
}

TEST_P(OrbitPage, ListsTheInspectionsWithOrbitsInEitherOrderAndShowsTheFirst) {
  const LONG e1 = inspection(0), e2 = inspection(1);
  inspection(2, false);  // one channel only: no orbit, not listed
  setOrder(false);
  TOrbitViewer* v = open();
  ASSERT_TRUE(v->HasAccessObject());
  ASSERT_TRUE(v->Control());
  EXPECT_EQ(eventsListed(v), (std::vector<LONG>{e2, e1}));  // newest first
  EXPECT_EQ(selectedEvent(v), e2);
  EXPECT_TRUE(v->Form()->pnlAll->isVisibleTo(v->Form()));
  EXPECT_FALSE(v->Form()->pnlSVO->isHidden());
  EXPECT_EQ(v->Form()->lvDataList->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(boxes.empty()) << reports();

  // Another item selected loads at once; clicking into empty space keeps a selection.
  QTreeWidget* list = v->Form()->lvDataList;
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_EQ(selectedEvent(v), e1);
  list->clearSelection();
  EXPECT_EQ(selectedEvent(v), e1);
  EXPECT_TRUE(boxes.empty()) << reports();

  // The column click reverses the list and keeps the selection; the order is written when the
  // page goes and is the signal viewer's too.
  v->OnDataListColumnClick(0);
  EXPECT_EQ(eventsListed(v), (std::vector<LONG>{e1, e2}));
  EXPECT_EQ(selectedEvent(v), e1);
  release();
  EXPECT_EQ(order(), 1u);
  v = open();
  EXPECT_TRUE(v->Ascending());
  EXPECT_EQ(eventsListed(v), (std::vector<LONG>{e1, e2}));
  EXPECT_EQ(selectedEvent(v), e1);  // remembered from the last page
  EXPECT_TRUE(boxes.empty()) << reports();
}

// An item reads the inspection's time as stored, in the user's date and time forms: no time zone
// (a June reading must not be labelled with the zone of the day the list is looked at).
TEST_P(OrbitPage, ItemsShowTheStoredTimeInTheUsersFormsWithoutAZone) {
  inspection(0);  // 18 June 2022, 04:26:40
  const LCID before = GetUserDefaultLCID();
  for (const auto& [lcid, caption] : {std::pair<LCID, const char*>{1049, "18.06.2022 4:26:40"},
                                      std::pair<LCID, const char*>{1033, "6/18/2022 4:26:40 AM"}}) {
    ASSERT_TRUE(qx::setUserDefaultLocale(lcid));
    TOrbitViewer* v = open();
    ASSERT_EQ(v->Form()->lvDataList->topLevelItemCount(), 1);
    EXPECT_EQ(v->Form()->lvDataList->topLevelItem(0)->text(0).toStdString(), caption) << lcid;
  }
  qx::setUserDefaultLocale(before);
}

TEST_P(OrbitPage, RemembersTheSelectedInspectionInTheMachineOnlyWhenLoaded) {
  const LONG e1 = inspection(0), e2 = inspection(1);
  setOrder(false);
  TOrbitViewer* v = open(multi, false);
  release();  // never loaded: nothing remembered
  qx::ComPtr<IDataAttr> stored;
  EXPECT_FALSE(SUCCEEDED(machineProps->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, stored.put_void())) &&
               stored);
  v = open();
  EXPECT_EQ(selectedEvent(v), e2);  // the first item
  v->Form()->lvDataList->setCurrentItem(v->Form()->lvDataList->topLevelItem(1));
  release();
  ASSERT_EQ(machineProps->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, stored.put_void()), S_OK);
  DATAATTR_tag record{};
  stored->GetAttr(&record);
  EXPECT_EQ(record.value3, e1);
  EXPECT_EQ(record.value0 | record.value1 | static_cast<DWORD>(record.value2) | static_cast<DWORD>(record.value4) |
                record.value5 | record.time.dwLowDateTime | record.time.dwHighDateTime,
            0u);
  v = open();
  EXPECT_EQ(selectedEvent(v), e1);
}

TEST_P(OrbitPage, AnInspectionWithoutOrbitEmptiesTheControl) {
  LONG older = 0;
  inspection(0, true, &older);
  const LONG e2 = inspection(1);
  setOrder(false);
  TOrbitViewer* v = open();
  ASSERT_EQ(selectedEvent(v), e2);
  // The second channel's data of the older inspection goes after the list was read.
  data->run(u"DELETE FROM twave_values WHERE wave_data_id = :d", {{u"d", older}});
  ASSERT_FALSE(data->failed()) << data->lastError();
  QTreeWidget* list = v->Form()->lvDataList;
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_TRUE(v->Form()->pnlSVO->isHidden());
  EXPECT_EQ(v->Form()->lblNoData2->text(), ResString(10500));  // "No data to display."
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_FALSE(v->Form()->pnlSVO->isHidden());
  EXPECT_TRUE(boxes.empty()) << reports();
}

TEST_P(OrbitPage, PagesThatShowATextInsteadOfTheList) {
  // No inspections: the interval text.
  TOrbitViewer* v = open();
  EXPECT_EQ(v->Form()->lblNoData->text(), NoDataIntervalText(container.get()));
  EXPECT_FALSE(v->Control());

  // A point of spectra offers no orbit; a point below no model element neither.
  OBJID spectra = container->add(element, u"Spectra", CLSID_MultiChanelPointNode);
  storageOf(spectra);
  for (LONG k : {1, 2}) {
    OBJID c = addPoint(spectra, u"C", kOrbitKey1 + 100 * k, 10 + k);
    addSignal(c, u"S", CLSID_RetentionSpectrum, kOrbitWave1 + 100 * k);
  }
  OBJID bare = addOrbitPoint(machine, u"Bare", kHorizontal, kVertical);
  for (const OBJID& object : {spectra, bare}) {
    v = open(object);
    EXPECT_FALSE(v->HasAccessObject());
    EXPECT_EQ(v->Form()->lblNoData->text(), ResString(10501));
  }
  EXPECT_FALSE(v->HasSettingsStorage());
  EXPECT_TRUE(boxes.empty()) << reports();

  // A control that cannot be made.
  inspection(0);
  auto refusing = qx::makeObject<RefusingFactory>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Zelt_OrbitViewObject, static_cast<IClassFactory*>(refusing.get()),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  release();
  const tagFactoryData& row = shaftpath::classTable()[0];
  TUnknown* created = nullptr;
  ASSERT_EQ(row.pfnCreate(nullptr, &created), S_OK);
  ASSERT_EQ(created->Init(), S_OK);
  created->NondelegatingQueryInterface(IID_IUnknown, page.put_void());
  created->NondelegatingRelease();
  v = static_cast<TOrbitViewer*>(created);
  ASSERT_EQ(v->BindToObject(container.get(), &multi, 0), S_OK);
  EXPECT_EQ(v->LoadData(), E_UNEXPECTED);
  CoRevokeClassObject(cookie);
  EXPECT_FALSE(v->Control());
  EXPECT_FALSE(v->Form()->pnlAll->isVisibleTo(v->Form()));
  EXPECT_EQ(v->Form()->lblNoData->text(), ResString(17061));
  EXPECT_EQ(boxes.size(), 1u);

  // The inspections cannot be read.
  v = open(multi, false);
  data->run(u"DROP TABLE twave_values");
  EXPECT_TRUE(FAILED(v->LoadData()));
  EXPECT_EQ(v->Form()->lblNoData->text(), ResString(17408));
  EXPECT_FALSE(v->Control());
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_P(OrbitPage, SettingsSavedByOnePageAreReadByTheNextAndGarbageIsReplaced) {
  inspection(0);
  // Garbage in both places: the page loads with the control's defaults.
  {
    qx::ComPtr<IArvRegistry> key = MakeObject<IArvRegistry>(CLSID_ArvRegistry);
    key->SetAccess(KEY_WRITE);
    ASSERT_EQ(key->OpenCurrentUser(), S_OK);
    const BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(key->SetBinary(shaftpath::kViewSettingsValue, junk, sizeof junk, REG_BINARY), S_OK);
    auto bytes = MakeObject<IByteArray>(CLSID_ByteArray);
    bytes->Alloc(5);
    std::memset(bytes->Ary(), 0x5A, 5);
    ASSERT_EQ(elementProps->SetUserProp(1, 0, CLSID_ByteArray, bytes.get()), S_OK);
  }
  TOrbitViewer* v = open();
  ASSERT_TRUE(v->Control());
  EXPECT_TRUE(v->HasSettingsStorage());
  EXPECT_TRUE(boxes.empty()) << reports();
  release();

  // What the page wrote is a storage image each, read back by the next page without complaint.
  qx::ComPtr<IArvRegistry> key = MakeObject<IArvRegistry>(CLSID_ArvRegistry);
  key->SetAccess(KEY_READ);
  ASSERT_EQ(key->OpenCurrentUser(), S_OK);
  REGBINARY_tag value{};
  ASSERT_EQ(key->GetBinary(shaftpath::kViewSettingsValue, &value), S_OK);
  ASSERT_GT(value.nSize, 512u);
  const std::vector<BYTE> view(value.pData, value.pData + value.nSize);
  CoTaskMemFree(value.pData);
  EXPECT_TRUE(isStorageImage(view.data(), static_cast<ULONG>(view.size())));
  qx::ComPtr<IByteArray> user;
  ASSERT_EQ(elementProps->GetUserProp(1, 0, CLSID_ByteArray, IID_IByteArray, user.put_void()), S_OK);
  ASSERT_GT(user->GetCount(), 512u);
  EXPECT_TRUE(isStorageImage(user->Ary(), user->GetCount()));
  qx::ComPtr<IByteArray> signalViewers;  // the signal viewer's key stays free
  EXPECT_FALSE(SUCCEEDED(elementProps->GetUserProp(0, 0, CLSID_ByteArray, IID_IByteArray,
                                                   signalViewers.put_void())) &&
               signalViewers);
  v = open();
  ASSERT_TRUE(v->Control());
  EXPECT_TRUE(boxes.empty()) << reports();
}

TEST_P(OrbitPage, TheHorizontalOrXChannelGoesFirst) {
  struct Case {
    const char* what;
    ULONG first, second;
    bool swapped;
  };
  const Case cases[] = {
      {"vertical first", kVertical, kHorizontal, true},
      {"horizontal first", kHorizontal, kVertical, false},
      {"radial X first", kRadialX, kRadialY, false},
      {"radial Y first", kRadialY, kRadialX, true},
  };
  const LONG e = inspection(0);
  for (int rotation = 0; const Case& c : cases) {
    // The channels' own first directions, as the access object combines them.
    OBJID m = container->add(element, u"O" + std::u16string(1, char16_t(u'a' + rotation++)),
                             CLSID_MultiChanelPointNode);
    storageOf(m);
    OBJID x = addPoint(m, u"X", kOrbitKey1, 7, c.first);
    OBJID y = addPoint(m, u"Y", kOrbitKey2, 8, c.second);
    addSignal(x, u"Wave", CLSID_RetentionWave, kOrbitWave1);
    addSignal(y, u"Wave", CLSID_RetentionWave, kOrbitWave2);
    auto dao = daoOf(m);
    auto orbit = orbitOf(dao.get(), e);
    ASSERT_TRUE(orbit) << c.what;
    // Mark the waves apart.
    for (LONG n = 1; n <= 2; ++n) {
      auto marked = MakeObject<IZeltDict_DataArrayRaw>(CLSID_DataArray);
      const float values[] = {float(n), 0.0f};
      marked->SetDataFloat(2, values);
      qx::ComPtr<IDispatch> d;
      marked->QueryInterface(IID_IDispatch, d.put_void());
      orbit->put_WaveData(n, d.get());
    }
    const Oriented before = orientation(orbit.get());
    ASSERT_EQ(before, (Oriented{{c.first, c.second}, {1.0f, 2.0f}})) << c.what;
    ASSERT_EQ(shaftpath::DetachOrbitPoint(orbit.get()), S_OK) << c.what;
    EXPECT_EQ(shaftpath::OrientOrbitChannels(orbit.get()), S_OK) << c.what;
    const Oriented expected =
        c.swapped ? Oriented{{c.second, c.first}, {2.0f, 1.0f}} : Oriented{{c.first, c.second}, {1.0f, 2.0f}};
    EXPECT_EQ(orientation(orbit.get()), expected) << c.what;
    // The access object's own description stays as it was for its next orbit.
    EXPECT_EQ(orientation(orbitOf(dao.get(), e).get()).directions, (std::vector<ULONG>{c.first, c.second}))
        << c.what;
  }

  // One channel: handed on unchanged.
  auto orbit = orbitOf(multi, e);
  ASSERT_TRUE(orbit);
  ASSERT_EQ(shaftpath::DetachOrbitPoint(orbit.get()), S_OK);
  qx::ComPtr<IDispatch> d;
  qx::ComPtr<IZeltDict_PointProp> point;
  orbit->get_Point(d.put());
  d->QueryInterface(IID_IZeltDict_PointProp, point.put_void());
  point->put_Channels(1);
  const Oriented one = orientation(orbit.get());
  EXPECT_EQ(shaftpath::OrientOrbitChannels(orbit.get()), S_FALSE);
  EXPECT_EQ(orientation(orbit.get()), one);
}

TEST_P(OrbitPage, ThePointsPathNamesTheOrbitOfTheCopyOnly) {
  const LONG e = inspection(0);
  auto orbit = orbitOf(multi, e);
  ASSERT_TRUE(orbit);
  const std::u16string original = descriptionName(orbit.get(), false);
  ASSERT_EQ(shaftpath::DetachOrbitPoint(orbit.get()), S_OK);
  ASSERT_EQ(shaftpath::SetOrbitPointName(orbit.get(), u"Plants\\Plant\\Orbit"), S_OK);
  EXPECT_EQ(descriptionName(orbit.get(), false), u"Plants\\Plant\\Orbit");
  EXPECT_EQ(descriptionName(orbit.get(), true), u"Plants\\Plant\\Orbit");
  EXPECT_EQ(descriptionName(orbitOf(multi, e).get(), false), original);
  ASSERT_EQ(shaftpath::SetOrbitPointName(orbit.get(), nullptr), S_OK);
  EXPECT_EQ(descriptionName(orbit.get(), true), u"");

  // The page's loads leave the access object's description as it was.
  TOrbitViewer* v = open();
  ASSERT_TRUE(v->Control());
  EXPECT_EQ(descriptionName(orbitOf(multi, e).get(), false), original);
  EXPECT_EQ(orientation(orbitOf(multi, e).get()).directions, (std::vector<ULONG>{kVertical, kHorizontal}));
}

TEST_P(OrbitPage, TheAlarmOverlayGoesOnTheNewestItem) {
  inspection(0);
  inspection(1);
  setOrder(false);
  TOrbitViewer* v = open();
  ASSERT_EQ(v->Form()->lvDataList->topLevelItemCount(), 2);
  auto render = [&] {
    QTreeWidget* list = v->Form()->lvDataList;
    QWidget* top = v->Form()->window();
    top->resize(800, 600);
    top->show();
    QCoreApplication::processEvents();
    QImage image(list->viewport()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    list->viewport()->render(&image);
    top->hide();
    return image;
  };
  ASSERT_EQ(v->PointState(), kSignalState);  // 6: "ICON_ALARM_1"
  const QImage drawn = render();
  const QRect first = v->Form()->lvDataList->visualItemRect(v->Form()->lvDataList->topLevelItem(0));
  const QRect second = v->Form()->lvDataList->visualItemRect(v->Form()->lvDataList->topLevelItem(1));
  // The image column of the two rows differs only by the overlay on the newest: the first while
  // the list runs newest first, the last when it runs oldest first.
  auto icon = [](const QImage& image, const QRect& r) {
    return image.copy(QRect(r.left() + 1, r.top() + (r.height() - 16) / 2, 16, 16));
  };
  EXPECT_NE(icon(drawn, first), icon(drawn, second));
  v->OnDataListColumnClick(0);
  const QImage reversed = render();
  EXPECT_EQ(icon(reversed, second), icon(drawn, first));
  EXPECT_EQ(icon(reversed, first), icon(drawn, second));
}

ARV_INSTANTIATE(OrbitPage);

}  // namespace
}  // namespace shaftpath_test
