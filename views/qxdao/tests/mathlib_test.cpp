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

// The one conversion path of values and speeds through the real library: a pair the rule holds
// converts in the kind of object the library takes for it (speeds as scalars, vibration values
// as an array); a pair the reference data group together but no table converts is refused before
// the library is asked, the values left as they were.
TEST(LazyMath, ValuesAndSpeedsConvertByOnePath) {
  ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltValueObjects"}); }));
  qx::dao::ZeltMath math(fs::canonical(qx::test::componentPath("ZeltDict_Math")));
  struct Row {
    LONG from, to;
    float in, out;  // out == in: refused
    HRESULT result;
  };
  const Row rows[] = {
      {201, 202, 24.0f, 1440.0f, S_OK},  // 24 Hz into an rpm storage
      {201, 203, 0.5f, 30.0f, S_OK},
      {202, 201, 3000.0f, 50.0f, S_OK},
      {203, 202, 1500.0f, 1500.0f, S_OK},
      {111, 101, 0.5f, 4.903325f, S_OK},
      {101, 111, 9.80665f, 1.0f, S_OK},
      {113, 103, 100.0f, 2540.0f, S_OK},
      {102, 112, 25.4f, 1.0f, S_OK},
      {102, 102, 7.0f, 7.0f, S_OK},  // the same unit: nothing to convert
      // Grouped by the reference data, converted by no table of the library.
      {101, 121, 1.0f, 1.0f, E_INVALIDARG},
      {121, 111, 1.0f, 1.0f, E_INVALIDARG},
      {103, 123, 1.0f, 1.0f, E_INVALIDARG},
      {113, 123, 1.0f, 1.0f, E_INVALIDARG},
      {201, 204, 1.0f, 1.0f, E_INVALIDARG},
      {201, 205, 1.0f, 1.0f, E_INVALIDARG},
      {205, 202, 1.0f, 1.0f, E_INVALIDARG},
      // Different quantities.
      {102, 103, 1.0f, 1.0f, E_INVALIDARG},
      {202, 101, 1.0f, 1.0f, E_INVALIDARG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
    float one = r.in;
    EXPECT_EQ(math.ConvertValues(&one, 1, r.from, r.to), r.result);
    EXPECT_FLOAT_EQ(one, r.out);
    float three[3] = {r.in, 2 * r.in, 0.0f};
    EXPECT_EQ(math.ConvertValues(three, 3, r.from, r.to), r.result);
    EXPECT_FLOAT_EQ(three[0], r.out);
    EXPECT_FLOAT_EQ(three[1], 2 * r.out);
    EXPECT_EQ(three[2], 0.0f);
  }
  EXPECT_EQ(math.ConvertValues(nullptr, 1, 201, 202), E_INVALIDARG);
  EXPECT_EQ(math.ConvertValues(nullptr, 0, 201, 202), S_OK);
}

// Without the library a convertible pair answers the loader's error and leaves the values.
TEST(LazyMath, ValuesStayWhenTheLibraryIsMissing) {
  ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltValueObjects"}); }));
  fs::path root = qx::test::makeTempDir("zdm");
  qx::dao::ZeltMath math(root / "lib" / "qx" / "ZeltDict_Math.so");
  float v[2] = {24.0f, 1.0f};
  EXPECT_EQ(math.ConvertValues(v, 2, 201, 202), static_cast<HRESULT>(0x8007007E));
  EXPECT_EQ(math.ConvertValues(v, 2, 111, 101), static_cast<HRESULT>(0x8007007E));
  EXPECT_EQ(v[0], 24.0f);
  EXPECT_EQ(v[1], 1.0f);
}
