// The access objects of WaveScopeDAO as a viewer reaches them: a container object's
// GetObjectInterface creates them by class id from the test installation's registry and binds
// them, over a fake container of a plant, shop and machine with its model, element, points and a
// tachometer, and a measurement database on SQLite or PostgreSQL.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "WaveScopeDO/WaveScopeDO.h"
#include "dbfixture.h"
#include "floats.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdao/testing/measurements.h"
#include "qxdao/testing/refdata.h"
#include "qxdao/testing/window.h"
#include "qxdao/wavescope.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/intervprofile.h"

namespace access_test {

// Gives each test a registry filled by one registration run, a migrated database and a fake object
// tree, and helpers that fill the database and open access objects on the tree's nodes. SetUp does
// these in that order, because the property objects placed in the tree come from the registered
// libraries. The constants join the two halves: a key set as a tag on a container object is also
// the key written into the measurement rows. Tests add points and signals first, then a machine
// event, then data linked to that event.
constexpr LONG kMachineKey = 7, kElementKey = 3, kModelKey = 55;
constexpr LONG kPointKey = 11, kWaveKey = 21;
constexpr LONG kTachoKey = 12, kTachoNumber = 4, kRpmSetting = 501;
constexpr LONG kOrbitKey1 = 31, kOrbitKey2 = 32, kOrbitWave1 = 41, kOrbitWave2 = 42;
constexpr LONG kSignalState = 6;
// One day in ticks of 100 ns: 86,400 s times 10,000,000 ticks.
constexpr int64_t kDay = 864000000000LL;
// Not a midnight: divided by kDay it leaves 160,000,000,000 ticks, or 16,000 s, so it lies at
// 04:26:40 of its day. Adding multiples of kDay keeps that time of day.
constexpr int64_t kT0 = 133000000000000000LL;

using wavescope_test::FloatBytes;
using wavescope_test::FloatsOf;

// Takes over the string: it is copied up to its first null character and then freed, so the caller
// must not use or free it again. A null BSTR gives an empty text, and SysFreeString accepts null.
inline std::u16string TakeText(BSTR b) {
  std::u16string s = b ? std::u16string(b) : std::u16string();
  SysFreeString(b);
  return s;
}

// The class must already be registered, so this is called only after the registration run. A
// failure is recorded as a test failure but does not stop the test; the caller then gets a null
// pointer.
template <class I>
qx::ComPtr<I> MakeObject(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()), S_OK);
  return p;
}

// The container's class table as its enumerator lists it: class id, name and icon text.
class FakeClassEnumerator final : public qx::ComObject<FakeClassEnumerator, IClassEnumerator> {
 public:
  struct Entry {
    CLSID clsid;
    std::u16string name, icon;
  };
  std::vector<Entry> entries;

