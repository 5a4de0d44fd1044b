// The ParamsED converters: a block of current status values becomes the ParamsED object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qxplatform.h"
#include "surveygatherob.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the value in the host's byte order and checks no bounds, so the buffer must already hold
// at + 4 bytes.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Date and time are packed as decimal digits in hex: 0x00991231 reads as 2099-12-31 and 0x00070809
// as 07:08:09. The highest write ends at byte 36, so size must not go below that.
Bytes block(uint32_t run, uint32_t flagA, uint32_t flagB, size_t size = 100) {
  Bytes b(size, 0);
  put32(b, 0, 0x00991231);
  put32(b, 4, 0x00070809);
  put32(b, 20, flagA);
  put32(b, 24, flagB);
  put32(b, 28, run);
  // The high half is set on purpose: the expected channel mask is 0x8001, so the upper 16 bits
  // must be dropped.
  put32(b, 32, 0xFFFF8001);
  return b;
}

class ParamsEDConverters : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltOnlineDev_DO", "SurveyGatherOb"}));
  }

  // Runs one record through the converter's COM interface and returns the HRESULT of GetResult;
  // out is filled only on success. The checks are EXPECT because ASSERT needs a function returning
  // void.
  static HRESULT convert(REFCLSID clsid, const Bytes& b, qx::ComPtr<IZeltDev_ParamsED>& out) {
    qx::ComPtr<IZeltDev_Converter> conv;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDev_Converter, conv.put_void()), S_OK);
    TZeltDevRequestRecord r{};
    r.flags = ZELTDEV_RECORD_PARAMS;
    r.endOfTransfer = 1;
    r.size = static_cast<DWORD>(b.size());
    // The record borrows the bytes, so b has to outlive the GetResult call.
    r.data = b.data();
    qx::ComPtr<IUnknown> result;
    const HRESULT hr = conv->GetResult(1, &r, result.put());
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result->QueryInterface(IID_IZeltDev_ParamsED, out.put_void()), S_OK);
    }
    return hr;
  }
};

TEST_F(ParamsEDConverters, ModesProtectionAndTime) {
  struct Case {
    uint32_t run, flagA, flagB;
    LONG mode, protection;
  };
  // Run values 1, 0 and 2 give modes 0, 1 and 6, and 0xFFFFFFFF also gives 6. For protection flagB
  // outranks flagA: with both set the state is 2, not 1.
  for (const Case& c : {Case{1, 0, 0, 0, 0}, Case{2, 1, 0, 6, 1}, Case{0xFFFFFFFF, 0, 1, 6, 2}, Case{0, 1, 1, 1, 2}}) {
    qx::ComPtr<IZeltDev_ParamsED> p;
    ASSERT_EQ(convert(CLSID_CParamsEDConverterDRK41x_Impl, block(c.run, c.flagA, c.flagB), p), S_OK) << c.run;
    // Starting at -1, which no case expects, exposes a getter that leaves its output unwritten.
    LONG mode = -1, protection = -1;
    ULONG mask = 0;
    p->GetMachineMode(&mode);
    p->GetProtectionState(&protection);
    p->GetInoperativeChannels(&mask);
    EXPECT_EQ(mode, c.mode) << c.run;
    EXPECT_EQ(protection, c.protection) << c.run;
    EXPECT_EQ(mask, 0x8001u);
    FILETIME ft{};
    SYSTEMTIME st{};
    p->GetTime(&ft);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2099);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDay, 31);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 8);
    EXPECT_EQ(st.wSecond, 9);
  }
}

TEST_F(ParamsEDConverters, BadBlocksAndTheUnsupportedModel) {
  qx::ComPtr<IZeltDev_ParamsED> p;
  // One byte short of the 100 that the other cases use.
  EXPECT_EQ(convert(CLSID_CParamsEDConverterDRK41x_Impl, block(1, 0, 0, 99), p), E_INVALIDARG);
  Bytes badDigit = block(1, 0, 0);
  // The month byte 0x1A holds a digit above 9, so it is no packed decimal.
  put32(badDigit, 0, 0x00241A01);
  EXPECT_EQ(convert(CLSID_CParamsEDConverterDRK41x_Impl, badDigit, p), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  Bytes noDay = block(1, 0, 0);
  put32(noDay, 0, 0x00240230);  // 30 February
  EXPECT_TRUE(FAILED(convert(CLSID_CParamsEDConverterDRK41x_Impl, noDay, p)));
  // This same block converts with the DRK41x class, so the refusal comes from the model and not
  // from the data.
  EXPECT_EQ(convert(CLSID_CParamsEDConverterDRK780_Impl, block(1, 0, 0), p), E_NOTIMPL);
  surveygatherob::ParamsEDValues v;
  EXPECT_EQ(surveygatherob::decodeParamsED({}, &v), E_INVALIDARG);
}

}  // namespace
