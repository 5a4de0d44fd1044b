// Typed automation parameters: initial state, unchecked setters, the array operations and their
// refusals, the interfaces answered, the free-threaded marshaler, aggregation, concurrent use,
// and registration into a fresh installation with creation by ProgID.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "params.h"
#include "qx/aggregate.h"
#include "qx/testing.h"
#include "qxplatform.h"

// The interface of a test object that aggregates a parameter.
struct ITestOuter : IUnknown {
  virtual HRESULT Ping() = 0;

 protected:
  // Protected and non-virtual, so nobody can delete an object through this interface; its lifetime
  // is left to Release.
  ~ITestOuter() = default;
};
QX_DECLARE_IID(ITestOuter, 0x5C0E7B51, 0x2A7F, 0x4E0B, 0x9D, 0x11, 0x6A, 0x3B, 0x8E, 0x42, 0x10, 0x77);

namespace zao {
namespace {

using qx::test::readClassesString;

// Registers every class of the table with COM for the duration of one test, so that
// CoCreateInstance finds the factories without any registry entries. The tests then create objects
// the way a client would, but inside the test process.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so one module serves all tests of the fixture, while the class registrations below
    // are made afresh for each.
    static qx::ServerModule module(serverClasses(), serverInfo());
    for (const qx::ServerClass& c : serverClasses()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      // Kept for TearDown, because a registration can only be revoked by its cookie.
      cookies_.push_back(cookie);
    }
  }
  void TearDown() override {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    // The test body's smart pointers are already gone when this runs, so a count other than 0
    // means that a reference was never given back.
    EXPECT_EQ(liveObjectCount(), 0) << "objects leaked";
  }
  // A failed creation is recorded without ending the test, so a caller that cannot go on without
  // the object checks the pointer itself.
  template <class I>
  qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

 private:
  std::vector<DWORD> cookies_;
};

VARIANT variantI4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

