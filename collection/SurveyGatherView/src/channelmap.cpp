// The channel model of the online device property page (see channelmap.h).
#include "channelmap.h"

#include <algorithm>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/resource.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "qxfwui/viewer.h"

namespace surveygatherview {

QString ClampLinkEditText(const QString& text, int maximum) {
  // The base's reader limits to 1 .. 10^9 first.
  const long long value = std::min<long long>(ClampNumericText(text).toLongLong(), maximum);
  return QString::number(std::max<long long>(value, 1));
}

void FillChannelMap(ChannelMap& map, std::vector<PointInfo>& points, const OBJID* stored, ULONG count, LONG kind) {
  if (!map.empty()) return;
  map.entries.assign(count, 0);
  map.changed.assign(count, false);
  if (!stored) return;
  for (ULONG i = 0; i < count; ++i) {
    if (stored[i] == INVALID_OBJID) continue;
    const auto it = std::find_if(points.begin(), points.end(), [&](const PointInfo& p) { return p.point == stored[i]; });
    if (it == points.end() || it->kind != kind) continue;
    map.entries[i] = static_cast<ULONG>(it - points.begin()) + 1;
    it->used = true;
  }
}

bool FreeChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel) {
  if (channel >= map.entries.size() || map.entries[channel] == 0) return false;
  const ULONG old = map.entries[channel];
  if (old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = 0;
  map.changed[channel] = true;
  return true;
}

bool AssignChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel, ULONG pointIndex) {
  if (channel >= map.entries.size() || pointIndex >= points.size() || points[pointIndex].used) return false;
  const ULONG old = map.entries[channel];
  if (old != 0 && old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = pointIndex + 1;
  map.changed[channel] = true;
  points[pointIndex].used = true;
  return true;
}

void StoreChannelMap(const ChannelMap& map, const std::vector<PointInfo>& points, OBJID* stored, ULONG count) {
  if (!stored) return;
  for (ULONG i = 0; i < count && i < map.entries.size(); ++i) {
    const ULONG entry = map.entries[i];
    if (entry != 0 && entry <= points.size())
      stored[i] = points[entry - 1].point;
    else if (map.changed[i])
      stored[i] = INVALID_OBJID;
  }
}

// ---- the points ----

namespace {

constexpr LONG kFrequencyUnitGroup = 13;
constexpr DWORD kNameChars = 256;

HRESULT OpenRefData(IObjectContainer* container, IQueryRefData** refData) {
  *refData = nullptr;
  if (!container) return E_FAIL;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  return globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, reinterpret_cast<void**>(refData));
}

// The children of the class below the object; -1 when they cannot be listed.
long long CountChildren(IObjectContainer* container, const OBJID& object, const GUID& cls, OBJID* first) {
  qx::ObjInfoHolder info;
  if (FAILED(container->FindSubChildren(&object, &cls, nullptr, 0, F_OBJINFO_OBJID, info.get()))) return -1;
  if (info.get()->nCount > 0 && info.get()->aObjectId && first) *first = info.get()->aObjectId[0];
  return info.get()->aObjectId ? info.get()->nCount : 0;
}

bool ObjectName(IObjectContainer* container, const OBJID& object, std::u16string& name) {
  char16_t buffer[kNameChars + 1] = {};
  DWORD length = 0;
  if (FAILED(container->GetObjectName(&object, kNameChars, reinterpret_cast<LPWSTR>(buffer), &length))) return false;
  buffer[kNameChars] = 0;
  name = buffer;
  return true;
}

template <class Template>
HRESULT TemplateOf(IDataStorage* storage, REFIID iid, qx::ComPtr<Template>& out) {
  const HRESULT hr = storage->GetDataTemplate(iid, out.put_void());
  if (SUCCEEDED(hr) && !out) return E_FAIL;
  return hr;
}

void AppendPart(std::u16string& text, const std::u16string& part) {
  if (text.empty() || text.back() != u' ') text += u' ';
  text += part;
}

}  // namespace

