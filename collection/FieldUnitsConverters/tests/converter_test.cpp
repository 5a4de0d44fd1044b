// The converter objects and their data controls: identity, initialisation, the controls a
// converter makes and keeps, their lifetime against the converter's, allocation failures, and the
// component as the installation reaches it (class table, registration, message table).
#include <gtest/gtest.h>

#include <string>

#include "FieldUnits/converters.h"
#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "converter.h"
#include "fixtures.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/testing.h"

namespace fuconv_test {
namespace {

using fuconv::TQXPLPortableDev_Converter;

// A converter of the core, created as the class table creates it.
qx::ComPtr<IQXPLPortableDev_Converter> newConverter(bool drk740 = true) {
  // The creation functions hand back a TUnknown that carries one reference. The interface is
  // queried through the non-delegating IUnknown, as the class factory would do it. If creation
  // fails, the expectation is recorded and an empty pointer returned, so callers that go on must
  // check it.
  TUnknown* obj = nullptr;
  HRESULT hr = drk740 ? fuconv::CreateDRK740Converter(nullptr, &obj) : fuconv::CreateDRK2x0Converter(nullptr, &obj);
  EXPECT_EQ(hr, S_OK);
  if (!obj) return {};
  qx::ComPtr<IQXPLPortableDev_Converter> c;
  EXPECT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, c.put_void()), S_OK);
  // Gives back the creation reference, which leaves the one held by c. Releasing before the query
  // would destroy the object while it is still needed.
  obj->NondelegatingRelease();
  return c;
}

// An unchecked downcast, right for the converters that newConverter makes inside the test program.
// It gives access to Container(), Collector() and RouteDataControl(), which the interface does not
// offer.
TQXPLPortableDev_Converter* impl(IQXPLPortableDev_Converter* c) { return static_cast<TQXPLPortableDev_Converter*>(c); }

// Release returns the count left after it, which here is the count before the call: with one
// holder it goes 1, 2, 1 and the answer is 1.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// Makes converters by calling the core's creation functions directly, not through COM, so that the
// tests can look into the implementation and inject allocation faults.
class ConverterObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo"}); }
  void SetUp() override {
    useMessageTable();
    // Empties the thread's error object, so that a later GetErrorInfo answering S_OK proves that
    // the test itself recorded an error.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // The armed fault lives outside the fixture. A test left early by an ASSERT would otherwise
    // hand it on to the next one.
    fuconv::InjectAllocationFaultForTesting(fuconv::AllocationFault::None);
    SetErrorInfo(0, nullptr);
  }
  // A converter handed the container and the collector.
  qx::ComPtr<IQXPLPortableDev_Converter> initialised(Surroundings& s) {
    // A failure to create shows up as an expectation in newConverter. The caller gets the
    // converter with its container set first and its collector second, ready to make controls.
    auto c = newConverter();
    auto init = c.query<IAgregateableObjectConfig>();
    EXPECT_EQ(init->SetContainer(s.container.get()), S_OK);
    EXPECT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
    return c;
  }
};

TEST_F(ConverterObjects, QueryInterfaceOfConvertersAndControls) {
  for (bool drk740 : {false, true}) {
    auto c = newConverter(drk740);
    ASSERT_TRUE(c);
    EXPECT_EQ(refs(c.get()), 1u);
    struct Case {
      const IID* iid;
      bool answers;
    };
    for (const Case& k : {Case{&IID_IQXPLPortableDev_Converter, true}, Case{&IID_IAgregateableObjectConfig, true},
                          Case{&IID_IUnknown, true}, Case{&IID_IQXPLPortableDev_DataControl, false},
                          Case{&IID_IClassFactory, false}}) {
      // Starts as a non-null value, so that the null check below shows that a refused query really
      // writes null.
      void* p = reinterpret_cast<void*>(1);
      HRESULT hr = c->QueryInterface(*k.iid, &p);
      EXPECT_EQ(hr, k.answers ? S_OK : E_NOINTERFACE);
      if (k.answers) {
        ASSERT_TRUE(p);
        // A successful query adds a reference, which has to be given back or the converter would
        // outlive the test.
        static_cast<IUnknown*>(p)->Release();
      } else {
        EXPECT_EQ(p, nullptr);
      }
    }
    IUnknown* dev = nullptr;
    // The device model operations of both refuse null.
    EXPECT_EQ(c->ConvertDeviceInfo(nullptr, &dev), E_INVALIDARG);
    EXPECT_EQ(c->GetRouteInfo(nullptr, &dev), E_INVALIDARG);
    qx::ComPtr<IUnknown> control;
    // This converter was given neither container nor collector, and it still hands out a control
    // with S_OK.
    ASSERT_EQ(c->GetRouteDataControl(control.put()), S_OK);
    EXPECT_TRUE(control.query<IQXPLPortableDev_DataControl>());
    // The control is a COM object of its own and not a further interface of the converter, so it
    // does not lead back to it by QueryInterface.
    EXPECT_FALSE(control.query<IQXPLPortableDev_Converter>());
    ASSERT_EQ(c->GetOutRouteDataControl(control.put()), S_OK);
    EXPECT_TRUE(control.query<IQXPLPortableDev_DataControl>());
  }
}