// Reads a property through IDispatch (name looked up, then Invoke).
VARIANT getByName(IDispatch* d, const char16_t* name) {
  // GetIDsOfNames takes non-const strings, hence the cast.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << qx::toUtf8(name);
  VARIANT r{};
  EXPECT_EQ(qx::dispCall(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK) << qx::toUtf8(name);
  return r;
}

// Every single-value class starts Undefined, with three Invalid statuses and a zero value of its
// own automation type, all read through its type information.
TEST_F(Params, SingleValuesStartUndefinedInvalidAndZero) {
  const struct {
    const CLSID* clsid;
    VARTYPE vt;
  } cases[] = {{&CLSID_ByteParam, VT_UI1},   {&CLSID_ShortParam, VT_I2}, {&CLSID_IntParam, VT_I4},
               {&CLSID_FloatParam, VT_R4},   {&CLSID_DoubleParam, VT_R8}, {&CLSID_BoolParam, VT_BOOL},
               {&CLSID_DateTimeParam, VT_DATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::toUtf8(qx::guidToString(*c.clsid)));
    qx::ComPtr<IDispatch> d = make<IDispatch>(*c.clsid);
    ASSERT_TRUE(d);
    UINT n = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    VARIANT v = getByName(d.get(), u"validity");
    EXPECT_EQ(v.vt, VT_I4);
    // The literal pins the number behind EN_VALIDITY_DATA_TYPE_Undefined, which scripts see in
    // place of the name.
    EXPECT_EQ(v.lVal, -1);
    for (const char16_t* s : {u"AbsValRegionStatus", u"AbsDiffRegionStatus", u"RelDiffRegionStatus"}) {
      v = getByName(d.get(), s);
      EXPECT_EQ(v.vt, VT_I4);
      EXPECT_EQ(v.lVal, EN_EVENT_STATUS_TYPE_Invalid);
    }
    // Read by id and not by name, which also shows that value is the default property.
    VARIANT value{};
    ASSERT_EQ(qx::dispCall(d.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value.vt, c.vt);
    EXPECT_EQ(value.llVal, 0);  // every member of the union is zero
  }
}

TEST_F(Params, SettersStoreAnyValueAsGiven) {
  qx::ComPtr<IIntParam> p = make<IIntParam>(CLSID_IntParam);
  EXPECT_EQ(p->put_validity(42), S_OK);
  EXPECT_EQ(p->put_AbsValRegionStatus(EN_EVENT_STATUS_TYPE_HighAlarm), S_OK);
  // Not a status constant; it comes back unchanged below because put stores whatever it is given.
  EXPECT_EQ(p->put_AbsDiffRegionStatus(-7), S_OK);
  EXPECT_EQ(p->put_RelDiffRegionStatus(EN_EVENT_STATUS_TYPE_LowWarning), S_OK);
  EXPECT_EQ(p->put_value(-123456), S_OK);
  LONG v = 0;
  EXPECT_EQ(p->get_validity(&v), S_OK);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(p->get_AbsValRegionStatus(&v), S_OK);
  // The numbers 6 here and 3 below are the values of HighAlarm and LowWarning, written out so that
  // a change of the enumeration is noticed.
  EXPECT_EQ(v, 6);
  EXPECT_EQ(p->get_AbsDiffRegionStatus(&v), S_OK);
  EXPECT_EQ(v, -7);
  EXPECT_EQ(p->get_RelDiffRegionStatus(&v), S_OK);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(p->get_value(&v), S_OK);
  EXPECT_EQ(v, -123456);
  // Null out pointers.
  EXPECT_EQ(p->get_validity(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->get_AbsValRegionStatus(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->get_value(nullptr), E_INVALIDARG);

  // A VARIANT_BOOL is kept as given, not normalised.
  qx::ComPtr<IBoolParam> b = make<IBoolParam>(CLSID_BoolParam);
  // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a conversion to a proper boolean
  // would show up in the value read back.
  EXPECT_EQ(b->put_value(5), S_OK);
  VARIANT_BOOL bv = 0;
  EXPECT_EQ(b->get_value(&bv), S_OK);
  EXPECT_EQ(bv, 5);

  // The script side: a put through IDispatch coerces text, and +infinity is a valid double.
  qx::ComPtr<IDoubleParam> dp = make<IDoubleParam>(CLSID_DoubleParam);
  qx::ComPtr<IDispatch> d = dp.query<IDispatch>();
  // text owns the string and arg only borrows it, so text must outlive the call and arg is not
  // cleared.
  qx::Bstr text(u"2.5");
  VARIANT arg{};
  arg.vt = VT_BSTR;
  arg.bstrVal = text.get();
  EXPECT_EQ(qx::dispCall(d.get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {arg}), S_OK);
  double dv = 0;
  EXPECT_EQ(dp->get_value(&dv), S_OK);
  EXPECT_EQ(dv, 2.5);
  EXPECT_EQ(dp->put_value(std::numeric_limits<double>::infinity()), S_OK);
  EXPECT_EQ(dp->get_value(&dv), S_OK);
  EXPECT_TRUE(std::isinf(dv));
}

// Reads the array through its interface, one call per element, so the result is a consistent
// snapshot only while no other thread changes the array. If count fails, n stays -1, the loop does
// not run and the result is empty.
std::vector<LONG> contents(IIntParamArray* a) {
  LONG n = -1;
  EXPECT_EQ(a->count(&n), S_OK);
  std::vector<LONG> out;
  for (LONG i = 0; i < n; ++i) {
    LONG v = 0;
    EXPECT_EQ(a->item(i, &v), S_OK);
    out.push_back(v);
  }
  return out;
}

TEST_F(Params, ArrayOperationsAndRefusals) {
  qx::ComPtr<IIntParamArray> a = make<IIntParamArray>(CLSID_IntParamArray);
  LONG v = 0;
  EXPECT_EQ(a->get_validity(&v), S_OK);
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(contents(a.get()).empty());
  for (LONG x : {1, 2, 3, 4, 5}) EXPECT_EQ(a->add(x), S_OK);

  // alloc: 0 and negative counts are refused and change nothing; smaller keeps the head,
  // larger adds zeros.
  EXPECT_EQ(a->alloc(0), E_INVALIDARG);
  EXPECT_EQ(a->alloc(-1), E_INVALIDARG);
  // The lowest LONG has no positive counterpart, so it would expose a check that negates the count
  // first.
  EXPECT_EQ(a->alloc(INT32_MIN), E_INVALIDARG);
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a->alloc(3), S_OK);
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(a->alloc(5), S_OK);
  // The old 4 and 5 do not come back: shrinking to 3 dropped them, and growing again adds fresh
  // zeros.
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{1, 2, 3, 0, 0}));

  // expand.
  EXPECT_EQ(a->expand(0), S_OK);
  // Expanding by 0 is allowed and changes nothing, whereas alloc(0) is refused.
  EXPECT_EQ(contents(a.get()).size(), 5u);
  EXPECT_EQ(a->expand(-1), E_INVALIDARG);
  EXPECT_EQ(a->expand(2), S_OK);
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{1, 2, 3, 0, 0, 0, 0}));

  // Index checks of item, set and detach: -1 and count are refused.
  EXPECT_EQ(a->alloc(3), S_OK);
  EXPECT_EQ(a->set(0, 7), S_OK);
  EXPECT_EQ(a->set(1, 8), S_OK);
  EXPECT_EQ(a->set(2, 9), S_OK);
  // The two indexes just outside the valid range 0 to 2.
  for (LONG bad : {-1, 3}) {
    EXPECT_EQ(a->item(bad, &v), E_INVALIDARG);
    EXPECT_EQ(a->set(bad, 1), E_INVALIDARG);
    EXPECT_EQ(a->detach(bad), E_INVALIDARG);
  }
  EXPECT_EQ(a->item(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->count(nullptr), E_INVALIDARG);
  // None of the refused calls above altered an element or the count.
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{7, 8, 9}));
  EXPECT_EQ(a->detach(0), S_OK);
  EXPECT_EQ(contents(a.get()), (std::vector<LONG>{8, 9}));

  EXPECT_EQ(a->clear(), S_OK);
  EXPECT_EQ(a->count(&v), S_OK);
  EXPECT_EQ(v, 0);
}

