// The machine data of one decoded daily archive file: the machine's identity, the information of
// every tag, the families of parameters the file defines and the timed values of every tag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qx/guid.h"
#include "qx/types.h"
#include "timedvalues.h"

namespace ac24 {

struct AC24MMachineInfo {
  uint32_t m_CompanyId = 0;
  std::u16string m_CompanyName;
  uint32_t m_PlantId = 0;
  std::u16string m_PlantName;
  uint32_t m_ShopId = 0;
  std::u16string m_ShopName;
  uint32_t m_MachineModelId = 0;
  std::u16string m_MachineModelName;
  uint32_t m_MachineId = 0;
  std::u16string m_MachineName;
};

struct AC24MTagInfo {
  uint16_t m_TagID = 0;
  std::u16string m_TagName;
  uint8_t m_LogicNum = 0;
  uint32_t m_DirectionID = 0;
  std::u16string m_DirectionName;
  std::u16string m_Suffix;
  uint32_t m_UnitTypeID = 0;
  std::u16string m_UnitTypeName;
  uint16_t m_MinInteger = 0;
  uint16_t m_MaxInteger = 0;
  float m_MinFloat = 0;
  float m_MaxFloat = 0;
  uint16_t m_WarningLevel = 0;
  uint16_t m_AlarmLevel = 0;
  uint32_t m_ValueTypeID = 0;
  std::u16string m_ValueTypeName;
};

struct AC24MFamilyInfo {
  GUID m_FamilyId{};            // made new when the family is created or read
  int32_t m_FileFamilyId = -1;  // the family's number in the archive file; -1 for a user family
  std::u16string m_FamilyName;
  std::vector<uint16_t> m_FamilyTags;  // in the order they were added
};

// A timed value: the sample's time offset (milliseconds after the base time) in the high 32 bits,
// its raw value in the low 32 bits.
inline uint64_t timedValue(uint32_t offset, uint32_t value) { return uint64_t{offset} << 32 | value; }
inline uint32_t timedOffset(uint64_t tv) { return static_cast<uint32_t>(tv >> 32); }
inline uint32_t timedRaw(uint64_t tv) { return static_cast<uint32_t>(tv); }

class CAC24MMachineData {
 public:
  bool m_bBaseTimeWasSet = false;
  SYSTEMTIME m_stBaseTime{};
  std::map<GUID, AC24MFamilyInfo> m_FamiliesInfos;
  std::map<uint16_t, AC24MTagInfo> m_TagsInfos;
  AC24MMachineInfo m_MachineInfo;
  std::map<uint16_t, TimedValues> m_mTagsTimedValues;

  const AC24MMachineInfo& machineInfo() const { return m_MachineInfo; }
  // The information of a tag, null when the file gave none.
  const AC24MTagInfo* tagInfo(uint16_t tag) const {
    auto it = m_TagsInfos.find(tag);
    return it == m_TagsInfos.end() ? nullptr : &it->second;
  }
  const std::map<GUID, AC24MFamilyInfo>& families() const { return m_FamiliesInfos; }
  // The families as the lists show them: a file's families by their numbers in the file, the
  // user's (-1) after them in the table's order. The table's own order is that of the GUIDs, which
  // are made anew at every reading of a file.
  std::vector<AC24MFamilyInfo> familyList() const {
    std::vector<AC24MFamilyInfo> list;
    list.reserve(m_FamiliesInfos.size());
    for (const auto& [id, f] : m_FamiliesInfos) list.push_back(f);
    std::stable_sort(list.begin(), list.end(), [](const AC24MFamilyInfo& a, const AC24MFamilyInfo& b) {
      const bool userA = a.m_FileFamilyId == -1, userB = b.m_FileFamilyId == -1;
      return userA != userB ? userB : !userA && a.m_FileFamilyId < b.m_FileFamilyId;
    });
    return list;
  }
  bool hasTimedValues(uint16_t tag) const {
    auto it = m_mTagsTimedValues.find(tag);
    return it != m_mTagsTimedValues.end() && !it->second.empty();
  }
  // A copy of the tag's timed values (empty when it has none).
  std::vector<uint64_t> timedValues(uint16_t tag) const {
    auto it = m_mTagsTimedValues.find(tag);
    return it == m_mTagsTimedValues.end() ? std::vector<uint64_t>{} : std::vector<uint64_t>(it->second.begin(), it->second.end());
  }
  void clear() { *this = CAC24MMachineData(); }
};

}  // namespace ac24
