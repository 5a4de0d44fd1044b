// Opens arbitrary bytes as a heap file and treats every directory entry as an element address:
// the structured storage must answer each operation with a result (never a crash or an
// out-of-bounds read) and leave the heap's block structure sound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "heap/heapdb.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/fuzzseeds.h"
#include "qx/text.h"
#include "qxutilcls/heapstorage.h"

namespace {

qx::ComPtr<IHeapInit> openHeap(const std::string& path, DWORD disposition) {
  TUnknown* obj = nullptr;
  qx::ComPtr<IHeapInit> init;
  if (FAILED(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj))) return init;
  obj->NondelegatingQueryInterface(IID_IHeapInit, init.put_void());
  obj->NondelegatingRelease();
  if (FAILED(init->Open(qx::toUtf16(path).c_str(), disposition, nullptr))) init.reset();
  return init;
}

// Element trees as the structured storage writes them: a root storage with streams (one empty,
// one of a few hundred bytes), a sub-storage with a class, a hidden child and user values; and
// a copy of it that holds its sub-storage as a link.
std::vector<qx::fuzz::Seed> seeds() {
  qx::heap::setHeapLogSink([](const std::string&) {});
  char dir[] = "/tmp/heapstg_seeds_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  std::vector<qx::fuzz::Seed> out;
  for (const bool withLink : {false, true}) {
    const std::string path = std::string(dir) + (withLink ? "/linked.cfg" : "/tree.cfg");
    {
      qx::ComPtr<IHeapInit> init = openHeap(path, OPEN_ALWAYS);
      if (!init) std::abort();
      qx::ComPtr<IHeapStorage> stg;
      init->QueryInterface(IID_IHeapStorage, stg.put_void());
      const CLSID kClass = {0x5EED0002, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
      HRESULT hr = E_FAIL;
      const HEAPENTRY root = stg->CreateStorage(0x8000, u"a", nullptr, nullptr, nullptr, 0, &hr);
      const HEAPENTRY sub = stg->CreateStorage(0x20000, u"b", nullptr, &root, &kClass, 0, &hr);
      qx::ComPtr<IStream> data;
      stg->CreateStream(0, u"a", data.put(), &sub, 0, &hr);
      if (FAILED(hr)) std::abort();
      data->Write("The quick brown fox jumps over the lazy dog. ", 45, nullptr);
      for (int i = 0; i < 6; ++i) data->Write("0123456789abcdef0123456789abcdef", 32, nullptr);
      data.reset();
      stg->CreateStream(0, u"empty", nullptr, &root, 0, &hr);
      stg->CreateStream(HEAPSTG_F_HIDDEN, u"hidden", nullptr, &root, 0, &hr);
      stg->SetUserValue1(root, 7);
      stg->SetUserValue2(sub, 42);
      if (withLink) stg->CopyElement(root, nullptr, u"copy", 0, 0x20000, &hr);
      if (FAILED(hr) || FAILED(init->Flush())) std::abort();
    }
    out.push_back({withLink ? "linked.cfg" : "tree.cfg", qx::fuzz::readFile(path)});
  }
  std::filesystem::remove_all(dir);
  return out;
}

void exercise(IHeapStorage* stg, const HEAPENTRY& a) {
  HEAPSTG_DESCRIPTOR d;
  stg->GetDescriptor(a, &d);
  HEAPENTRY found;
  stg->FindChild(a, u"a", &found, nullptr, nullptr);
  qx::ComPtr<IStorage> s;
  if (SUCCEEDED(stg->OpenStorage(a, 0, s.put()))) {
    STATSTG st{};
    if (SUCCEEDED(s->Stat(&st, STATFLAG_DEFAULT))) CoTaskMemFree(st.pwcsName);
    qx::ComPtr<IStream> c;
    s->OpenStream(u"a", nullptr, 0, 0, c.put());
    s->CreateStream(u"new", STGM_CREATE, 0, 0, c.put());
    s->DestroyElement(u"b");
  }
  qx::ComPtr<IStream> m;
  if (SUCCEEDED(stg->OpenStream(a, 0, m.put()))) {
    char buf[256];
    ULONG n;
    m->Read(buf, sizeof buf, &n);
    m->Write("xyz", 3, &n);
    STATSTG st{};
    if (SUCCEEDED(m->Stat(&st, STATFLAG_DEFAULT))) CoTaskMemFree(st.pwcsName);
  }
  HRESULT hr;
  stg->CopyElement(a, nullptr, nullptr, 0, 0, &hr);
  stg->MaterializeLinks(a, 0xFFFFFFFF);
  stg->RenameElement(a, u"renamed");
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    qx::heap::setHeapLogSink([](const std::string&) {});
    return (qx::fuzz::scratchDir("heapstg_fuzz") / "f.cfg").string();
  }();
  if (size < 32) return 0;  // shorter files are not heaps (an empty one would be made new)
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  qx::ComPtr<IHeapInit> init = openHeap(path, OPEN_EXISTING);
  if (!init) return 0;
  qx::ComPtr<IHeapStorage> stg;
  qx::ComPtr<IHeapAccess> heap;
  init->QueryInterface(IID_IHeapStorage, stg.put_void());
  init->QueryInterface(IID_IHeapAccess, heap.put_void());
  uint32_t dir = qx::getU32(data + 28);  // the open check accepted the header
  uint32_t n = heap->ArrayCount(dir);
  for (uint32_t i = 0; i < n && i < 32; ++i) {
    uint8_t raw[20];
    if (FAILED(heap->ReadElement(dir, i, raw))) break;
    exercise(stg.get(), HEAPENTRY{qx::getGuid(raw), qx::getU32(raw + 16)});
  }
  if (init->CheckFreeQueue() != S_OK) __builtin_trap();
  return 0;
}