// Drives the arrays by the numeric ids of the dispatch table, as a late-bound client does. The add
// leaves {true}, alloc(3) pads it to {true, false, false}, and set(2, true) gives the {true,
// false, true} compared below.
TEST_F(Params, ArraysThroughDispatch) {
  qx::ComPtr<IDispatch> d = make<IDispatch>(CLSID_BoolParamArray);
  VARIANT t{};
  t.vt = VT_BOOL;
  t.boolVal = VARIANT_TRUE;
  EXPECT_EQ(qx::dispCall(d.get(), 1, DISPATCH_METHOD, {t}), S_OK);                 // add
  EXPECT_EQ(qx::dispCall(d.get(), 4, DISPATCH_METHOD, {variantI4(3)}), S_OK);      // alloc
  // Arguments are listed in the method's order, index first and then value.
  EXPECT_EQ(qx::dispCall(d.get(), 2, DISPATCH_METHOD, {variantI4(2), t}), S_OK);   // set
  VARIANT r{};
  EXPECT_EQ(qx::dispCall(d.get(), 7, DISPATCH_METHOD, {}, &r), S_OK);              // count
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 3);
  const VARIANT_BOOL expected[] = {VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE};
  for (LONG i = 0; i < 3; ++i) {
    VARIANT e{};
    EXPECT_EQ(qx::dispCall(d.get(), DISPID_VALUE, DISPATCH_METHOD, {variantI4(i)}, &e), S_OK);
    EXPECT_EQ(e.vt, VT_BOOL);
    EXPECT_EQ(e.boolVal, expected[i]);
  }
  // The method's own failure code comes back as the result of the dispatch call.
  EXPECT_EQ(qx::dispCall(d.get(), 4, DISPATCH_METHOD, {variantI4(-5)}), E_INVALIDARG);
  EXPECT_EQ(qx::dispCall(d.get(), 8, DISPATCH_METHOD, {}), S_OK);  // clear
  EXPECT_EQ(qx::dispCall(d.get(), 7, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 0);

  qx::ComPtr<IDoubleParamArray> da = make<IDoubleParamArray>(CLSID_DoubleParamArray);
  EXPECT_EQ(da->alloc(2), S_OK);
  EXPECT_EQ(da->set(1, 0.25), S_OK);
  // Starts at a value the array does not hold, so the 0.0 read next must have been written by
  // item.
  double x = -1;
  EXPECT_EQ(da->item(0, &x), S_OK);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(da->item(1, &x), S_OK);
  EXPECT_EQ(x, 0.25);
}

