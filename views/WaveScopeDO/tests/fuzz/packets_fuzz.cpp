// CoUnmarshalInterface of WaveScopeDO packets on arbitrary bytes: the first byte picks a class,
// the rest is the by-value payload behind a well-formed header. A read either fails and hands
// out nothing, or the object it gives marshals again to a packet no larger than its own
// GetMarshalSizeMax.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "wavescopedo.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule dictionary{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule own{wsdo::serverClasses(), wsdo::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &dictionary, &own}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    zvo::registerValueObjectClasses();
    wsdo::registerValueObjectClasses();
  }
};

// A new object of every class as it travels by value, behind the byte that picks its class.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = wsdo::serverClasses();
  for (size_t i = 0; i < table.size(); ++i) {
    const qx::fuzz::Bytes payload = qx::fuzz::payloadOfNew(*table[i].clsid);
    if (!payload.empty()) out.push_back({qx::fuzz::seedName(table[i], i), qx::fuzz::prefixed(static_cast<uint8_t>(i), payload)});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = wsdo::serverClasses();
  const qx::ServerClass& c = table[data[0] % table.size()];
  std::vector<uint8_t> packet(kMarshalHeaderSize + size - 1);
  qx::putU32(packet.data(), kObjRefSignature);
  qx::putU32(packet.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(packet.data() + 8, IID_IUnknown);
  qx::putGuid(packet.data() + 24, *c.clsid);
  qx::putU32(packet.data() + 44, static_cast<uint32_t>(size - 1));
  std::copy(data + 1, data + size, packet.begin() + kMarshalHeaderSize);

  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  stm->Write(packet.data(), static_cast<ULONG>(packet.size()), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void()))) {
    if (obj) __builtin_trap();
    return 0;
  }
  ULONG max = 0;
  if (FAILED(CoGetMarshalSizeMax(&max, IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return 0;
  qx::ComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
  return 0;
}
