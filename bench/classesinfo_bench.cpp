// Image indexes of 1,000 cached classes and 1,000 cached icon locations against a plain
// std::unordered_map lookup of the same number of keys, in the same run: goal each lookup of the
// class-information service <= 5 x the map's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "classesinfo.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/text.h"

namespace {

constexpr int kKeys = 1000;

// Data1 alone keeps the ids distinct. The last byte repeats every 256 keys: 300 gives Data1
// 0x5A00012C and last byte 0x2C.
GUID classId(int i) {
  GUID g{};
  g.Data1 = 0x5A000000u + static_cast<unsigned>(i);
  g.Data4[7] = static_cast<unsigned char>(i);
  return g;
}

// Every class has a name and an icon location that names no image (its index is -1 once looked
// up), so the measured path is the cache's.
class BenchEnumerator final : public qx::ComObject<BenchEnumerator, IClassEnumerator> {
 public:
  // Answers the same strings for any class id. Each call allocates them afresh and keeps no
  // pointer to them.
  HRESULT GetClassInfo(REFGUID, DWORD, CLASSINFO_tag* pInfo) override {
    *pInfo = {};
    pInfo->pszName = dup(u"BenchClass", &pInfo->nNameLength);
    pInfo->pszIcon = dup(u"nosuchlibrary,1", &pInfo->nIconLength);
    pInfo->pszLocaleDll = dup(u"", &pInfo->nLocaleDllLength);
    return S_OK;
  }
  HRESULT EnumClasses(DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumCategories(DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumClassesOfCategory(REFGUID, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetClassViewers(REFCLSID, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT EnumViewersOfClass(REFCLSID, DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT GetClassByName(LPCWSTR, GUID*) override { return E_NOTIMPL; }

 private:
  // The length counts the terminator: "BenchClass" gives 11, and the empty string gives 1 with a
  // pointer that is not null.
  static LPWSTR dup(const char16_t* s, DWORD* len) {
    const size_t n = std::char_traits<char16_t>::length(s) + 1;
    auto* p = static_cast<char16_t*>(CoTaskMemAlloc(n * sizeof(char16_t)));
    std::memcpy(p, s, n * sizeof(char16_t));
    *len = static_cast<DWORD>(n);
    return p;
  }
};

struct Fixture {
  Fixture() {
    enumerator = qx::makeObject<BenchEnumerator>();
    // attach() takes over the reference the new object starts with, without adding one.
    info = qx::ComPtr<qx::editctl::TClassesInfo>::attach(new qx::editctl::TClassesInfo());
    info->CreateObject(enumerator.get());
    for (int i = 0; i < kKeys; ++i) {
      classes.push_back(classId(i));
      locations.push_back(u"nosuchlibrary," + std::u16string(u"ICON_") + qx::toUtf16(std::to_string(i)));
      // The first lookup of each class and location happens here, outside any timed loop. The
      // benchmarks then ask for the same keys with the same size, 16, and so meet cached entries.
      info->GetClassImageIndex(classes.back(), 16);
      info->GetLocationImageIndex(locations.back().c_str(), 16);
      // The map holds the same location strings as keys, so a lookup hashes and compares text of
      // the same length as the service is given.
      plain.emplace(locations.back(), -1);
    }
  }
  // Declared before info, so info is released first when the fixture is destroyed.
  qx::ComPtr<BenchEnumerator> enumerator;
  qx::ComPtr<qx::editctl::TClassesInfo> info;
  std::vector<GUID> classes;
  std::vector<std::u16string> locations;
  std::unordered_map<std::u16string, LONG> plain;
};

Fixture& fixture() {
  // Built by whichever benchmark runs first, before its loop starts, and shared by all three.
  static Fixture f;
  return f;
}

void BM_UnorderedMapLookup(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    // The result of find() needs no check against end(), because every location was inserted by
    // the fixture.
    benchmark::DoNotOptimize(f.plain.find(f.locations[i])->second);
    // Walks the keys in the order they were inserted and starts again after the last, so each key
    // comes up equally often, give or take one.
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_GetClassImageIndex(benchmark::State& state) {
  Fixture& f = fixture();
  // Called through the interface pointer, as a client of the service would.
  IClassesInfo* info = f.info.get();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(info->GetClassImageIndex(f.classes[i], 16));
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_GetClassImageIndex);

void BM_GetLocationImageIndex(benchmark::State& state) {
  Fixture& f = fixture();
  IClassesInfo* info = f.info.get();
  size_t i = 0;
  for (auto _ : state) {
    // The service gets a bare character pointer, whereas the map is given a ready std::u16string.
    benchmark::DoNotOptimize(info->GetLocationImageIndex(f.locations[i].c_str(), 16));
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_GetLocationImageIndex);

}  // namespace
