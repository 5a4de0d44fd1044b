// The DRK-2X0 converter: device information, route building and the point records, and the
// readers and writers of the collectors' records.
#include "drk2x0.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltPortDev/drivers.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "qx/com.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/registry.h"
#include "reads.h"

namespace fuconv {

namespace drk2x0 {

using records::GetF32;
using records::GetU16;
using records::GetU32;
using records::GetU64;
using records::GetUtf16;
using records::PutF32;
using records::PutU16;
using records::PutU32;
using records::PutU64;
using records::PutUtf16;

// Takes no length, so the caller must pass a buffer that covers every offset used here. The model
// is read up to kModelChars characters, while WriteDeviceRecord passes a limit one shorter.
DeviceRecord ReadDeviceRecord(const BYTE* r) {
  DeviceRecord d;
  d.model = GetUtf16(r, 0, kModelChars);
  d.serial = GetU32(r, kSerialAt);
  d.hwVersion = GetU16(r, kHwVersionAt);
  d.swVersion = GetU16(r, kSwVersionAt);
  d.maxRoutes = GetU16(r, kMaxRoutesAt);
  return d;
}

void WriteDeviceRecord(const DeviceRecord& d, BYTE* r) {
  PutUtf16(r, 0, d.model, kModelChars - 1);  // a zero before the serial number
  PutU32(r, kSerialAt, d.serial);
  PutU16(r, kHwVersionAt, d.hwVersion);
  PutU16(r, kSwVersionAt, d.swVersion);
  PutU16(r, kMaxRoutesAt, d.maxRoutes);
}

// The index is read as signed 16 bits, so the stored value 0xFFFF comes back as -1.
RouteEntry ReadRouteEntry(const BYTE* e) {
  RouteEntry r;
  r.index = static_cast<int16_t>(GetU16(e, kEntryIndexAt));
  r.occupied = GetU16(e, kEntryOccupiedAt);
  r.name = GetUtf16(e, kEntryNameAt, kNameChars);
  const char* label = reinterpret_cast<const char*>(e + kEntryLabelAt);
  // strnlen stops at the end of the field, so a label that fills all kTextField bytes without a
  // terminator is still read without running into the next field.
  r.label.assign(label, strnlen(label, records::kTextField));
  r.measurements = GetU16(e, kEntryMeasurementsAt);
  // The flags have no field of their own: they are decoded from the same bytes as the label text.
  r.flags = records::ReadLabel(e + kEntryLabelAt);
  return r;
}

// r.flags is not written. It reaches the record only through r.label, so a caller that changes a
// flag must also change the label text, or ReadRouteEntry will return the old flags.
void WriteRouteEntry(const RouteEntry& r, BYTE* e) {
  PutU16(e, kEntryIndexAt, static_cast<uint16_t>(r.index));
  PutU16(e, kEntryOccupiedAt, r.occupied);
  PutUtf16(e, kEntryNameAt, r.name, kNameChars);
  records::PutText(e, kEntryLabelAt, r.label);
  PutU16(e, kEntryMeasurementsAt, r.measurements);
}

void WriteRouteHeader(BYTE* h, std::u16string_view name, std::string_view label) {
  PutU16(h, 0, 0);
  PutUtf16(h, kHeaderNameAt, name, kHeaderNameChars);
  records::PutText(h, kHeaderLabelAt, label);
}

PointRecord ReadPointRecord(const BYTE* r) {
  PointRecord p;
  p.id = static_cast<int64_t>(GetU64(r, pt::kId));
  p.machineName = GetUtf16(r, pt::kMachineName, kNameChars);
  p.pointName = GetUtf16(r, pt::kPointName, kNameChars);
  p.pointNumber = GetU16(r, pt::kPointNumber);
  p.direction = GetU32(r, pt::kDirection);
  p.highFrequency = GetU16(r, pt::kHighFrequency);
  p.blocks = GetU16(r, pt::kBlocks);
  p.dimension = GetU32(r, pt::kDimension);
  return p;
}

// Writes just the listed fields and leaves other bytes of the buffer as they were, so the caller
// supplies a zeroed record, as buildRoute does. Both names use the same kNameChars limit as
// Name40, so a name of full length keeps its last character.
void WritePointRecord(const PointRecord& p, BYTE* r) {
  PutU64(r, pt::kId, static_cast<uint64_t>(p.id));
  PutUtf16(r, pt::kMachineName, p.machineName, kNameChars);
  PutUtf16(r, pt::kPointName, p.pointName, kNameChars);
  PutU16(r, pt::kPointNumber, p.pointNumber);
  PutU32(r, pt::kDirection, p.direction);
  PutU16(r, pt::kHighFrequency, p.highFrequency);
  PutU16(r, pt::kBlocks, p.blocks);
  PutU32(r, pt::kDimension, p.dimension);
}

Measurement ReadMeasurement(const BYTE* r) {
  Measurement m;
  m.index = GetU16(r, ms::kIndex);
  m.id = GetU32(r, ms::kId);
  m.pointName = GetUtf16(r, ms::kPointName, kNameChars);
  m.direction = GetU32(r, ms::kDirection);
  m.highFrequency = GetU16(r, ms::kHighFrequency);
  m.scaleA = GetF32(r, ms::kScaleA);
  m.dimension = GetU32(r, ms::kDimension);
  m.time = GetU64(r, ms::kTime);
  m.doubtful = GetU16(r, ms::kDoubtful);
  m.blocks = GetU16(r, ms::kBlocks);
  // Only zero or nonzero matters here. WriteMeasurement puts back 1 for any nonzero value, so a
  // read followed by a write does not preserve the original number in this field.
  m.hasSamples = GetU32(r, ms::kSamples) != 0;
  return m;
}

void WriteMeasurement(const Measurement& m, BYTE* r) {
  PutU16(r, ms::kIndex, m.index);
  PutU32(r, ms::kId, m.id);
  PutUtf16(r, ms::kPointName, m.pointName, kNameChars);
  PutU32(r, ms::kDirection, m.direction);
  PutU16(r, ms::kHighFrequency, m.highFrequency);
  PutF32(r, ms::kScaleA, m.scaleA);
  PutU32(r, ms::kDimension, m.dimension);
  PutU64(r, ms::kTime, m.time);
  PutU16(r, ms::kDoubtful, m.doubtful);
  PutU16(r, ms::kBlocks, m.blocks);
  PutU32(r, ms::kSamples, m.hasSamples ? 1 : 0);
}

}  // namespace drk2x0

namespace {

constexpr const char* k2x0DeviceInfoFunction = "TQXPLPortableDevDRK2x0_Converter::ConvertDeviceInfo";
constexpr const char* k2x0RouteInfoFunction = "TQXPLPortableDevDRK2x0_Converter::GetRouteInfo";
constexpr DWORD k2x0DeviceInfoLine = 153;
constexpr DWORD k2x0RouteInfoLine = 290;

// A name as the container gives it for a buffer of 40 characters (no terminator when it fills it).
std::u16string Name40(IObjectContainer* c, const OBJID& id) {
  char16_t buf[drk2x0::kNameChars] = {};
  DWORD cch = drk2x0::kNameChars;
  Check(c->GetObjectName(&id, drk2x0::kNameChars, buf, &cch), kStageExternal);
  // The length is found by scanning rather than taken from cch. The bound comes first in the loop,
  // so a name of exactly 40 characters ends at n = 40 without reading past buf; the zeroed buffer
  // ends shorter names.
  size_t n = 0;
  while (n < drk2x0::kNameChars && buf[n]) ++n;
  return std::u16string(buf, n);
}

// Maps the container's direction constants to the codes stored in the point record: horizontal 0,
// vertical 1, axial 2. Any other value is refused through Throw, so there is no fallback code, and
// one such point stops the whole route.
uint32_t Drk2x0DirectionCode(LONG direction) {
  switch (direction) {
    case EN_DIRECTION_TYPE_Hor:
      return 0;
    case EN_DIRECTION_TYPE_Vert:
      return 1;
    case EN_DIRECTION_TYPE_Axial:
      return 2;
    default:
      Throw(fieldunits::kErrIllegalDirection, kStageCheckRoute);
  }
}

// Acceleration, velocity and displacement only; mV and the rest are refused.
uint32_t Drk2x0DimensionCode(LONG unit) {
  const LONG dimension = GetDataDimension(unit);
  if (dimension > 2) Throw(fieldunits::kErrIllegalDimension, kStageCheckRoute);
  return static_cast<uint32_t>(dimension);
}

}  // namespace

// ---- Device information ----

HRESULT TQXPLPortableDevDRK2x0_Converter::ConvertDeviceInfo(IUnknown* pDeviceData, IUnknown** ppDeviceInfo) {
  if (!pDeviceData || !ppDeviceInfo) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  const zerr::ErrorLocation where{k2x0DeviceInfoLine, sourceFile(), k2x0DeviceInfoFunction};
  return Guarded(Collector(), where, [&]() -> HRESULT {
    qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
    Check(CoCreateInstance(CLSID_ZeltDict_PortableDeviceRouteList, nullptr, CLSCTX_SERVER,
                           IID_IZeltDict_PortableDeviceInfo, info.put_void()),
          kStageCreate);
    qx::ComPtr<IDRK2X0_DeviceData> data;
    Check(pDeviceData->QueryInterface(IID_IDRK2X0_DeviceData, data.put_void()), kStageQuery);
    // The header and the table fetched below are raw pointers obtained from data and are not freed
    // here, so data must keep its reference until the loop has finished.
    const BYTE* record = data->GetHeader();
    if (!record) Throw(E_POINTER, kStageExternal);
    const drk2x0::DeviceRecord device = drk2x0::ReadDeviceRecord(record);
    qx::Bstr model(device.model.c_str(), static_cast<UINT>(device.model.size()));
    Check(info->SetDeviceModel(model.get()), kStageExternal);
    Check(info->SetDeviceNumber(device.serial), kStageExternal);
    Check(info->SetDeviceVersion(device.hwVersion), kStageExternal);
    Check(info->SetProgramVersion(device.swVersion), kStageExternal);
    qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
    // This is a second interface of the same info object, so routes added through it become part
    // of what is returned at the end.
    Check(info->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void()), kStageQuery);

    const ULONG count = data->GetCount();
    const BYTE* table = data->GetRecords();
    // A null table is accepted when the count is zero; the result is then device information
    // without routes.
    if (count && !table) Throw(E_POINTER, kStageExternal);
    const qx::Bstr knownLabel(u"@QX#");
    for (ULONG i = 0; i < count; ++i) {
      const drk2x0::RouteEntry entry =
          drk2x0::ReadRouteEntry(table + static_cast<size_t>(i) * qx::portdev::kDrk2x0RouteEntrySize);
      // Free slots are skipped, so a route's place in the result can differ from its place in the
      // table. The number below is therefore taken from the entry's own index and not from i.
      if (!entry.occupied) continue;
      qx::ComPtr<IZeltDict_PortableDeviceRoute2> route;
      Check(CoCreateInstance(CLSID_ZeltDict_PortableDeviceRoute, nullptr, CLSCTX_SERVER,
                             IID_IZeltDict_PortableDeviceRoute2, route.put_void()),
            kStageCreate);
      // The stored index counts from zero and the route number from one: index 4 gives route 5.
      // Widening to LONG before adding keeps 32767 + 1 as 32768.
      Check(route->SetRouteNumber(static_cast<ULONG>(static_cast<LONG>(entry.index) + 1)), kStageExternal);
      qx::Bstr name(entry.name.c_str(), static_cast<UINT>(entry.name.size()));
      Check(route->SetRouteName(name.get()), kStageExternal);
      // The entry holds a measurement count but no point count, so the points are reported as
      // zero.
      Check(route->SetPointsCnt(0), kStageExternal);
      Check(route->SetMeasureCnt(entry.measurements), kStageExternal);
      Check(route->SetKnownLabel(knownLabel.get()), kStageExternal);
      Check(route->SetRouteKnown(entry.flags.known ? 1 : 0), kStageExternal);
      Check(route->SetCustomRotationFrequency(entry.flags.customRotation ? 1 : 0), kStageExternal);
      Check(route->SetCustomRegimeParameters(entry.flags.customRegime ? 1 : 0), kStageExternal);
      Check(routes->Add(route.get()), kStageExternal);
    }
    // QueryInterface adds the caller's reference, so the object outlives the local pointer.
    return info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppDeviceInfo));
  });
}

