// ReadStream of every value class of the library on arbitrary bytes: the first byte picks the
// class, the rest is its stream. A read either fails and leaves the object as it was, or the
// object writes exactly GetStreamMaxSize bytes, which read back into a fresh object write the same
// bytes again.
#include <cstdint>
#include <vector>

#include "mbv/marshaled.h"
#include "objects.h"  // ZeltValueObjects' classes
#include "parts/dataparts.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "table/classtable.h"

namespace {

struct Classes {
  std::vector<const tagFactoryData*> values;
  Classes() {
    // The shared value objects serve as members of object sets and arrays.
    static qx::ServerModule zvoModule(zvo::serverClasses(), zvo::serverInfo());
    for (const qx::ServerClass& c : zvo::serverClasses()) {
      qx::ComPtr<IUnknown> factory;
      DWORD cookie = 0;
      if (SUCCEEDED(zvoModule.getClassObject(*c.clsid, IID_IUnknown, factory.put_void())))
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    zvo::registerValueObjectClasses();
    qxdatcls::installPartCreators();
    size_t n = 0;
    const tagFactoryData* t = qxdatcls::servedClassTable(&n);
    for (size_t i = 0; i < n; ++i) {
      qx::ComPtr<IUnknown> factory;
      if (SUCCEEDED(qx::fw::GetClassObject(t + i, 1, *t[i].pClsid, IID_IUnknown, factory.put_void()))) {
        DWORD cookie = 0;
        CoRegisterClassObject(*t[i].pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
      for (const qxdatcls::ClassInfo& c : qxdatcls::kClasses)
        if (c.valueObject && c.clsid == *t[i].pClsid) values.push_back(t + i);
    }
    qxdatcls::listValueObjectClasses();
  }
};

qx::ComPtr<IMarshaledObject> make(const tagFactoryData* d) {
  qx::ComPtr<IMarshaledObject> out;
  TUnknown* obj = nullptr;
  if (FAILED(d->pfnCreate(nullptr, &obj)) || !obj) return out;
  if (SUCCEEDED(obj->Init())) obj->NondelegatingQueryInterface(IID_IMarshaledObject, out.put_void());
  obj->NondelegatingRelease();
  return out;
}

std::vector<uint8_t> written(IMarshaledObject* obj) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(obj->WriteStream(stm.get()))) __builtin_trap();
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  if (got != b.size() || b.size() != obj->GetStreamMaxSize()) __builtin_trap();
  return b;
}

qx::ComPtr<IStream> streamOf(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stm;
}

// The stream of a new object of every value class, behind the byte that picks the class.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  for (size_t i = 0; i < classes.values.size(); ++i) {
    qx::ComPtr<IMarshaledObject> obj = make(classes.values[i]);
    if (!obj) continue;
    std::string name = std::to_string(i);
    for (const qxdatcls::ClassInfo& c : qxdatcls::kClasses)
      if (c.clsid == *classes.values[i]->pClsid && c.name) name = qx::fuzz::fileName(c.name);
    out.push_back({name + ".bin", qx::fuzz::prefixed(static_cast<uint8_t>(i), written(obj.get()))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20) || classes.values.empty()) return 0;
  const tagFactoryData* d = classes.values[data[0] % classes.values.size()];
  qx::ComPtr<IMarshaledObject> obj = make(d);
  if (!obj) return 0;
  const std::vector<uint8_t> before = written(obj.get());
  if (FAILED(obj->ReadStream(streamOf(data + 1, size - 1).get()))) {
    if (written(obj.get()) != before) __builtin_trap();  // a refused stream changes nothing
    return 0;
  }
  const std::vector<uint8_t> once = written(obj.get());
  qx::ComPtr<IMarshaledObject> again = make(d);
  if (!again || FAILED(again->ReadStream(streamOf(once.data(), once.size()).get()))) __builtin_trap();
  if (written(again.get()) != once) __builtin_trap();
  return 0;
}
