// The info objects' streams and the accessor's archives on arbitrary bytes. The first byte picks
// the target: one of the twelve by-value classes reads the rest as its stream (what it accepts
// marshals again), or the rest is an archive opened as a shared read session, which either fails
// or opens, and leaves no working copy behind when released.
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "qx/storage.h"
#include "qx/marshal.h"
#include "qx/text.h"
#include "qx/zip.h"

namespace {

using namespace tndfile::fuzz;

// Runs each input against either a by-value class or the archive accessor. LLVMFuzzerInitialize
// registers the classes and sets up the folder first, then LLVMFuzzerTestOneInput sends the bytes
// after the first to readStream or openArchive. Rejected input simply returns, while a broken rule
// traps. A class's position in this table is the value of its selecting byte, and seeds() uses the
// same positions, so a changed order gives stored inputs another target.
const CLSID* const kClasses[] = {
    &CLSID_CTagMInfo_Impl,           &CLSID_CTagDataMInfo_Impl,
    &CLSID_CTndFileMachineInfo_Impl, &CLSID_CTndFileTagMInfo_Impl,
    &CLSID_CTndFileBandTagMInfo_Impl, &CLSID_CTndFileFamilyParamsArray_Impl,
    &CLSID_CTndFileCommonInfo_Impl,  &CLSID_CTndFileWordParamArray_Impl,
    &CLSID_CTndFileDataRecordArray_Impl, &CLSID_CTndFileTagMInfoArray_Impl,
    &CLSID_CTndFileBandTagMInfoArray_Impl, &CLSID_CTndFileData3TagArray_Impl,
};
// One past the last class index, so 12 with the twelve classes above; larger first bytes select
// nothing.
constexpr uint8_t kArchive = std::size(kClasses);

qx::ComPtr<IStream> streamOf(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm;
  // TRUE lets the stream free its memory on its last release.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) __builtin_trap();
  ULONG done = 0;
  if (size && FAILED(stm->Write(data, static_cast<ULONG>(size), &done))) __builtin_trap();
  LARGE_INTEGER zero{};
  // Writing leaves the position at the end; without the rewind a reader would find no bytes.
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stm;
}
qx::fuzz::Bytes bytesOf(IStream* stm) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // The end position is the stream's length; the second seek goes back so that the read covers all
  // of it.
  stm->Seek(zero, STREAM_SEEK_END, &end);
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  qx::fuzz::Bytes b(static_cast<size_t>(end.QuadPart));
  ULONG got = 0;
  if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

std::string* g_folder = nullptr;

// The folder of this program's files: archives to open, and the sessions' temporary folder.
const std::filesystem::path& folder() {
  static const std::filesystem::path f = [] {
    std::string t = (std::filesystem::temp_directory_path() / "qxfuzz-tndXXXXXX").string();
    // mkdtemp replaces the six X characters inside t itself, so t names the real folder from here
    // on.
    if (!mkdtemp(t.data())) __builtin_trap();
    std::filesystem::create_directories(std::filesystem::path(t) / "tmp");
    // Set after temp_directory_path has been asked above, so the folder itself lies in the
    // system's temporary folder and only later temporary files go to "tmp". openArchive relies on
    // this when it looks for leftovers.
    setenv("TMPDIR", (std::filesystem::path(t) / "tmp").c_str(), 1);
    g_folder = new std::string(t);  // kept to the end: the handler runs after statics go
    // atexit takes a plain function pointer, so the lambda can't capture t and reads the global.
    // The error_code form keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*g_folder, ec);
    });
    return std::filesystem::path(t);
  }();
  return f;
}

