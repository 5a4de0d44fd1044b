// The route data store: the inspection set that the route data control builds in memory from a
// route read back from a collector (the set header of the machine shop, one machine record per
// machine visited, one point record per accepted measurement with its item), the machine index
// and the point entries that the writing of the route data reads back.
//
// Every operation holds the store's re-entrant lock and raises an EvData (kind 0x2400, stage
// 4031 "Checking route points data") when a step fails.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "FieldUnits/dataobjects.h"
#include "SurveySerial/SurveySerial.h"
#include "helpers.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"

struct IZeltDict_WaveProp2;
struct IZeltDict_BandProp;

namespace fuconv {

// Message numbers of the store's failures (texts of the default resource library).
inline constexpr DWORD kMsgCreateItem = 4054;      // "... while creating inspection DO"
inline constexpr DWORD kMsgCreateSet = 4057;       // "... while creating inpection DO"
inline constexpr DWORD kMsgPointProps = 4058;      // "... while creating point properties DO ..."
inline constexpr DWORD kMsgAddPoint = 4059;        // "... while adding  point properties DO ..."
inline constexpr DWORD kMsgMachineInfo = 4060;     // "... while retrieving machine information"

// Copies at most width characters of text into a field of that width and ends the field with a
// zero at its last character at the latest; the rest of the field is left as it is.
void CopyField(WCHAR* field, size_t width, const char16_t* text);

// What the store keeps of a point for the values the user confirms: its header, its machine
// and the time of the route point it was made for.
struct PointEntry {
  TInspPoint_struct header{};
  OBJID machine{};
  FILETIME time{};
};

// The check record of one route point: what is known of the point when a check fails. Adding
// it hands a copy to the check results object.
class CheckRecord {
 public:
  // The check results object as given (IQXPLPortableCheckResults); null: records go nowhere.
  explicit CheckRecord(IQXPLPortableCheckResults* results) : m_results(results) {}

  void setNumber(LONG number) { m_number = number; }
  // The names replace the held ones (null: none).
  void setPointName(const char16_t* name) { m_pointName = name ? name : u""; }
  void setMachineName(const char16_t* name) { m_machineName = name ? name : u""; }
  LONG number() const { return m_number; }
  const std::u16string& pointName() const { return m_pointName; }
  const std::u16string& machineName() const { return m_machineName; }

  // The record with the codes and the text of the message of the default resource library (an
  // empty text when it has none); the check results object's answer.
  HRESULT Add(DWORD message, ULONG code1, ULONG code2);
  // The same with a text of its own.
  HRESULT AddText(const std::u16string& text, ULONG code1, ULONG code2);

 private:
  IQXPLPortableCheckResults* m_results;  // not owned: the control holds it
  LONG m_number = -1;
  std::u16string m_pointName;
  std::u16string m_machineName;
};

class TRouteDataStore {
 public:
  // Creates the inspection set (CInspection2) and takes its record (4057).
  explicit TRouteDataStore(IObjectContainer* container);
  ~TRouteDataStore();
  TRouteDataStore(const TRouteDataStore&) = delete;
  TRouteDataStore& operator=(const TRouteDataStore&) = delete;

  // The header of the set from the machine shop: its number and name, the plant's above it,
  // the station's (or the plant's again when there is none), the code page, and an empty
  // machine array (4057).
  HRESULT SetHeader(const OBJID& shop);
  // The number (the text code read as " %u") and the name (the structure name) of an object of
  // the plant tree, each when asked for. S_FALSE when the object cannot be opened; a text code
  // that is no number raises 0xEE000007 (4054).
  static HRESULT ReadNumberAndName(IObjectContainer* container, const OBJID& object, ULONG* number,
                                   std::u16string* name);
  // The point's number, direction id, suffix and direction short name in a zeroed header (4058).
  HRESULT ReadPointHeader(const OBJID& point, TInspPoint_struct* header);
  // Stores (or replaces) the entry of a point identifier.
  HRESULT SetPointEntry(ULONG id, const OBJID& machine, const TInspPoint_struct& header, DWORD timeLow,
                        DWORD timeHigh);
  // The entry of a point identifier; an identifier never stored gets a zero entry.
  void GetPointEntry(ULONG id, PointEntry* entry);
  // The machine's record in the set, added with its status values and point array on first use;
  // its two times move to the given time when that is later (4060).
  HRESULT FindOrAddMachine(const OBJID& machine, TInspMachine_struct** record, const FILETIME& time);
  // Appends a copy of the header with the time and one reference of the item under the machine
  // (4059).
  HRESULT AddPointRecord(const OBJID& machine, const TInspPoint_struct& header, IUnknown* item, const FILETIME& time);
  // A waveform item with the settings of the container's wave measurement; the unit is the
  // route's when the route marks it as set (4058).
  HRESULT CreateWave(const OBJID& wave, IZeltDict_WaveProp2* route, IInspWave2** item);
  // A band item from the band settings (4054 when the item cannot be made).
  HRESULT CreateBand(IZeltDict_BandProp* settings, USHORT tachoNumber, FLOAT value, IInspBand** item);
  // A parameter item of the unit (4058).
  HRESULT CreateParam(ULONG unit, IInspParam** item);

  IInspection2Data* inspection() const { return m_set.get(); }
  TInspection2_struct* setRecord() const { return m_record; }
  bool stationFound() const { return m_stationFound; }
  FILETIME lastTime() const { return m_lastTime; }

 private:
  IObjectContainer* m_container;  // not owned
  qx::ComPtr<IInspection2Data> m_set;
  TInspection2_struct* m_record = nullptr;
  std::recursive_mutex m_lock;
  FILETIME m_lastTime{};
  bool m_stationFound = false;
  std::map<ULONG, ULONG> m_machines;   // machine number -> index in the machine array
  std::map<ULONG, PointEntry> m_points;
};

}  // namespace fuconv