TEST_F(ConverterObjects, TheInitialisationMethodsKeepWhatTheyAreGiven) {
  Surroundings s;
  auto c = newConverter();
  auto init = c.query<IAgregateableObjectConfig>();
  EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
  // The refused nulls have left both fields as they were at creation.
  EXPECT_EQ(impl(c.get())->Container(), nullptr);
  EXPECT_EQ(impl(c.get())->Collector(), nullptr);
  // Unlike its two neighbours, this method accepts null.
  EXPECT_EQ(init->SetReserved(nullptr), S_OK);
  ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
  // Null cannot be used to clear a container that has been set: the call is refused and, as the
  // next check shows, the earlier one stays.
  EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
  // The container has several interface bases, each with its own IUnknown. The cast by way of
  // IObjectContainer names the one to compare, since pointers to different bases of the same
  // object differ.
  EXPECT_EQ(impl(c.get())->Container(), static_cast<IUnknown*>(static_cast<IObjectContainer*>(s.container.get())));
}

TEST_F(ConverterObjects, TheRouteDataControlIsInitialisedFromTheConvertersSurroundings) {
  Surroundings s;
  auto c = initialised(s);
  qx::ComPtr<IUnknown> control;
  ASSERT_EQ(c->GetRouteDataControl(control.put()), S_OK);
  fuconv::TQXPLPortableDev_RDC* rdc = impl(c.get())->RouteDataControl();
  ASSERT_TRUE(rdc);
  // From here on each field is compared with the object in the surroundings it must have come
  // from: the container, the table reached through the reference data, and the collector with its
  // identity.
  EXPECT_EQ(rdc->container(), static_cast<IObjectContainer*>(s.container.get()));
  EXPECT_EQ(rdc->unitsDiff(), s.refData->table.get());
  EXPECT_TRUE(rdc->rotationUnits());
  // The reference data records the filter it was last asked with, so this checks the request the
  // control made and not just its result.
  EXPECT_EQ(s.refData->lastFilter, (std::vector<ULONG>{13}));
  EXPECT_EQ(rdc->collector(), static_cast<IUnknownContainerObject*>(s.collector.get()));
  EXPECT_TRUE(fuconv::SameObjId(rdc->collectorId(), s.collectorId));

  // Steps of Initialize: null arguments, then the first failure, the later fields untouched.
  fuconv::TQXPLPortableDev_RDC fresh(nullptr, nullptr);
  EXPECT_EQ(fresh.Initialize(s.containerUnknown(), s.collector->unknown(), nullptr), E_INVALIDARG);
  EXPECT_EQ(fresh.Initialize(nullptr, s.collector->unknown(), impl(c.get())), E_INVALIDARG);
  // With the reference data gone, Initialize gets past the container and fails at the table. That
  // is why the container below is set while the table and the collector are still null.
  s.container->setGlobal(CLSID_RefData, nullptr);
  EXPECT_TRUE(FAILED(fresh.Initialize(s.containerUnknown(), s.collector->unknown(), impl(c.get()))));
  EXPECT_EQ(fresh.container(), static_cast<IObjectContainer*>(s.container.get()));
  EXPECT_EQ(fresh.unitsDiff(), nullptr);
  EXPECT_EQ(fresh.collector(), nullptr);
  fresh.NondelegatingAddRef();  // the stack object is never released to 0

  // The factory method hands out a control whose initialisation failed.
  ASSERT_EQ(c->GetRouteDataControl(control.put()), S_OK);
  // S_OK from the factory method only says that a control exists. Its missing table shows that
  // Initialize stopped early, so a caller learns of the failure when it uses the control.
  EXPECT_EQ(impl(c.get())->RouteDataControl()->unitsDiff(), nullptr);
}

