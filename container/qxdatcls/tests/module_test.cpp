// The class table and the component library: the 70 records, registration through qxregsvr into
// a fresh registry, the entry points and when the library may be unloaded.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdatcls/qxdatcls.h"
#include "table/classtable.h"

namespace {

// HKEY_CLASSES_ROOT as sorted lines.
std::vector<std::string> classesRoot() {
  std::vector<std::string> lines = qx::test::classesRootLines();
  // Expected lists are sorted with the same comparison, so the order in which the registry lists
  // its keys does not matter.
  std::sort(lines.begin(), lines.end());
  return lines;
}

using qx::test::classesSzLine;
using qx::test::runProgram;

// The 70 classes in registration order: name (the registered description) and CLSID.
struct ClassRow {
  const char16_t* name;
  // Braces and upper-case digits are needed: the text is compared as a string with
  // guidToStringUtf8 and becomes part of the expected registry keys.
  const char* clsid;
};
// Position matters: the table test compares row i with record i. A class added to or moved in the
// library's table needs the same change here, along with the count of 70 and the router's index
// 68.
const ClassRow kClasses[70] = {
    {u"DefaultObjectMarshaler", "{76112445-457C-11D3-AD1C-004095E1FB18}"},  // 0
    {u"ObjectSet", "{70D5FCE7-C734-11D3-ADA0-008048DD7548}"},  // 1
    {u"DataAttr", "{D2C3E669-C7F6-11D3-ADA1-008048DD7548}"},  // 2
    {u"GuidScalar", "{076F9544-D487-11D3-ADAF-008048DD7548}"},  // 3
    {u"ObjidScalar", "{C3DADB0D-5633-466E-8710-F277BE2E410F}"},  // 4
    {u"TimeScalar", "{F8D1DB94-A17D-11D3-AD7D-008048DD7548}"},  // 5
    {u"GuidArray", "{076F9543-D487-11D3-ADAF-008048DD7548}"},  // 6
    {u"ObjidArray", "{775B3FDD-E072-4C69-84CC-88FB4C44390B}"},  // 7
    {u"SyncArray", "{9E6B3BF1-5A2F-4DF0-A844-804310394FE8}"},  // 8
    {u"TimeArray", "{F8D1DB98-A17D-11D3-AD7D-008048DD7548}"},  // 9
    {u"FloatTrend", "{F8D1DB99-A17D-11D3-AD7D-008048DD7548}"},  // 10
    {u"ObjectArray", "{D2C3E66B-C7F6-11D3-ADA1-008048DD7548}"},  // 11
    {u"ArrayMapping", "{E54009C2-CFDA-11D3-ADAB-008048DD7548}"},  // 12
    {u"ArchTemplate", "{F1093E72-ED1F-11D4-8006-008048B7577C}"},  // 13
    {u"PlantTemplate", "{ADCC2111-B3C7-11D3-B4E7-008048D9EE54}"},  // 14
    {u"SegmentTemplate", "{ADCC2112-B3C7-11D3-B4E7-008048D9EE54}"},  // 15
    {u"StationTemplate", "{313D0E8D-ADAC-46B6-9E45-723392EA66AD}"},  // 16
    {u"MachineTemplate", "{ADCC2113-B3C7-11D3-B4E7-008048D9EE54}"},  // 17
    {u"SubMachineTemplate", "{3287DED2-B6B7-11D3-B4E9-008048D9EE54}"},  // 18
    {u"ModelTemplate", "{ADCC2114-B3C7-11D3-B4E7-008048D9EE54}"},  // 19
    {u"SubModelTemplate", "{ADCC2115-B3C7-11D3-B4E7-008048D9EE54}"},  // 20
    {u"ModelVariableTemplate", "{E1A2CEB2-ED1F-11D4-8006-008048B7577C}"},  // 21
    {u"ModelVarLinkTemplate", "{D6587522-33ED-11D5-B40D-00C0DF08E517}"},  // 22
    {u"PointTemplate", "{ADCC2116-B3C7-11D3-B4E7-008048D9EE54}"},  // 23
    {u"PtLinkTemplate", "{ADCC2117-B3C7-11D3-B4E7-008048D9EE54}"},  // 24
    {u"TransducerModelTemplate", "{CDEEFFA3-0899-11D5-801F-008048B7577C}"},  // 25
    {u"TransducerTemplate", "{CDEEFFA4-0899-11D5-801F-008048B7577C}"},  // 26
    {u"WaveTemplate", "{322B63D2-BD16-11D3-B4F1-008048D9EE54}"},  // 27
    {u"SpectrumTemplate", "{16B9A392-A97B-11D3-AD88-008048DD7548}"},  // 28
    {u"ParamTemplate", "{9B55DB95-B2BF-11D3-AD92-008048DD7548}"},  // 29
    {u"PhaseTemplate", "{71E853AE-A811-407F-9AC9-3AAF37B6557B}"},  // 30
    {u"ParamRegionTemplate", "{F9225BD3-22AD-11D5-804C-008048B7577C}"},  // 31
    {u"MachineEvent", "{D9368462-F00B-11D3-ADCB-008048DD7548}"},  // 32
    {u"PCX45StatusTemplate", "{DB8E00F3-24D6-11D5-826F-008048B55305}"},  // 33
    {u"PCX45RouteTemplate", "{DB8E00F4-24D6-11D5-826F-008048B55305}"},  // 34
    {u"PCX45Template", "{ABA32681-3A41-11D5-8079-00C0DF08E517}"},  // 35
    {u"PCX25StatusTemplate", "{8E8644B2-03E2-4585-8962-58317EA807BD}"},  // 36
    {u"PCX25Template", "{1108A4CA-E954-4FDB-82CA-F8E08A09A5CE}"},  // 37
    {u"StatDeviceTemplate", "{AD8FFC44-A326-410F-91BA-0FBC6D91F555}"},  // 38
    {u"RecomTemplate", "{649FF587-0EDE-48F5-ADD7-7207C2DB5EA3}"},  // 39
    {u"TimeTrendFilter", "{1DA0E696-7AF5-11D3-AD57-004095E1FB18}"},  // 40
    {u"EventLog_EnumEvents", "{6C3A7D67-5F6C-11D3-AD34-004095E1FB18}"},  // 41
    {u"PanelControlData", "{6C3A7D6D-5F6C-11D3-AD34-004095E1FB18}"},  // 42
    {u"EnumPanelControlData", "{6C3A7D6A-5F6C-11D3-AD34-004095E1FB18}"},  // 43
    {u"ColorConfigProfile", "{0ECF75DC-615F-11D5-80A4-00C0DF08E517}"},  // 44
    {u"SpectrumConfigProfile", "{16451264-6626-11D5-8DE2-008048B54FFA}"},  // 45
    {u"WaveConfigProfile", "{16451265-6626-11D5-8DE2-008048B54FFA}"},  // 46
    {u"ParamConfigProfile", "{16451266-6626-11D5-8DE2-008048B54FFA}"},  // 47
    {u"GeneralViewSetupProfile", "{0ECF75DF-615F-11D5-80A4-00C0DF08E517}"},  // 48
    {u"SpectrumViewSetupProfile", "{0ECF75E0-615F-11D5-80A4-00C0DF08E517}"},  // 49
    {u"WaveViewSetupProfile", "{0ECF75E1-615F-11D5-80A4-00C0DF08E517}"},  // 50
    {u"SpectrumCursorSetupProfile", "{0ECF75E2-615F-11D5-80A4-00C0DF08E517}"},  // 51
    {u"WaveCursorSetupProfile", "{0ECF75E3-615F-11D5-80A4-00C0DF08E517}"},  // 52
    {u"ParamCursorSetupProfile", "{0ECF75E4-615F-11D5-80A4-00C0DF08E517}"},  // 53
    {u"LabelsSetupProfile", "{0ECF75E6-615F-11D5-80A4-00C0DF08E517}"},  // 54
    {u"SizeConfigProfile", "{3FFF27C2-6A06-11D5-8DE5-008048B54FFA}"},  // 55
    {u"IntervConfigProfile", "{FCD51101-AD07-11D5-8E43-008048B54FFA}"},  // 56
    {u"TrendCalcSetupProfile", "{B69AA2E2-D2D4-11D5-8EA0-008048B54FFA}"},  // 57
    {u"ParamTrendShowConfigProfile", "{A6454612-D9C9-11D5-8EAB-008048B54FFA}"},  // 58
    {u"BandsTrendShowConfigProfile", "{A6454613-D9C9-11D5-8EAB-008048B54FFA}"},  // 59
    {u"GroupTrendShowConfigProfile", "{A6454614-D9C9-11D5-8EAB-008048B54FFA}"},  // 60
    {u"TrendGroupsProfile", "{59D8E0F2-71D9-11D5-8DF5-008048B54FFA}"},  // 61
    {u"BandFilterSet", "{D78F15E2-E376-11D7-83ED-008048B54FFA}"},  // 62
    {u"OrbitBandFilterSet", "{381991D1-E435-11D7-83EF-008048B54FFA}"},  // 63
    {u"ODRefDataDesc", "{E3D24E12-8A64-11D5-80E4-00C0DF08E517}"},  // 64
    {u"ODRefDataDescShort", "{E3D24E13-8A64-11D5-80E4-00C0DF08E517}"},  // 65
    {u"ODRefDataDescShortSymbol", "{E3D24E15-8A64-11D5-80E4-00C0DF08E517}"},  // 66
    {u"ODRefDataDescGroup", "{E3D24E14-8A64-11D5-80E4-00C0DF08E517}"},  // 67
    {u"MachineEventRouter", "{9867E101-B0E0-11D5-8112-00C0DF08E517}"},  // 68
    {u"HUBX2ProxyTemplate", "{12C0379C-5A4E-47A6-87E2-2BE56D7A4498}"},  // 69
};

// Has to stay equal to the router's row in the table above, because the registration test finds
// that row by comparing this text.
constexpr const char* kRouterClsid = "{9867E101-B0E0-11D5-8112-00C0DF08E517}";

TEST(ClassTable, SeventyRecordsWithTheirIdentifiersAndOneCategory) {
  const tagFactoryData* t = qxdatcls::classTable();
  // A set drops duplicates, so a size equal to the class count proves that no two records share an
  // identifier.
  std::set<std::string> ids;
  for (size_t i = 0; i < qxdatcls::kClassCount; ++i) {
    SCOPED_TRACE(i);
    ids.insert(qx::guidToStringUtf8(*t[i].pClsid));
    EXPECT_EQ(std::u16string(t[i].pszThreadingModel), u"Both");
    EXPECT_EQ(t[i].flags.localServer, 0);
    EXPECT_EQ(t[i].flags.noAggregation, 0);
    EXPECT_EQ(t[i].pszProgId, nullptr);
    EXPECT_EQ(t[i].pszVIProgId, nullptr);
    EXPECT_EQ(t[i].pszIcon, nullptr);
    EXPECT_EQ(t[i].ppServedClasses, nullptr);
    // The router is the exception: it alone has a category list and a localized name, both checked
    // after the loop.
    if (i != qxdatcls::kMachineEventRouterEntry) {
      EXPECT_EQ(t[i].ppCategories, nullptr);
      EXPECT_EQ(t[i].dwLocaleNameId, 0u);
    }
  }
  EXPECT_EQ(ids.size(), qxdatcls::kClassCount);
  const tagFactoryData& router = t[qxdatcls::kMachineEventRouterEntry];
  EXPECT_EQ(std::u16string(router.pszDescription), u"MachineEventRouter");
  EXPECT_EQ(router.dwLocaleNameId, 2144u);
  ASSERT_NE(router.ppCategories, nullptr);
  // The category list ends with a null pointer, so entry 0 holds the one category and entry 1 must
  // be the end mark.
  EXPECT_EQ(qx::guidToStringUtf8(*router.ppCategories[0]), "{1DEB3220-4A41-11D3-AD20-004095E1FB18}");
  EXPECT_EQ(router.ppCategories[1], nullptr);

  // Every record in its place: the order is the order of registration and of the CLSID search.
  ASSERT_EQ(qxdatcls::kClassCount, 70u);
  // The count was asserted first because this loop indexes the 70 expected rows; with a different
  // count it would compare the wrong range.
  for (size_t i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qx::guidToStringUtf8(*t[i].pClsid), kClasses[i].clsid);
    EXPECT_EQ(std::u16string(t[i].pszDescription), kClasses[i].name);
  }
  EXPECT_EQ(qxdatcls::kMachineEventRouterEntry, 68u);
}

