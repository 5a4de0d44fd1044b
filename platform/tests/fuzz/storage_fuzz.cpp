// Fuzz target of the storage reader: the input is presented as a byte array and opened as a
// storage, every element is walked and read, and a storage that opened is changed, committed
// and opened again (what the writer produces must always read back).
#include <cstdlib>
#include <cstring>

#include "qx/fuzzseeds.h"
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

// Storages as the writer makes them: streams of a few sizes (one empty), nested storages with a
// class and a state, names outside ASCII; and the same file after a change was committed.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  qx::ComPtr<ILockBytes> lb;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()))) std::abort();
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  auto bytes = [&] {
    HGLOBAL h = nullptr;
    if (FAILED(GetHGlobalFromILockBytes(lb.get(), &h))) std::abort();
    STATSTG st{};
    lb->Stat(&st, STATFLAG_NONAME);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    qx::fuzz::Bytes b(p, p + st.cbSize.QuadPart);
    GlobalUnlock(h);
    return b;
  };
  {
    qx::ComPtr<IStorage> root;
    if (FAILED(StgCreateDocfileOnILockBytes(lb.get(), mode | STGM_CREATE, 0, root.put()))) std::abort();
    const CLSID kClass = {0x5EED0004, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    root->SetClass(kClass);
    qx::ComPtr<IStream> s;
    root->CreateStream(u"Contents", mode | STGM_CREATE, 0, 0, s.put());
    s->Write("vibration levels ", 17, nullptr);
    for (int i = 0; i < 40; ++i) s->Write("0123456789abcdef", 16, nullptr);
    root->CreateStream(u"empty", mode | STGM_CREATE, 0, 0, s.put());
    qx::ComPtr<IStorage> sub, deeper;
    root->CreateStorage(u"Точка 1", mode | STGM_CREATE, 0, 0, sub.put());
    sub->SetStateBits(5, 0xFFFFFFFF);
    sub->CreateStream(u"\x05Summary", mode | STGM_CREATE, 0, 0, s.put());
    s->Write("short", 5, nullptr);
    sub->CreateStorage(u"deeper", mode | STGM_CREATE, 0, 0, deeper.put());
    deeper->CreateStream(u"x", mode | STGM_CREATE, 0, 0, s.put());
    s->Write("y", 1, nullptr);
    s.reset();
    deeper.reset();
    sub.reset();
    if (FAILED(root->Commit(STGC_DEFAULT))) std::abort();
  }
  out.push_back({"tree.stg", bytes()});
  {
    qx::ComPtr<IStorage> root;
    if (FAILED(StgOpenStorageOnILockBytes(lb.get(), nullptr, mode | STGM_TRANSACTED, nullptr, 0, root.put())))
      std::abort();
    root->DestroyElement(u"empty");
    root->RenameElement(u"Contents", u"Renamed");
    if (FAILED(root->Commit(STGC_DEFAULT))) std::abort();
  }
  out.push_back({"changed.stg", bytes()});
  return out;
}

}  // namespace

// The fuzz program accepts any checksum, so that mutations reach the tree parser.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::writeSeedsIfAsked(seeds);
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
