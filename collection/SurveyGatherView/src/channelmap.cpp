// The channel model of the online device property page (see channelmap.h).
#include "channelmap.h"

#include <algorithm>
#include <unordered_map>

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
  // The lower bound is applied last, so it wins over the maximum: "500" with a maximum of 64 gives
  // "64", while a maximum of 0 still gives "1".
  return QString::number(std::max<long long>(value, 1));
}

// Entries are one-based indexes into points, with 0 for a free channel: a stored identifier found
// at points[2] becomes entry 3. A map that already has content is left alone, so a second call
// does not overwrite the assignments made since the first.
void FillChannelMap(ChannelMap& map, std::vector<PointInfo>& points, const OBJID* stored, ULONG count, LONG kind) {
  if (!map.empty()) return;
  map.entries.assign(count, 0);
  map.changed.assign(count, false);
  if (!stored) return;
  for (ULONG i = 0; i < count; ++i) {
    if (stored[i] == INVALID_OBJID) continue;
    const auto it = std::find_if(points.begin(), points.end(), [&](const PointInfo& p) { return p.point == stored[i]; });
    // The entry stays 0 with changed false, which lets StoreChannelMap keep the stored identifier
    // of a point that is not in the list or is of another kind.
    if (it == points.end() || it->kind != kind) continue;
    map.entries[i] = static_cast<ULONG>(it - points.begin()) + 1;
    it->used = true;
  }
}

// Returns false, with nothing altered, for a channel out of range or one already free.
bool FreeChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel) {
  if (channel >= map.entries.size() || map.entries[channel] == 0) return false;
  const ULONG old = map.entries[channel];
  if (old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = 0;
  // Without this mark StoreChannelMap would take the 0 for an entry that was never touched and
  // leave the old identifier in place.
  map.changed[channel] = true;
  return true;
}

// All refusals come before the first write, so a false return leaves map and points as they were.
// A point in use is refused even when it is this very channel that holds it.
bool AssignChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel, ULONG pointIndex) {
  if (channel >= map.entries.size() || pointIndex >= points.size() || points[pointIndex].used) return false;
  const ULONG old = map.entries[channel];
  // The point the channel held before becomes available again; an entry beyond the list has no
  // flag to clear.
  if (old != 0 && old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = pointIndex + 1;
  map.changed[channel] = true;
  points[pointIndex].used = true;
  return true;
}

// Three cases for each channel: an entry within the list writes that point's identifier, a changed
// channel without one writes INVALID_OBJID, and an unchanged channel without one keeps what is
// stored. Only channels present in both the map and the array are visited.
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
// The limit for names read singly by ObjectName; ReadPoints cuts the names of its listing to the
// same length, so both ways give the same text.
constexpr DWORD kNameChars = 256;

HRESULT OpenRefData(IObjectContainer* container, IQueryRefData** refData) {
  *refData = nullptr;
  // The result is already null here, so a caller that tests the pointer as well as the HRESULT
  // sees no stale value.
  if (!container) return E_FAIL;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  return globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, reinterpret_cast<void**>(refData));
}

// On failure name keeps its former value. The buffer has one character more than the limit passed,
// and that last one is set to zero, so the text ends even when the name fills the limit.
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
  // A call that succeeds without delivering an interface is turned into E_FAIL, so callers can use
  // the pointer after checking the result alone.
  const HRESULT hr = storage->GetDataTemplate(iid, out.put_void());
  if (SUCCEEDED(hr) && !out) return E_FAIL;
  return hr;
}

// A blank is added only when the text does not end in one already: "3" and "V" give "3 V". An
// empty part still adds the blank, and the next part then adds no second one.
void AppendPart(std::u16string& text, const std::u16string& part) {
  if (text.empty() || text.back() != u' ') text += u' ';
  text += part;
}

}  // namespace

// Null on any failure; KindOf then has no table to look in and reports a point with one parameter
// as kPointParameter, not kPointTacho.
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