class DatclsModule : public ::testing::Test {
 protected:
  // The path is made absolute with links resolved, because the registry test compares it as text
  // with the InProcServer32 value, and entry() uses it to find the loaded library.
  void SetUp() override { lib_ = std::filesystem::canonical(qx::test::componentPath("qxdatcls")).string(); }
  // Runs the registration tool as a separate program, so this process does not load the library by
  // registering it. The tests take 0 as success.
  int reg(bool unregister = false) {
    std::vector<std::string> args;
    if (unregister) args.push_back("-u");
    args.push_back("-s");
    args.push_back(lib_);
    return runProgram("qxregsvr", args);
  }
  template <class Fn>
  Fn entry(const char* name) {
    // RTLD_NOLOAD finds the library if it is already in the process and does not load it. A test
    // therefore has to create one of its classes first, or entry() returns null.
    void* h = dlopen(lib_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(h, name));
    // Gives back just the reference taken by dlopen above. The function pointer stays usable as
    // long as the activation that loaded the library keeps it in memory.
    dlclose(h);
    return fn;
  }
  std::string lib_;
};

TEST_F(DatclsModule, RegistersItsServedClassesAndUnregistersThem) {
  ASSERT_EQ(reg(), 0);
  // The root and the CLSID key are there even with nothing registered; the end of the test expects
  // exactly these two again. Each class adds five lines and the router three more, so the full
  // list has 2 + 70 * 5 + 3 = 355 lines.
  std::vector<std::string> want = {"/", "CLSID/"};
  // Every class of the table is built, served and registered.
  for (const ClassRow& c : kClasses) {
    std::string key = std::string("CLSID\\") + c.clsid;
    want.push_back(key + "/");
    want.push_back(classesSzLine(key, "", c.name));
    want.push_back(key + "\\InProcServer32/");
    want.push_back(classesSzLine(key + "\\InProcServer32", "", qx::toUtf16(lib_)));
    want.push_back(classesSzLine(key + "\\InProcServer32", "ThreadingModel", u"Both"));
    // The number 2144 is 0x0860, shown as the DWORD bytes 60 08 00 00 with the low byte first; the
    // 4 in front is the registry type REG_DWORD.
    if (std::string(c.clsid) == kRouterClsid) {
      // The router: its localized name (string 2144) and the object-class category.
      want.push_back(key + " | LocaleNameId | 4 | 60080000");
      want.push_back(key + "\\Implemented Categories/");
      want.push_back(key + "\\Implemented Categories\\{1DEB3220-4A41-11D3-AD20-004095E1FB18}/");
    }
  }
  std::sort(want.begin(), want.end());
  // Compares the whole classes root and not single keys, so an extra key or value fails the test
  // as well as one that is absent.
  EXPECT_EQ(classesRoot(), want);
  ASSERT_EQ(reg(), 0);  // again: the same keys
  EXPECT_EQ(classesRoot(), want);

  ASSERT_EQ(reg(true), 0);
  // Unregistering must also remove subkeys such as the router's categories, or their lines would
  // show up here.
  EXPECT_EQ(classesRoot(), (std::vector<std::string>{"/", "CLSID/"}));
  // With the keys gone, activation can no longer find the library by its class identifier.
  qx::ComPtr<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_DefaultObjectMarshaler, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             gone.put_void()),
            REGDB_E_CLASSNOTREG);
}