qx::ComPtr<IODRefDataDescShortSymbol> FrequencyUnits(IObjectContainer* container) {
  qx::ComPtr<IQueryRefData> refData;
  if (FAILED(OpenRefData(container, refData.put())) || !refData) return {};
  qx::ComPtr<IIntArray> groups;
  if (FAILED(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void())) ||
      FAILED(groups->Add(kFrequencyUnitGroup)))
    return {};
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  if (FAILED(refData->QueryRefData(qx::resourceLanguage(), 1, groups.get(), REFDATA_UNIT_TYPES, units.put_void())))
    return {};
  return units;
}

LONG PointKind(IObjectContainer* container, const OBJID& point, IODRefDataDescShortSymbol* frequencyUnits) {
  if (!container) return kPointNone;
  OBJID parameter{};
  if (CountChildren(container, point, CLSID_RetentionParam, &parameter) == 1) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IParamTemplate> settings;
    if (FAILED(container->OpenObject(&parameter, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
        FAILED(TemplateOf(storage.get(), IID_IParamTemplate, settings)) || !settings->GetPtr())
      return kPointNone;
    const LONG unit = settings->GetPtr()->unit_type_id;
    const bool frequency = frequencyUnits && frequencyUnits->FindId(unit) < frequencyUnits->GetCount();
    return frequency ? kPointTacho : kPointParameter;
  }
  if (CountChildren(container, point, CLSID_RetentionWave, nullptr) == 1) return kPointVibration;
  if (CountChildren(container, point, CLSID_RetentionSpectrum, nullptr) == 1) return kPointVibration;
  return kPointNone;
}

std::u16string PointNameText(IObjectContainer* container, const OBJID& point) {
  const std::u16string blank = u" ";
  if (!container) return blank;
  std::u16string name;
  OBJID parent{};
  GUID parentClass{};
  if (!ObjectName(container, point, name) || FAILED(container->GetParent(&point, &parent)) ||
      FAILED(container->GetObjectClass(&parent, &parentClass)))
    return blank;
  if (parentClass != CLSID_MultiChanelPointNode) return name;
  std::u16string parentName;
  if (!ObjectName(container, parent, parentName)) return blank;
  return parentName + u"\\" + name;
}

std::u16string PointNameTextOrName(IObjectContainer* container, const OBJID& point) {
  std::u16string name;
  if (!container || !ObjectName(container, point, name)) return {};
  OBJID parent{};
  GUID parentClass{};
  std::u16string parentName;
  if (FAILED(container->GetParent(&point, &parent)) || FAILED(container->GetObjectClass(&parent, &parentClass)) ||
      parentClass != CLSID_MultiChanelPointNode || !ObjectName(container, parent, parentName))
    return name;
  return parentName + u"\\" + name;
}

std::u16string PointCodeText(IObjectContainer* container, const OBJID& point) {
  const std::u16string blank = u" ";
  if (!container) return blank;
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IPointTemplate> settings;
  qx::ComPtr<IPtLinkTemplate> link;
  if (FAILED(container->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
      FAILED(TemplateOf(storage.get(), IID_IPointTemplate, settings)) ||
      FAILED(TemplateOf(storage.get(), IID_IPtLinkTemplate, link)) || !settings->GetPtr() || !link->GetPtr())
    return blank;
  const LONG number = link->GetPtr()->point_number;
  std::u16string text = number >= 1 ? QString::number(number).toStdU16String() : std::u16string(u"#");
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  if (SUCCEEDED(OpenRefData(container, refData.put())) && refData &&
      SUCCEEDED(refData->QueryRefData(qx::resourceLanguage(), 1, nullptr, REFDATA_DIRECTION_TYPES,
                                      directions.put_void())) &&
      directions) {
    std::u16string direction;
    const ULONG row = directions->FindId(settings->GetPtr()->direction_type_id);
    if (row < directions->GetCount())
      if (const auto* desc = reinterpret_cast<const char16_t*>(directions->GetDesc(row))) direction = desc;
    AppendPart(text, direction);
  }
  const auto* code = reinterpret_cast<const char16_t*>(settings->GetTextCode());
  const std::u16string designation = code ? code : u"";
  if (designation != blank) AppendPart(text, designation);
  return text;
}

}  // namespace surveygatherview
