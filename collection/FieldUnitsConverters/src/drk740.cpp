// The DRK-740 converter: device information, route building and the point records.
#include "drk740.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltPortDev/drivers.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "ValueObjects/ValueObjects.h"
#include "converter.h"
#include "reads.h"
#include "qx/com.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxcont/objcont.h"
#include "qxcont/qxcont.h"
#include "qxcontsup/route.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace fuconv {

namespace drk740 {

// The caller passes the code page, so ConvertDeviceInfo reads that setting once and decodes the
// model and the route names with the same one. The model text may fill its whole field; the
// numbers are taken as plain little-endian words.
DeviceRecord ReadDeviceRecord(const BYTE* record, UINT codePage) {
  DeviceRecord r;
  r.model = qx::fw::DeviceTextToWide(reinterpret_cast<const char*>(record), kModelField, codePage);
  r.serial = GetU32(record, kSerialAt);
  r.hwVersion = GetU16(record, kHwVersionAt);
  r.swVersion = GetU16(record, kSwVersionAt);
  return r;
}

// Index, point count and measurement count are 16-bit words read as signed, so 0xFFFF comes out as
// -1 rather than 65535. ConvertDeviceInfo depends on that when it widens them to LONG: an index of
// -1 gives route number 0.
RouteEntry ReadRouteEntry(const BYTE* entry, UINT codePage) {
  RouteEntry e;
  e.index = static_cast<int16_t>(GetU16(entry, kEntryIndexAt));
  e.name = qx::fw::DeviceTextToWide(reinterpret_cast<const char*>(entry + kEntryNameAt), kTextField, codePage);
  e.points = static_cast<int16_t>(GetU16(entry, kEntryPointsAt));
  e.measurements = static_cast<int16_t>(GetU16(entry, kEntryMeasurementsAt));
  // The label is read from its raw bytes, without the code page, because RouteLabel writes it in
  // plain ASCII.
  const records::LabelFlags label = records::ReadLabel(entry + kEntryLabelAt);
  e.known = label.known;
  e.customRotation = label.customRotation;
  e.customRegime = label.customRegime;
  return e;
}

// Gives a name in device bytes, limited to the width of a text field. Names that go into a header
// or record pass through here first, since PutText is handed bytes and not UTF-16.
std::string DeviceName(std::u16string_view name, UINT codePage) {
  return qx::fw::DeviceTextFromWide(name, kTextField, codePage);
}

// Name and label must already be device bytes: buildRoute passes the results of DeviceName and
// RouteLabel. The number counts from 0, like the index in a route table entry.
void WriteRouteHeader(BYTE* header, uint16_t number, std::string_view name, std::string_view label) {
  PutU16(header, kHeaderNumberAt, number);
  PutText(header, kHeaderNameAt, name);
  PutText(header, kHeaderLabelAt, label);
}

// A measurement record repeats the layout of the point record it was collected from: offsets from
// pt are the fields of the loaded route, offsets from ms are what the measurement adds. Both sets
// are read from the same buffer.
Measurement ReadMeasurement(const BYTE* r, UINT codePage) {
  auto text = [&](size_t at, size_t width) {
    return qx::fw::DeviceTextToWide(reinterpret_cast<const char*>(r + at), width, codePage);
  };
  Measurement m;
  m.sequence = GetU16(r, pt::kSequence);
  m.pointNumber = static_cast<int16_t>(GetU16(r, pt::kPointNumber));
  m.channelMode = GetU16(r, pt::kChannelMode);
  m.tag[0] = GetU32(r, pt::kCh1Tag);
  m.tag[1] = GetU32(r, pt::kCh2Tag);
  m.tachoTag = GetU32(r, pt::kTachoTag);
  m.machineName = text(pt::kMachineName, kTextField);
  m.pointName = text(pt::kPointName, kTextField);
  // The band flag is not a field of its own. It is true when the first channel's band text starts
  // with exactly the marker bytes that buildPointRecord puts there for a selected band.
  m.band = std::memcmp(r + pt::kCh1Band, kBandMarker, sizeof kBandMarker) == 0;
  // The second channel's value directly follows the first's, so k = 1 lies 2 bytes further for
  // words and 4 bytes further for floats. Moving one of the first-channel offsets moves both
  // channels.
  for (size_t k = 0; k < 2; ++k) {
    m.direction[k] = static_cast<int16_t>(GetU16(r, pt::kCh1Direction + 2 * k));
    m.bandValue[k] = GetF32(r, ms::kBandValue + 4 * k);
    m.validity[k] = GetU16(r, ms::kValidity + 2 * k);
    m.dimension[k] = static_cast<int16_t>(GetU16(r, ms::kDimension + 2 * k));
    m.scaleA[k] = GetF32(r, ms::kScaleA + 4 * k);
    m.offsetB[k] = GetF32(r, ms::kOffsetB + 4 * k);
  }
  m.bandDimension = static_cast<int16_t>(GetU16(r, pt::kBandDimension));
  m.bandKind = static_cast<int16_t>(GetU16(r, pt::kBandKind));
  m.sync = GetU16(r, pt::kSyncAveraging);
  m.averages = GetU16(r, pt::kAverages);
  m.lowFrequency = GetU16(r, pt::kLowFrequency);
  m.highFrequency = GetU16(r, pt::kHighFrequency);
  m.blocks = GetU16(r, pt::kBlocks);
  for (size_t i = 0; i < 6; ++i) m.time[i] = GetU16(r, ms::kTime + 2 * i);
  // The shaft speed is kept as its raw 32 bits, so reading a record and writing it back cannot
  // alter the value.
  m.shaftSpeedBits = GetU32(r, ms::kShaftSpeed);
  m.tachoResolution = GetU32(r, ms::kTachoResolution);
  m.tachoCount = GetU32(r, ms::kTachoCount);
  // The slots of the channel table and the tacho marks are reduced to present or absent: any
  // nonzero value counts as present. WriteMeasurement puts back 1 or 0, so a round trip keeps the
  // flag but not the original slot value.
  m.hasChannels = GetU32(r, ms::kChannelTable) != 0;
  m.hasMarks = GetU32(r, ms::kTachoMarks) != 0;
  m.channelsMeasured = static_cast<int16_t>(GetU16(r, ms::kChannelsMeasured));
  m.status = static_cast<int32_t>(GetU32(r, ms::kStatus));
  m.message = text(ms::kMessage, ms::kMessageField);
  return m;
}

// The counterpart of ReadMeasurement, field for field. It writes the values held in Measurement
// and leaves other bytes as they are, so the caller has to pass a cleared record.
void WriteMeasurement(const Measurement& m, BYTE* r, UINT codePage) {
  PutU16(r, pt::kSequence, m.sequence);
  PutU16(r, pt::kPointNumber, static_cast<uint16_t>(m.pointNumber));
  PutU16(r, pt::kChannelMode, m.channelMode);
  PutU32(r, pt::kCh1Tag, m.tag[0]);
  PutU32(r, pt::kCh2Tag, m.tag[1]);
  PutU32(r, pt::kTachoTag, m.tachoTag);
  PutText(r, pt::kMachineName, DeviceName(m.machineName, codePage));
  PutText(r, pt::kPointName, DeviceName(m.pointName, codePage));
  // Nothing is written when the flag is off, so a marker already in the buffer would stay and be
  // read back as a band. This is one reason the record must arrive cleared.
  if (m.band) std::memcpy(r + pt::kCh1Band, kBandMarker, sizeof kBandMarker);
  for (size_t k = 0; k < 2; ++k) {
    PutU16(r, pt::kCh1Direction + 2 * k, static_cast<uint16_t>(m.direction[k]));
    PutF32(r, ms::kBandValue + 4 * k, m.bandValue[k]);
    PutU16(r, ms::kValidity + 2 * k, m.validity[k]);
    PutU16(r, ms::kDimension + 2 * k, static_cast<uint16_t>(m.dimension[k]));
    PutF32(r, ms::kScaleA + 4 * k, m.scaleA[k]);
    PutF32(r, ms::kOffsetB + 4 * k, m.offsetB[k]);
  }
  PutU16(r, pt::kBandDimension, static_cast<uint16_t>(m.bandDimension));
  PutU16(r, pt::kBandKind, static_cast<uint16_t>(m.bandKind));
  PutU16(r, pt::kSyncAveraging, m.sync);
  PutU16(r, pt::kAverages, m.averages);
  PutU16(r, pt::kLowFrequency, m.lowFrequency);
  PutU16(r, pt::kHighFrequency, m.highFrequency);
  PutU16(r, pt::kBlocks, m.blocks);
  for (size_t i = 0; i < 6; ++i) PutU16(r, ms::kTime + 2 * i, m.time[i]);
  PutU32(r, ms::kShaftSpeed, m.shaftSpeedBits);
  PutU32(r, ms::kTachoResolution, m.tachoResolution);
  PutU32(r, ms::kTachoCount, m.tachoCount);
  PutU32(r, ms::kChannelTable, m.hasChannels ? 1 : 0);
  PutU32(r, ms::kTachoMarks, m.hasMarks ? 1 : 0);
  PutU16(r, ms::kChannelsMeasured, static_cast<uint16_t>(m.channelsMeasured));
  PutU32(r, ms::kStatus, static_cast<uint32_t>(m.status));
  // The message is limited to one byte less than its field, so a message of full length still
  // leaves the last byte for the zero.
  PutText(r, ms::kMessage, qx::fw::DeviceTextFromWide(m.message, ms::kMessageField - 1, codePage),
          ms::kMessageField);
}

}  // namespace drk740

