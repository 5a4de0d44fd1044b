// The readers of the array, request and data set streams on arbitrary bytes (nested packets
// included). The first byte picks the class; a read either fails cleanly, or the object writes a
// stream no longer than GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

#include "curvesrvdo.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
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
  qx::fuzz::serveClasses(curvesrv::classTable());
  curvesrv::registerValueObjectClasses();
  return true;
}();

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
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::marshalled(obj.get()))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  qx::fuzz::checkReadsBack(*kClasses[data[0] % std::size(kClasses)], data + 1, size - 1);
  return 0;
}
