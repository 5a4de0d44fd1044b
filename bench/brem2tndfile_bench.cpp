// Trend files: opening a 100 MB plain file (its CRC check) against zlib's crc32 over the same
// bytes in the same 64 KiB blocks (goal: within 1.3x, "x_crc32"); a data request for 4 of 16 tags
// over 1,000,000 records against a buffered scan copying the same values into arrays sized once
// (goal: within 3x, "x_scan"); a read session opened on an archive with a 50 MB member against
// inflating the member with minizip into a file and one CRC pass over it (goal: within 1.5x,
// "x_unzip"). The files are made once, in the temporary folder, and read from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "objects.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "qxplatform.h"
#include "tndfile.h"
#include "trendsets.h"

namespace fs = std::filesystem;
using qx::ComPtr;

namespace {

// The tags are numbered 1 to 16. A record takes 8 bytes of time and 4 bytes per tag, so 72 bytes.
// The file sizes below and the raw scan's offsets rest on this layout.
constexpr uint32_t kTags = 16;
// Times are FILETIME counts of 100 ns units since 1601, which is why one second is 10,000,000 in
// kStep.
constexpr uint64_t kT0 = 132539328000000000;  // 2021-01-01
constexpr uint64_t kStep = 10'000'000;        // 1 s

// Registers a factory for each class of the table, so that CoCreateInstance in make() finds it in
// this process. A class whose factory can't be had is skipped here and shows up only when make()
// aborts on it. The cookies are not kept: the registrations stay for the life of the process.
void serve(const std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    ComPtr<IUnknown> factory;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void())))
      continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}
void serve(qx::ServerModule& module) {
  for (const qx::ServerClass& c : module.classes()) {
    ComPtr<IUnknown> factory;
    if (FAILED(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()))) continue;
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}
// Has to run before the first make(). The benchmarks get this through plainFile(), which they
// reach by asking for their file before they create objects. The two modules are static so that
// they outlive the call that registers their factories.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static qx::ServerModule sets{ts::serverClasses(), ts::serverInfo()};
    static qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
    serve(tndfile::classTable());
    serve(curvesrv::classTable());
    serve(sets);
    serve(values);
    tndfile::registerValueObjectClasses();
  });
}

// Aborts instead of answering an empty pointer, so callers use the result without a check.
template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) std::abort();
  return p;
}

// Made once per process under a unique name, so files of an earlier run are never picked up.
// TMPDIR is changed only after the parent folder has been read from it. From then on, temporary
// files that follow TMPDIR land in "tmp" inside this folder and are removed with it.
const fs::path& folder() {
  static const fs::path f = [] {
    std::string t = (fs::temp_directory_path() / "qxbench-tndXXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    fs::create_directories(fs::path(t) / "tmp");
    setenv("TMPDIR", (fs::path(t) / "tmp").c_str(), 1);
    // The exit handler uses this copy and not f. f is complete only after the handler is
    // registered, so it is destroyed before the handler runs, while keep, built earlier, is still
    // alive then.
    static std::string keep = t;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(keep, ec);
    });
    return fs::path(t);
  }();
  return f;
}