TEST_F(ConverterObjects, TheConverterKeepsTheLatestControlOfEachKind) {
  Surroundings s;
  auto c = initialised(s);
  // The converter already exists and is part of this count. If it is 1 here, three controls make
  // 4, the converter's end makes 3, and releasing the controls leaves 0, which is before - 1.
  const LONG before = qx::fw::ModuleObjectCount();
  qx::ComPtr<IUnknown> first, second, out;
  ASSERT_EQ(c->GetRouteDataControl(first.put()), S_OK);
  ASSERT_EQ(c->GetRouteDataControl(second.put()), S_OK);
  ASSERT_EQ(c->GetOutRouteDataControl(out.put()), S_OK);
  // Each call makes a new control. The converter holds on to the latest and drops its reference to
  // the one before, which the counts below show.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(refs(first.get()), 1u);   // the caller's only
  EXPECT_EQ(refs(second.get()), 2u);  // the caller's and the converter's
  EXPECT_EQ(refs(out.get()), 2u);
  EXPECT_EQ(qx::fw::ModuleObjectCount(), before + 3);
  c.reset();  // the converter goes: it releases the second and the out-of-route control
  // One object fewer, the converter. The controls it released live on because the caller still
  // holds them.
  EXPECT_EQ(qx::fw::ModuleObjectCount(), before + 3 - 1);
  EXPECT_EQ(refs(second.get()), 1u);
  EXPECT_EQ(refs(out.get()), 1u);
  first.reset();
  second.reset();
  out.reset();
  EXPECT_EQ(qx::fw::ModuleObjectCount(), before - 1);
}

TEST_F(ConverterObjects, AControlThatOutlivedItsConverterAnswersUnexpected) {
  Surroundings s;
  auto c = initialised(s);
  qx::ComPtr<IUnknown> older, latest, outRoute;
  ASSERT_EQ(c->GetRouteDataControl(older.put()), S_OK);
  ASSERT_EQ(c->GetRouteDataControl(latest.put()), S_OK);
  ASSERT_EQ(c->GetOutRouteDataControl(outRoute.put()), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  IUnknown* d = nullptr;
  // While the converter lives the older control reaches it too (the preparation itself fails
  // here: no data objects are registered).
  EXPECT_NE(older.query<IQXPLPortableDev_DataControl>()->PrepareData(nullptr, &a, &b, &d), E_UNEXPECTED);
  c.reset();
  // The failed preparation above may have written to the log. It is emptied here so that the check
  // after the loop sees just what the orphaned controls do.
  s.log->Clear();
  // The converter had already let go of the older control when the latest replaced it, yet that
  // one too must notice that the converter is gone.
  for (IUnknown* control : {older.get(), latest.get(), outRoute.get()}) {
    auto dc = qx::ComPtr<IUnknown>(control).query<IQXPLPortableDev_DataControl>();
    EXPECT_EQ(dc->PrepareData(nullptr, &a, &b, &d), E_UNEXPECTED);
    EXPECT_EQ(dc->WriteData(nullptr, nullptr, nullptr), E_UNEXPECTED);
  }
  EXPECT_TRUE(s.log->events().empty());  // nothing written to a collector that may be gone
  // The thread's error object does not depend on the collector, so an error can be found there
  // although the log is empty.
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
}

TEST_F(ConverterObjects, NoMemoryForAnObjectIsOutOfMemory) {
  Surroundings s;
  // Non-null at the start, to show that a failed creation sets the out argument to null.
  TUnknown* obj = reinterpret_cast<TUnknown*>(1);
  // An armed fault serves for one allocation: it is armed again before each call below, and
  // initialised() succeeds later without a reset. Refuse and Throw must both reach the caller as
  // E_OUTOFMEMORY, so no exception leaves the creation function.
  fuconv::InjectAllocationFaultForTesting(fuconv::AllocationFault::Refuse);
  EXPECT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), E_OUTOFMEMORY);
  EXPECT_EQ(obj, nullptr);
  fuconv::InjectAllocationFaultForTesting(fuconv::AllocationFault::Throw);
  EXPECT_EQ(fuconv::CreateDRK2x0Converter(nullptr, &obj), E_OUTOFMEMORY);
  EXPECT_EQ(obj, nullptr);

  // The class factory answers the failure instead of calling into a null object.
  TFactory* factory = new TFactory(&fuconv::kConverterClasses[1]);
  fuconv::InjectAllocationFaultForTesting(fuconv::AllocationFault::Refuse);
  qx::ComPtr<IUnknown> made;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, made.put_void()), E_OUTOFMEMORY);
  // The factory is reference counted, so it is let go with Release and not deleted.
  factory->Release();

  auto c = initialised(s);
  // Two kinds of fault times two factory methods give the four events and the four error records
  // counted below.
  for (auto fault : {fuconv::AllocationFault::Refuse, fuconv::AllocationFault::Throw}) {
    fuconv::InjectAllocationFaultForTesting(fault);
    IUnknown* control = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(c->GetRouteDataControl(&control), E_OUTOFMEMORY);
    EXPECT_EQ(control, nullptr);
    fuconv::InjectAllocationFaultForTesting(fault);
    EXPECT_EQ(c->GetOutRouteDataControl(&control), E_OUTOFMEMORY);
    EXPECT_EQ(control, nullptr);
  }
  // Logged and recorded like any error of the converter.
  const auto events = s.log->events();
  // The three failures before this converter existed are not among the events, since no converter
  // with a collector took part in them.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].hr, E_OUTOFMEMORY);
  EXPECT_EQ(events[0].categoryId, 501u);
  EXPECT_EQ(events[1].hr, E_OUTOFMEMORY);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  DWORD count = 0;
  info.query<IErrorRecordList>()->GetRecordCount(&count);
  // The records of successive failures gather in one error object, because nothing cleared it
  // between the calls.
  EXPECT_EQ(count, 4u);
  ERROR_RECORD_tag r{};
  ASSERT_EQ(info.query<IErrorRecordList>()->GetRecord(0, &r), S_OK);
  // The calls ran route, out-of-route, route, out-of-route, so record 0 is the first failure's and
  // later ones follow it.
  EXPECT_EQ(std::u16string(r.function), u"TQXPLPortableDevDRK740_Converter::GetRouteDataControl");
  EXPECT_EQ(std::u16string(r.sourceFile), u".\\Drk740\\QX_PortDev_740Conv_Impl");
  // The strings of the record belong to the caller. They are freed after the comparisons, which
  // still read them.
  FreeErrorRecord(&r);
  // A null out argument.
  EXPECT_EQ(c->GetRouteDataControl(nullptr), E_POINTER);
}