// ---- Route building ----

HRESULT TQXPLPortableDevDRK2x0_Converter::GetRouteInfo(IUnknown* pRoute, IUnknown** ppDriverRoute) {
  if (!pRoute || !ppDriverRoute) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  *ppDriverRoute = nullptr;
  const zerr::ErrorLocation where{k2x0RouteInfoLine, sourceFile(), k2x0RouteInfoFunction};
  return RouteInfoGuarded(*this, pRoute, where, [&](const OBJID& route) { return buildRoute(route, ppDriverRoute); });
}

// Fills a new driver route in order: header first, then one record per route element. The output
// pointer is set only by the last statement, so a failure at any earlier step leaves it null and
// the partly built route is released with driverRoute.
HRESULT TQXPLPortableDevDRK2x0_Converter::buildRoute(const OBJID& route, IUnknown** ppDriverRoute) {
  IObjectContainer* c = container();
  qx::ComPtr<IDRK2X0_RouteData> driverRoute;
  Check(CoCreateInstance(CLSID_DRK2X0_RouteData, nullptr, CLSCTX_ALL, IID_IDRK2X0_RouteData, driverRoute.put_void()),
        kStageCreate);
  BYTE* header = driverRoute->GetHeader();
  if (!header) Throw(E_POINTER, kStageExternal);

  const std::u16string routeName = NameOf(c, route);
  qx::ComPtr<IObjectRefCollectionInit> refs;
  Check(c->OpenObject(&route, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), kStageOpen);
  // Guards against a call that reports success yet hands back no interface.
  if (!refs) Throw(E_NOINTERFACE, kStageOpen);
  qx::ComPtr<IRouteSynchroPoints> synchro;
  Check(refs->QueryInterface(IID_IRouteSynchroPoints, synchro.put_void()), kStageQuery);
  LONG manualRotation = 0, manualRegime = 0;
  Check(synchro->GetCustomRotationRreq(&manualRotation), kStageExternal);
  Check(synchro->GetCustomRegimeParams(&manualRegime), kStageExternal);
  char16_t guid[40] = {};
  // The braced form has 38 characters, and the returned count of 39 includes the terminator.
  // Starting at guid + 1 and taking 36 characters drops both braces.
  if (StringFromGUID2(route.guid, guid, 40) != 39) return E_FAIL;  // nothing logged
  drk2x0::WriteRouteHeader(header, routeName,
                           records::RouteLabel(manualRotation != 0, manualRegime != 0, std::u16string(guid + 1, 36)));

  const std::vector<OBJID> elements = RouteElements(refs.get());
  // Room for every record at once: the driver's array otherwise grows by one record per Add.
  // A refusal is no failure here; Add grows the array itself.
  (void)driverRoute->Alloc(static_cast<ULONG>(elements.size()));
  for (const OBJID& element : elements) {
    // Zeroed afresh for each element, so bytes that WritePointRecord does not set are zero and
    // nothing carries over from the previous point.
    DRK2X0_PointRec rec{};
    GUID cls{};
    Check(c->GetObjectClass(&element, &cls), kStageExternal);
    if (cls == CLSID_PointNode) {
      // A failed point is not skipped: its result goes to Check, so for example a point without
      // waves ends the build of the whole route.
      Check(BuildPointRecord(&element, rec.bytes), kStageExternal);
      Check(driverRoute->Add(rec), kStageExternal);
    } else if (cls == CLSID_MultiChanelPointNode) {
      Throw(fieldunits::kErrIllegalMultichannel, kStageCheckRoute);
    } else {
      Throw(fieldunits::kErrNotPointObjects, kStageCheckRoute);
    }
  }
  return driverRoute->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppDriverRoute));
}