// A plain file of `records` records over tag numbers 1..16.
fs::path plainFile(const std::string& name, uint32_t records) {
  registerOnce();
  const fs::path p = folder() / name;
  // The name alone decides whether a file is reused, so each name must go with a single record
  // count.
  if (fs::exists(p)) return p;
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  tndfile::CTndFileWriter w;
  if (w.Open(fd) != S_OK) std::abort();
  auto common = make<ITndFileCommonInfo>(CLSID_CTndFileCommonInfo_Impl);
  // The count is written ahead of the records, so it must equal the number of records the chunk
  // loop adds.
  common->GetRecord()->recordCount = records;
  w.Write(0, &IID_ITndFileCommonInfo, common.get());
  w.Write(1, &IID_ITndFileMachineInfo, make<IUnknown>(CLSID_CTndFileMachineInfo_Impl).get());
  w.Write(2, &IID_ITndFileTagMInfoArray, make<IUnknown>(CLSID_CTndFileTagMInfoArray_Impl).get());
  w.Write(3, &IID_ITndFileBandTagMInfoArray, make<IUnknown>(CLSID_CTndFileBandTagMInfoArray_Impl).get());
  w.Write(4, &IID_ITndFileFamilyParamsArray, make<IUnknown>(CLSID_CTndFileFamilyParamsArray_Impl).get());
  auto list = make<ITagArray>(CLSID_CTagArray_Impl);
  for (USHORT t = 1; t <= kTags; ++t) list->Add(&t);
  w.Write(5, &IID_ITagArray, list.get());
  // Each record holds an array object of its own, so writing in chunks keeps at most 20,000 of
  // them in a chunk at a time. The big file's 1,388,888 records take 70 chunks, the last with
  // 8,888.
  constexpr uint32_t kChunk = 20'000;
  for (uint32_t first = 0; first < records; first += kChunk) {
    auto chunk = make<ITndFileDataRecordArray>(CLSID_CTndFileDataRecordArray_Impl);
    chunk->SetGrowStep(kChunk);
    for (uint32_t i = first; i < std::min(records, first + kChunk); ++i) {
      auto v = make<ITndFileWordParamArray>(CLSID_CTndFileWordParamArray_Impl);
      v->SetGrowStep(kTags);
      for (uint32_t j = 0; j < kTags; ++j) {
        // The value wraps at 65,536: record 65,535 holds 65,535 for tag 1 and 0 for tag 2.
        TWordParam p{uint16_t(i + j), 1, 0};
        v->Add(&p);
      }
      const uint64_t t = kT0 + i * kStep;
      // The low half of the time comes first, so the eight bytes read back as one little-endian
      // 64-bit number. detach() leaves the array's reference with the record; otherwise v would
      // release it at the end of this step.
      TTndFileDataRecord r{{uint32_t(t), uint32_t(t >> 32)}, v.detach()};
      chunk->Add(&r);
    }
    if (w.Write(6, &IID_ITndFileDataRecordArray, chunk.get()) != S_OK) std::abort();
  }
  if (w.Close() != S_OK) std::abort();
  ::close(fd);
  return p;
}

// 100 MB: records of 8 + 4 * 16 bytes.
fs::path bigFile() { return plainFile("big.tnd", 100'000'000 / (8 + 4 * kTags)); }

// The file is made before the loop, so only opening and closing it is timed.
void BM_OpenPlainFile(benchmark::State& state) {
  const fs::path p = bigFile();
  for (auto _ : state) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    tndfile::CTndFileReader r;
    if (r.Open(fd) != S_OK) std::abort();
    r.Close();
    ::close(fd);
  }
  // Both benchmarks of this pair report bytes per second over the same file, so their rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(p)));
}
BENCHMARK(BM_OpenPlainFile)->Unit(benchmark::kMillisecond);

void BM_OpenPlainFile_x_crc32(benchmark::State& state) {
  const fs::path p = bigFile();
  std::vector<uint8_t> block(uint64_t{1} << 16);
  for (auto _ : state) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    uLong crc = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
    benchmark::DoNotOptimize(crc);
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(p)));
}
BENCHMARK(BM_OpenPlainFile_x_crc32)->Unit(benchmark::kMillisecond);

constexpr uint32_t kRecords = 1'000'000;
// Tag numbers, counted from 1; the scan subtracts 1 to get a tag's position in the record.
constexpr USHORT kWanted[] = {2, 5, 11, 16};

fs::path millionFile() { return plainFile("million.tnd", kRecords); }

// The reader is opened and the request built once, outside the loop, so the CRC check of opening
// is not part of the time.
void BM_DataRequest4of16(benchmark::State& state) {
  const fs::path p = millionFile();
  const int fd = ::open(p.c_str(), O_RDONLY);
  tndfile::CTndFileReader r;
  if (r.Open(fd) != S_OK) std::abort();
  auto q = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
  auto tags = make<ITagArray>(CLSID_CTagArray_Impl);
  for (USHORT t : kWanted) tags->Add(&t);
  q->SetTags(tags.get());
  // Wide enough to take in every record: the last one is at 132549327990000000, far below
  // INT64_MAX / 2, about 4.6e18.
  q->SetInterval(0, INT64_MAX / 2);
  for (auto _ : state) {
    // Released at the end of each pass, so freeing the result counts towards the time.
    ComPtr<IUnknown> out;
    if (r.Read(5, &IID_ITndRequestAbsInterval, q.get(), out.put()) != S_OK) std::abort();
    benchmark::DoNotOptimize(out.get());
  }
  r.Close();
  ::close(fd);
}
BENCHMARK(BM_DataRequest4of16)->Unit(benchmark::kMillisecond);

