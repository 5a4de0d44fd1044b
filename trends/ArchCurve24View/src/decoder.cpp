// The daily archive file decoder: the ZIP archive read in memory (the platform's zip reader), the machine data collected from
// the layout interpreter's events, the tag data blocks.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "acmfdecoder.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/zip.h"
#include "qxfw/registry.h"

namespace ac24 {

// ---- The archive in memory ----

DWORD readFirstEntry(std::span<const uint8_t> zip, std::vector<uint8_t>& out, size_t maxSize) {
  // The reader fills out in place (a buffer it already has is used again) and empties it on failure.
  qx::zip::Reader z;
  qx::zip::Entry e;
  DWORD r = 0;
  if (z.open(zip) != S_OK) {
    r = AC24_E_ZIP_OPEN;
  } else if (z.next(e) != S_OK) {
    r = AC24_E_ZIP_ENTRY;
  } else if (e.size > maxSize) {
    r = AC24_E_ZIP_TOO_LARGE;
  } else if (z.extractTo(e, out, maxSize) != S_OK) {
    // Inflating stops at the declared size (and so at the cap); a wrong CRC fails.
    r = AC24_E_ZIP_ENTRY;
  }
  if (r) out.clear();
  return r;
}

// ---- Decoder ----
namespace {

uint64_t numberOf(const LayoutFields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? 0 : it->second.number;
}
float realOf(const LayoutFields& f, const char* name) {
  auto it = f.find(name);
  if (it == f.end()) return 0;
  return it->second.kind == StepKind::P_Ft ? it->second.real : static_cast<float>(it->second.number);
}
std::u16string textOf(const LayoutFields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::u16string() : it->second.text;
}
bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

SYSTEMTIME systemTimeAt(const uint8_t* p) {
  SYSTEMTIME t;
  uint16_t* w[] = {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay, &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds};
  for (size_t i = 0; i < 8; ++i) *w[i] = qx::getU16(p + 2 * i);
  return t;
}

constexpr uint32_t kEvenlySpaced = 0xBEEF1001, kExplicit = 0xBEEF1002;

}  // namespace

DWORD CACMFDecoderTT::Decode(std::span<const uint8_t> zip, CAC24MMachineData& data) {
  data.clear();
  DWORD r = readFirstEntry(zip, file_);
  if (!r) r = DecodeFile(file_, data, qx::fw::DeviceCodePage());
  // The buffer of the inflated bytes is kept for the next file (inflating over it fills only
  // what it grows by), unless it is large.
  if (file_.capacity() > kKeptFileBuffer) std::vector<uint8_t>().swap(file_);
  return r;
}

DWORD CACMFDecoderTT::DecodeFile(std::span<const uint8_t> file, CAC24MMachineData& data, UINT codePage) {
  data.clear();
  data_ = &data;
  values_ = 0;
  familyOpen_ = false;
  family_ = AC24MFamilyInfo();
  // The arena lives on with the lists put into it.
  arena_ = std::make_shared<TimedValueArena>();
  CDefsBasedParserTT parser(codePage);
  const CDefsBasedParserTT::EventSink sink = [this](const LayoutEvent& e) { return onEvent(e); };
  const DWORD r = parser.parse(file, CDefsBasedParserTT::kRoot, sink);
  data_ = nullptr;
  arena_.reset();
  if (r) data.clear();
  return r;
}

DWORD CACMFDecoderTT::onEvent(const LayoutEvent& e) {
  const std::string_view path = e.path;
  const LayoutFields& f = e.fields;
  if (contains(path, "FamilyList")) {
    if (endsWith(path, ".NewFamily")) {
      family_ = AC24MFamilyInfo();
      family_.m_FileFamilyId = static_cast<int32_t>(numberOf(f, "dwFamilyId"));
      family_.m_FamilyName = textOf(f, "wszDescription");
      familyOpen_ = true;
    } else if (endsWith(path, ".AddTag")) {
      if (familyOpen_) family_.m_FamilyTags.push_back(static_cast<uint16_t>(numberOf(f, "wTagId")));
    } else if (endsWith(path, ".CloseFamily")) {
      if (familyOpen_) {
        CoCreateGuid(&family_.m_FamilyId);
        data_->m_FamiliesInfos[family_.m_FamilyId] = std::move(family_);
        family_ = AC24MFamilyInfo();
      }
      familyOpen_ = false;
    } else if (endsWith(path, ".Start") || endsWith(path, ".Finish")) {
      familyOpen_ = false;
    }
  } else if (contains(path, "Metadata.MachineInfo") && endsWith(path, ".After")) {
    AC24MMachineInfo& m = data_->m_MachineInfo;
    m.m_CompanyId = static_cast<uint32_t>(numberOf(f, "m_dwCompany"));
    m.m_CompanyName = textOf(f, "m_wszCompany");
    m.m_PlantId = static_cast<uint32_t>(numberOf(f, "m_dwPlant"));
    m.m_PlantName = textOf(f, "m_wszPlant");
    m.m_ShopId = static_cast<uint32_t>(numberOf(f, "m_dwShop"));
    m.m_ShopName = textOf(f, "m_wszShop");
    m.m_MachineModelId = static_cast<uint32_t>(numberOf(f, "m_dwMachineModel"));
    m.m_MachineModelName = textOf(f, "m_wszMachineModel");
    m.m_MachineId = static_cast<uint32_t>(numberOf(f, "m_dwMachineID"));
    m.m_MachineName = textOf(f, "m_wszMachine");
  } else if (contains(path, "Metadata.TagMInfo") && endsWith(path, ".After")) {
    AC24MTagInfo t;
    t.m_TagID = static_cast<uint16_t>(numberOf(f, "m_wTagID"));
    t.m_TagName = textOf(f, "m_wszTagName");
    t.m_LogicNum = static_cast<uint8_t>(numberOf(f, "m_bLogicNum"));
    t.m_DirectionID = static_cast<uint32_t>(numberOf(f, "m_dwDirectionID"));
    t.m_DirectionName = textOf(f, "m_wszDirection");
    t.m_Suffix = textOf(f, "m_wszSuffix");
    t.m_UnitTypeID = static_cast<uint32_t>(numberOf(f, "m_dwUnitType"));
    t.m_UnitTypeName = textOf(f, "m_wszUnitType");
    t.m_MinInteger = static_cast<uint16_t>(numberOf(f, "m_wMinInteger"));
    t.m_MaxInteger = static_cast<uint16_t>(numberOf(f, "m_wMaxInteger"));
    t.m_MinFloat = realOf(f, "m_rMinFloat");
    t.m_MaxFloat = realOf(f, "m_rMaxFloat");
    t.m_WarningLevel = static_cast<uint16_t>(numberOf(f, "m_wWarningLevel"));
    t.m_AlarmLevel = static_cast<uint16_t>(numberOf(f, "m_wAlarmLevel"));
    t.m_ValueTypeID = static_cast<uint32_t>(numberOf(f, "m_dwValueType"));
    t.m_ValueTypeName = textOf(f, "m_wszValueType");
    data_->m_TagsInfos[t.m_TagID] = std::move(t);
  } else if (contains(path, "TagData") && endsWith(path, ".Add")) {
    auto it = f.find("TagBytes");
    std::span<const uint8_t> block;
    if (it != f.end()) block = e.stream.subspan(it->second.offset, it->second.size);
    if (f.count("BytesNumber")) block = block.first(std::min<uint64_t>(block.size(), numberOf(f, "BytesNumber")));
    return tagData(static_cast<uint16_t>(numberOf(f, "wTagId")), block);
  }
  return 0;
}

DWORD CACMFDecoderTT::tagData(uint16_t tag, std::span<const uint8_t> b) {
  if (b.size() < 12) return AC24_E_TAG_BLOCK;
  const uint32_t kind = qx::getU32(b.data());
  const uint16_t sub = qx::getU16(b.data() + 6);
  const size_t at = size_t{qx::getU16(b.data() + 8)} + 12;
  if (at > b.size()) return AC24_E_TAG_BLOCK;
  const std::span<const uint8_t> rec = b.subspan(at);
  const uint8_t* p = rec.data();
  TimedValues* list = nullptr;
  auto start = [&](uint64_t count) -> DWORD {
    if (count > kAcmfMaxTimedValues - values_) return AC24_E_TOO_MANY_VALUES;
    values_ += count;
    if (!data_->m_bBaseTimeWasSet) {
      data_->m_stBaseTime = systemTimeAt(p + 4);
      data_->m_bBaseTimeWasSet = true;
    }
    list = &data_->m_mTagsTimedValues.try_emplace(tag, TimedValueAllocator<uint64_t>(arena_)).first->second;
    // Sized once for a tag's first block; a tag of many blocks grows geometrically.
    if (list->capacity() - list->size() < count) list->reserve(std::max<size_t>(list->size() + count, 2 * list->size()));
    return 0;
  };
  if (kind == kEvenlySpaced && sub == 0) {
    // u32 flags, SYSTEMTIME t0, u32 step (ms), u32 N, the packed values.
    if (rec.size() < 28) return AC24_E_TAG_BLOCK;
    const uint32_t step = qx::getU32(p + 20), n = qx::getU32(p + 24);
    const std::span<const uint8_t> packed = rec.subspan(28);
    if (const DWORD r = checkPackedCount(packed, n)) return r;  // before anything is reserved
    if (n > 0 && uint64_t{n - 1} * step > 0xFFFFFFFFu) return AC24_E_TIME_OVERFLOW;
    if (const DWORD r = start(n)) return r;
    return unpackTimedValues(packed, n, step, *list);
  } else if (kind == kExplicit && (sub == 1 || sub == 2)) {
    // u32 T, SYSTEMTIME t0, u32 V, T bytes of u32 time offsets, V bytes of u32 values.
    if (rec.size() < 24) return AC24_E_TAG_BLOCK;
    const uint32_t t = qx::getU32(p), v = qx::getU32(p + 20);
    if (t / 4 != v / 4) return AC24_E_TIMES_VALUES;
    if (uint64_t{t} + v > rec.size() - 24) return AC24_E_TAG_BLOCK;
    if (const DWORD r = start(t / 4)) return r;
    const uint8_t* times = p + 24;
    const uint8_t* values = times + t;
    const size_t at = list->size();
    list->resize(at + t / 4);
    uint64_t* out = list->data() + at;
    for (uint32_t i = 0; i < t / 4; ++i) out[i] = timedValue(qx::getU32(times + 4 * i), qx::getU32(values + 4 * i));
  }
  return 0;  // other kinds are skipped
}

}  // namespace ac24