// Every class of the registered library: created by its identifier, alone and aggregated; every
// value class copies itself (Clone) and crosses by value (marshal packet) as an equal object.
TEST_F(DatclsModule, EveryClassIsCreatedAggregatedAndCopiedByValue) {
  ASSERT_EQ(reg(), 0);
  // The recommendation template keeps its list in an enumeration array of the shared value objects.
  ASSERT_EQ(runProgram("qxregsvr", {"-s", std::filesystem::canonical(qx::test::componentPath("ZeltValueObjects")).string()}), 0);
  // A minimal controlling object for aggregation. It lives on the stack, so Release just counts
  // and does not delete.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Starts at one for the test's own hold. A value other than one after the inner object is gone
    // would mean unbalanced calls on the outer object.
    ULONG refs = 1;
  };
  // Serializes an object for comparison and checks on the way that GetStreamMaxSize is the exact
  // length written, not merely an upper bound. Two objects count as equal below when these bytes
  // are equal.
  auto bytes = [](IMarshaledObject* obj) {
    qx::ComPtr<IStream> stm;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
    EXPECT_EQ(obj->WriteStream(stm.get()), S_OK);
    STATSTG st{};
    stm->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, obj->GetStreamMaxSize());
    std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Writing left the position at the end, where a read would return nothing.
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
    return b;
  };
  // Walks the library's own class list, which also tells which classes are value objects, and not
  // the expected rows at the top with the same name.
  for (size_t i = 0; i < qxdatcls::kClassCount; ++i) {
    const qxdatcls::ClassInfo& c = qxdatcls::kClasses[i];
    SCOPED_TRACE(qx::toUtf8(c.name));
    qx::ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    {
      // COM allows an aggregated object to be created just for IUnknown, and that pointer controls
      // the inner object's own lifetime. Its Release returning 0 means that the inner object is
      // destroyed; the outer count back at 1 means that no reference to the outer object was left
      // behind.
      Outer outer;
      IUnknown* inner = nullptr;
      ASSERT_EQ(CoCreateInstance(c.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                S_OK);
      EXPECT_EQ(inner->Release(), 0u);
      EXPECT_EQ(outer.refs, 1u);
    }
    // Classes that are not value objects have no stream to compare, so creation alone and
    // aggregated is all that is tested for them.
    if (!c.valueObject) continue;
    qx::ComPtr<IMarshaledObject> mo = obj.query<IMarshaledObject>();
    ASSERT_TRUE(mo);
    // Taken once from the new object and used as the reference for both the clone and the
    // unmarshaled copy.
    const std::vector<uint8_t> stream = bytes(mo.get());
    qx::ComPtr<IMarshaledObject> clone;
    ASSERT_EQ(mo->Clone(IID_IMarshaledObject, clone.put_void()), S_OK);
    EXPECT_EQ(bytes(clone.get()), stream);
    qx::ComPtr<IStream> stm;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
    ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IMarshaledObject, mo.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                                 MSHLFLAGS_NORMAL),
              S_OK);
    LARGE_INTEGER zero{};
    // The packet was just written to this stream, so reading has to start again from its first
    // byte.
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    qx::ComPtr<IMarshaledObject> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, copy.put_void()), S_OK);
    // A different pointer shows that the packet carried the content and did not lead back to the
    // original object.
    EXPECT_NE(copy.get(), mo.get());
    EXPECT_EQ(bytes(copy.get()), stream);
  }
}

