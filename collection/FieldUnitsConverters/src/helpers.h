// What the converters of the portable collectors share: the library's settings (default resource
// library, language), the texts of its error codes, the error object that travels from deep
// inside a converter to its outer level (EvData), the error records of the thread, and the unit
// and reference-data helpers.
#pragma once

#include <cstring>
#include <new>
#include <string>

#include "ZeltErrorInfo/ErrorReporter.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxdao/mathlib.h"

struct IZeltDict_SystemOfUnitsDiff;

namespace fuconv {

// ---- Settings ----

// Reads the default resource library name and the language from the registry again (read only:
// nothing is created or written). Runs by itself on the first use of either setting.
void InitResourceDllSettings();
// Reads them unless they were read already (the library does when its first converter is made).
void SettleResourceDllSettings();
// The default resource library: a plain file name, "zeltrsrc.dll" when none is set.
std::string ResourceDllName();
// The configured language (1049 or 1033; any other stored value gives 1049); without one, the
// user's default locale.
LANGID GetConfiguredLanguage();

// ---- Texts and error records ----

// The library's reporter; its message module is the library itself.
zerr::ErrorReporter& Reporter();
// The text of a code in the language (then in the user's language, then from the system's table;
// for facility 8 the low 16 bits), with the inserts, line breaks kept. False when none was found.
bool FormatMessageText(HRESULT code, const zerr::Inserts& inserts, BSTR* out, LANGID language);
// The description of the thread's current error information when it has one (the information
// stays set), else FormatMessageText.
bool GetErrorText(HRESULT code, BSTR* out, LANGID language, const zerr::Inserts& inserts = zerr::Inserts());
// A failure recorded with its text in the configured language and its location; success codes
// are returned unchanged without a record.
HRESULT ReturnWithErrorInfo(const zerr::ErrorLocation& where, HRESULT hr);

// ---- Error object ----

inline constexpr DWORD kKindError = 0x2400;   // an error
inline constexpr DWORD kKindLogged = 0x2200;  // an entry that is only logged

// Message and stage numbers (texts of the default resource library).
inline constexpr DWORD kStageNotFound = 302;        // "Can't find object in Container"
inline constexpr DWORD kStageOpen = 303;            // "An error occurred while opening object"
inline constexpr DWORD kStageCreate = 501;          // "CoCreateInstance failed"
inline constexpr DWORD kStageQuery = 502;           // "QueryInterface failed"
inline constexpr DWORD kStageExternal = 3300;       // "External source"
inline constexpr DWORD kMessageError = 3301;        // "Error message"
inline constexpr DWORD kStageCheckRoute = 4031;     // "Checking route points data"
inline constexpr DWORD kStageWriteRoute = 4032;     // "Writing route data"
inline constexpr DWORD kStageCheckOutRoute = 4033;  // "Checking out-of-route points data"
inline constexpr DWORD kStageWriteOutRoute = 4034;  // "Writing out-of-route data"

class BaseException {
 public:
  virtual ~BaseException() = default;
  // Writes the error into the event log of the collector object (its IUnknownContainerObject):
  // E_FAIL without one, else the failure of reaching the log or the log's own answer.
  virtual HRESULT Report(IUnknown* collector, const char16_t* path) const = 0;
};

class EvData : public BaseException {
 public:
  EvData(DWORD kind, HRESULT hr, DWORD message, DWORD stage)
      : kind_(kind), hr_(hr), message_(message), stage_(stage) {}
  // One entry: the kind, the message and stage numbers, the text of the HRESULT in the configured
  // language (empty when it has none), the path (empty when not known) and the HRESULT.
  HRESULT Report(IUnknown* collector, const char16_t* path) const override;

  DWORD kind() const { return kind_; }
  HRESULT hr() const { return hr_; }
  DWORD message() const { return message_; }
  DWORD stage() const { return stage_; }