// Both flags set give a text that starts with "@QX#HR", one flag "@QX#H" or "@QX#R", none "@QX#",
// and the GUID follows at once. Each flag thus moves the GUID one place to the right.
std::string records::RouteLabel(bool customRotation, bool customRegime, std::u16string_view guidText) {
  // The marker, the flags and a GUID's text are ASCII, the same bytes in every device code page:
  // no conversion (and no read of the code page setting).
  std::string text = "@QX#";
  if (customRotation) text += 'H';
  if (customRegime) text += 'R';
  // The GUID takes the room left in the text field, so it is its tail that is cut when the text
  // gets too long. A character outside ASCII becomes one '?', which keeps one byte per character.
  for (size_t i = 0; i < guidText.size() && text.size() < kTextField; ++i)
    text += guidText[i] < 0x80 ? static_cast<char>(guidText[i]) : '?';
  return text;
}

namespace {

using namespace drk740;

constexpr const char* kDeviceInfoFunction = "TQXPLPortableDevDRK740_Converter::ConvertDeviceInfo";
constexpr const char* kRouteInfoFunction = "TQXPLPortableDevDRK740_Converter::GetRouteInfo";
constexpr DWORD kDeviceInfoLine = 163;
constexpr DWORD kRouteInfoLine = 432;
// Compared in buildRoute with the 32-bit value at byte 4 of the collector's description, as half
// of the test that decides whether the settings' sensitivities are used.
constexpr LONG kDeviceTypeDrk740 = 11;

// The class and name of each route element, asked for every element at once. An element the
// answer leaves without a class (one the container does not have), or every element when the call
// fails, is left unknown: it is asked alone, which raises as before.
struct ElementInfo {
  bool known = false;
  GUID cls{};
  OBJID parent = INVALID_OBJID;
  std::u16string name;  // at most 255 characters, as NameOrThrow reads it
};
// The result has one entry for each id, in the same order, and callers index it by position. The
// names arrive as one block of zero-terminated texts, which is walked in step with the ids.
std::vector<ElementInfo> ElementsInfo(IObjectContainer* c, const std::vector<OBJID>& ids) {
  std::vector<ElementInfo> out(ids.size());
  if (ids.empty()) return out;
  const DWORD n = static_cast<DWORD>(ids.size());
  qx::ObjInfoHolder info;
  // The block is used as a whole or not at all: a failed call, a different count or a missing
  // array leaves every element unknown, because positions could then no longer be matched to ids.
  if (FAILED(c->GetObjectsInfo(ids.data(), n, F_OBJINFO_CLSID | F_OBJINFO_PARENT | F_OBJINFO_NAME, info.get())) ||
      info->nCount != n || !info->aClassId || !info->aParentId || !info->pszNames)
    return out;
  const char16_t* at = info->pszNames;
  const char16_t* const end = at + info->nNamesLength;
  for (DWORD i = 0; i < n && at < end; ++i) {
    const char16_t* zero = std::find(at, end, u'\0');
    // A name without its terminating zero is incomplete. This element and those after it stay
    // unknown, and buildRoute asks for them one by one.
    if (zero == end) break;
    if (info->aClassId[i] != GUID_NULL) {
      out[i].known = true;
      out[i].cls = info->aClassId[i];
      out[i].parent = info->aParentId[i];
      out[i].name.assign(at, std::min<size_t>(static_cast<size_t>(zero - at), 255));
    }
    // This step is also taken for an element without a class. If its name were not skipped here,
    // each later element would get the name of the one before it.
    at = zero + 1;
  }
  return out;
}

// The first wave below a channel point and the calculated bands below that wave, in the
// container's order: the point's subtree read once with classes only, the wave's bands asked
// when the subtree has bands; found is false without a wave.
struct WaveAndBands {
  bool found = false;
  OBJID wave = INVALID_OBJID;
  std::vector<OBJID> bands;
};
// Returns the wave itself and not just whether there is one, so that buildPointRecord can open it
// and hand the bands to selectBand without searching the tree again.
WaveAndBands FirstWaveAndBands(IObjectContainer* c, const OBJID& point) {
  qx::ObjInfoHolder info;
  Check(c->FindSubChildren(&point, nullptr, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()), kStageNotFound);
  WaveAndBands out;
  const DWORD n = info->nCount;
  if (!n || !info->aObjectId || !info->aClassId) return out;
  DWORD first = 0;
  // The point's own entry is passed over should the answer contain it. When the loop ends at n the
  // point has no wave, and buildPointRecord gives up with E_INVALIDARG.
  while (first < n && !(info->aClassId[first] == CLSID_RetentionWave && !SameObjId(info->aObjectId[first], point)))
    ++first;
  if (first == n) return out;
  out.found = true;
  out.wave = info->aObjectId[first];
  // The bands below the wave, asked of the wave only when the point has bands at all.
  for (DWORD i = first + 1; i < n; ++i)
    if (info->aClassId[i] == CLSID_CalcBand) {
      // One band behind the wave is enough to ask. It may belong to another wave, so the list
      // comes from Descendants of the chosen wave and can still be empty.
      out.bands = Descendants(c, out.wave, CLSID_CalcBand);
      break;
    }
  return out;
}

// The enumeration's order is not the device's: 10 becomes 0, 9 becomes 1 and 11 becomes 2. Any
// other value raises an error, so a point without one of these directions stops the building of
// the route.
USHORT DirectionCode(IZeltDict_PointProp* point) {
  qx::ComPtr<IEN_DIRECTION_TYPES> dir;
  Check(point->get_Direction(0, dir.put()), kStageExternal);
  switch (EnumValue(dir.get())) {
    case 10:
      return 0;
    case 9:
      return 1;
    case 11:
      return 2;
    default:
      Throw(fieldunits::kErrIllegalDirection, kStageCheckRoute);
  }
}

USHORT Dimension(LONG unit) { return static_cast<USHORT>(GetDataDimension(unit)); }

// A frequency as the device takes it: truncated toward zero, within 16 bits.
USHORT Frequency(float f) {
  // Written as a negated comparison so that NaN ends here too, together with zero and negative
  // values.
  if (!(f > 0)) return 0;
  // The upper limit is tested before the cast, because converting a float beyond the range of
  // USHORT is undefined. 1000.9 gives 1000 and 70000 gives 65535.
  return f >= 65535.0f ? 65535 : static_cast<USHORT>(std::trunc(f));
}

// The averaging of a wave: count (at most 256) and synchronisation type, 0/0 without one.
struct Averaging {
  LONG count = 0;
  LONG syncType = 0;
  // Tells a wave without readable averaging from one whose values are really 0. buildPointRecord
  // judges the synchronisation type only when this is set; otherwise type 0 would be refused there
  // as unknown.
  bool read = false;
};
// The result is filled after both the count and the type have been read, so a failure halfway
// returns 0/0 with read false and not a count without its type.
Averaging ReadAveraging(IZeltDict_WaveProp2* wave) {
  Averaging a;
  qx::ComPtr<IZeltDict_Averaging> avg;
  if (FAILED(wave->get_Averaging(avg.put())) || !avg) return a;
  LONG count = 0;
  qx::ComPtr<IEN_SYNC_TYPE> sync;
  if (FAILED(avg->get_AverageCount(&count)) || FAILED(avg->get_AverageSyncType(sync.put())) || !sync) return a;
  // 300 becomes 256 and -5 becomes 0. The limits also make the later cast to USHORT lossless.
  a.count = std::clamp<LONG>(count, 0, 256);
  a.syncType = EnumValue(sync.get());
  a.read = true;
  return a;
}

// Whether the unit has a data dimension of the device.
bool IsVibrationUnit(LONG unit) {
  switch (unit) {
    case 101: case 102: case 103: case 104: case 111: case 112: case 113: case 121: case 123:
      return true;
    default:
      return false;
  }
}

// A value of the unit in the unit the analyzer measures its data dimension in (the unit its metric
// unit goes to in the user's system): a unit that already is that one stays, as "no value" and
// everything under system 1 do. Converted like a metric unit, an in/s sensitivity became one per
// mm/s while the band levels went into in/s, and the device compared velocities in mm/s with levels
// in in/s.
float Converted(const RouteContext& ctx, LONG unit, float value) {
  float out = value;
  if (value == -1.0f || ctx.unitSystem == 1) return out;
  if (!IsVibrationUnit(unit)) {
    // The result of the call is not examined. The output starts as the value itself, so the value
    // passes unconverted if the call does not write it.
    ConvertToSystemOfUnits(ctx.unitSystem, ctx.unitTable.get(), unit, value, &out);
    return out;
  }
  const LONG target = DeviceUnitOfDimension(ctx.unitSystem, ctx.unitTable.get(), GetDataDimension(unit));
  return ConvertUnitValue(unit, target, value);
}

// A sensitivity, in millivolts per unit of its transducer, in the user's system of units: one unit
// becomes f units of that system, so the millivolts of one unit spread over f (a sensitivity of
// 4 mV/(mm/s) is 101.6 mV/(in/s), 10.2 mV/(m/s2) is 100 mV/g). "No value" stays as it is.
float ConvertedSensitivity(const RouteContext& ctx, LONG unit, float sensitivity) {
  // This return also covers a collector without a regular transducer: buildRoute then sets both
  // sensitivities and the unit to -1, and that unit must not reach the conversion.
  if (sensitivity == -1.0f) return sensitivity;
  // Converting exactly 1 gives the factor between the units. For mm/s to in/s it is about 0.03937,
  // and 4 divided by that is 101.6.
  const float f = Converted(ctx, unit, 1.0f);
  // A factor of zero, infinity or NaN would spoil the division, so the sensitivity then stays in
  // its own unit.
  return f != 0.0f && std::isfinite(f) ? sensitivity / f : sensitivity;
}

// Clears the field before writing, because a name can be written twice: for a pair, buildRoute
// replaces the point name that buildPointRecord has already put there.
void PutName(BYTE* record, size_t at, std::u16string_view name, UINT codePage) {
  std::memset(record + at, 0, kTextField);
  PutText(record, at, DeviceName(name, codePage));
}

// No transducer, with empty texts; the rest of the texts' room is left as it is.
void ClearTransducer(ROUTE_TRANSDUCER_tag& t) {
  t.transducer = INVALID_OBJID;
  t.transducer_sense = 0;
  t.transducer_offset = 0;
  t.transducer_ser_num[0] = 0;
  t.transducer_comment[0] = 0;
}

// A failed query counts as having no partner. The value is set again after a failure because the
// call may have written to it before failing.
OBJID PartnerOf(IRouteSynchroPoints* synchro, const OBJID& element) {
  OBJID partner = INVALID_OBJID;
  if (FAILED(synchro->GetSynchroPoint(element, &partner))) partner = INVALID_OBJID;
  return partner;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through it while another thread
// converts a new device.
std::unordered_set<USHORT> TQXPLPortableDevDRK740_Converter::RouteNumbersInUse() {
  std::lock_guard lock(ConverterLock());
  return m_routeNumbers;
}

// ---- Device information ----

HRESULT TQXPLPortableDevDRK740_Converter::ConvertDeviceInfo(IUnknown* pDeviceData, IUnknown** ppDeviceInfo) {
  if (!pDeviceData || !ppDeviceInfo) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  const zerr::ErrorLocation where{kDeviceInfoLine, sourceFile(), kDeviceInfoFunction};
  return Guarded(Collector(), where, [&]() -> HRESULT {
    qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
    Check(CoCreateInstance(CLSID_ZeltDict_PortableDeviceRouteList, nullptr, CLSCTX_SERVER,
                           IID_IZeltDict_PortableDeviceInfo, info.put_void()),
          kStageCreate);
    qx::ComPtr<IDRK740_DeviceData> data;
    Check(pDeviceData->QueryInterface(IID_IDRK740_DeviceData, data.put_void()), kStageQuery);
    const BYTE* record = data->GetHeader();
    if (!record) Throw(E_POINTER, kStageExternal);
    const UINT codePage = qx::fw::DeviceCodePage();
    const DeviceRecord device = ReadDeviceRecord(record, codePage);
    qx::Bstr model(device.model.c_str(), static_cast<UINT>(device.model.size()));
    Check(info->SetDeviceModel(model.get()), kStageExternal);
    Check(info->SetDeviceNumber(device.serial), kStageExternal);
    Check(info->SetDeviceVersion(device.hwVersion), kStageExternal);
    Check(info->SetProgramVersion(device.swVersion), kStageExternal);
    // The route list is another interface of the information object itself. Routes added through
    // it are therefore part of the result returned at the end.
    qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
    Check(info->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void()), kStageQuery);

    // The set describes the device read last. An error before this line keeps the earlier numbers,
    // and an error in the loop leaves the ones inserted up to then.
    m_routeNumbers.clear();
    const ULONG count = data->GetCount();
    const BYTE* table = data->GetRecords();
    // A missing table is accepted when the count is 0, since the loop then does not touch it.
    if (count && !table) Throw(E_POINTER, kStageExternal);
    const qx::Bstr knownLabel(u"@QX#");
    for (ULONG i = 0; i < count; ++i) {
      const BYTE* at = table + static_cast<size_t>(i) * qx::portdev::kDrk740RouteEntrySize;
      const RouteEntry entry = ReadRouteEntry(at, codePage);
      qx::ComPtr<IZeltDict_PortableDeviceRoute2> route;
      Check(CoCreateInstance(CLSID_ZeltDict_PortableDeviceRoute, nullptr, CLSCTX_SERVER,
                             IID_IZeltDict_PortableDeviceRoute2, route.put_void()),
            kStageCreate);
      // The table counts from 0 and the information object from 1, so index 0 is shown as route 1.
      Check(route->SetRouteNumber(static_cast<ULONG>(static_cast<LONG>(entry.index) + 1)), kStageExternal);
      // The index is stored without the added 1, because buildRoute compares it with the number it
      // writes into the header, which also counts from 0.
      m_routeNumbers.insert(static_cast<USHORT>(entry.index));
      qx::Bstr name(entry.name.c_str(), static_cast<UINT>(entry.name.size()));
      Check(route->SetRouteName(name.get()), kStageExternal);
      Check(route->SetPointsCnt(static_cast<ULONG>(static_cast<LONG>(entry.points))), kStageExternal);
      Check(route->SetMeasureCnt(static_cast<ULONG>(static_cast<LONG>(entry.measurements))), kStageExternal);
      Check(route->SetKnownLabel(knownLabel.get()), kStageExternal);
      Check(route->SetRouteKnown(entry.known ? 1 : 0), kStageExternal);
      Check(route->SetCustomRotationFrequency(entry.customRotation ? 1 : 0), kStageExternal);
      Check(route->SetCustomRegimeParameters(entry.customRegime ? 1 : 0), kStageExternal);
      Check(routes->Add(route.get()), kStageExternal);
    }
    return info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppDeviceInfo));
  });
}

