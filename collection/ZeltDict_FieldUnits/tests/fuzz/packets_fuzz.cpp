// The unmarshalling of the six value objects of ZeltDict_FieldUnits on arbitrary bytes: the first
// byte picks the class (class table order), the rest is the payload of a by-value packet naming
// it. A read either fails and hands out nothing, leaving no object alive, or the object marshals
// again within the size it announces.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fieldunits.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qxplatform.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    zvo::registerValueObjectClasses();
    zfu::registerValueObjectClasses();
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

// A new object of every class, a route data object with two points (one with a shaft speed) and a
// route list with a route.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = zfu::serverClasses();
  for (size_t i = 0; i < table.size(); ++i)
    out.push_back({std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::payloadOfNew(*table[i].clsid))});
  auto data = make<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRouteData);
  data->SetRouteName(qx::Bstr(u"R").get());
  auto points = make<IZeltCommon_ObjectRefArray>(CLSID_ZeltDict_PortableDeviceRouteData);
  data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void());
  for (const char16_t* n : {u"a", u"bb"}) {
    auto p = make<IZeltDict_RoutePoint>(CLSID_ZeltDict_RoutePoint);
    p->SetPointName(qx::Bstr(n).get());
    if (n[1]) p->SetShaftSpeed(make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed).get());
    points->Add(p.get());
  }
  out.push_back({"route-data-two-points.bin",
                 qx::fuzz::prefixed(3, qx::fuzz::payloadOf(data.get(), CLSID_ZeltDict_PortableDeviceRouteData))});
  auto list = make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  list->SetDeviceModel(qx::Bstr(u"DRK").get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  list->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void());
  routes->Add(make<IUnknown>(CLSID_ZeltDict_PortableDeviceRoute).get());
  out.push_back({"route-list-one-route.bin",
                 qx::fuzz::prefixed(0, qx::fuzz::payloadOf(list.get(), CLSID_ZeltDict_PortableDeviceRouteList))});
  return out;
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
  const auto table = zfu::serverClasses();
  const LONG before = zfu::liveObjectCount();
  unmarshal(*table[data[0] % table.size()].clsid, data + 1, size - 1);
  if (zfu::liveObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