 private:
  DWORD kind_;
  HRESULT hr_;
  DWORD message_;
  DWORD stage_;
};

// Writes one entry into the event log of the collector object (its IUnknownContainerObject):
// E_FAIL without one, else the failure of reaching the log or the log's own answer.
HRESULT WriteEvent(IUnknown* collector, DWORD kind, DWORD message, DWORD stage, const char16_t* text,
                   const char16_t* path, HRESULT hr);

// A string of the default resource library in the configured language, else in English, else
// the fallback given.
std::u16string ResourceString(UINT id, const char16_t* fallback);

// Raises an error (kind 0x2400, message 3301 unless given).
[[noreturn]] inline void Throw(HRESULT hr, DWORD stage, DWORD message = kMessageError, DWORD kind = kKindError) {
  throw EvData(kind, hr, message, stage);
}
// Raises the failure of a call; success codes pass.
inline HRESULT Check(HRESULT hr, DWORD stage, DWORD message = kMessageError) {
  if (FAILED(hr)) Throw(hr, stage, message);
  return hr;
}

// The outer level of a converter or data-control method: runs body (answering an HRESULT) and
// turns whatever it raises into the method's answer. An EvData is written into the collector's
// event log and recorded for the caller with the method's location; std::bad_alloc is
// E_OUTOFMEMORY and any other exception E_UNEXPECTED, logged and recorded the same way.
template <class F>
HRESULT Guarded(IUnknown* collector, const zerr::ErrorLocation& where, F&& body) noexcept {
  const char16_t* const noPath = u"";
  try {
    try {
      return body();
    } catch (const EvData& e) {
      e.Report(collector, noPath);
      return ReturnWithErrorInfo(where, e.hr());
    } catch (const std::bad_alloc&) {
      EvData(kKindError, E_OUTOFMEMORY, kMessageError, kStageExternal).Report(collector, noPath);
      return ReturnWithErrorInfo(where, E_OUTOFMEMORY);
    } catch (...) {
      EvData(kKindError, E_UNEXPECTED, kMessageError, kStageExternal).Report(collector, noPath);
      return ReturnWithErrorInfo(where, E_UNEXPECTED);
    }
  } catch (...) {  // the report itself ran out of memory
    return E_OUTOFMEMORY;
  }
}

// ---- Units ----

// Data dimension index of a vibration unit: 0 acceleration (101, 111, 121), 1 velocity (102,
// 112), 2 displacement (103, 113, 123), 3 voltage (104); any other unit raises 0xEE00000B
// (message 3301, stage 4031).
LONG GetDataDimension(LONG unit);

// The bound ConvertUnits of ZeltDict_Math: its answer, or the binding's code when the library or
// the export is missing.
HRESULT CallConvertUnits(qx::dao::ZeltMath& math, IUnknown* values, LONG srcUnit, LONG dstUnit, IUnknown** out,
                         BYTE flags);

// The value in the user's system of units. -1.0 (no value) and every value of system 1 stay as
// they are; otherwise the value goes to the first unit of the system that the unit table lists
// for the unit (a unit without one: 104 stays, any other raises E_FAIL). Failures raise with
// message 3301 (stages 501, 502 or 3300).
void ConvertToSystemOfUnits(LONG system, IZeltDict_SystemOfUnitsDiff* unitTable, LONG unit, float value, float* out,
                            qx::dao::ZeltMath& math = qx::dao::ZeltMath::installed());

// The value in unit `to`; equal units and -1.0 (no value) stay as they are. Failures raise with
// message 3301 (stages 501, 502 or 3300).
float ConvertUnitValue(LONG from, LONG to, float value, qx::dao::ZeltMath& math = qx::dao::ZeltMath::installed());

// The metric unit of a data dimension index (0..3): 101 m/s2, 102 mm/s, 103 um, 104 mV.
LONG MetricUnitOfDimension(LONG dimension);
// The unit in which the DRK-740 analyzer measures the values of a data dimension under the system
// of units: the metric unit under system 1; otherwise the unit that metric unit goes to in the
// user's system (the first the unit table lists beside it; the voltage stays in millivolts). A
// metric unit the table has no unit for raises E_FAIL (message 3301, stage 3300).
LONG DeviceUnitOfDimension(LONG system, IZeltDict_SystemOfUnitsDiff* unitTable, LONG dimension);

// ---- Reference data of the container ----

// The container's system of units (1 or 2). E_FAIL without a container.
HRESULT GetSystemOfUnits(IUnknown* container, LONG* system);
// The unit table (unit-system difference object) of the container's system of units.
HRESULT GetUnitsTable(IUnknown* container, IZeltDict_SystemOfUnitsDiff** table);
// A reference directory (kind = its interface) filtered by the id list (an IIntArray, may be
// null), in the configured language.
HRESULT QueryReferenceData(IUnknown* container, IUnknown* idList, REFIID kind, void** out);
// The same with the one-element id list {id}.
HRESULT QueryReferenceDataById(IUnknown* container, DWORD id, REFIID kind, void** out);

// ---- Object identifiers ----

inline bool SameObjId(const OBJID& a, const OBJID& b) { return std::memcmp(&a, &b, sizeof(OBJID)) == 0; }
inline bool OtherObjId(const OBJID& a, const OBJID& b) { return !SameObjId(a, b); }

}  // namespace fuconv
