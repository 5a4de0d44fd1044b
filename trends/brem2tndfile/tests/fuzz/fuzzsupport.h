// What the fuzz programs of the trend files share: the classes they create, served from the
// program itself, and a file written by the writer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "objects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "tndfile.h"
#include "trendsets.h"

namespace tndfile::fuzz {

// The classes the reader creates: its own, the trend arrays and data set, the family arrays and
// the integer arrays, each served from this program.
inline void serve(const std::span<const tagFactoryData> table) {
  // Looks each class up again through GetClassObject, so the factory registered is the one the
  // server itself would hand out.
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      continue;  // a row without a factory (the accessor)
    DWORD cookie = 0;
    // The registration holds its own reference to the factory, which is why the local one is
    // released below. The cookie is dropped because the registration stays in force until the
    // program ends.
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
}
// The same for a server module; here the ComPtr releases the local reference at the end of each
// turn.
inline void serve(qx::ServerModule& module) {
  for (const qx::ServerClass& c : module.classes()) {
    qx::ComPtr<IUnknown> factory;
    if (FAILED(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()))) continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// The two modules are members, so they are complete before the constructor body registers their
// factories. Keep the object alive as long as classes are created.
struct Classes {
  qx::ServerModule sets{ts::serverClasses(), ts::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  Classes() {
    serve(tndfile::classTable());
    serve(curvesrv::classTable());
    serve(sets);
    serve(values);
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  // Traps at once, so a class that can't be created stops the run instead of passing a null
  // pointer on.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) __builtin_trap();
  return p;
}

// Returns an anonymous file in memory that the caller must close. Size 0 skips the loop and gives
// an empty file.
inline int memoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("tnd", 0);
  if (fd < 0) __builtin_trap();
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) __builtin_trap();
    done += static_cast<size_t>(w);
  }
  return fd;
}

// A file written by the writer: `count` records over the tag numbers 205, 300 and 7.
inline qx::fuzz::Bytes written(uint32_t count) {
  // Starts empty; the writer fills it and leaves the descriptor open, so it can be read back after
  // Close.
  const int fd = memoryFile(nullptr, 0);
  tndfile::CTndFileWriter w;
  if (w.Open(fd) != S_OK) __builtin_trap();
  auto common = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
  // Has to match the number of records added further down.
  common->GetRecord()->recordCount = count;
  w.Write(0, &IID_ITndFileCommonInfo, common.get());
  w.Write(1, &IID_ITndFileMachineInfo, make<IUnknown>(CLSID_CTndFileMachineInfo_Impl).get());
  struct Section {
    int number;
    const CLSID* clsid;
    const IID* iid;
  };
  const Section sections[] = {{2, &CLSID_CTndFileTagMInfoArray_Impl, &IID_ITndFileTagMInfoArray},
                              {3, &CLSID_CTndFileBandTagMInfoArray_Impl, &IID_ITndFileBandTagMInfoArray},
                              {4, &CLSID_CTndFileFamilyParamsArray_Impl, &IID_ITndFileFamilyParamsArray}};
  for (const Section& s : sections) {
    auto a = make<IUnknown>(*s.clsid);
    qx::ComPtr<ITagArrayTest> test;
    // An array without the test interface is written as created, empty or not.
    if (SUCCEEDED(a->QueryInterface(IID_ITagArrayTest, test.put_void()))) test->FillTestData(2, nullptr);
    w.Write(s.number, s.iid, a.get());
  }
  auto list = make<ITagArray>(CLSID_CTagArray_Impl);
  for (USHORT t : {205, 300, 7}) list->Add(&t);
  w.Write(5, &IID_ITagArray, list.get());
  auto records = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
  for (uint32_t i = 0; i < count; ++i) {
    auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
    // One value for each of the three tags in the list, in list order; record 1 holds 100, 101 and
    // 102.
    for (uint32_t j = 0; j < 3; ++j) {
      TWordParam p{uint16_t(100 * i + j), uint8_t((i + j) % 2), 0};
      v->Add(&p);
    }
    const uint64_t t = 132539328000000000 + i * 10'000'000ull;
    // Low half of the time first, then the high half; the record takes over the array's reference
    // from v.
    TTndFileDataRecord r{{uint32_t(t), uint32_t(t >> 32)}, v.detach()};
    records->Add(&r);
  }
  // With count 0 section 6 is left out and the file ends after the tag list.
  if (count) w.Write(6, &IID_ITndFileDataRecordArray, records.get());
  // The results of the Write calls above aren't looked at one by one, because Close returns the
  // first failure. It also has to come before the file is read, since it writes the header and the
  // CRC.
  if (w.Close() != S_OK) __builtin_trap();
  qx::fuzz::Bytes b(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, b.data(), b.size(), 0) != ssize_t(b.size())) __builtin_trap();
  ::close(fd);
  return b;
}

}  // namespace tndfile::fuzz