TEST_F(DatclsModule, EntryPointsAggregationAndUnloading) {
  ASSERT_EQ(reg(), 0);
  // Refuses every interface and returns fixed counts, as the tests here do not look at its
  // references. It has to outlive the inner object, which is released further down while outer is
  // still in scope.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  // A raw pointer, because the test releases it by hand to see the returned count. This creation
  // also loads the library, which entry() depends on.
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DefaultObjectMarshaler, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK)
      << qx::lastActivationError();

  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT (*)();
  auto getClassObject = entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = entry<CanUnloadFn>("DllCanUnloadNow");
  ASSERT_TRUE(getClassObject && canUnload);

  EXPECT_EQ(canUnload(), S_FALSE);  // the aggregated marshaler is alive
  // Zero shows that this was the last reference. The library then has no live object and may be
  // unloaded.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);

  void* p = reinterpret_cast<void*>(1);
  // The interface is asked of the class factory, not of the marshaler it makes, so IMarshal is
  // refused although the class is known. The result starts at 1 to show that the call clears it.
  EXPECT_EQ(getClassObject(CLSID_DefaultObjectMarshaler, IID_IMarshal, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  constexpr CLSID kForeign = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // An identifier outside the table gives a different error from a known class with an unsupported
  // interface.
  EXPECT_EQ(getClassObject(kForeign, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);

  qx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_DefaultObjectMarshaler, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(canUnload(), S_OK);  // a held factory does not keep the library
  // A lock holds the library without any object; the matching unlock has to come before the final
  // checks, or the library would go on answering S_FALSE.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  qx::ComPtr<IUnknown> obj;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, obj.put_void()), S_OK);
  // With an outer object the factory accepts IUnknown alone as the requested interface. This
  // refused call must leave no object behind, which the S_OK after obj is released confirms.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IMarshal, &p), CLASS_E_NOAGGREGATION);
  // This time it is the live object that keeps the library, as the lock was given back.
  EXPECT_EQ(canUnload(), S_FALSE);
  obj = nullptr;
  EXPECT_EQ(canUnload(), S_OK);

  // Loading the library put the unmarshal class on the value-object list.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_DefaultObjectMarshaler));
}

// {5A5A5A5A-0001-0002-0304-050607080910}
constexpr CLSID kTinyClsid = {0x5A5A5A5A, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10}};

// A value class of this process, read back by the library's marshaler.
class TTiny : public TMarshaledObject {
 public:
  explicit TTiny(IUnknown* outer = nullptr) : TMarshaledObject(outer) {}
  const CLSID* GetClassId() override { return &kTinyClsid; }
  // Fixed at the 4 bytes of the single value. The class requests no parts and its stream methods
  // do not call the base, so there is nothing to add.
  ULONG GetStreamMaxSize() override { return 4; }
  HRESULT ReadStream(IStream* s) override { return qxdatcls::readU32(s, &value); }
  HRESULT WriteStream(IStream* s) override { return qxdatcls::writeU32(s, value); }
  uint32_t value = 0;
};

TEST_F(DatclsModule, TheLibrarysMarshalerReadsListedClassesOnly) {
  ASSERT_EQ(reg(), 0);
  // Static, so the record stays valid for the factory built from its address. Fields not set here
  // are zero or null.
  static const tagFactoryData tiny = [] {
    tagFactoryData d{};
    d.pClsid = &kTinyClsid;
    d.pfnCreate = &CreateFrameworkObject<TTiny>;
    d.pszThreadingModel = u"Both";
    return d;
  }();
  qx::ComPtr<IUnknown> factory;
  ASSERT_EQ(qx::fw::GetClassObject(&tiny, 1, kTinyClsid, IID_IUnknown, factory.put_void()), S_OK);
  DWORD cookie = 0;
  // Served from this process under its own identifier; nothing about this class is in the
  // registry, so activation depends on this registration until it is revoked at the end.
  ASSERT_EQ(CoRegisterClassObject(kTinyClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

  qx::ComPtr<IMarshaledObject> obj;
  ASSERT_EQ(CoCreateInstance(kTinyClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, obj.put_void()), S_OK);
  // Four different bytes, so a value read back in the wrong order would not compare equal.
  static_cast<TTiny*>(obj.get())->value = 0x0A0B0C0D;
  qx::ComPtr<IStream> stm;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  // Writing needs just the object, which brings its own marshaler; the value-object list matters
  // when the packet is read. The table flag marks a packet that may be read more than once, and
  // this one is read repeatedly below.
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IMarshaledObject, obj.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_TABLESTRONG),
            S_OK);

  // Packets are read in a process that has loaded the library (its loading lists the unmarshal
  // class); the tiny class is not yet listed, so the library's marshaler refuses it.
  EXPECT_FALSE(qx::isValueObjectClass(CLSID_DefaultObjectMarshaler));
  // Created for its effect: activation loads the library, which puts the unmarshal class on the
  // list. Without that step the next refusal could not be traced to the tiny class.
  qx::ComPtr<IUnknown> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_DefaultObjectMarshaler, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             loaded.put_void()),
            S_OK);
  ASSERT_TRUE(qx::isValueObjectClass(CLSID_DefaultObjectMarshaler));
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IMarshaledObject> copy;
  // The unmarshal class is now accepted, so this refusal concerns the class identifier inside the
  // payload.
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, copy.put_void()), E_ACCESSDENIED);
  EXPECT_EQ(copy.get(), nullptr);

  // Called from the test program, yet the library's marshaler acts on it in the next read, so both
  // use the same list.
  qx::registerValueObjectClass(kTinyClsid);
  // The refused attempt has moved the position, and the same packet is to be read again in full.
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IMarshaledObject, copy.put_void()), S_OK);
  ASSERT_NE(copy.get(), obj.get());
  EXPECT_EQ(static_cast<TTiny*>(copy.get())->value, 0x0A0B0C0Du);
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Releasing also reads the packet from its start, hence the seek before it. A by-value packet
  // holds no reference to the original, so obj is still the test's to release.
  EXPECT_EQ(CoReleaseMarshalData(stm.get()), S_OK);
  copy = nullptr;
  obj = nullptr;
  // Ends the local registration after the objects are gone, so the tiny class is not left served
  // for a later test in this process.
  CoRevokeClassObject(cookie);
}

}  // namespace