TEST_F(Params, InterfacesAnswered) {
  qx::ComPtr<IIntParam> p = make<IIntParam>(CLSID_IntParam);
  qx::ComPtr<IUnknown> q;
  EXPECT_EQ(p->QueryInterface(IID_IParamBase, q.put_void()), E_NOINTERFACE);
  EXPECT_EQ(p->QueryInterface(IID_IDoubleParam, q.put_void()), E_NOINTERFACE);
  for (const IID* iid : {&IID_IUnknown, &IID_IIntParam, &IID_IDispatch, &IID_IMarshal}) {
    EXPECT_EQ(p->QueryInterface(*iid, q.put_void()), S_OK);
    // Every interface leads back to one identity.
    qx::ComPtr<IUnknown> id;
    ASSERT_EQ(q->QueryInterface(IID_IUnknown, id.put_void()), S_OK);
    // COM compares identity by the IUnknown pointer, so querying from any interface, including the
    // marshaler's, has to end at the same address.
    EXPECT_EQ(id.get(), p.query<IUnknown>().get());
  }
  qx::ComPtr<IIntParamArray> a = make<IIntParamArray>(CLSID_IntParamArray);
  EXPECT_EQ(a->QueryInterface(IID_IParamArrayBase, q.put_void()), E_NOINTERFACE);
  EXPECT_EQ(a->QueryInterface(IID_IMarshal, q.put_void()), S_OK);
  // Only the double array has the filling interface; the integer array must not claim it.
  EXPECT_EQ(a->QueryInterface(IID_IDoubleParamArrayFill, q.put_void()), E_NOINTERFACE);
}

// The double array's one-call filling replaces the contents with the widened samples.
TEST_F(Params, DoubleArrayFilledFromFloats) {
  qx::ComPtr<IDoubleParamArray> a = make<IDoubleParamArray>(CLSID_DoubleParamArray);
  qx::ComPtr<IDoubleParamArrayFill> fill;
  ASSERT_EQ(a->QueryInterface(IID_IDoubleParamArrayFill, fill.put_void()), S_OK);
  EXPECT_EQ(fill.query<IUnknown>().get(), a.query<IUnknown>().get());
  // An element that must vanish: the count is 3 after the fill, not 4.
  ASSERT_EQ(a->add(9.0), S_OK);
  // All three fit a FLOAT, the last one close to its upper limit of about 3.4e38, and widen
  // exactly, so the comparison below can demand equality.
  const FLOAT samples[] = {0.5f, -1.25f, 3.0e38f};
  ASSERT_EQ(fill->fillFromFloats(samples, 3), S_OK);
  LONG n = 0;
  ASSERT_EQ(a->count(&n), S_OK);
  ASSERT_EQ(n, 3);
  for (LONG i = 0; i < n; ++i) {
    DOUBLE v = 0;
    ASSERT_EQ(a->item(i, &v), S_OK);
    EXPECT_EQ(v, static_cast<DOUBLE>(samples[i]));
  }
  EXPECT_EQ(fill->fillFromFloats(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(fill->fillFromFloats(samples, -1), E_INVALIDARG);
  ASSERT_EQ(a->count(&n), S_OK);
  // The two refused fills left the earlier samples in place.
  EXPECT_EQ(n, 3);
  // A null pointer is fine when there are no samples, and the array ends up empty.
  EXPECT_EQ(fill->fillFromFloats(nullptr, 0), S_OK);
  ASSERT_EQ(a->count(&n), S_OK);
  EXPECT_EQ(n, 0);
}

// In-process marshalling hands back the object itself, whatever the class's threading model.
TEST_F(Params, FreeThreadedMarshalerGivesTheSameObject) {
  // One class registered as Both and one as Apartment, to show that the result does not depend on
  // the model.
  for (const CLSID* c : {&CLSID_DoubleParam, &CLSID_DoubleParamArray}) {
    qx::ComPtr<IUnknown> obj = make<IUnknown>(*c);
    qx::ComPtr<IMarshal> m = obj.query<IMarshal>();
    ASSERT_TRUE(m);
    CLSID cls{};
    EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, obj.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls), S_OK);
    EXPECT_EQ(cls, qx::kStandardMarshalClsid);
    qx::ComPtr<IStream> stm;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
    ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IDispatch, obj.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    // Marshalling leaves the stream position behind the data it wrote, so it is moved back to the
    // start for the reader.
    ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    qx::ComPtr<IUnknown> back;
    // Unmarshalled on another thread, where a proxy would appear if the object were not
    // free-threaded. The join completes before back is compared.
    std::thread t([&] { EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_IUnknown, back.put_void()), S_OK); });
    t.join();
    EXPECT_EQ(back.get(), obj.get());
  }
}

