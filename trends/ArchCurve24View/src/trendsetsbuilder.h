// The family builder of the daily archive: one family of parameters of decoded machine data as a
// trend family object of data format 3 whose trends share one time argument.
#pragma once

#include "TrendSets/TrendSets.h"
#include "machinedata.h"
#include "qx/comptr.h"

namespace ac24 {

// ---- Builder error numbers (0x10000 + n) ----
inline constexpr DWORD AC24B_E_NO_FAMILY = 0x10001;       // the machine data hold no family of that GUID
inline constexpr DWORD AC24B_E_FAMILY = 0x10002;          // the TrendSets object cannot be created
inline constexpr DWORD AC24B_E_HEADER = 0x10003;          // the FamilyHeader cannot be created
inline constexpr DWORD AC24B_E_SET_HEADER = 0x10004;      // the family refuses its header
inline constexpr DWORD AC24B_E_UNITS = 0x10005;           // the UnitHeaderArray cannot be created or filled
inline constexpr DWORD AC24B_E_SET_UNITS = 0x10006;       // the family refuses its units
inline constexpr DWORD AC24B_E_ARGS = 0x10007;            // the Arg3_Array cannot be created or filled
inline constexpr DWORD AC24B_E_SET_ARGS = 0x10008;        // the family refuses its arguments
inline constexpr DWORD AC24B_E_TAG_HEADER = 0x10009;      // a TagHeader cannot be created
inline constexpr DWORD AC24B_E_TREND = 0x1000A;           // a Trend cannot be created
inline constexpr DWORD AC24B_E_SET_TAG_HEADER = 0x1000B;  // a trend refuses its tag header
inline constexpr DWORD AC24B_E_DATA = 0x1000C;            // a Data3_Array cannot be created or filled
inline constexpr DWORD AC24B_E_SET_DATA = 0x1000D;        // a trend refuses its data
inline constexpr DWORD AC24B_E_ADD_TREND = 0x1000E;       // the family refuses a trend
inline constexpr DWORD AC24B_E_BASE_TIME = 0x1000F;       // the base time is no valid date
inline constexpr DWORD AC24B_E_LATE_TAG = 0x10012;        // a tag's first sample after the family's first time

class CTrendSetsBuilderTT {
 public:
  // The new family object of the family, or 0x10000 + n with `out` empty (the objects made so far
  // are released).
  DWORD Build(const CAC24MMachineData& data, const GUID& family, qx::ComPtr<IUnknown>& out);
};

}  // namespace ac24