// ---- Route building ----

HRESULT TQXPLPortableDevDRK740_Converter::GetRouteInfo(IUnknown* pRoute, IUnknown** ppDriverRoute) {
  if (!pRoute || !ppDriverRoute) return E_INVALIDARG;
  std::lock_guard lock(ConverterLock());
  *ppDriverRoute = nullptr;
  const zerr::ErrorLocation where{kRouteInfoLine, sourceFile(), kRouteInfoFunction};
  return RouteInfoGuarded(*this, pRoute, where, [&](const OBJID& route) {
    bool quiet = false;
    return buildRoute(route, ppDriverRoute, quiet);
  });
}

// Works in four stages: the header, the settings shared by all records in ctx, the choice of
// elements that get a record, and then one record for each of them. Later stages rely on ctx being
// complete, since buildPointRecord uses its interfaces without checking them.
HRESULT TQXPLPortableDevDRK740_Converter::buildRoute(const OBJID& route, IUnknown** ppDriverRoute, bool&) {
  IObjectContainer* c = container();
  qx::ComPtr<IDRK740_RouteData> driverRoute;
  Check(CoCreateInstance(CLSID_DRK740_RouteData, nullptr, CLSCTX_ALL, IID_IDRK740_RouteData, driverRoute.put_void()),
        kStageCreate);
  // The header is written in place through this pointer; no later call hands it back to the driver
  // route.
  BYTE* header = driverRoute->GetHeader();
  if (!header) Throw(E_POINTER, kStageExternal);

  const std::u16string routeName = NameOf(c, route);
  // Takes the lowest number not in use: with 0, 1 and 3 taken it is 2, and with no device read yet
  // it is 0. The search stops at 0xFFFF, so it ends even when every lower number is taken.
  USHORT number = 0;
  while (m_routeNumbers.count(number) && number != 0xFFFF) ++number;

  qx::ComPtr<IObjectRefCollectionInit> refs;
  Check(c->OpenObject(&route, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), kStageOpen);
  if (!refs) Throw(E_NOINTERFACE, kStageOpen);
  RouteContext ctx;
  Check(refs->QueryInterface(IID_IRouteSynchroPoints, ctx.synchro.put_void()), kStageQuery);
  LONG manualRotation = 0, manualRegime = 0;
  Check(ctx.synchro->GetCustomRotationRreq(&manualRotation), kStageExternal);
  Check(ctx.synchro->GetCustomRegimeParams(&manualRegime), kStageExternal);

  ctx.codePage = qx::fw::DeviceCodePage();
  char16_t guid[40] = {};
  // StringFromGUID2 counts the terminating zero: 38 characters with the braces and the zero make
  // 39.
  if (StringFromGUID2(route.guid, guid, 40) != 39) return E_FAIL;  // nothing logged
  // Starts behind the opening brace and takes 36 characters, which leaves out the closing brace
  // too.
  const std::u16string guidText(guid + 1, 36);
  WriteRouteHeader(header, number, DeviceName(routeName, ctx.codePage),
                   RouteLabel(manualRotation != 0, manualRegime != 0, guidText));

  // The collector's regular transducer.
  const OBJID collector = Ancestor(c, route, CLSID_CollectorDRK740);
  qx::ComPtr<IDataStorage> collectorStorage = OpenStorage(c, collector);
  auto tmpl = Template<IQXPLPortableDevTemplate2>(collectorStorage.get(), IID_IQXPLPortableDevTemplate2);
  const BYTE* settings = tmpl->GetSettings();
  const BYTE* description = tmpl->GetDescription();
  const BYTE* transducers = tmpl->GetTransducers();
  if (!settings || !description || !transducers) Throw(E_POINTER, kStageExternal);
  // When both conditions hold, the settings' sensitivities are passed over. The value -1 goes
  // through ConvertedSensitivity unchanged, and the unit -1 switches off the comparison with the
  // wave's unit in buildPointRecord.
  if (GetU32(transducers, 0) == 1 && static_cast<LONG>(GetU32(description, 4)) == kDeviceTypeDrk740) {
    ctx.sensitivity1 = ctx.sensitivity2 = -1.0f;
    ctx.transducerUnit = -1;
  } else {
    // Each channel has its own sensitivity, but both share the one unit at 2080.
    ctx.sensitivity1 = GetF32(settings, 2072);
    ctx.sensitivity2 = GetF32(settings, 2076);
    ctx.transducerUnit = static_cast<LONG>(GetU32(settings, 2080));
  }
  Check(GetSystemOfUnits(c, &ctx.unitSystem), kStageExternal);
  Check(GetUnitsTable(c, ctx.unitTable.put()), kStageExternal);
  Check(QueryReferenceDataById(c, 13, REFDATA_UNIT_TYPES, ctx.rotationUnits.put_void()), kStageExternal);
  // The query can succeed and still give no table, and buildPointRecord uses the table without a
  // check of its own.
  if (!ctx.rotationUnits) Throw(E_NOINTERFACE, kStageExternal);

  const std::vector<OBJID> elements = RouteElements(refs.get());
  // Partners are keyed by their 32-bit number; each element's partner is asked once.
  std::unordered_set<DWORD> partners;
  // Runs parallel to elements: partnerOf[i] belongs to elements[i]. An element without a partner
  // gets an entry as well, so the positions agree.
  std::vector<OBJID> partnerOf;
  partnerOf.reserve(elements.size());
  for (const OBJID& e : elements) {
    partnerOf.push_back(PartnerOf(ctx.synchro.get(), e));
    if (!IsNone(partnerOf.back())) partners.insert(partnerOf.back().offset);
  }
  // A partner is collected as the second channel of the point that names it and is left out of
  // the sequence; a partner with a partner of its own (pairs naming each other, a chain, a point
  // paired with itself) would leave points out that no record collects.
  for (size_t i = 0; i < elements.size(); ++i)
    if (!IsNone(partnerOf[i]) && partners.count(elements[i].offset))
      Throw(fieldunits::kErrNotPointObjects, kStageCheckRoute);
  // With elements A, B and C, where B is the partner of A, this holds 0 and 2. The route then gets
  // two records: A with B, and C.
  std::vector<size_t> sequence;  // indexes into elements
  for (size_t i = 0; i < elements.size(); ++i)
    if (!partners.count(elements[i].offset)) sequence.push_back(i);

  Check(refs->QueryInterface(IID_IRouteTransducer, ctx.transducers.put_void()), kStageQuery);
  Check(refs->QueryInterface(IID_IRouteRotate, ctx.rotations.put_void()), kStageQuery);
  std::vector<OBJID> built;
  built.reserve(sequence.size());
  // Follows the order of sequence, so infos[k] describes elements[sequence[k]] in the loop below.
  for (size_t i : sequence) built.push_back(elements[i]);
  const std::vector<ElementInfo> infos = ElementsInfo(c, built);
  // Room for every record at once: the driver's array otherwise grows by one record per Add.
  // A refusal is no failure here; Add grows the array itself.
  (void)driverRoute->Alloc(static_cast<ULONG>(sequence.size()));

  for (size_t k = 0; k < sequence.size(); ++k) {
    const OBJID& element = elements[sequence[k]];
    // Each record starts as zeros. Fields that are not filled, such as the second channel's tag of
    // a single point or the tacho of a point without one, reach the device as 0.
    DRK740_PointRec rec{};
    BYTE* r = rec.bytes;
    // Numbers the records and not the route's elements, so an element left out as a partner makes
    // no gap.
    PutU16(r, pt::kSequence, static_cast<uint16_t>(k));
    bool band = false;
    const ElementInfo& info = infos[k];
    GUID cls = info.cls;
    // Asked alone when the common answer had no class for the element; this is where an element
    // missing from the container raises its error.
    if (!info.known) Check(c->GetObjectClass(&element, &cls), kStageExternal);
    // Lends the name and parent already read to buildPointRecord. All three are set in each round,
    // also to none, so that a name from the round before cannot be taken for this element. The
    // pointer refers into infos, which does not change during the loop.
    ctx.namedElement = info.known ? element : INVALID_OBJID;
    ctx.elementName = info.known ? &info.name : nullptr;
    ctx.elementParent = info.known ? info.parent : INVALID_OBJID;
    if (cls == CLSID_PointNode) {
      const OBJID& partner = partnerOf[sequence[k]];
      if (IsNone(partner)) {
        PutU16(r, pt::kChannelMode, 0);
        Check(buildPointRecord(element, element, r, ctx, band), kStageExternal);
      } else {
        // Comes before the record is filled: one record holds one set of frequencies, blocks and
        // averaging, so both points must agree on them.
        Check(CheckSynchronousPair(element, partner), kStageExternal);
        PutU16(r, pt::kChannelMode, 1);
        Check(buildPointRecord(element, element, r, ctx, band), kStageExternal);
        // Must follow buildPointRecord, which writes the signal dimension that the second
        // transducer is compared with and sets the band flag passed on here.
        Check(fillSecondChannel(partner, r, ctx, band), kStageExternal);
        // Overwrites the name of the first point: "A" with partner "B" becomes "A + B". The joined
        // text is cut to the field, so a long first name can push out the second.
        PutName(r, pt::kPointName, (info.known ? info.name : NameOf(c, element)) + u" + " + NameOf(c, partner),
                ctx.codePage);
      }
    } else if (cls == CLSID_MultiChanelPointNode) {
      const std::vector<OBJID> children = Descendants(c, element, CLSID_PointNode);
      if (children.empty() || children.size() > 2) Throw(fieldunits::kErrNotPointObjects, kStageCheckRoute);
      // One child gives mode 0 and two give mode 1, the same values as for a single point and a
      // pair. The check above keeps an empty list from reaching the subtraction.
      PutU16(r, pt::kChannelMode, static_cast<uint16_t>(children.size() - 1));
      // The element gives the record its name and tacho, while the first child gives the machine,
      // tag, wave and transducer.
      Check(buildPointRecord(element, children[0], r, ctx, band), kStageExternal);
      if (children.size() == 2) Check(fillSecondChannel(children[1], r, ctx, band), kStageExternal);
    } else {
      Throw(fieldunits::kErrNotPointObjects, kStageCheckRoute);
    }
    Check(driverRoute->Add(rec), kStageExternal);
  }
  return driverRoute->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppDriverRoute));
}

