// The float parameter array: its operation table, dispatch by name and id, the marshaller,
// aggregation, and concurrent use.
#include <atomic>
#include <thread>
#include <vector>

#include "qx/marshal.h"
#include "qxe_test_support.h"

namespace {

using qxe_test::createQxe;

class QxeFloatArray : public ::testing::Test {
 protected:
  // Registration comes first because the objects are created by class id.
  static void SetUpTestSuite() { qxe_test::registerQxeMath(); }
  // GoogleTest builds a new fixture for each test, so every test starts with an empty array of its
  // own.
  qx::ComPtr<IQxeFloatParamArray> a = createQxe<IQxeFloatParamArray>(CLSID_QxeFloatParamArray, IID_IQxeFloatParamArray);

  std::vector<float> values() {
    // Reads the array through its interface, one call for the count and one for each item. The
    // copy is consistent only while no other thread changes the array.
    LONG n = 0;
    EXPECT_EQ(a->count(&n), S_OK);
    std::vector<float> v(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i) EXPECT_EQ(a->item(i, &v[static_cast<size_t>(i)]), S_OK);
    return v;
  }
};

TEST_F(QxeFloatArray, OperationTable) {
  ASSERT_TRUE(a);
  EXPECT_EQ(values(), std::vector<float>{});
  EXPECT_EQ(a->alloc(3), S_OK);
  EXPECT_EQ(values(), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(a->set(0, 7), S_OK);
  EXPECT_EQ(a->set(1, 8), S_OK);
  // alloc sets the total count and expand adds to it. Both keep the values that still fit and fill
  // new places with 0.
  EXPECT_EQ(a->alloc(1), S_OK);  // keeps the first value
  EXPECT_EQ(values(), (std::vector<float>{7}));
  EXPECT_EQ(a->expand(2), S_OK);
  EXPECT_EQ(values(), (std::vector<float>{7, 0, 0}));
  // Growing by 0 is accepted, while alloc refuses a count of 0; clear is the way to empty the
  // array.
  EXPECT_EQ(a->expand(0), S_OK);
  EXPECT_EQ(a->alloc(0), E_INVALIDARG);
  EXPECT_EQ(a->alloc(-1), E_INVALIDARG);
  EXPECT_EQ(a->expand(-1), E_INVALIDARG);
  EXPECT_EQ(values(), (std::vector<float>{7, 0, 0}));

  EXPECT_EQ(a->clear(), S_OK);
  for (float v : {1.f, 2.f, 3.f}) EXPECT_EQ(a->add(v), S_OK);
  // Removes the first value and moves the rest down. Valid indices end at count - 1, so 2 is
  // refused once two values are left.
  EXPECT_EQ(a->detach(0), S_OK);
  EXPECT_EQ(values(), (std::vector<float>{2, 3}));
  EXPECT_EQ(a->detach(2), E_INVALIDARG);
  EXPECT_EQ(a->detach(-1), E_INVALIDARG);
  float f = 0;
  EXPECT_EQ(a->item(-1, &f), E_INVALIDARG);
  EXPECT_EQ(a->item(2, &f), E_INVALIDARG);
  EXPECT_EQ(a->item(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->set(2, 1), E_INVALIDARG);
  EXPECT_EQ(a->count(nullptr), E_INVALIDARG);
  // Growth beyond what a 32-bit count can say is refused with the array unchanged.
  EXPECT_EQ(a->expand(0x7FFFFFFF), E_OUTOFMEMORY);
  EXPECT_EQ(values(), (std::vector<float>{2, 3}));

  EXPECT_EQ(a->clear(), S_OK);
  EXPECT_EQ(a->add(5), S_OK);
  EXPECT_EQ(values(), (std::vector<float>{5}));
}

TEST_F(QxeFloatArray, InterfacesAndMarshaller) {
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(a->QueryInterface(IID_IQxeParamArrayBase, p.put_void()), E_NOINTERFACE);
  EXPECT_EQ(a->QueryInterface(IID_IDispatch, p.put_void()), S_OK);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(a->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  CLSID cls{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IQxeFloatParamArray, a.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls), S_OK);
  // Starts at a wrong value to show that the call writes it.
  UINT n = 5;
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(a->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);

  // Aggregated: the outer's unknown is the object's identity.
  qx::ComPtr<IUnknown> inner;
  // Lives on the stack, so its reference counts are constants and control nothing. It answers
  // IUnknown itself and passes other requests to the inner object.
  struct Outer : IUnknown {
    IUnknown* inner = nullptr;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  // COM allows an aggregated object to be created only with a request for IUnknown. That pointer
  // is the inner object's own unknown, which Outer needs for its queries.
  ASSERT_EQ(CoCreateInstance(CLSID_QxeFloatParamArray, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  outer.inner = inner.get();
  IQxeFloatParamArray* viaOuter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IQxeFloatParamArray, reinterpret_cast<void**>(&viaOuter)), S_OK);
  IUnknown* identity = nullptr;
  // Asking the inner object's interface must lead back to the outer one. The pointer needs no
  // Release, as Outer does not count.
  ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  EXPECT_EQ(viaOuter->add(1), S_OK);
  viaOuter->Release();
  outer.inner = nullptr;
}

TEST_F(QxeFloatArray, DispatchByNameAndId) {
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(a->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  const struct {
    const char16_t* name;
    DISPID id;
  } ids[] = {{u"item", 0}, {u"add", 1}, {u"set", 2}, {u"alloc", 3}, {u"expand", 4}, {u"detach", 5}, {u"count", 6},
             {u"clear", 7}};
  // The numbers are a contract with callers that bind by id. Id 0 is DISPID_VALUE, which makes
  // item the default member used further down.
  for (const auto& e : ids) EXPECT_EQ(qxe_test::qxeDispId(d.get(), e.name), e.id);
  EXPECT_EQ(qxe_test::qxeCall(d.get(), u"add", {qxe_test::qxeR8(2.5)}), S_OK);  // coerced to float
  // Cuts or grows the array to two values, here {2.5, 0}; the next call then makes it {2.5, 4}.
  EXPECT_EQ(qxe_test::qxeCall(d.get(), u"alloc", {qxe_test::qxeI4(2)}), S_OK);
  EXPECT_EQ(qxe_test::qxeCall(d.get(), u"set", {qxe_test::qxeI4(1), qxe_test::qxeR4(4)}), S_OK);
  VARIANT r{};
  EXPECT_EQ(qxe_test::qxeCall(d.get(), u"count", {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 2);
  EXPECT_EQ(qx::dispCall(d.get(), DISPID_VALUE, DISPATCH_METHOD, {qxe_test::qxeI4(1)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_EQ(r.fltVal, 4);
  // The method's own refusal comes back as the result of the dispatch call.
  EXPECT_EQ(qx::dispCall(d.get(), 0, DISPATCH_METHOD, {qxe_test::qxeI4(5)}, &r), E_INVALIDARG);

  std::u16string unknown = u"nosuch";
  // GetIDsOfNames takes pointers to writable text, so the name is held in a string and not passed
  // as a literal.
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(qx::dispCall(d.get(), 99, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(QxeFloatArray, ConcurrentUse) {
  // Writers, a reader and a clearer at once: every operation is atomic on its own.
  std::atomic<bool> stop{false};
  // The order of creation matters for the joins: 0 to 2 are the writers, 3 is the reader and 4 the
  // clearer.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) EXPECT_EQ(a->add(static_cast<float>(i)), S_OK);
    });
  threads.emplace_back([&] {
    while (!stop) {
      LONG n = 0;
      // The count may be out of date by the time item is called, since no lock spans the two
      // calls.
      a->count(&n);
      float f = 0;
      if (n > 0) a->item(n - 1, &f);  // may be refused when a clear came between: never a crash
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) a->clear();
  });
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  threads[4].join();
  // The reader runs until this is set, so joining it earlier would never return. Setting it last
  // keeps it reading for as long as the others work.
  stop = true;
  threads[3].join();
  // How many values remain depends on the timing, so the test checks only that the array still
  // answers.
  EXPECT_EQ(a->clear(), S_OK);
}

}  // namespace