// The same values copied by a plain scan of the records in 1 MiB blocks into arrays sized once.
void BM_DataRequest4of16_x_scan(benchmark::State& state) {
  const fs::path p = millionFile();
  const int fd = ::open(p.c_str(), O_RDONLY);
  // The four bytes at offset 32 of the file give the position of the first record.
  uint32_t recordOffset = 0;
  ::pread(fd, &recordOffset, 4, 32);
  constexpr size_t kRecord = 8 + 4 * kTags;
  // Rounded down to whole records, so that a full block never ends inside one: 14,563 records,
  // 1,048,536 bytes.
  std::vector<uint8_t> block((size_t{1} << 20) / kRecord * kRecord);
  struct Sample {
    uint16_t value;
    uint8_t ok;
  };
  for (auto _ : state) {
    // Allocated inside the loop, so that the scan also pays for its result arrays on every pass.
    std::vector<uint64_t> times(kRecords);
    std::vector<std::vector<Sample>> values(std::size(kWanted), std::vector<Sample>(kRecords));
    size_t k = 0;
    for (off_t at = recordOffset; k < kRecords;) {
      // The last read is cut to the records still wanted, so nothing behind them is taken for a
      // record. After 68 full blocks, 9,716 records remain.
      const ssize_t n = ::pread(fd, block.data(), std::min(block.size(), (kRecords - k) * kRecord), at);
      if (n <= 0) std::abort();
      at += n;
      for (size_t i = 0; i + kRecord <= size_t(n); i += kRecord, ++k) {
        std::memcpy(&times[k], &block[i], 8);
        for (size_t j = 0; j < std::size(kWanted); ++j) {
          // For tag 11 this is byte 8 + 4 * 10 = 48 of the record. The value's low byte comes
          // first, and the third byte is the one plainFile() sets to 1.
          const uint8_t* v = &block[i + 8 + 4 * (kWanted[j] - 1)];
          values[j][k] = Sample{uint16_t(v[0] | v[1] << 8), v[2]};
        }
      }
    }
    benchmark::DoNotOptimize(values.data());
  }
  ::close(fd);
}
BENCHMARK(BM_DataRequest4of16_x_scan)->Unit(benchmark::kMillisecond);

// An archive whose one member is a 50 MB plain file.
fs::path archive() {
  const fs::path zip = folder() / "fifty.bbd";
  if (fs::exists(zip)) return zip;
  const fs::path plain = plainFile("fifty.tnd", 50'000'000 / (8 + 4 * kTags));
  qx::zip::Writer z;
  std::tm t{};
  // Years count from 1900 and months from 0, so this is 1 January 2021. The day must be set, since
  // a zeroed tm has day 0.
  t.tm_year = 121;
  t.tm_mday = 1;
  // The steps run in this order and stop at the first failure. The archive is complete only after
  // close().
  if (z.create(zip) != S_OK || z.addFile("bbd50MB", t, plain, 16384) != S_OK || z.close() != S_OK) std::abort();
  return zip;
}

void BM_ReadSessionOnArchive(benchmark::State& state) {
  const fs::path zip = archive();
  // The accessor and the converted path are made once; each pass times opening and closing a
  // session.
  auto accessor = make<ITndFileAccessor>(CLSID_CTndFileAccessor_Impl);
  const std::u16string path = qx::toUtf16(zip.string());
  for (auto _ : state) {
    ComPtr<ITndFileReadSession> s;
    if (accessor->Open(path.c_str(), 3, IID_ITndFileReadSession, s.put_void()) != S_OK) std::abort();
    s->Close();
  }
}
BENCHMARK(BM_ReadSessionOnArchive)->Unit(benchmark::kMillisecond);

void BM_ReadSessionOnArchive_x_unzip(benchmark::State& state) {
  const fs::path zip = archive();
  // folder() has already created "tmp". The file is unlinked after each pass, so every pass writes
  // it anew.
  const fs::path out = folder() / "tmp" / "unzipped";
  std::vector<uint8_t> buf(4096), block(uint64_t{1} << 16);
  for (auto _ : state) {
    unzFile u = unzOpen64(zip.c_str());
    if (!u || unzGoToFirstFile(u) != UNZ_OK || unzOpenCurrentFile(u) != UNZ_OK) std::abort();
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (int n; (n = unzReadCurrentFile(u, buf.data(), unsigned(buf.size()))) > 0;)
      if (::write(fd, buf.data(), size_t(n)) != n) std::abort();
    unzCloseCurrentFile(u);
    unzClose(u);
    uLong crc = 0;
    off_t at = 0;
    // pread with its own offset, because the descriptor's position is at the end of the file after
    // the writes.
    for (ssize_t n; (n = ::pread(fd, block.data(), block.size(), at)) > 0; at += n)
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
    benchmark::DoNotOptimize(crc);
    ::close(fd);
    ::unlink(out.c_str());
  }
}
BENCHMARK(BM_ReadSessionOnArchive_x_unzip)->Unit(benchmark::kMillisecond);

}  // namespace