// Compares the first wave of each point. A point without a wave gives E_INVALIDARG, while settings
// that differ throw from the lambda, so S_OK means that the pair agrees.
HRESULT TQXPLPortableDevDRK740_Converter::CheckSynchronousPair(const OBJID& point, const OBJID& partner) {
  // When called from buildRoute the thread already holds this lock through GetRouteInfo, so
  // ConverterLock() has to return a mutex that the same thread can take again.
  std::lock_guard lock(ConverterLock());
  IObjectContainer* c = container();
  const std::vector<OBJID> w1 = Descendants(c, point, CLSID_RetentionWave);
  const std::vector<OBJID> w2 = Descendants(c, partner, CLSID_RetentionWave);
  if (w1.empty() || w2.empty()) return E_INVALIDARG;
  auto s1 = OpenStorage(c, w1[0]);
  auto s2 = OpenStorage(c, w2[0]);
  auto a = Template<IZeltDict_WaveProp2>(s1.get(), IID_IZeltDict_WaveProp2);
  auto b = Template<IZeltDict_WaveProp2>(s2.get(), IID_IZeltDict_WaveProp2);
  auto differ = [] { Throw(fieldunits::kErrSyncSettingsMismatch, kStageCheckRoute, kMessageError, kKindLogged); };
  float fa = 0, fb = 0;
  Check(a->get_HighFrequency(&fa), kStageExternal);
  Check(b->get_HighFrequency(&fb), kStageExternal);
  // The frequencies are floats and need not be equal to the last bit: 1000 and 1000.05 agree, 1000
  // and 1000.2 do not.
  if (std::fabs(fa - fb) >= 0.1f) differ();
  Check(a->get_LowFrequency(&fa), kStageExternal);
  Check(b->get_LowFrequency(&fb), kStageExternal);
  if (std::fabs(fa - fb) >= 0.1f) differ();
  LONG na = 0, nb = 0;
  Check(a->get_Samples(&na), kStageExternal);
  Check(b->get_Samples(&nb), kStageExternal);
  if (na != nb) differ();
  auto averaging = [](IZeltDict_WaveProp2* w) {
    Averaging v = ReadAveraging(w);
    // For type 1 buildPointRecord writes a count of 0 whatever the wave says, so counts of 4 and
    // 16 make no difference here.
    if (v.syncType == 1) v.count = 0;
    return v;
  };
  const Averaging va = averaging(a.get()), vb = averaging(b.get());
  if (va.count != vb.count || va.syncType != vb.syncType) differ();
  // Compares the units themselves and not their dimensions, so two different units of one
  // dimension do not make a pair.
  if (UnitOf(a.get()) != UnitOf(b.get())) differ();
  return S_OK;
}

