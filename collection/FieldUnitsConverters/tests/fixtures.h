// What the converter tests share: the library's message table, components registered into the
// suite's home, the registry settings of the product, and the surroundings of a converter (a
// container with reference data and a collector object with its event log).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FieldUnits/dataobjects.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "drk740.h"
#include "helpers.h"
#include "qx/fakes/portdev.h"
#include "qx/oleauto.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/collectors.h"
#include "qxdao/testing/fakestorage.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace fuconv_test {

// The path lies in the build directory, so the table must already be built there when
// useMessageTable loads it.
inline std::filesystem::path messageTableFile() {
  return qx::test::buildDir() / "share" / "qx" / "resources" / "FieldUnitsConverters.qxres";
}

// The library's message table, as the library finds it attached to its own handle.
inline void useMessageTable() {
  // The static handle is loaded on the first call and kept for the life of the process, because
  // the reporter goes on using it. A failed load is kept as well, so later calls fail the
  // assertion below without trying again.
  static HMODULE table = LoadLibraryExW(messageTableFile().u16string().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(table);
  fuconv::Reporter().SetMessageModules({table});
}

// All names go into a single registration run, so a failure says only that the run failed, not
// which component caused it. The ASSERT ends this helper alone; a calling test carries on unless
// it checks for fatal failures itself.
inline void registerComponents(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"-s"};
  for (const std::string& n : names) args.push_back(qx::test::componentPath(n).string());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
}

// ---- The product's settings ----

inline void setValue(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const BYTE* data,
                     DWORD size) {
  HKEY k = nullptr;
  // This opens the key if it exists and otherwise creates it with any missing parents, so the
  // helpers built on it also work in an empty registry.
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  ASSERT_EQ(RegSetValueExW(k, name, 0, type, data, size), 0);
  RegCloseKey(k);
}

inline void writeLanguage(DWORD lang) {
  // The address of the parameter is enough here, since the registry copies the four bytes before
  // the call returns.
  setValue(HKEY_LOCAL_MACHINE, qx::fw::WorkKeyName() + u"\\Setup", u"LangID", REG_DWORD,
           reinterpret_cast<const BYTE*>(&lang), sizeof lang);
}

inline void removeLanguage() {
  HKEY k = nullptr;
  // A missing key or value is accepted silently, so this can be called whether or not
  // writeLanguage ran before. Only the value goes; the Setup key stays.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Setup").c_str(), 0, KEY_ALL_ACCESS, &k) == 0) {
    RegDeleteValueW(k, u"LangID");
    RegCloseKey(k);
  }
}

inline void writeResourceDll(const std::u16string& name) {
  // The null name writes the key's default value. The size is in bytes and includes the
  // terminating null: a name of 5 characters gives (5 + 1) * 2 = 12.
  setValue(HKEY_CURRENT_USER, qx::fw::WorkKeyName() + u"\\DefaultResourceDll", nullptr, REG_SZ,
           reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>((name.size() + 1) * 2));
}

// Every key and value below the user and machine roots, as text.
inline void dumpKey(HKEY key, const std::string& path, std::string& out) {
  for (DWORD i = 0;; ++i) {
    char name[512];
    BYTE data[4096];
    // Both lengths go in as buffer sizes and come back as the sizes used, so they must be set
    // again on each pass. The returned name length leaves out the terminating null.
    DWORD cch = sizeof name, cb = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &cch, nullptr, &type, data, &cb) != 0) break;
    // The data is appended raw by its length, embedded nulls included. A REG_DWORD value LangID
    // thus becomes path|LangID|4| followed by its four bytes and a newline.
    out += path + "|" + std::string(name, cch) + "|" + std::to_string(type) + "|" +
           std::string(reinterpret_cast<const char*>(data), cb) + "\n";
  }
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD cch = sizeof name;
    if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    const std::string sub(name, cch);
    // The subkey's line is written before the key is opened, so a key that cannot be opened still
    // shows up by name, just without its contents.
    out += path + "\\" + sub + "\n";
    HKEY child = nullptr;
    if (RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child) == 0) {
      dumpKey(child, path + "\\" + sub, out);
      RegCloseKey(child);
    }
  }
}

