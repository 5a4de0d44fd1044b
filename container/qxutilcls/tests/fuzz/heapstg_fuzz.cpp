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
#include "qx/text.h"
#include "qxutilcls/heapstorage.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    qx::heap::setHeapLogSink([](const std::string&) {});
    return "/tmp/heapstg_fuzz_" + std::to_string(getpid()) + ".cfg";
  }();
  if (size < 32) return 0;  // shorter files are not heaps (an empty one would be made new)
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  TUnknown* obj = nullptr;
  if (FAILED(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj))) return 0;
  qx::ComPtr<IHeapInit> init;
  obj->NondelegatingQueryInterface(IID_IHeapInit, init.put_void());
  obj->NondelegatingRelease();
  if (FAILED(init->Open(qx::toUtf16(path).c_str(), OPEN_EXISTING, nullptr))) return 0;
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