// An outer object holding the parameter: the parameter's interfaces (and its marshaler) answer
// for the outer object.
class Outer final : public qx::ComObject<Outer, ITestOuter> {
 public:
  // Call once, before the object is queried for IID_IIntParam or IID_IMarshal, because queryOther
  // uses inner_ unchecked. It asks for IID_IUnknown, the one interface an aggregated creation
  // grants. The reference kept in inner_ counts on the inner object and not on this one, so the
  // two do not keep each other alive.
  HRESULT init() {
    return CoCreateInstance(CLSID_IntParam, static_cast<ITestOuter*>(this), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            inner_.put_void());
  }
  HRESULT Ping() override { return S_OK; }
  ~Outer() override = default;

 protected:
  void* queryOther(REFIID riid) override {
    // Only these two interfaces are exposed from the inner object; a query for another one, such
    // as IID_IDispatch, gets null here.
    if (riid != IID_IIntParam && riid != IID_IMarshal) return nullptr;
    void* p = nullptr;
    if (FAILED(inner_->QueryInterface(riid, &p))) return nullptr;
    // The inner interface delegates its counting, so the reference returned here is one on the
    // outer object itself.
    static_cast<IUnknown*>(p)->Release();  // the outer's QueryInterface adds the reference
    return p;
  }

 private:
  qx::ComPtr<IUnknown> inner_;
};

TEST_F(Params, AggregatedIntoAnOuterObject) {
  qx::ComPtr<IIntParam> direct;
  // The outer pointer is a dummy that must never be dereferenced. That works because createObject
  // refuses an interface other than IUnknown before it uses outer.
  EXPECT_EQ(CoCreateInstance(CLSID_IntParam, reinterpret_cast<IUnknown*>(0x1), CLSCTX_INPROC_SERVER, IID_IIntParam,
                             direct.put_void()),
            CLASS_E_NOAGGREGATION);
  qx::ComPtr<Outer> outer = qx::makeObject<Outer>();
  ASSERT_EQ(outer->init(), S_OK);
  qx::ComPtr<IIntParam> p = outer.query<IIntParam>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->put_value(9), S_OK);
  qx::ComPtr<ITestOuter> back;
  EXPECT_EQ(p->QueryInterface(IID_ITestOuter, back.put_void()), S_OK);  // delegates to the outer
  EXPECT_EQ(back.get(), static_cast<ITestOuter*>(outer.get()));
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(p->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IUnknown> id;
  EXPECT_EQ(m->QueryInterface(IID_IUnknown, id.put_void()), S_OK);
  // The marshaler was created with the outer as its controlling unknown, so its identity is the
  // outer's and not the inner object's.
  EXPECT_EQ(id.get(), static_cast<IUnknown*>(static_cast<ITestOuter*>(outer.get())));
}

// One object used by several threads at once: every add arrives, every read is whole.
TEST_F(Params, ConcurrentUseOfOneObject) {
  qx::ComPtr<IIntParamArray> a = make<IIntParamArray>(CLSID_IntParamArray);
  qx::ComPtr<IDoubleParam> d = make<IDoubleParam>(CLSID_DoubleParam);
  // 4 threads with 2000 adds each must leave exactly 8000 elements; a lost update would make the
  // count smaller.
  constexpr int kThreads = 4, kAdds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    // Everything else is captured by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        EXPECT_EQ(a->add(t), S_OK);
        LONG n = 0;
        EXPECT_EQ(a->count(&n), S_OK);
        EXPECT_EQ(d->put_value(t * 1.5), S_OK);
        double v = 0;
        EXPECT_EQ(d->get_value(&v), S_OK);
      }
    });
  }
  for (auto& t : threads) t.join();
  LONG n = 0;
  EXPECT_EQ(a->count(&n), S_OK);
  // The order in which the threads' elements interleave is not fixed, so only the total is
  // checked.
  EXPECT_EQ(n, kThreads * kAdds);
}