// ---- Point records ----

HRESULT TQXPLPortableDevDRK740_Converter::BuildPointRecord(const OBJID& element, const OBJID& channelPoint,
                                                           BYTE* r, const RouteContext& ctx, bool& bandFlag) {
  // For callers outside a route build. buildRoute calls the lower-case method directly, as it
  // already runs under the lock.
  std::lock_guard lock(ConverterLock());
  return buildPointRecord(element, channelPoint, r, ctx, bandFlag);
}

// Fills the part of a record shared by both channels and the first channel's own fields. The
// element supplies name and tacho, channelPoint the rest; for a plain point they are the same
// object. It expects a zeroed record and hands back through bandFlag what fillSecondChannel needs.
HRESULT TQXPLPortableDevDRK740_Converter::buildPointRecord(const OBJID& element, const OBJID& channelPoint,
                                                           BYTE* r, const RouteContext& ctx, bool& bandFlag) {
  IObjectContainer* c = container();
  // Tacho point.
  OBJID tacho = INVALID_OBJID;
  // The result is not examined: the id starts as none, and a call that does not set it means that
  // the point has no tacho.
  ctx.rotations->GetRotatePoint(element, &tacho);
  qx::ComPtr<IUnknown> tachoObject;
  // A tacho that cannot be opened is treated like none, and its fields in the record stay as they
  // were. One that opens must be complete, or the record fails.
  if (!IsNone(tacho) && c->OpenObject(&tacho, nullptr, IID_IUnknown, tachoObject.put_void(), 0) == S_OK) {
    const std::vector<OBJID> params = Descendants(c, tacho, CLSID_RetentionParam);
    if (params.empty()) return E_INVALIDARG;
    auto ps = OpenStorage(c, params[0]);
    auto param = Template<IParamTemplate>(ps.get(), IID_IParamTemplate);
    const PARAMREC_tag* pr = param->GetPtr();
    // A position at or beyond the count means that the unit was not found. The tacho's parameter
    // must therefore be in one of the rotation units.
    if (!pr || ctx.rotationUnits->FindId(pr->unit_type_id) >= ctx.rotationUnits->GetCount())
      Throw(E_FAIL, kStageExternal);
    qx::ObjInfoHolder info;
    Check(c->GetObjectsInfo(&tacho, 1, F_OBJINFO_TAG, info.get()), kStageExternal);
    if (info->nCount == 0 || !info->aTag) Throw(E_FAIL, kStageExternal);
    PutU32(r, pt::kTachoTag, info->aTag[0]);
    PutName(r, pt::kTachoName, NameOrThrow(c, tacho), ctx.codePage);
  }
  // Channel point and machine.
  auto cs = OpenStorage(c, channelPoint);
  auto point = Template<IZeltDict_PointProp>(cs.get(), IID_IZeltDict_PointProp);
  auto link = Template<IPtLinkTemplate>(cs.get(), IID_IPtLinkTemplate);
  const PTLINKREC_tag* lr = link->GetPtr();
  if (!lr) Throw(E_POINTER, kStageExternal);
  // The lent name is used after checking that it belongs to this element; otherwise the name is
  // read from the container.
  const bool named = ctx.elementName && SameObjId(ctx.namedElement, element);
  PutName(r, pt::kPointName, named ? *ctx.elementName : NameOrThrow(c, element), ctx.codePage);
  PutU16(r, pt::kPointNumber, static_cast<uint16_t>(lr->point_number));
  PutU32(r, pt::kCh1Tag, static_cast<uint32_t>(lr->point_id));
  PutU16(r, 6, 0);
  // The machine above the point: searched once per parent of the points the route names, read
  // once per route.
  const RouteContext::Machine* machine = nullptr;
  // The lent parent is that of the element. For a child of a multi-channel point it is not the
  // parent of channelPoint, so the shortcut is off and the machine is searched for.
  const bool parentKnown = named && SameObjId(channelPoint, element) && !IsNone(ctx.elementParent);
  if (parentKnown)
    if (auto above = ctx.machineOfParent.find(ctx.elementParent); above != ctx.machineOfParent.end())
      machine = above->second;
  if (!machine) {
    const OBJID id = Ancestor(c, channelPoint, CLSID_MachineNode);
    // Points under different parents can lead to the same machine. Each such parent costs one
    // search, but the machine's name and model are read once.
    auto known = ctx.machines.find(id);
    if (known == ctx.machines.end()) {
      RouteContext::Machine m;
      // Stored as device bytes already, so the name is converted once per machine and copied into
      // each record as it is.
      m.name = DeviceName(NameOrThrow(c, id), ctx.codePage);
      auto ms = OpenStorage(c, id);
      auto machineProp = Template<IZeltDict_MachineProp>(ms.get(), IID_IZeltDict_MachineProp);
      LONG model = 0;
      Check(machineProp->get_ModelId(&model), kStageExternal);
      m.model = static_cast<uint32_t>(model);
      known = ctx.machines.emplace(id, std::move(m)).first;
    }
    // This address is also kept in machineOfParent, so the container of machines must not move its
    // entries when it grows.
    machine = &known->second;
    if (parentKnown) ctx.machineOfParent.emplace(ctx.elementParent, machine);
  }
  std::memset(r + pt::kMachineName, 0, kTextField);
  PutText(r, pt::kMachineName, machine->name);
  PutU32(r, pt::kMachineModel, machine->model);
  std::memset(r + pt::kCh1Band, 0, kTextField);
  std::memset(r + pt::kReserved, 0, kTextField);
  // Wave.
  const WaveAndBands waves = FirstWaveAndBands(c, channelPoint);
  if (!waves.found) return E_INVALIDARG;
  auto ws = OpenStorage(c, waves.wave);
  auto wave = Template<IZeltDict_WaveProp2>(ws.get(), IID_IZeltDict_WaveProp2);
  float high = 0, low = 0;
  LONG samples = 0;
  Check(wave->get_HighFrequency(&high), kStageExternal);
  Check(wave->get_LowFrequency(&low), kStageExternal);
  Check(wave->get_Samples(&samples), kStageExternal);
  PutU16(r, pt::kHighFrequency, Frequency(high));
  PutU16(r, pt::kLowFrequency, Frequency(low));
  // Counts whole blocks and drops the rest: 20000 samples give 2 and 8191 give 0. The limits keep
  // the result within the 16-bit field.
  PutU16(r, pt::kBlocks, static_cast<uint16_t>(std::clamp<LONG>(samples / 8192, 0, 0xFFFF)));
  const Averaging avg = ReadAveraging(wave.get());
  USHORT count = 0, sync = 0;
  if (avg.read) {
    count = static_cast<USHORT>(avg.count);
    // Type 1 is sent as 0/0. Type 2 with a count of 16 is sent as 16/1, and with a count of 0 as
    // 0/0. Another type is refused, because the record has no value for it.
    if (avg.syncType == 1) {
      count = 0;
    } else if (avg.syncType == 2) {
      sync = count != 0 ? 1 : 0;
    } else {
      Throw(E_INVALIDARG, kStageExternal);
    }
  }
  PutU16(r, pt::kAverages, count);
  PutU16(r, pt::kSyncAveraging, sync);
  const LONG unit = UnitOf(wave.get());  // a wave's properties are signal properties
  const USHORT dimension = Dimension(unit);
  // Must be written before selectBand and fillSecondChannel, which both read the dimension back
  // from the record.
  PutU16(r, pt::kSignalDimension, dimension);
  PutU16(r, pt::kCh1Direction, DirectionCode(point.get()));
  // Transducer.
  ROUTE_TRANSDUCER_tag trs;  // its 2 KiB of texts are the route's to fill, not cleared for each point
  ClearTransducer(trs);
  // A failed call may have filled part of the structure, so the id is set back to none and the
  // collector's regular sensitivity is used.
  if (FAILED(ctx.transducers->GetTransducer(channelPoint, &trs))) trs.transducer = INVALID_OBJID;
  float sensitivity = ctx.sensitivity1;
  // The sensitivity is in the unit of its transducer: the model's for a transducer of the route,
  // else the collector's regular one.
  LONG sensitivityUnit = ctx.transducerUnit;
  if (!IsNone(trs.transducer)) {
    sensitivity = trs.transducer_sense;
    auto ts = OpenStorage(c, trs.transducer, kStageExternal);
    auto model = Template<ITransducerModelTemplate>(ts.get(), IID_ITransducerModelTemplate);
    const TRANSDUCERMODELREC_tag* tr = model->GetPtr();
    // The dimension must match and not the unit: a velocity transducer in in/s suits a wave in
    // mm/s, as ConvertedSensitivity takes care of the difference.
    if (!tr || Dimension(tr->unit_type_id) != dimension)
      Throw(fieldunits::kErrStationaryUnitsMismatch, kStageCheckRoute);
    sensitivityUnit = tr->unit_type_id;
  } else if (ctx.transducerUnit != -1 && ctx.transducerUnit != unit) {
    Throw(fieldunits::kErrDeviceUnitsMismatch, kStageCheckRoute);
  }
  PutF32(r, pt::kCh1Sensitivity, ConvertedSensitivity(ctx, sensitivityUnit, sensitivity));
  // Band.
  BandChoice band;
  Check(selectBand(ctx, r, waves.bands, wave.get(), band), kStageExternal);
  PutU16(r, pt::kBandDimension, band.dimension);
  PutU16(r, pt::kBandKind, band.kind);
  // Both channels get the same levels, also in a single-channel record, so fillSecondChannel has
  // no levels to write.
  PutF32(r, pt::kCh1Level2, band.level2);
  PutF32(r, pt::kCh2Level2, band.level2);
  PutF32(r, pt::kCh1Level1, band.level1);
  PutF32(r, pt::kCh2Level1, band.level1);
  bandFlag = band.selected;
  // The field was cleared above, so without a selected band it stays empty, and ReadMeasurement
  // later finds no marker.
  if (bandFlag) std::memcpy(r + pt::kCh1Band, kBandMarker, sizeof kBandMarker);
  return S_OK;
}