void readStream(const CLSID& clsid, const uint8_t* data, size_t size) {
  auto obj = make<IUnknown>(clsid);
  qx::ComPtr<IMarshal> m;
  if (FAILED(obj->QueryInterface(IID_IMarshal, m.put_void()))) __builtin_trap();
  qx::ComPtr<IUnknown> out;
  // Refusing the bytes is a normal outcome. Only after success does the same object have to
  // marshal into a fresh stream.
  if (FAILED(m->UnmarshalInterface(streamOf(data, size).get(), IID_IUnknown, out.put_void()))) return;
  qx::ComPtr<IStream> again = streamOf(nullptr, 0);
  if (FAILED(m->MarshalInterface(again.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
}

void openArchive(const uint8_t* data, size_t size) {
  // Overwritten by each input and kept outside "tmp", so it doesn't count as a leftover.
  const std::filesystem::path p = folder() / "in.bbd";
  FILE* f = fopen(p.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) __builtin_trap();
  auto accessor = make<ITndFileAccessor>(CLSID_CTndFileAccessor_Impl);
  qx::ComPtr<ITndFileReadSession> session;
  const HRESULT hr = accessor->Open(qx::toUtf16(p.string()).c_str(), 3, IID_ITndFileReadSession, session.put_void());
  // A failed Open must not hand out a session.
  if (FAILED(hr) && session) __builtin_trap();
  // The session has to go before the folder is checked, as its working copy may exist while it is
  // open.
  session.reset();
  if (!std::filesystem::is_empty(folder() / "tmp")) __builtin_trap();  // a working copy left
}

// Puts the selecting byte in front, the counterpart of the split in LLVMFuzzerTestOneInput.
qx::fuzz::Bytes seedOf(uint8_t pick, const qx::fuzz::Bytes& body) {
  qx::fuzz::Bytes b{pick};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  for (uint8_t i = 0; i < kArchive; ++i) {
    auto obj = make<IUnknown>(*kClasses[i]);
    qx::ComPtr<ITagArrayTest> at;
    qx::ComPtr<ITndTestData> rt;
    // Objects are filled through whichever test interface they offer; one with neither is
    // marshalled as created.
    if (SUCCEEDED(obj->QueryInterface(IID_ITagArrayTest, at.put_void())))
      at->FillTestData(2, nullptr);
    else if (SUCCEEDED(obj->QueryInterface(IID_ITndTestData, rt.put_void())))
      rt->FillTestData(nullptr);
    qx::ComPtr<IMarshal> m;
    obj->QueryInterface(IID_IMarshal, m.put_void());
    qx::ComPtr<IStream> stm = streamOf(nullptr, 0);
    if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
      __builtin_trap();
    out.push_back({"object" + std::to_string(i) + ".bin", seedOf(i, bytesOf(stm.get()))});
  }
  const std::filesystem::path zip = folder() / "seed.bbd";
  qx::zip::Writer z;
  std::tm t{};
  // tm_year counts from 1900 and tm_mon stays 0, so the entry is dated 1 January 2021.
  t.tm_year = 121;
  t.tm_mday = 1;
  const qx::fuzz::Bytes plain = written(3);
  if (z.create(zip) != S_OK || z.addBytes("bbdSEED01", t, plain.data(), plain.size()) != S_OK || z.close() != S_OK)
    __builtin_trap();
  FILE* f = fopen(zip.c_str(), "rb");
  qx::fuzz::Bytes archive;
  // c is an int so that a byte 0xFF stays distinct from EOF.
  for (int c; f && (c = fgetc(f)) != EOF;) archive.push_back(static_cast<uint8_t>(c));
  if (f) fclose(f);
  out.push_back({"archive.bin", seedOf(kArchive, archive)});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static, so the modules behind the registered factories outlive this call and serve every later
  // input.
  static Classes classes;
  (void)folder();
  // Comes after the registration and the folder, since seeds() creates objects and writes an
  // archive.
  qx::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no target to pick. A single byte is valid and gives the target
  // empty content.
  if (size == 0) return 0;
  if (data[0] < kArchive)
    readStream(*kClasses[data[0]], data + 1, size - 1);
  else if (data[0] == kArchive)
    openArchive(data + 1, size - 1);
  return 0;
}