// Gathers everything into a local PointRecord and writes r only as the last step, so a failure
// leaves the buffer untouched. The buffer must hold a full record, as no size is passed.
HRESULT TQXPLPortableDevDRK2x0_Converter::BuildPointRecord(const OBJID* pPoint, BYTE* r) {
  if (!pPoint || !r) return E_INVALIDARG;
  // GetRouteInfo already holds this lock when buildRoute calls in here, so the lock has to allow a
  // second acquisition by the same thread; a plain mutex would not.
  std::lock_guard lock(ConverterLock());
  IObjectContainer* c = container();
  const OBJID& point = *pPoint;
  auto ps = OpenStorage(c, point);
  auto pointProp = Template<IZeltDict_PointProp>(ps.get(), IID_IZeltDict_PointProp);
  drk2x0::PointRecord p;
  p.pointName = Name40(c, point);
  auto link = Template<IPtLinkTemplate>(ps.get(), IID_IPtLinkTemplate);
  const PTLINKREC_tag* lr = link->GetPtr();
  if (!lr) Throw(E_POINTER, kStageExternal);
  // Going through int32_t extends the sign: a point_id of 0xFFFFFFFF becomes -1 and is stored with
  // all 64 bits set.
  p.id = static_cast<int64_t>(static_cast<int32_t>(lr->point_id));
  p.pointNumber = static_cast<uint16_t>(lr->point_number);
  qx::ComPtr<IEN_DIRECTION_TYPES> direction;
  Check(pointProp->get_Direction(0, direction.put()), kStageExternal);
  p.direction = Drk2x0DirectionCode(EnumValue(direction.get()));
  p.machineName = Name40(c, Ancestor(c, point, CLSID_MachineNode));
  const std::vector<OBJID> waves = Descendants(c, point, CLSID_RetentionWave);
  // The record needs a wave for its frequency, blocks and dimension, so a point with none is
  // refused. When there are several, only the first supplies these values.
  if (waves.empty()) return E_INVALIDARG;
  auto ws = OpenStorage(c, waves[0]);
  qx::ComPtr<IZeltDict_WaveProp2> wave;
  if (HRESULT hr = ws->GetDataTemplate(IID_IZeltDict_WaveProp2, wave.put_void()); FAILED(hr) || !wave)
    return FAILED(hr) ? hr : E_NOINTERFACE;
  // The conversion below tests !(high > 0) rather than high <= 0 so that NaN also gives 0, since
  // casting NaN or an out-of-range float to an integer is undefined. 1000.9 becomes 1000, and
  // 70000 is held at 65535.
  float high = 0;
  // Whole blocks only are counted: 20000 samples give 2 blocks and 4096 give 0. A negative count
  // is clamped to 0.
  LONG samples = 0;
  Check(wave->get_HighFrequency(&high), kStageExternal);
  Check(wave->get_Samples(&samples), kStageExternal);
  // Truncated toward zero; the field holds 16 bits.
  p.highFrequency = !(high > 0) ? 0 : high >= 65535.0f ? 65535 : static_cast<uint16_t>(std::trunc(high));
  // Blocks of 8192 samples from the whole count (its low 16 bits would make 65536 samples 0 blocks).
  p.blocks = static_cast<uint16_t>(std::clamp<LONG>(samples / 8192, 0, 0xFFFF));
  p.dimension = Drk2x0DimensionCode(UnitOf(wave.get()));  // a wave's properties are signal properties
  drk2x0::WritePointRecord(p, r);
  return S_OK;
}

}  // namespace fuconv