  // The flags are ignored and the whole table is returned. The three buffers are allocated for the
  // caller, who frees them with CoTaskMemFree; the enumerator keeps no pointer to them.
  HRESULT EnumClasses(DWORD, ENUMCLASSDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    *pData = {};
    // Each text keeps its own terminator, and both lists follow the order of the class ids, so the
    // n-th name and icon belong to the n-th id. A class without an icon still adds a terminator,
    // otherwise the later icons would move up by one class.
    std::u16string names, icons;
    for (const Entry& e : entries) {
      names += e.name + u'\0';
      icons += e.icon + u'\0';
    }
    pData->nCount = static_cast<DWORD>(entries.size());
    // One element more than needed, so that an empty table does not ask for zero bytes.
    pData->aClassId = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (entries.size() + 1)));
    for (size_t i = 0; i < entries.size(); ++i) pData->aClassId[i] = entries[i].clsid;
    // Counts characters including the terminator of each name, but not the closing one that copy
    // adds. Point, Wave and Spectrum give 6 + 5 + 9 = 20.
    pData->nNamesLength = static_cast<DWORD>(names.size());
    pData->pszNames = copy(names);
    pData->nTextsLength = static_cast<DWORD>(icons.size());
    pData->pszTexts = copy(icons);
    return S_OK;
  }
  HRESULT EnumCategories(DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumClassesOfCategory(REFGUID, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetClassViewers(REFCLSID, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClassInfo(REFGUID, DWORD, CLASSINFO_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewersOfClass(REFCLSID, DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT GetClassByName(LPCWSTR, GUID*) override { return E_NOTIMPL; }

 private:
  static LPWSTR copy(const std::u16string& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
    // Copied by size, since a string copy would stop at the first embedded terminator and lose
    // every entry after the first. The extra character ends the list with a second null.
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return p;
  }
};

class AccessObjects : public arvtest::DbTest {
 protected:
  // Set in the constructor, so that it is in place before SetUp calls DbTest::SetUp.
  AccessObjects() { schema_ = "qx_41_tsql.meta"; }  // the database starts migrated
  // The libraries registered before the access objects' own (a page's viewer objects).
  std::vector<const char*> firstLibraries_;
  void SetUp() override {
    // Registered into the still empty home (a copy of an earlier registration), then the
    // database settings. A page's own libraries come first in the same run: a run of their own
    // before would leave a registry here, and every further run loads its libraries anew.
    std::vector<std::string> args{"-s"};
    // canonical throws when the file does not exist, so a library that was not built ends the test
    // here, before the registration program runs.
    for (const char* c : firstLibraries_) args.push_back(std::filesystem::canonical(qx::test::componentPath(c)).string());
    for (const char* c : {"ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "WaveScopeDO", "qxdbobj",
                          "ArvRegistry", "WaveScopeDAO"})
      args.push_back(std::filesystem::canonical(qx::test::componentPath(c)).string());
    ASSERT_EQ(qx::test::runRegsvr(args), 0);
    DbTest::SetUp();
    // The base may have skipped or failed the test, and then the connection must not be used. The
    // container stays null, which TearDown allows for.
    if (IsSkipped() || HasFatalFailure()) return;
    data = std::make_unique<qx::dao::testing::MeasurementBuilder>(conn_.get());
    source = qx::makeObject<qx::dao::testing::ConnectionSource>(conn_.get());

    container = qx::fakes::FakeContainer::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    OBJID plant = withTemplate(plants, u"Plant", CLSID_PlantNode, CLSID_PlantTemplate, IID_IPlantTemplate, u"12");
    OBJID shop = withTemplate(plant, u"Shop", CLSID_SegmentNode, CLSID_SegmentTemplate, IID_ISegmentTemplate, u"3");
    machine = withTemplate(shop, u"M1", CLSID_MachineNode, CLSID_MachineTemplate, IID_IMachineTemplate, u"42");
    container->setTag(machine, kMachineKey);
    // A second template on the machine's storage, kept under its own interface id beside the text
    // code template that withTemplate set.
    storages[machine.offset]->setTemplate(IID_IZeltDict_MachineProp,
                                          MakeObject<IZeltDict_MachineProp>(CLSID_MachineProp).get());
    OBJID modelSource = container->add(container->root(), u"ModelSource", CLSID_MachineModelNode);
    container->setTag(modelSource, kModelKey);
    OBJID model = withTemplate(machine, u"Model", CLSID_MachineModelNode, CLSID_ModelTemplate, IID_IModelTemplate,
                               u"M-1");
    // The key 55 is on the source and not on the model itself, so code that reads the model's key
    // has to follow the link.
    container->setLinkSource(model, modelSource);
    element = container->add(model, u"Element", CLSID_ElemModelNode);
    container->setTag(element, kElementKey);
    // Linked to itself: following the link from the element leads back to the element and its own
    // tag. Points and signals are linked the same way.
    container->setLinkSource(element, element);
    point = addPoint(element, u"P1", kPointKey, 1);
    wave = addSignal(point, u"Wave", CLSID_RetentionWave, kWaveKey);
    container->setGlobal(CLSID_RefData, qx::makeObject<qx::dao::testing::FrequencyRefData>().get());
    container->setGlobal(CLSID_Archive, source.get());
    classes = qx::makeObject<FakeClassEnumerator>();
    classes->entries = {{CLSID_PointNode, u"Point", u",ICON_POINTNODE"},
                        {CLSID_RetentionWave, u"Wave", u",ICON_STG_WAVE"},
                        {CLSID_RetentionSpectrum, u"Spectrum", u""}};
    container->setClassEnumerator(classes.get());
  }
  void TearDown() override {
    // Null when SetUp stopped early. Otherwise the container lets go of the enumerator and the
    // storages and kept objects are released before the base takes the database down.
    if (container) container->setClassEnumerator(nullptr);
    storages.clear();
    keep.clear();
    DbTest::TearDown();
  }

  // Creates a new storage on each call and makes it the object's instance. A second call for the
  // same object replaces the first storage together with the templates set on it, so later
  // templates are added through the storages map.
  qx::ComPtr<qx::dao::testing::FakeDataStorage> storageOf(const OBJID& id) {
    auto storage = qx::dao::testing::FakeDataStorage::create(container.get(), id);
    container->setInstance(id, storage->unknown());
    storages[id.offset] = storage;
    return storage;
  }

  OBJID withTemplate(const OBJID& parent, const std::u16string& name, const CLSID& clsid, REFCLSID templateClass,
                     REFIID templateIid, const char16_t* code) {
    OBJID id = container->add(parent, name, clsid);
    auto t = MakeObject<IStructTemplate>(templateClass);
    // A null template was already reported by MakeObject; the check only avoids calling through
    // it.
    if (t) t->SetTextCode(code);
    storageOf(id)->setTemplate(templateIid, t.get());
    keep.push_back(t);
    return id;
  }

  // A point with its property object (one channel, its number, suffix and first direction).
  OBJID addPoint(const OBJID& parent, const std::u16string& name, LONG key, LONG number, ULONG direction = 1) {
    OBJID p = container->add(parent, name, CLSID_PointNode);
    // The same key must be passed as pointKey to waveAt or spectrumAt for their rows to belong to
    // this point.
    container->setTag(p, static_cast<DWORD>(key));
    container->setLinkSource(p, p);
    auto props = MakeObject<IZeltDict_PointProp>(CLSID_PointProp);
    props->put_Channels(1);
    props->put_PointNumber(number);
    // The suffix differs from the name, as in sP1 for P1, so a test can tell which of the two was
    // read.
    qx::Bstr suffix((u"s" + name).c_str());
    props->put_Suffix(suffix.get());
    auto dir = MakeObject<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
    dir->OLE_SetValue(direction);
    props->put_Direction(0, dir.get());
    props->put_Description(MakeObject<IZeltDict_Description>(CLSID_Description).get());
    storageOf(p)->setTemplate(IID_IZeltDict_PointProp, props.get());
    return p;
  }

  OBJID addSignal(const OBJID& parent, const std::u16string& name, const CLSID& clsid, LONG key) {
    OBJID s = container->add(parent, name, clsid);
    container->setTag(s, static_cast<DWORD>(key));
    container->setLinkSource(s, s);
    container->SetState(&s, kSignalState);
    auto storage = storageOf(s);
    // Any class other than the wave gets spectrum properties, so a further kind of signal needs a
    // branch of its own here.
    if (clsid == CLSID_RetentionWave)
      storage->setTemplate(IID_IZeltDict_WaveProp2, MakeObject<IZeltDict_WaveProp2>(CLSID_WaveProp).get());
    else
      storage->setTemplate(IID_IZeltDict_SpectrumProp, MakeObject<IZeltDict_SpectrumProp>(CLSID_SpectrumProp).get());
    return s;
  }

  // A tachometer point below the element with one rotation-speed parameter in rpm.
  void addTacho() {
    OBJID tacho = addPoint(element, u"Tacho", kTachoKey, kTachoNumber);
    // Carries the setting key 501 in place of the parameter, which is only linked to it and has no
    // tag. runSpeedAt writes its values under the same key.
    OBJID paramSource = container->add(tacho, u"SpeedSource", GUID_NULL);
    container->setTag(paramSource, static_cast<DWORD>(kRpmSetting));
    OBJID param = container->add(tacho, u"Speed", CLSID_RetentionParam);
    container->setLinkSource(param, paramSource);
    auto settings = MakeObject<IParamTemplate>(CLSID_ParamTemplate);
    // The unit is stored twice, in the template's structure and in the property object below. Both
    // must hold the same value.
    settings->GetPtr()->unit_type_id = 202;
    auto props = MakeObject<IZeltDict_ParamProp>(CLSID_ParamProp);
    auto unit = MakeObject<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    unit->OLE_SetValue(202);
    props->put_UnitType(unit.get());
    auto storage = storageOf(param);
    storage->setTemplate(IID_IParamTemplate, settings.get());
    storage->setTemplate(IID_IZeltDict_ParamProp, props.get());
    keep.push_back(settings);
  }

  LONG machineEvent(int64_t time) { return data->machineEvent(kMachineKey, time); }
  // A wave of a point at the machine event; returns its data key.
  LONG waveAt(LONG me, LONG pointKey, LONG waveKey, int64_t time, const std::vector<float>& samples) {
    // The steps build on each other: the point event is linked to the machine event, the samples
    // are stored as a blob, and the last row joins setting, point event and blob by their keys.
    // The machine event me must exist before the call.
    LONG pe = data->pointEvent(pointKey, kMachineKey, time, kElementKey);
    data->linkMachinePoint(me, pe);
    LONG id = data->run(u"INSERT INTO twave_data (wave_data, wave_validity) VALUES (:d, 1)", {}, {}, {},
                        {{u"d", FloatBytes(samples)}});
    data->run(u"INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (:s, :pe, :d)",
              {{u"s", waveKey}, {u"pe", pe}, {u"d", id}});
    return id;
  }
  LONG spectrumAt(LONG me, LONG pointKey, LONG spectrumKey, int64_t time, const std::vector<float>& values) {
    LONG pe = data->pointEvent(pointKey, kMachineKey, time, kElementKey);
    data->linkMachinePoint(me, pe);
    LONG id = data->run(u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (:d, 1)", {}, {}, {},
                        {{u"d", FloatBytes(values)}});
    data->run(u"INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id) "
              u"VALUES (:s, :pe, :d)",
              {{u"s", spectrumKey}, {u"pe", pe}, {u"d", id}});
    return id;
  }
  // A second point "PS" whose first child is a spectrum, measured once at kT0 (*event).
  OBJID spectrumPointMeasuredOnce(LONG* event) {
    // The offset of 100 gives keys 111 and 121, clear of the point and wave that SetUp creates.
    OBJID spectrumPoint = addPoint(element, u"PS", kPointKey + 100, 2);
    addSignal(spectrumPoint, u"Spectrum", CLSID_RetentionSpectrum, kWaveKey + 100);
    *event = machineEvent(kT0);
    spectrumAt(*event, kPointKey + 100, kWaveKey + 100, kT0, {7, 8});
    return spectrumPoint;
  }
  // Adds the tachometer's ticks to a wave already stored; dataId is the key that waveAt returned.
  // The row names the tachometer by number and by key, the same two values that addTacho uses.
  void syncOf(LONG dataId) {
    const std::vector<uint32_t> ticks{10, 20, 30};
    std::vector<uint8_t> bytes(ticks.size() * 4);
    std::memcpy(bytes.data(), ticks.data(), bytes.size());
    data->run(u"INSERT INTO tsync_data (sync_data, time_precision, rev_number, point_number, wave_data_id, count, "
              u"point_setting_id) VALUES (:d, 1000, 1, :n, :w, 1, :p)",
              {{u"n", kTachoNumber}, {u"w", dataId}, {u"p", kTachoKey}}, {}, {}, {{u"d", bytes}});
  }
  void runSpeedAt(LONG me, double rpm, int64_t time) {
    // The speed gets its own point event at the tachometer, and the link to the machine event is
    // what ties it to the waves measured there. Pass the same me as for waveAt.
    LONG pt = data->pointEvent(kTachoKey, kMachineKey, time, kElementKey);
    data->linkMachinePoint(me, pt);
    data->paramValue(kRpmSetting, pt, rpm);
  }

  // An explicit inspection window [from, to] kept by the plants folder.
  void storeWindow(int64_t from, int64_t to) {
    using namespace qx::dao::testing;
    StoreWindow(*container, plants, 2, TicksToFileTime(from), TicksToFileTime(to), keep);
  }
  static int64_t at(int64_t y, int m, int d) { return qx::dao::testing::CivilTicks(y, m, d); }

  // The helper of that class bound to the object, as a viewer asks for it.
  template <class I>
  HRESULT open(const OBJID& object, REFCLSID clsid, qx::ComPtr<I>& out) {
    // Cleared first, so that a failed open leaves null and not the object of an earlier call.
    out.reset();
    qx::ComPtr<IObjectInterface> oi;
    HRESULT hr = container->OpenObject(&object, nullptr, IID_IObjectInterface, oi.put_void(), 0);
    if (FAILED(hr)) return hr;
    return oi->GetObjectInterface(clsid, qx::InterfaceId<I>::value, out.put_void());
  }

  // Event keys and data keys of an attribute list, in order.
  static std::vector<std::pair<LONG, LONG>> eventsOf(IUnknown* list) {
    std::vector<std::pair<LONG, LONG>> out;
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    // Null, or an object that is not an array, gives the same empty result as an empty list. A
    // test that must tell them apart checks the pointer itself.
    if (!list || FAILED(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void()))) return out;
    for (ULONG i = 0; i < a->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_DataAttributes> attrs;
      EXPECT_EQ(a->getAt(i, IID_IZeltDict_DataAttributes, attrs.put_void()), S_OK);
      LONG e = 0, d = 0;
      attrs->get_EventId(&e);
      attrs->get_DataId(&d);
      out.emplace_back(e, d);
    }
    return out;
  }

  std::unique_ptr<qx::dao::testing::MeasurementBuilder> data;
  qx::ComPtr<qx::dao::testing::ConnectionSource> source;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<FakeClassEnumerator> classes;
  // By the object's offset in the container, so that a test can put further templates on an object
  // that already exists.
  std::map<DWORD, qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages;
  // Holds a reference to templates and window objects until TearDown, whatever the storages do
  // with theirs.
  std::vector<qx::ComPtr<IUnknown>> keep;
  OBJID plants{}, machine{}, element{}, point{}, wave{};
};

}  // namespace access_test