inline std::string registryDump() {
  std::string out;
  dumpKey(HKEY_CURRENT_USER, "HKCU", out);
  dumpKey(HKEY_LOCAL_MACHINE, "HKLM", out);
  dumpKey(HKEY_USERS, "HKU", out);
  return out;
}

// ---- Reference data and collector ----

// The unit table of system 2: velocity 102 and 112 convert into each other, nothing else.
inline qx::ComPtr<IZeltDict_SystemOfUnitsDiff> unitTable() {
  // The checks in this function are EXPECTs because gtest's ASSERT macros need a function
  // returning void.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> table;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemOfUnitsDiff, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_SystemOfUnitsDiff,
                             table.put_void()),
            S_OK);
  // A null table is handed on to the caller; TestRefData then answers GetUnitsDiff with E_FAIL.
  if (!table) return table;
  qx::ComPtr<IIntArray> group;
  EXPECT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, group.put_void()), S_OK);
  group->Add(102);
  group->Add(112);
  qx::ComPtr<IDispatch> list = group.query<IDispatch>();
  EXPECT_EQ(table->AddConvertableGroup(EN_UNIT_GROUP_Vibration, list.get()), S_OK);
  return table;
}

// The container's reference data global object: system of units 2, the unit table above and the
// unit directories and the directions directory; records what it was asked.
class TestRefData final : public qx::ComObject<TestRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> table;
  // Just a stored number: changing it through SetCurrentSystem does not alter the table that
  // GetUnitsDiff hands out.
  LONG system = 2;
  bool directions = true;  // the directions directory of the fakes (9 "H", 10 "V", 11 "A" ...)
  std::vector<ULONG> lastFilter;
  DWORD lastArgument = 0;

  HRESULT QueryRefData(DWORD, DWORD argument, IUnknown* filter, REFGUID kind, void** ppv) override {
    lastArgument = argument;
    lastFilter.clear();
    // A null filter, or one that offers no IIntArray, leaves lastFilter empty. It was cleared
    // above, so it always describes the latest query only.
    if (auto ids = filter ? qx::ComPtr<IUnknown>(filter).query<IIntArray>() : qx::ComPtr<IIntArray>())
      lastFilter.assign(ids->Ary(), ids->Ary() + ids->GetCount());
    // With directions switched off, this kind falls through to the next check and gets E_NOTIMPL,
    // as an unknown kind does.
    if (kind == REFDATA_DIRECTION_TYPES && directions)
      return qx::fakes::FakeRefData::create()->QueryRefData(0, argument, nullptr, kind, ppv);
    if (kind != REFDATA_UNIT_TYPES) return E_NOTIMPL;
    return qx::fakes::makeUnitTable({{201, u"Hertz", u"Hz", 13}, {202, u"Revolutions", u"rpm", 13}})
        ->QueryInterface(kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG s) override {
    system = s;
    return S_OK;
  }
  HRESULT GetCurrentSystem(LONG* p) override {
    *p = system;
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    if (!table) return E_FAIL;
    return table->QueryInterface(riid, ppv);
  }
};

// Creating this needs the unit table and integer array classes to be registered already, because
// the constructor calls unitTable.
struct Surroundings {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<TestRefData> refData = qx::makeObject<TestRefData>();
  qx::ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  OBJID collectorId = INVALID_OBJID;
  qx::ComPtr<qx::dao::testing::FakeDataStorage> collector;

  // The pointer is borrowed: no reference is added, so it is good only while the container lives.
  IUnknown* containerUnknown() { return static_cast<IObjectContainer*>(container.get()); }

  Surroundings() {
    refData->table = unitTable();
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    // The collector object must be in the container first, since the storage below is created for
    // the id that this returns.
    collectorId = container->add(container->root(), u"DRK-740", CLSID_CollectorDRK740);
    collector = qx::dao::testing::FakeDataStorage::create(container.get(), collectorId);
    collector->setEventLog(log.get());
  }
};

