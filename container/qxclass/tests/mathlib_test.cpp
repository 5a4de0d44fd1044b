// The class library's forwarding functions of the mathematics library: with the library present,
// absent and lacking an export, and several threads making the first call at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxdao/mathlib.h"

namespace qxclass_test {
namespace {

namespace fs = std::filesystem;

class MathLibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { qxclass::math::UseLibraryForTesting(nullptr); }
};

TEST_F(MathLibraryTest, TheInstalledLibraryCentresAndConverts) {
  // The installation's own file, loaded by absolute path.
  ASSERT_TRUE(fs::exists(qx::dao::ZeltMath::installedFile()));
  float samples[] = {1, 2, 3, 6};
  EXPECT_GE(qxclass::math::WaveCentring(4, samples), 0);
  EXPECT_FLOAT_EQ(samples[0], -2.0f);
  EXPECT_FLOAT_EQ(samples[3], 3.0f);
  // The 8-bit switch reaches the export: 1 asks for a new value object.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  qx::ComPtr<IFloatScalar> value;
  ASSERT_EQ(CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_ALL, IID_IFloatScalar, value.put_void()), S_OK);
  value->SetValue(2.0f);
  qx::ComPtr<IUnknown> out;
  ASSERT_EQ(qxclass::math::ConvertUnits(value.get(), 201, 202, out.put(), 1), S_OK);
  qx::ComPtr<IFloatScalar> converted;
  ASSERT_EQ(out->QueryInterface(IID_IFloatScalar, converted.put_void()), S_OK);
  EXPECT_NE(converted.get(), value.get());
  EXPECT_NEAR(converted->GetValue(), 120.0f, 1e-4);
  // Bad input is the export's answer.
  EXPECT_EQ(qxclass::math::SimpleCalculateWavePeak(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(MathLibraryTest, AMissingLibraryOrExportIsTheLoadersError) {
  const fs::path missing = fs::path(qx::test::componentPath("ZeltDict_Math")).parent_path() / "NoSuchMath.so";
  qxclass::math::UseLibraryForTesting(missing.string().c_str());
  float samples[] = {1, 3};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(qxclass::math::WaveCentring(2, samples), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(samples[0], 1.0f);
  }
  IFloatScalar* untouched = reinterpret_cast<IFloatScalar*>(0x1);
  EXPECT_EQ(qxclass::math::SimpleCalculateWavePk_Pk(nullptr, &untouched), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(untouched, reinterpret_cast<IFloatScalar*>(0x1));

  // A library with ConvertUnits only.
  qxclass::math::UseLibraryForTesting(fs::canonical(qx::test::componentPath("qxdao_fakemath")).string().c_str());
  EXPECT_EQ(qxclass::math::WaveCentring(2, samples), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(qxclass::math::WaveToSpectrum(nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(qxclass::math::ConvertUnits(nullptr, 101, 111, out.put(), 0), S_FALSE);
}

TEST_F(MathLibraryTest, SeveralThreadsMakeTheFirstCallAtOnce) {
  // A binding of its own: no export of it was looked up yet.
  qxclass::math::UseLibraryForTesting(fs::canonical(qx::test::componentPath("ZeltDict_Math")).string().c_str());
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      float samples[] = {static_cast<float>(i), static_cast<float>(i + 2)};
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      if (qxclass::math::WaveCentring(2, samples) >= 0 && samples[0] == -1.0f && samples[1] == 1.0f) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
}

}  // namespace
}  // namespace qxclass_test
