// The readers of FieldUnitsDO on arbitrary bytes: the first byte picks one of the four classes
// (class table order). The template reads the rest with ReadStream; the other classes get it
// through CoUnmarshalInterface behind a well-formed header naming their class. A read either
// fails, hands out nothing and leaves no object alive, or the object writes again within the
// size it reports.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "fudo.h"
#include "qx/bytes.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

struct Classes {
  Classes() {
    const auto table = fudo::classTable();
    for (const tagFactoryData& e : table) {
      qx::ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    fudo::registerValueObjectClasses();
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

// A new object of every class, a template with texts and a check list with a record.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = fudo::classTable();
  auto t = make<IQXPLPortableDevTemplate3>(CLSID_QXPortableDevTemplate);
  auto streamOf = [](IUnknown* obj) {
    qx::ComPtr<IMarshaledObject> m;
    qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
    obj->QueryInterface(IID_IMarshaledObject, m.put_void());
    m->WriteStream(stm.get());
    return qx::fuzz::contentOf(stm.get());
  };
  out.push_back({"0.bin", qx::fuzz::prefixed(0, streamOf(t.get()))});
  for (size_t i = 1; i < table.size(); ++i)
    out.push_back({std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::payloadOfNew(*table[i].pClsid))});
  t->SetName(u"DRK");
  t->SetInspFilePath(u"/insp");
  out.push_back({"template-texts.bin", qx::fuzz::prefixed(0, streamOf(t.get()))});
  auto checks = make<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults);
  qx::Bstr name(u"P");
  QXPL_PORTABLE_CHECK_RECORD rec{1, name.get(), nullptr, 2, 1, name.get()};
  checks->AddRecord(&rec);
  out.push_back({"check-record.bin", qx::fuzz::prefixed(1, qx::fuzz::payloadOf(checks.get(),
                                                                                  CLSID_QXPLPortableCheckResults))});
  return out;
}

void readStream(const uint8_t* data, size_t size) {
  auto obj = make<IMarshaledObject>(CLSID_QXPortableDevTemplate);
  if (!obj) __builtin_trap();
  qx::ComPtr<IStream> in = qx::fuzz::memoryStream();
  in->Write(data, static_cast<ULONG>(size), nullptr);
  in->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(obj->ReadStream(in.get()))) return;
  const ULONG max = obj->GetStreamMaxSize();
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(obj->WriteStream(out.get()))) __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
}

void unmarshal(REFCLSID clsid, const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(kMarshalHeaderSize + size);
  qx::putU32(packet.data(), kObjRefSignature);
  qx::putU32(packet.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(packet.data() + 8, IID_IUnknown);
  qx::putGuid(packet.data() + 24, clsid);
  qx::putU32(packet.data() + 44, static_cast<uint32_t>(size));
  std::copy(data, data + size, packet.begin() + kMarshalHeaderSize);
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  stm->Write(packet.data(), static_cast<ULONG>(packet.size()), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void()))) {
    if (obj) __builtin_trap();
    return;
  }
  ULONG max = 0;
  if (FAILED(CoGetMarshalSizeMax(&max, IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return;
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = fudo::classTable();
  const size_t pick = data[0] % table.size();
  const LONG before = qx::fw::ModuleObjectCount();
  if (pick == 0)
    readStream(data + 1, size - 1);
  else
    unmarshal(*table[pick].pClsid, data + 1, size - 1);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
