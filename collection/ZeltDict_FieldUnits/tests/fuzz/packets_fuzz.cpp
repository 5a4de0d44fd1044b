// The unmarshalling of the six value objects of ZeltDict_FieldUnits on arbitrary bytes: the first
// byte picks the class (class table order), the rest is the payload of a by-value packet naming
// it. A read either fails and hands out nothing, leaving no object alive, or the object marshals
// again within the size it announces.
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fieldunits.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qxplatform.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  Classes() {
    qx::fuzz::serveModule(values);
    qx::fuzz::serveModule(routes);
    zvo::registerValueObjectClasses();
    zfu::registerValueObjectClasses();
  }
};

// A new object of every class, a route data object with two points (one with a shaft speed) and a
// route list with a route.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = zfu::serverClasses();
  for (size_t i = 0; i < table.size(); ++i)
    out.push_back({std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::payloadOfNew(*table[i].clsid))});
  auto data = qx::fuzz::newObject<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRouteData);
  data->SetRouteName(qx::Bstr(u"R").get());
  auto points = qx::fuzz::newObject<IZeltCommon_ObjectRefArray>(CLSID_ZeltDict_PortableDeviceRouteData);
  data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void());
  for (const char16_t* n : {u"a", u"bb"}) {
    auto p = qx::fuzz::newObject<IZeltDict_RoutePoint>(CLSID_ZeltDict_RoutePoint);
    p->SetPointName(qx::Bstr(n).get());
    if (n[1]) p->SetShaftSpeed(qx::fuzz::newObject<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed).get());
    points->Add(p.get());
  }
  out.push_back({"route-data-two-points.bin",
                 qx::fuzz::prefixed(3, qx::fuzz::payloadOf(data.get(), CLSID_ZeltDict_PortableDeviceRouteData))});
  auto list = qx::fuzz::newObject<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  list->SetDeviceModel(qx::Bstr(u"DRK").get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  list->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void());
  routes->Add(qx::fuzz::newObject<IUnknown>(CLSID_ZeltDict_PortableDeviceRoute).get());
  out.push_back({"route-list-one-route.bin",
                 qx::fuzz::prefixed(0, qx::fuzz::payloadOf(list.get(), CLSID_ZeltDict_PortableDeviceRouteList))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = zfu::serverClasses();
  const LONG before = zfu::liveObjectCount();
  qx::fuzz::checkPacketRead(*table[data[0] % table.size()].clsid, data + 1, size - 1);
  if (zfu::liveObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