// ---- The component as the installation reaches it ----

class ConverterComponent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Here the converters' own component is registered as well, so that CoCreateInstance finds the
    // classes by way of the registry and the library.
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "FieldUnitsConverters"});
  }
};

TEST_F(ConverterComponent, TheClassTableAndItsRegistration) {
  struct Row {
    const CLSID* clsid;
    const char16_t* description;
  };
  for (const Row& r : {Row{&CLSID_QXPLPortableDevDRK2x0_Converter, u"QXPLPortableDevDRK2x0_Converter"},
                       Row{&CLSID_QXPLPortableDevDRK740_Converter, u"QXPLPortableDevDRK740_Converter"}}) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*r.clsid);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    // "Both" lets COM create the object directly in the caller's apartment, whichever kind that
    // is, without a proxy in between.
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // Without a ProgID the class can be reached by its CLSID alone.
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\Implemented Categories"));
    qx::ComPtr<IQXPLPortableDev_Converter> c;
    EXPECT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPLPortableDev_Converter, c.put_void()),
              S_OK);
  }
  // The order of the table matters to code that indexes it, as the class factory test above does
  // with entry 1.
  EXPECT_EQ(fuconv::kConverterClasses[0].pClsid, &CLSID_QXPLPortableDevDRK2x0_Converter);
}

