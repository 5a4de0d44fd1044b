// The lazy binding of the mathematics library: a library that is not there, one installed
// later, one without the export, and many threads making the first call at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "qx/testing.h"
#include "qxdao/mathlib.h"

namespace fs = std::filesystem;

namespace {

fs::path installInto(const fs::path& root, const fs::path& library) {
  fs::path dir = root / "lib" / "qx";
  fs::create_directories(dir);
  fs::path file = dir / "ZeltDict_Math.so";
  fs::copy_file(library, file, fs::copy_options::overwrite_existing);
  return file;
}

}  // namespace

TEST(LazyMath, MissingLibraryThenInstalledWithoutRestart) {
  fs::path root = qx::test::makeTempDir("zdm");
  qx::dao::ZeltMath math(root / "lib" / "qx" / "ZeltDict_Math.so");
  float samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(math.WaveCentring(4, samples), static_cast<HRESULT>(0x8007007E));
  EXPECT_EQ(math.WaveCentring(4, samples), static_cast<HRESULT>(0x8007007E));  // tried again, still missing
  EXPECT_FLOAT_EQ(samples[0], 1);                                                 // nothing was called

  installInto(root, fs::canonical(qx::test::componentPath("ZeltDict_Math")));
  EXPECT_EQ(math.WaveCentring(4, samples), S_OK);
  EXPECT_FLOAT_EQ(samples[0] + samples[3], 0);  // centred: -1.5 and 1.5
}

TEST(LazyMath, MissingExportFailsAloneAndResultsPassUnchanged) {
  fs::path root = qx::test::makeTempDir("zdm");
  fs::path file = installInto(root, fs::canonical(qx::test::componentPath("qxdao_fakemath")));
  qx::dao::ZeltMath math(file);
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(math.ConvertUnits(nullptr, 202, 201, &out, 0), S_FALSE);  // the export's own success code
  EXPECT_EQ(out, nullptr);
  float v = 1;
  EXPECT_EQ(math.WaveCentring(1, &v), static_cast<HRESULT>(0x8007007F));
  EXPECT_EQ(math.SimpleCalculateWavePeak(nullptr, nullptr), static_cast<HRESULT>(0x8007007F));
  EXPECT_EQ(math.ConvertUnits(nullptr, 202, 201, &out, 0), S_FALSE);
}

TEST(LazyMath, ManyThreadsMakeTheFirstCallAtOnce) {
  qx::dao::ZeltMath math(fs::canonical(qx::test::componentPath("ZeltDict_Math")));
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      float s[2] = {1, 3};
      start.arrive_and_wait();
      results[i] = math.WaveCentring(2, s);
      if (s[0] != -1 || s[1] != 1) results[i] = E_UNEXPECTED;
    });
  }
  for (auto& t : threads) t.join();
  for (HRESULT r : results) EXPECT_EQ(r, S_OK);
}

TEST(LazyMath, InstalledLibraryIsNamedByAbsolutePath) {
  fs::path f = qx::dao::ZeltMath::installedFile();
  EXPECT_TRUE(f.is_absolute());
  EXPECT_EQ(f.filename(), "ZeltDict_Math.so");
  EXPECT_EQ(f.parent_path().filename(), "qx");
}

TEST(LazyMath, ABindingThatOwnsTheLibraryFreesItWhenDestroyed) {
  fs::path root = qx::test::makeTempDir("zdm");
  fs::path file = installInto(root, fs::canonical(qx::test::componentPath("qxdao_fakemath")));
  IUnknown* out = nullptr;
  for (bool owns : {true, false}) {  // the binding that keeps it last
    {
      qx::dao::ZeltMath math(file, owns);
      EXPECT_EQ(GetModuleHandleA(file.string().c_str()), nullptr) << owns;  // loaded on the first call only
      EXPECT_EQ(math.ConvertUnits(nullptr, 202, 201, &out, 0), S_FALSE);
      EXPECT_NE(GetModuleHandleA(file.string().c_str()), nullptr) << owns;
    }
    EXPECT_EQ(GetModuleHandleA(file.string().c_str()) == nullptr, owns) << owns;
  }
}