// Opens the wave and collects its bands itself, then chooses as for a route. The record must
// already hold the signal dimension.
HRESULT TQXPLPortableDevDRK740_Converter::SelectBand(const RouteContext& ctx, const BYTE* r, const OBJID& waveId,
                                                     BandChoice& band) {
  std::lock_guard lock(ConverterLock());
  auto ws = OpenStorage(container(), waveId);
  auto wave = Template<IZeltDict_WaveProp2>(ws.get(), IID_IZeltDict_WaveProp2);
  return selectBand(ctx, r, Descendants(container(), waveId, CLSID_CalcBand), wave.get(), band);
}

// Takes the first band in container order that fits; later ones are not looked at. Without a
// fitting band the result is still S_OK, with selected left as BandChoice sets it and the signal's
// own dimension.
HRESULT TQXPLPortableDevDRK740_Converter::selectBand(const RouteContext& ctx, const BYTE* r,
                                                     const std::vector<OBJID>& bands, IZeltDict_WaveProp2* wave,
                                                     BandChoice& band) {
  IObjectContainer* c = container();
  const USHORT signal = GetU16(r, pt::kSignalDimension);
  band = BandChoice{};
  // The kind used when no band fits: 0 for the signal dimensions 0, 1 and 3, and 2 for others,
  // such as dimension 2.
  band.kind = (signal == 0 || signal == 1 || signal == 3) ? 0 : 2;
  band.dimension = signal;
  for (const OBJID& b : bands) {
    auto bs = OpenStorage(c, b);
    auto param = Template<IParamTemplate>(bs.get(), IID_IParamTemplate);
    const PARAMREC_tag* pr = param->GetPtr();
    // Parameters without a record or with the lowest attribute bit off are skipped without an
    // error.
    if (!pr || !(pr->Attributes & 1)) continue;
    auto prop = Template<IZeltDict_BandProp>(bs.get(), IID_IZeltDict_BandProp);
    qx::ComPtr<IEN_BAND_TYPES> bt;
    qx::ComPtr<IEN_CENTRAL_FREQ_TYPES> cf;
    Check(prop->get_BandType(bt.put()), kStageExternal);
    Check(prop->get_CentralFreqType(cf.put()), kStageExternal);
    const LONG t = EnumValue(bt.get());
    const LONG central = EnumValue(cf.get());
    float lowBand = 0, highBand = 0, lowWave = 0, highWave = 0;
    Check(prop->get_LowBandRange(&lowBand), kStageExternal);
    Check(prop->get_HighBandRange(&highBand), kStageExternal);
    Check(wave->get_LowFrequency(&lowWave), kStageExternal);
    Check(wave->get_HighFrequency(&highWave), kStageExternal);
    // Types 5 and 6 fit whatever their range. Type 1 fits when its central type is 1 and it spans
    // the whole wave: for a wave of 10 to 1000, a band of 10 to 1000 fits and one of 10 to 500
    // does not.
    const bool passes = t == 5 || t == 6 ||
                        (t == 1 && central == 1 && std::fabs(lowBand - lowWave) < 0.1f &&
                         std::fabs(highBand - highWave) < 0.1f);
    if (!passes) continue;
    const LONG unit = UnitOf(prop.get());
    band.selected = true;
    // From here on the dimension is that of the band's own unit, which can differ from the signal
    // dimension in the record.
    band.dimension = Dimension(unit);
    // Type 5 becomes kind 2, type 6 kind 1, and type 1, the remaining one that passes, kind 0.
    band.kind = t == 5 ? 2 : t == 6 ? 1 : 0;
    const std::vector<OBJID> regions = Descendants(c, b, CLSID_ParamRegionAbsVal);
    // A band without a region is still selected; its levels keep the defaults of BandChoice. With
    // several regions the first one counts.
    if (!regions.empty()) {
      auto rs = OpenStorage(c, regions[0]);
      auto region = Template<IParamRegionTemplate>(rs.get(), IID_IParamRegionTemplate);
      const PARAMREGIONREC_tag* rr = region->GetPtr();
      if (!rr) Throw(E_POINTER, kStageExternal);
      // Level 1 is the alarm and level 2 the warning. Both are converted from the band's unit, and
      // a level of -1 stays -1.
      band.level1 = Converted(ctx, unit, rr->high_alarm_level);
      band.level2 = Converted(ctx, unit, rr->high_warning_level);
    }
    break;
  }
  return S_OK;
}

