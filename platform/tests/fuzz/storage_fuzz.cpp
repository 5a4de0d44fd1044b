// Fuzz target of the storage reader: the input is presented as a byte array and opened as a
// storage, every element is walked and read, and a storage that opened is changed, committed
// and opened again (what the writer produces must always read back).
#include <cstdlib>
#include <cstring>

#include "qxplatform.h"

namespace {

// Reads everything below stg; returns the number of elements seen.
size_t walkStorage(IStorage* stg, int depth) {
  size_t seen = 0;
  qx::ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, e.put()))) return 0;
  STATSTG st;
  ULONG fetched = 0;
  while (e->Next(1, &st, &fetched) == S_OK && fetched == 1) {
    ++seen;
    if (st.type == STGTY_STREAM) {
      qx::ComPtr<IStream> s;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) {
        char buf[4096];
        ULONG got = 0;
        uint64_t total = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) total += got;
        if (total != st.cbSize.QuadPart) std::abort();
      }
    } else if (st.type == STGTY_STORAGE && depth < qx::kMaxStorageDepth) {
      qx::ComPtr<IStorage> sub;
      if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put())))
        seen += walkStorage(sub.get(), depth + 1);
    }
    CoTaskMemFree(st.pwcsName);
  }
  return seen;
}

}  // namespace

// The fuzz program accepts any checksum, so that mutations reach the tree parser.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::setStorageChecksumsChecked(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!h) return 0;
  if (size) std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  qx::ComPtr<ILockBytes> lb;
  if (FAILED(CreateILockBytesOnHGlobal(h, TRUE, lb.put()))) return 0;
  size_t before = 0;
  {
    qx::ComPtr<IStorage> stg;
    if (FAILED(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                          stg.put())))
      return 0;
    before = walkStorage(stg.get(), 0);
  }
  {
    qx::ComPtr<IStorage> stg;
    if (FAILED(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                          nullptr, 0, stg.put())))
      std::abort();
    qx::ComPtr<IStream> s;
    if (FAILED(stg->CreateStream(u"fuzz added", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put())))
      std::abort();
    s->Write("x", 1, nullptr);
    if (FAILED(stg->Commit(STGC_DEFAULT))) std::abort();
  }
  qx::ComPtr<IStorage> again;
  if (FAILED(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                        again.put())))
    std::abort();
  size_t after = walkStorage(again.get(), 0);
  if (after < before) std::abort();
  return 0;
}