TEST_F(ConverterComponent, EntryPointsFactoriesAndUnloading) {
  // The library is loaded and its exports are called by hand, so that COM holds no references of
  // its own that would blur the unloading checks.
  HMODULE lib = LoadLibraryW(qx::test::componentPath("FieldUnitsConverters").u16string().c_str());
  ASSERT_TRUE(lib);
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT (*)();
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "DllGetClassObject")));
  auto canUnload =
      reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "DllCanUnloadNow")));
  ASSERT_TRUE(getClassObject && canUnload);

  void* p = nullptr;
  // The class object is a factory and does not answer for the interface of the objects it makes.
  // The next line asks for a class that this library's table does not hold.
  EXPECT_EQ(getClassObject(CLSID_QXPLPortableDevDRK740_Converter, IID_IQXPLPortableDev_Converter, &p), E_NOINTERFACE);
  EXPECT_EQ(getClassObject(CLSID_RefData, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  qx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_QXPLPortableDevDRK740_Converter, IID_IClassFactory, factory.put_void()), S_OK);
  // The factory is still held at this point: it does not keep the library loaded. Living
  // converters and LockServer do, as the checks below show.
  EXPECT_EQ(canUnload(), S_OK);

  // Aggregation only for IUnknown.
  auto outer = qx::fakes::FakeEventLog::create();
  qx::ComPtr<IUnknown> inner;
  // An outer object must receive the inner object's non-delegating IUnknown. Any other interface
  // would pass its calls on to the outer object, which could then not control the inner one's
  // lifetime.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IQXPLPortableDev_Converter, inner.put_void()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.put_void()), S_OK);
  qx::ComPtr<IQXPLPortableDev_Converter> conv;
  ASSERT_EQ(inner->QueryInterface(IID_IQXPLPortableDev_Converter, conv.put_void()), S_OK);
  // The converter's interfaces answer for the outer object.
  qx::ComPtr<IWriteEventLog> back;
  // The converter does not implement IWriteEventLog, the outer object does. The answer therefore
  // shows that the query was passed outwards.
  EXPECT_EQ(conv->QueryInterface(IID_IWriteEventLog, back.put_void()), S_OK);
  back.reset();
  EXPECT_EQ(canUnload(), S_FALSE);
  // The converter's interface goes before inner, which owns the object: afterwards conv would
  // point into destroyed memory.
  conv.reset();
  inner.reset();
  EXPECT_EQ(canUnload(), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnload(), S_OK);
  // The factory's code lies in the library, so it must be released before FreeLibrary.
  factory.reset();
  FreeLibrary(lib);
}

TEST_F(ConverterComponent, AReporterOfTheLibraryFormatsFromTheLibrarysOwnTable) {
  HMODULE lib = LoadLibraryW(qx::test::componentPath("FieldUnitsConverters").u16string().c_str());
  ASSERT_TRUE(lib);
  zerr::ErrorReporter reporter({});
  // Any address inside a module identifies it, and an exported function is an easy one to get.
  reporter.SetOwnModuleAddress(reinterpret_cast<const void*>(GetProcAddress(lib, "DllGetClassObject")));
  BSTR text = nullptr;
  ASSERT_TRUE(reporter.FormatMessageText(fieldunits::kErrRouteNoPoints, zerr::Inserts(), &text, 1033));
  EXPECT_EQ(std::u16string(text), u"The route contains no points\r\n");
  SysFreeString(text);
  EXPECT_EQ(reporter.LoadedModuleCount(), 1u);
  FreeLibrary(lib);
}

TEST_F(ConverterComponent, TheMessageTableIsAttachedToTheLibrary) {
  HMODULE lib = LoadLibraryW(qx::test::componentPath("FieldUnitsConverters").u16string().c_str());
  ASSERT_TRUE(lib);
  char16_t buffer[256];
  // No arguments are passed, so inserts have to be ignored. On failure n is 0 and the string below
  // is empty, which leaves the uninitialised buffer unread.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, lib, 0xEE00000F, 1049,
                                 buffer, 256, nullptr);
  EXPECT_EQ(std::u16string(buffer, n),
            u"Не совпадают настройки измерений двух одноканальных точек маршрута, данные которых собираются "
            u"синхронно.\r\n");
  FreeLibrary(lib);
}

// In a process of its own, so that the library is loaded (and reads its settings) in the test.
class ConverterLoading : public ConverterComponent {};

TEST_F(ConverterLoading, LoadingTheLibraryWritesNothingIntoTheRegistry) {
  const std::string before = registryDump();
  {
    // The inner scope ends before the second dump, so anything written while the objects are
    // released would show up too.
    Surroundings s;
    qx::ComPtr<IQXPLPortableDev_Converter> c;
    ASSERT_EQ(CoCreateInstance(CLSID_QXPLPortableDevDRK2x0_Converter, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPLPortableDev_Converter, c.put_void()),
              S_OK);
    auto init = c.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
    // The settings are read by the first report; an orphan control reports nothing.
    fuconv::InjectAllocationFaultForTesting(fuconv::AllocationFault::None);
    qx::ComPtr<IUnknown> control;
    ASSERT_EQ(c->GetRouteDataControl(control.put()), S_OK);
    IUnknown *a = nullptr, *b = nullptr, *d = nullptr;
    // No data objects are registered here: the preparation fails and reports it.
    EXPECT_TRUE(FAILED(control.query<IQXPLPortableDev_DataControl>()->PrepareData(nullptr, &a, &b, &d)));
  }
  EXPECT_EQ(registryDump(), before);
  // The failed preparation left an error object on the thread, and this fixture has no TearDown
  // that would clear it.
  SetErrorInfo(0, nullptr);
}

}  // namespace
}  // namespace fuconv_test