HRESULT TQXPLPortableDevDRK740_Converter::FillSecondChannel(const OBJID& second, BYTE* r, const RouteContext& ctx,
                                                            bool bandFlag) {
  std::lock_guard lock(ConverterLock());
  return fillSecondChannel(second, r, ctx, bandFlag);
}

// Adds the second channel to a record that buildPointRecord has filled: tag, band marker,
// direction and sensitivity. Frequencies, blocks, averaging and levels are shared, so the second
// point's wave is not read here.
HRESULT TQXPLPortableDevDRK740_Converter::fillSecondChannel(const OBJID& second, BYTE* r, const RouteContext& ctx,
                                                            bool bandFlag) {
  IObjectContainer* c = container();
  auto ss = OpenStorage(c, second);
  auto point = Template<IZeltDict_PointProp>(ss.get(), IID_IZeltDict_PointProp);
  auto link = Template<IPtLinkTemplate>(ss.get(), IID_IPtLinkTemplate);
  const PTLINKREC_tag* lr = link->GetPtr();
  if (!lr) Throw(E_POINTER, kStageExternal);
  PutU32(r, pt::kCh2Tag, static_cast<uint32_t>(lr->point_id));
  std::memset(r + pt::kCh2Band, 0, kTextField);
  // The second channel has no band choice of its own; it repeats the marker when the first
  // channel's wave had a fitting band.
  if (bandFlag) std::memcpy(r + pt::kCh2Band, kBandMarker, sizeof kBandMarker);
  PutU16(r, pt::kCh2Direction, DirectionCode(point.get()));
  ROUTE_TRANSDUCER_tag trs;
  ClearTransducer(trs);
  if (FAILED(ctx.transducers->GetTransducer(second, &trs))) trs.transducer = INVALID_OBJID;
  float sensitivity = ctx.sensitivity2;
  LONG unit = ctx.transducerUnit;
  if (!IsNone(trs.transducer)) {
    sensitivity = trs.transducer_sense;
    auto ts = OpenStorage(c, trs.transducer);
    auto model = Template<ITransducerModelTemplate>(ts.get(), IID_ITransducerModelTemplate);
    const TRANSDUCERMODELREC_tag* tr = model->GetPtr();
    // Compared with the dimension stored in the record, which comes from the first channel's wave.
    // Both transducers must therefore measure the same dimension.
    if (!tr || Dimension(tr->unit_type_id) != GetU16(r, pt::kSignalDimension))
      Throw(fieldunits::kErrStationaryUnitsMismatch, kStageCheckRoute);
    unit = tr->unit_type_id;
  }
  PutF32(r, pt::kCh2Sensitivity, ConvertedSensitivity(ctx, unit, sensitivity));
  return S_OK;
}

}  // namespace fuconv