// ---- Out-of-route points ----

// A container point reference as the collector's user interface makes it: the reference's object
// answers the OBJID.
class PointIdentity final : public qx::ComObject<PointIdentity, IQXPL_ValueObjects_OBJID> {
 public:
  OBJID id = INVALID_OBJID;
  // Points into this object, so the result lasts only as long as the object and shows later
  // changes of id.
  const OBJID* Get() override { return &id; }
  HRESULT Set(OBJID v) override { return id = v, S_OK; }
};
class PointReference final : public qx::ComObject<PointReference, IQXPL_ValueObjects_ContainerObjectID> {
 public:
  qx::ComPtr<PointIdentity> identity = qx::makeObject<PointIdentity>();
  // Each call hands out the same identity object with a reference of its own, which detach passes
  // to the caller to release.
  HRESULT GetObject(IUnknown** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = qx::ComPtr<IUnknown>(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get())).detach();
    return S_OK;
  }
  HRESULT SetObject(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetName(BSTR) override { return E_NOTIMPL; }
  HRESULT GetInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetInfo(BSTR) override { return E_NOTIMPL; }
};

// Assigns element i of the out-of-route list to the object, under the name (null: kept).
inline void assign(IUnknown* list, ULONG i, const OBJID& object, const char16_t* name = nullptr) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a;
  ASSERT_EQ(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, a.put_void()), S_OK);
  qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
  ASSERT_EQ(a->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void()), S_OK);
  auto ref = qx::makeObject<PointReference>();
  // The id is set before the reference is handed over, so a callee that reads it at once sees the
  // right object.
  ref->identity->id = object;
  ASSERT_EQ(p->SetContainerPoint(static_cast<IQXPL_ValueObjects_ContainerObjectID*>(ref.get())), S_OK);
  // Only a null pointer keeps the present name; an empty string is still passed to SetPointName.
  if (name) {
    ASSERT_EQ(p->SetPointName(qx::Bstr(name).get()), S_OK);
  }
}

// A one-channel DRK-740 measurement of one block, point number and name as given.
inline void addMeasurement(qx::fakes::FakeDrk740Measurements& data, uint16_t sequence, uint16_t number,
                           const std::u16string& name, uint16_t channelMode = 0) {
  fuconv::drk740::Measurement m;
  m.sequence = sequence, m.pointNumber = number, m.channelMode = channelMode, m.tag[0] = 1001, m.tag[1] = 1002;
  m.machineName = u"Pump 1", m.pointName = name, m.direction[0] = 0, m.direction[1] = 2, m.sync = 0;
  m.averages = 1, m.lowFrequency = 10, m.highFrequency = 1000, m.blocks = 1;
  // Two-digit year, month, day, hour, minute, second: 2026-03-31 12:00:00.
  const uint16_t time[6] = {26, 3, 31, 12, 0, 0};
  std::memcpy(m.time, time, sizeof time);
  m.dimension[0] = m.dimension[1] = 1;
  m.scaleA[0] = m.scaleA[1] = 0.5f;
  // Mode 0 gives one channel and mode 1 gives two, matching the number of sample arrays built
  // below.
  m.channelsMeasured = channelMode ? 2 : 1;
  DRK740_MeasurementRec r{};
  fuconv::drk740::WriteMeasurement(m, r.bytes, 1251);
  std::vector<std::vector<LONG>> channels;
  // Each channel gets 8192 equal samples, for the one block set above: channel 0 holds all 1s and
  // channel 1 all 2s, so a test can tell them apart.
  for (uint16_t k = 0; k <= channelMode; ++k) channels.emplace_back(8192, static_cast<LONG>(k + 1));
  // The empty last list means the measurement has no tacho marks.
  data.addMeasured(r, std::move(channels), {});
}

}  // namespace fuconv_test
