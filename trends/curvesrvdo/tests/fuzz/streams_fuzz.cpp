// The readers of the array, request and data set streams on arbitrary bytes (nested packets
// included). The first byte picks the class; a read either fails cleanly, or the object writes a
// stream no longer than GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

#include "curvesrvdo.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

const CLSID* const kClasses[] = {
    &CLSID_CTagArray_Impl,           &CLSID_CTndTimeArray_Impl,        &CLSID_ByteTagArray_Impl,
    &CLSID_BoolTagArray_Impl,        &CLSID_WordTagArray_Impl,         &CLSID_FloatTagArray_Impl,
    &CLSID_DWordTagArray_Impl,       &CLSID_WordParamTagArray_Impl,    &CLSID_WordParamRarTagArray_Impl,
    &CLSID_CTndRequestAbsInterval_Impl, &CLSID_CTndRequestRelTime_Impl, &CLSID_CTndRequestRelTimeRar_Impl,
    &CLSID_CTndRequestSrc_Impl,      &CLSID_CTndRequestSrcRar_Impl,    &CLSID_COutputDataType_Impl,
    &CLSID_TndData_Impl,
};

const bool g_served = [] {
  const auto table = curvesrv::classTable();
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
  curvesrv::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IMarshal> fresh(REFCLSID clsid) {
  qx::ComPtr<IMarshal> m;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, m.put_void()))) __builtin_trap();
  return m;
}

qx::fuzz::Bytes written(IUnknown* obj) {
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  DWORD max = 0;
  if (FAILED(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &max))) __builtin_trap();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0))) __builtin_trap();
  qx::fuzz::Bytes b = qx::fuzz::contentOf(stm.get());
  if (b.size() > max) __builtin_trap();
  return b;
}

qx::ComPtr<IUnknown> read(REFCLSID clsid, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> out;
  if (FAILED(fresh(clsid)->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void()))) out.reset();
  return out;
}

// Each class filled by its own self-test (the arrays with three elements and a tag number).
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    qx::ComPtr<IUnknown> obj;
    CoCreateInstance(*kClasses[i], nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void());
    qx::ComPtr<ITagArrayTest> arrayTest;
    qx::ComPtr<ITndTestData> test;
    qx::ComPtr<ITagArrayBase> base;
    if (SUCCEEDED(obj->QueryInterface(IID_ITagArrayTest, arrayTest.put_void()))) arrayTest->FillTestData(3, nullptr);
    if (SUCCEEDED(obj->QueryInterface(IID_ITagArrayBase, base.put_void()))) base->SetTag(300);
    if (SUCCEEDED(obj->QueryInterface(IID_ITndTestData, test.put_void()))) test->FillTestData(nullptr);
    out.push_back({"class" + std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), written(obj.get()))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const CLSID& clsid = *kClasses[data[0] % std::size(kClasses)];
  qx::ComPtr<IUnknown> obj = read(clsid, data + 1, size - 1);
  if (!obj) return 0;
  const qx::fuzz::Bytes once = written(obj.get());
  qx::ComPtr<IUnknown> again = read(clsid, once.data(), once.size());
  if (!again || written(again.get()) != once) __builtin_trap();
  return 0;
}