// ---- registration ----

TEST(ParamsServer, RegistersCreatesByProgIdAndUnregisters) {
  const std::string lib = qx::test::componentPath("ZeltDict_AutomationObjects").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  // Ids and threading models are written out here and not taken from the class table, so that an
  // accidental change there fails the test.
  const std::u16string appId = u"{AE2B4FD8-8711-4DCF-9AC7-E574085F4C0A}";
  const std::u16string libId = u"{108EC676-3D6B-4F07-B4CF-29EF62570CB7}";
  const struct {
    const char16_t* name;
    const char16_t* model;
  } classes[] = {{u"ByteParam", u"Both"},  {u"ShortParam", u"Both"},     {u"IntParam", u"Both"},
                 {u"FloatParam", u"Both"}, {u"DoubleParam", u"Both"},    {u"BoolParam", u"Both"},
                 {u"DateTimeParam", u"Both"}, {u"IntParamArray", u"Free"}, {u"DoubleParamArray", u"Apartment"},
                 {u"BoolParamArray", u"Free"}};
  for (const auto& c : classes) {
    const std::u16string name = c.name, vi = u"ZeltDict_AutomationObjects." + name, pid = vi + u".1";
    SCOPED_TRACE(qx::toUtf8(vi));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(vi.c_str(), &clsid), S_OK);
    EXPECT_EQ(readClassesString(vi), name + u" Class");
    EXPECT_EQ(readClassesString(pid), name + u" Class");
    EXPECT_EQ(readClassesString(vi + u"\\CurVer"), pid);
    const std::u16string k = u"CLSID\\" + qx::guidToString(clsid);
    EXPECT_EQ(readClassesString(k), name + u" Class");
    EXPECT_EQ(readClassesString(k + u"\\ProgID"), pid);
    EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), vi);
    HKEY programmable = nullptr;
    // This key carries no string to compare, so opening it is the proof that it exists.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (k + u"\\Programmable").c_str(), 0, KEY_READ, &programmable), 0);
    if (programmable) RegCloseKey(programmable);
    // The registered path is compared with the canonical one, in which links and relative parts
    // are resolved.
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), c.model);
    EXPECT_EQ(readClassesString(k, u"AppID"), appId);
    EXPECT_EQ(readClassesString(k + u"\\TypeLib"), libId);
  }
  // The application id is registered in both directions: the id leads to the name, and the
  // module's file name leads back to the id.
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"ZeltDict_AutomationObjects");
  EXPECT_EQ(readClassesString(u"AppID\\ZeltDict_AutomationObjects.DLL", u"AppID"), appId);

  // Created by ProgID from the registered library, as a formula host does.
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"ZeltDict_AutomationObjects.DoubleParam", &c), S_OK);
  qx::ComPtr<IDoubleParam> p;
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IDoubleParam, p.put_void()), S_OK);
  EXPECT_EQ(p->put_value(3.5), S_OK);
  // The table spells the name in lower case; the lookup has to ignore case, as automation clients
  // expect.
  VARIANT v = getByName(p.query<IDispatch>().get(), u"VALUE");
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 3.5);
  // Releases the object before its library is unregistered.
  p.reset();

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_EQ(CLSIDFromProgID(u"ZeltDict_AutomationObjects.DoubleParam", &c), CO_E_CLASSSTRING);
  // readClassesString answers this marker text for a key that is not there, so both checks show
  // that unregistering removed the entries.
  EXPECT_EQ(readClassesString(u"CLSID\\{10FC1E01-872B-469F-A71A-9DE0BDF83BB9}"), u"<missing>");
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"<missing>");
}

}  // namespace
}  // namespace zao