namespace {

// The settings below a point counted by class.
struct SettingCounts {
  DWORD parameters = 0, waves = 0, spectra = 0;
  OBJID parameter{};  // the first Parameter
  void add(const GUID& cls, const OBJID& id) {
    if (cls == CLSID_RetentionParam) {
      // Only the first identifier is kept, which is enough because KindOf opens the parameter only
      // when there is exactly one.
      if (parameters++ == 0) parameter = id;
    } else if (cls == CLSID_RetentionWave) {
      ++waves;
    } else if (cls == CLSID_RetentionSpectrum) {
      ++spectra;
    }
  }
};

// Exactly one parameter decides before waves and spectra are looked at, and if it cannot be read
// the result is kPointNone, whatever else was counted. Otherwise exactly one wave or exactly one
// spectrum is enough: 2 parameters, 1 wave and 3 spectra give kPointVibration, while 0, 2 and 2
// give kPointNone.
LONG KindOf(IObjectContainer* container, const SettingCounts& c, IODRefDataDescShortSymbol* frequencyUnits) {
  if (c.parameters == 1) {
    qx::ComPtr<IDataStorage> storage;
    qx::ComPtr<IParamTemplate> settings;
    if (FAILED(container->OpenObject(&c.parameter, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
        FAILED(TemplateOf(storage.get(), IID_IParamTemplate, settings)) || !settings->GetPtr())
      return kPointNone;
    const LONG unit = settings->GetPtr()->unit_type_id;
    // FindId gives a row, and a row not below GetCount means that the unit is not in the table.
    const bool frequency = frequencyUnits && frequencyUnits->FindId(unit) < frequencyUnits->GetCount();
    return frequency ? kPointTacho : kPointParameter;
  }
  if (c.waves == 1 || c.spectra == 1) return kPointVibration;
  return kPointNone;
}

}  // namespace

LONG PointKind(IObjectContainer* container, const OBJID& point, IODRefDataDescShortSymbol* frequencyUnits) {
  if (!container) return kPointNone;
  // The point's settings in one listing, counted by class.
  qx::ObjInfoHolder info;
  if (FAILED(container->FindSubChildren(&point, nullptr, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get())))
    return kPointNone;
  const OBJINFO_tag* i = info.get();
  SettingCounts counts;
  // If either array is missing the loop does not run, and the zero counts lead to kPointNone.
  for (DWORD k = 0, n = i->aObjectId && i->aClassId ? i->nCount : 0; k < n; ++k) counts.add(i->aClassId[k], i->aObjectId[k]);
  return KindOf(container, counts, frequencyUnits);
}

// Any failed read gives a single blank, even when the point's own name was read. Below a
// multi-channel point the parent's name goes in front: channel "1" of "Pump" gives "Pump\1".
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

// Unlike PointNameText, a failure at the parent falls back to the point's own name; the text is
// empty only when that name itself cannot be read.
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

qx::ComPtr<IODRefDataDescShortSymbol> DirectionTypes(IObjectContainer* container) {
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  if (FAILED(OpenRefData(container, refData.put())) || !refData ||
      FAILED(refData->QueryRefData(qx::resourceLanguage(), 1, nullptr, REFDATA_DIRECTION_TYPES, directions.put_void())))
    return {};
  return directions;
}

// Joins the point number, the direction and the designation: 3, "V" and "X1" give "3 V X1". The
// direction table is passed in so that ReadPoints can load it once for a whole list; with a null
// table the direction is left out.
std::u16string PointCodeTextWith(IObjectContainer* container, const OBJID& point, IODRefDataDescShortSymbol* directions) {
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
  // Numbers below 1 are shown as "#".
  std::u16string text = number >= 1 ? QString::number(number).toStdU16String() : std::u16string(u"#");
  if (directions) {
    std::u16string direction;
    const ULONG row = directions->FindId(settings->GetPtr()->direction_type_id);
    if (row < directions->GetCount())
      if (const auto* desc = reinterpret_cast<const char16_t*>(directions->GetDesc(row))) direction = desc;
    AppendPart(text, direction);
  }
  const auto* code = reinterpret_cast<const char16_t*>(settings->GetTextCode());
  const std::u16string designation = code ? code : u"";
  // A designation of exactly one blank counts as none.
  if (designation != blank) AppendPart(text, designation);
  return text;
}

std::u16string PointCodeText(IObjectContainer* container, const OBJID& point) {
  if (!container) return u" ";
  const auto directions = DirectionTypes(container);
  return PointCodeTextWith(container, point, directions.get());
}

// Works in two passes: the first walks the listing, noting the points and adding the settings to
// every point above them; the second builds a PointInfo for each point in listing order. The list
// is cleared first, so a failure leaves it empty.
HRESULT ReadPoints(IObjectContainer* container, const OBJID& scope, IODRefDataDescShortSymbol* frequencyUnits,
                   std::vector<PointInfo>& points, bool codes) {
  points.clear();
  if (!container) return E_FAIL;
  // Everything below the scope in one listing, every object before its children: the points
  // with their names, and the settings below each point counted by class.
  qx::ObjInfoHolder found;
  const HRESULT hr = container->FindSubChildren(
      &scope, nullptr, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_PARENT, found.get());
  if (FAILED(hr)) return hr;
  const OBJINFO_tag* info = found.get();
  if (!info->aObjectId || !info->aClassId || !info->aParentId) return E_FAIL;
  const DWORD count = info->nCount;
  // The names as they lie in the listing's texts (a text missing within its length is empty).
  std::vector<std::u16string_view> names(count);
  // The texts lie one after another, each ended by a zero, in the order of the entries: "A", zero,
  // zero, "B" gives "A", "" and "B".
  if (const auto* text = reinterpret_cast<const char16_t*>(info->pszNames)) {
    const size_t length = info->nNamesLength;
    size_t at = 0;
    for (DWORD i = 0; i < count && at < length; ++i) {
      size_t end = at;
      while (end < length && text[end] != 0) ++end;
      // The views own no text; they point into the listing, so found must stay alive and unchanged
      // until the last name is copied.
      names[i] = std::u16string_view(text + at, end - at);
      at = end + 1;
    }
  }
  struct Counts {
    SettingCounts settings;
    // An index into counts, not into the listing. It always refers to a point met earlier, so
    // following it outward comes to an end at -1.
    int outer = -1;  // the point this point lies below
  };
  // Runs parallel to entries: element k of both belongs to the same point.
  std::vector<Counts> counts;
  std::vector<DWORD> entries;  // the listing's entry of each point
  // The nearest point at or above each object of the listing (-1: none), found through the chain
  // of entries from the scope down to the previous one, where the parent of a listing made depth
  // first always is; for a listing of another order a table of the entries is made at the first
  // parent off the chain.
  std::vector<int> nearestOf(count, -1);
  std::vector<DWORD> chain;
  struct Hash {
    size_t operator()(const OBJID& o) const noexcept {
      return (static_cast<size_t>(o.guid.Data1) << 32) ^ o.offset ^ (static_cast<size_t>(o.guid.Data2) << 16);
    }
  };
  std::unordered_map<OBJID, DWORD, Hash> byId;
  for (DWORD i = 0; i < count; ++i) {
    // Entries are dropped from the end of the chain until the parent is last. For A, B below A, C
    // below B and then D below A, the chain A, B, C shrinks to A before D is added.
    const OBJID& parentId = info->aParentId[i];
    while (!chain.empty() && !(info->aObjectId[chain.back()] == parentId)) chain.pop_back();
    int above = -1;
    if (!chain.empty()) {
      above = nearestOf[chain.back()];
    } else if (!(parentId == scope) && !(info->aObjectId[i] == scope)) {
      if (byId.empty()) {
        byId.reserve(count);
        // If an identifier occurs twice, emplace keeps its first entry.
        for (DWORD j = 0; j < count; ++j) byId.emplace(info->aObjectId[j], j);
      }
      // Only a parent listed before its child counts.
      if (const auto up = byId.find(parentId); up != byId.end() && up->second < i) above = nearestOf[up->second];
    }
    const GUID& cls = info->aClassId[i];
    if (cls == CLSID_PointNode) {
      counts.push_back(Counts{});
      counts.back().outer = above;
      entries.push_back(i);
      nearestOf[i] = static_cast<int>(counts.size()) - 1;
    } else {
      nearestOf[i] = above;
      // A setting counts for every enclosing point, not just the nearest, which matches PointKind,
      // where everything found below a point is counted.
      for (int p = above; p >= 0; p = counts[p].outer) counts[p].settings.add(cls, info->aObjectId[i]);
    }
    chain.push_back(i);
  }

  const auto directions = codes ? DirectionTypes(container) : qx::ComPtr<IODRefDataDescShortSymbol>();
  // The parent of the last run of points: whether it is a multi-channel point, and its name.
  OBJID parent = INVALID_OBJID;
  // The parent is read again only when it differs from that of the previous point. parentRead
  // marks that a first read has taken place, so the initial value of parent is never taken for a
  // parent already looked up.
  bool parentRead = false, parentKnown = false, multiChannel = false;
  std::u16string parentName;
  points.reserve(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    const DWORD i = entries[k];
    const OBJID& point = info->aObjectId[i];
    // The name starts as a single blank and stays so when the parent cannot be read, as in
    // PointNameText.
    PointInfo p{false, KindOf(container, counts[k].settings, frequencyUnits), point, u" ",
                codes ? PointCodeTextWith(container, point, directions.get()) : std::u16string(), codes};
    if (i < names.size()) {
      if (!parentRead || !(info->aParentId[i] == parent)) {
        parent = info->aParentId[i];
        parentRead = true;
        GUID parentClass{};
        parentKnown = SUCCEEDED(container->GetObjectClass(&parent, &parentClass));
        multiChannel = parentKnown && parentClass == CLSID_MultiChanelPointNode;
        // A multi-channel parent whose name cannot be read counts as unknown, so its points keep
        // the blank instead of a name without its prefix.
        if (multiChannel) parentKnown = ObjectName(container, parent, parentName);
      }
      const std::u16string_view name = names[i].substr(0, kNameChars);
      if (parentKnown) {
        if (multiChannel) {
          p.nameText = parentName;
          p.nameText += u'\\';
          p.nameText += name;
        } else {
          p.nameText = name;
        }
      }
    } else {
      p.nameText = PointNameText(container, point);
    }
    points.push_back(std::move(p));
  }
  // A scope without points is a success with an empty list.
  return S_OK;
}

}  // namespace surveygatherview
