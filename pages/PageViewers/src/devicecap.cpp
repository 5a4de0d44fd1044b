/*
 * Fills a machine editor with what a measuring-device model accepts, and carries the PCX-45's
 * envelope filter between an editor signal and a spectrum record. GetDeviceCap turns a type code
 * into a static object, whose SetupEditor, for models with a table, passes that constant table to
 * SetupModel. There the order counts: channels and directions, then signal types, then the general
 * defaults, and last the model's overrides, which overwrite some defaults. Unit ids and direction
 * texts come from reference tables opened through the container. The objects hold no data, so a
 * model is changed in its table, not in code.
 */
#include "devicecap.h"

#include <cmath>
#include <string>
#include <type_traits>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "hrcheck.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/classids.h"
#include "qxcont/qxcont.h"
#include "qxfw/registry.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"

namespace mes_device {

using pageviewers::HrCheck;

namespace {

// All 32 bits set, so SetChanged marks each cell whatever bit it has.
constexpr ULONG kAllCells = 0xFFFFFFFF;

// A BSTR owned for one call.
class Bstr {
 public:
  // The length is passed explicitly because a string view need not end in a zero.
  explicit Bstr(std::u16string_view text) : p_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  // SysFreeString accepts null, so an empty holder needs no test.
  ~Bstr() { SysFreeString(p_); }
  // A copy would hold the same pointer, and the string would be freed twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Lets a temporary stand directly in a call's argument list. The string is freed at the end of
  // that full expression, so the pointer must not be kept beyond it.
  operator BSTR() const { return p_; }

 private:
  BSTR p_;
};

// The view is copied into an owned string within the same expression, before the temporary loader
// goes away.
std::u16string resourceText(UINT id) { return std::u16string(TResLoader().w(id).view()); }

// Opens a table of the container's reference data in the resource language.
HRESULT openRefTable(ContainerRef container, REFIID kind, IUnknown* filter, void** ppv) {
  *ppv = nullptr;
  // Both levels are tested: the reference may be null, or it may point to a null interface
  // pointer. By now *ppv is already null, so each early return leaves the caller with a null
  // table.
  if (!container || !*container) return E_FAIL;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = (*container)->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  // A success code with a null pointer is turned into a failure here and below. Callers can
  // therefore rely on a non-null table whenever this function succeeds.
  if (!globals) return E_NOINTERFACE;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void());
  if (FAILED(hr)) return hr;
  if (!refData) return E_FAIL;
  hr = refData->QueryRefData(TResLoader().Language(), 1, filter, kind, ppv);
  if (SUCCEEDED(hr) && !*ppv) return E_FAIL;
  return hr;
}

// The units of one group.
HRESULT unitsOfGroup(ULONG group, ContainerRef container, IODRefDataDescShortSymbol** units) {
  *units = nullptr;
  // openRefTable makes the same test, but doing it here avoids creating the filter array for
  // nothing.
  if (!container || !*container) return E_FAIL;
  qx::ComPtr<IIntArray> filter;
  HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_ALL, IID_IIntArray, filter.put_void());
  if (FAILED(hr)) return hr;
  if (!filter) return E_FAIL;
  // The filter is an integer array with the group as its one element, e.g. {22} for the velocity
  // units.
  if (FAILED(hr = filter->Add(group))) return hr;
  // The cast fits because REFDATA_UNIT_TYPES is the kind requested and the table is read as
  // IODRefDataDescShortSymbol; the two must be changed together.
  return openRefTable(container, REFDATA_UNIT_TYPES, filter.get(), reinterpret_cast<void**>(units));
}

}  // namespace

// The output pointer is tested here because openRefTable writes null through it at once, before
// any other check. Errors are returned to the caller and not passed to HrCheck.
HRESULT QueryRefTable(ContainerRef container, REFIID kind, IUnknown* filter, void** ppv) {
  if (!ppv) return E_POINTER;
  return openRefTable(container, kind, filter, ppv);
}

// Tests the output pointer for unitsOfGroup, which clears it first. Like QueryRefTable it returns
// the error unreported, while the code in this file goes through unitsChecked.
HRESULT QueryUnitsOfGroup(ULONG group, ContainerRef container, IODRefDataDescShortSymbol** units) {
  if (!units) return E_POINTER;
  return unitsOfGroup(group, container, units);
}

namespace {

// The reporting form of unitsOfGroup, used by FirstUnitOfGroup and AddGroupUnits. HrCheck may
// throw EOleException when the user stops; otherwise the failure code comes back and the caller
// goes on without the table.
HRESULT unitsChecked(ULONG group, ContainerRef container, IODRefDataDescShortSymbol** units) {
  return HrCheck(unitsOfGroup(group, container, units), "QueryRefData(REFDATA_UNIT_TYPES, group)", __FILE__,
                 __LINE__);
}

// One row of the default control parameter and the default bands.
struct DefaultBand {
  UINT nameId;
  // Has two uses for the default bands: SetDefaults passes it to GetDefaultBand to find the band,
  // and setDefaultBand then writes it into that band.
  ULONG rangeType;
  float centralFrequency;
  ULONG centralFrequencyN;
  float lowFrequency;
  float highFrequency;
};
// Has the same range type and limits as the first default band, but is kept apart because it goes
// into the point's control list and is not looked up by range type.
constexpr DefaultBand kDefaultControl = {IDS_DEFAULT_CONTROL, E_BAND_RANGES_ABSOLUTE_HZ, 0.0f, 0, 10.0f, 1000.0f};
constexpr DefaultBand kDefaultBands[] = {
    {IDS_BAND_ABSOLUTE, E_BAND_RANGES_ABSOLUTE_HZ, 0.0f, 0, 10.0f, 1000.0f},
    {IDS_BAND_RELATIVE_HZ, E_BAND_RANGES_ABSDEVIATION_HZ, 1.0f, 1, 6.25f, 6.25f},
    {IDS_BAND_RELATIVE_PERCENT, E_BAND_RANGES_RELDEVIATION_COEF, 1.0f, 1, 5.0f, 5.0f},
    {IDS_BAND_PEAK_PEAK, E_BAND_RANGES_PEAKPEAK, 1.0f, 1, 5.0f, 5.0f},
    {IDS_BAND_PEAK, E_BAND_RANGES_PEAK, 1.0f, 1, 5.0f, 5.0f},
};
// These two levels go to the control parameter and to every default band alike, whatever the range
// type; the warning at 12 stays below the alarm at 24.
constexpr float kDefaultHighWarning = 12.0f;
constexpr float kDefaultHighAlarm = 24.0f;

// Sets a band as the row says, then marks every cell changed.
void setDefaultBand(IParameter* band, const DefaultBand& row, ContainerRef container) {
  HRCHECK(band->put_Name(Bstr(resourceText(row.nameId))));
  // Gives unit 0 when the velocity group has no units or the dictionary cannot be read; the
  // remaining fields are still set.
  HRCHECK(band->put_UnitType(DeviceCap_base::FirstUnitOfGroup(EN_UNIT_GROUP_Velocity, container)));
  HRCHECK(band->put_BandParam(EN_BP_BAND));
  HRCHECK(band->put_CentralFrequency(row.centralFrequency));
  HRCHECK(band->put_CentralFrequencyN(row.centralFrequencyN));
  HRCHECK(band->put_BandRangesType(row.rangeType));
  HRCHECK(band->put_LowFrequency(row.lowFrequency));
  HRCHECK(band->put_HighFrequency(row.highFrequency));
  HRCHECK(band->put_Calculated(1));
  HRCHECK(band->put_HighWarningLevel(kDefaultHighWarning));
  HRCHECK(band->put_HighAlarmLevel(kDefaultHighAlarm));
  HRCHECK(band->SetChanged(kAllCells));
}

// A list of the signal template: asked for only when the model publishes values for it.
template <class Array>
void fillList(ISignalTemplate* st, HRESULT (ISignalTemplate::*getter)(Array**), const char* call,
              std::span<const ULONG> values, ContainerRef container, bool units) {
  // An empty list means the getter is not even called, so the template's own list stays untouched.
  if (values.empty()) return;
  qx::ComPtr<Array> array;
  // The call text is a parameter because every getter passes through this one line, and a report
  // could not otherwise tell which of them failed. A failed list is skipped and the next one is
  // still filled.
  if (FAILED(HrCheck((st->*getter)(array.put()), call, __FILE__, __LINE__)) || !array) return;
  // Array is deduced from the getter. The choice is made at compile time because AddGroupUnits
  // takes an IDWordArray and would not compile for a float array; there the units flag has no
  // effect.
  if constexpr (std::is_same_v<Array, IDWordArray>) {
    if (units)
      DeviceCap_base::AddGroupUnits(array.get(), values, container);
    else
      DeviceCap_base::AddValues(array.get(), values);
  } else {
    (void)units;
    (void)container;
    DeviceCap_base::AddValues(array.get(), values);
  }
}

}  // namespace

// ---- Shared steps ----

void DeviceCap_base::FillDirectionTypes(INameIDArray* list, std::span<const ULONG> vibration,
                                        ContainerRef container) {
  if (!list) return;
  // Emptied before the table is opened, so old entries do not survive when the dictionary is
  // unavailable.
  HRCHECK(list->Free());
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  // Calls openRefTable without HrCheck, unlike the unit lookups, so a missing dictionary neither
  // reports nor throws.
  if (FAILED(openRefTable(container, REFDATA_DIRECTION_TYPES, nullptr, table.put_void())) || !table) return;
  const ULONG count = table->GetCount();
  for (ULONG row = 0; row < count; ++row) {
    const LPCWSTR text = table->GetDesc(row);
    // An entry without text is still added, with an empty name, so its id can be put into the
    // groups.
    HRCHECK(list->Add(static_cast<ULONG>(table->GetId(row)), Bstr(text ? text : u"")));
  }
  // The groups are created before any id is inserted into them.
  for (ULONG group : {EN_DG_ALL, EN_DG_VIBRATION, EN_DG_PARAMETER}) HRCHECK(list->AddGroup(group, Bstr(u"")));
  const bool hasEntries = count > 0;
  // The bounds are the ids of the first and last rows, not row numbers: rows with ids 9, 10 and 11
  // give the range 9 to 11. The guard also matters for an empty table, where count - 1 would wrap
  // round to 0xFFFFFFFF.
  const ULONG first = hasEntries ? static_cast<ULONG>(table->GetId(0)) : 0;
  const ULONG last = hasEntries ? static_cast<ULONG>(table->GetId(count - 1)) : 0;
  // A refused insertion only leaves an id out of a group.
  if (hasEntries) list->GrpInsertRange(first, last, EN_DG_ALL);
  // These four go in whatever the table holds; the results of the group insertions are
  // deliberately not checked.
  for (ULONG d : {E_PNT_DIRECTION_H, E_PNT_DIRECTION_V, E_PNT_DIRECTION_A, E_PNT_DIRECTION_U})
    list->GrpInsert(d, EN_DG_PARAMETER);
  // An explicit list limits the vibration group to its own directions. An empty one, as
  // DeviceCap_GENERAL passes, takes the same range as EN_DG_ALL.
  if (!vibration.empty()) {
    for (ULONG d : vibration) list->GrpInsert(d, EN_DG_VIBRATION);
  } else if (hasEntries) {
    list->GrpInsertRange(first, last, EN_DG_VIBRATION);
  }
}

ULONG DeviceCap_base::FirstUnitOfGroup(ULONG group, ContainerRef container) {
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  if (FAILED(unitsChecked(group, container, units.put())) || !units) return 0;
  // Row 0 is read only after the count is tested. The result 0 covers both an empty group and a
  // failed query, so callers cannot tell them apart.
  return units->GetCount() > 0 ? static_cast<ULONG>(units->GetId(0)) : 0;
}

void DeviceCap_base::AddGroupUnits(IDWordArray* array, std::span<const ULONG> groups, ContainerRef container) {
  if (!array) return;
  for (ULONG group : groups) {
    qx::ComPtr<IODRefDataDescShortSymbol> units;
    // A group that fails is skipped and the later ones are still added. The table pointer is local
    // to the loop, so each table is released before the next is opened.
    if (FAILED(unitsChecked(group, container, units.put())) || !units) continue;
    const ULONG count = units->GetCount();
    for (ULONG row = 0; row < count; ++row) array->Add(static_cast<ULONG>(units->GetId(row)));
  }
}

void DeviceCap_base::AddValues(IDWordArray* array, std::span<const ULONG> values) {
  if (!array) return;
  for (ULONG v : values) array->Add(v);
}

void DeviceCap_base::AddValues(IFltArray* array, std::span<const ULONG> values) {
  if (!array) return;
  // A float holds whole numbers exactly up to 16777216, far above the highest frequency in the
  // tables, 32000.
  for (ULONG v : values) array->Add(static_cast<FLOAT>(v));
}

void DeviceCap_base::SetDefaults(IMachineTemplateME* deviceTemplate, ContainerRef container) {
  if (!HRCHECK_COND(deviceTemplate != nullptr, "intf != 0")) return;
  qx::ComPtr<IPoint> point;
  // The point and the bands are independent: without a default point the bands below are still
  // set.
  HRCHECK(deviceTemplate->GetDefaultPnt(point.put()));
  if (point) {
    HRCHECK(point->put_Name(Bstr(resourceText(IDS_DEFAULT_POINT_NAME))));
    // First channel horizontal, second vertical.
    HRCHECK(point->SetDirection(0, E_PNT_DIRECTION_H));
    HRCHECK(point->SetDirection(1, E_PNT_DIRECTION_V));
    // The label is a single space, not an empty string.
    HRCHECK(point->put_Label(Bstr(u" ")));
    qx::ComPtr<ISignal> signal;
    HRCHECK(point->Signal(signal.put()));
    if (signal) {
      HRCHECK(signal->put_SignalType(EN_SIGNAL_WAVE));
      HRCHECK(signal->put_UnitType(FirstUnitOfGroup(EN_UNIT_GROUP_Velocity, container)));
      // Matches the first entry of every sample list in the model tables.
      HRCHECK(signal->put_Samples(8192));
      // A starting value for all models with a table. SetupModel's overrides may replace it
      // afterwards, as with 1000 for the DRK210, whose frequency list holds nothing else.
      HRCHECK(signal->put_HighFrequency(5000.0f));
      HRCHECK(signal->put_AverageType(EN_AV_TYPE_LINEAR));
      HRCHECK(signal->put_AverageCount(1));
      HRCHECK(signal->put_AverageSync(EN_SYNC_TYPE_INTERNAL));
      HRCHECK(signal->put_SpectrumWindow(EN_WINDOW_TYPE_Rect));
      HRCHECK(signal->put_SpectrumAveraging(EN_AV_TYPE_LINEAR));
      HRCHECK(signal->put_SpectrumSync(EN_SYNC_TYPE_INTERNAL));
    }
    HRCHECK(point->SetChanged(kAllCells));
    qx::ComPtr<IParameterArray> control;
    HRCHECK(point->Control(control.put()));
    if (control) {
      qx::ComPtr<IParameter> parameter;
      // Add is called on every run and the list is not emptied first, which suits a newly created
      // editor that is filled once.
      HRCHECK(control->Add(parameter.put()));
      if (parameter) setDefaultBand(parameter.get(), kDefaultControl, container);
    }
  }
  for (const DefaultBand& row : kDefaultBands) {
    qx::ComPtr<IParameter> band;
    // The band is fetched by its range type, so each row of kDefaultBands needs a different one;
    // two rows with the same type would write to the same band.
    HRCHECK(deviceTemplate->GetDefaultBand(row.rangeType, band.put()));
    if (band) setDefaultBand(band.get(), row, container);
  }
}

void DeviceCap_base::SetupModel(IRigEditor* editor, ContainerRef container, const ModelTable& model) {
  try {
    if (!HRCHECK_COND(editor != nullptr, "intf != 0")) return;
    qx::ComPtr<IRigEditorGrid> grid;
    HRCHECK(editor->GetGrid(grid.put()));
    qx::ComPtr<INameIDArray> filterNames;
    if (grid) HRCHECK(grid->GetFilterTypes(filterNames.put()));
    // Set before the grid is tested, so the editor gets its name even when it has no grid.
    HRCHECK(editor->SetName(Bstr(resourceText(model.nameId))));
    if (model.filterNames && filterNames) {
      HRCHECK(filterNames->Add(EN_FILTER_OCTAVE, Bstr(resourceText(IDS_DATAVIEWER_OCT))));
      HRCHECK(filterNames->Add(EN_FILTER_OCTAVE3, Bstr(resourceText(IDS_DATAVIEWER_3OCT))));
    }
    if (!grid) return;  // everything below lives in the grid
    qx::ComPtr<IMachineTemplateME> deviceTemplate;
    HRCHECK(grid->GetDevTemplate(deviceTemplate.put()));
    if (deviceTemplate) {
      qx::ComPtr<IDWordArray> channels;
      HRCHECK(deviceTemplate->Channels(channels.put()));
      // AddValues accepts a null array, so a failed Channels call needs no test of its own here.
      AddValues(channels.get(), model.channels);
    }
    qx::ComPtr<INameIDArray> directions;
    HRCHECK(grid->GetDirectionTypes(directions.put()));
    // Runs before the template is tested because the directions belong to the grid and are useful
    // without a template.
    FillDirectionTypes(directions.get(), model.vibration, container);
    if (!deviceTemplate) return;
    for (const SignalTable& s : model.signalTables) {
      qx::ComPtr<ISignalTemplate> st;
      // One signal type is added per table row, in table order. A type that cannot be added is
      // skipped with all its lists.
      HRCHECK(deviceTemplate->AddSignalType(s.type, st.put()));
      if (!st) continue;
      fillList(st.get(), &ISignalTemplate::UnitsType, "UnitsType", s.unitGroups, container, true);
      fillList(st.get(), &ISignalTemplate::UpperFreq, "UpperFreq", s.upperFrequencies, container, false);
      fillList(st.get(), &ISignalTemplate::Samples, "Samples", s.samples, container, false);
      fillList(st.get(), &ISignalTemplate::AverageType, "AverageType", s.averageTypes, container, false);
      fillList(st.get(), &ISignalTemplate::AverageCount, "AverageCount", s.averageCounts, container, false);
      fillList(st.get(), &ISignalTemplate::AverageSync, "AverageSync", s.averageSyncs, container, false);
      fillList(st.get(), &ISignalTemplate::AverageWindow, "AverageWindow", s.windows, container, false);
      fillList(st.get(), &ISignalTemplate::SpectrumAverageType, "SpectrumAverageType", s.spectrumAveraging, container,
               false);
      fillList(st.get(), &ISignalTemplate::SpectrumAverageSync, "SpectrumAverageSync", s.spectrumSync, container,
               false);
      // The flag separates "no call" from "call with 0": the waveform() rows pass
      // CMN_NOT_USED_WAVE, which is 0, while the PCX-45's waveform row makes no call at all.
      if (s.setNotUsed) HRCHECK(st->SetNotUsed(s.notUsed));
    }
    // Must come before the overrides, because it writes the same high frequency, average type and
    // average count and would undo them.
    SetDefaults(deviceTemplate.get(), container);
    if (model.overrides.empty()) return;
    qx::ComPtr<IPoint> point;
    HRCHECK(deviceTemplate->GetDefaultPnt(point.put()));
    qx::ComPtr<ISignal> signal;
    if (point) HRCHECK(point->Signal(signal.put()));
    if (!signal) return;
    for (const Override& o : model.overrides) {
      // Values are stored as floats for all kinds, so types and counts are converted back, 1.0
      // becoming 1. A new kind needs its own case here, since there is no default branch.
      switch (o.kind) {
        case OverrideKind::HighFrequency:
          HRCHECK(signal->put_HighFrequency(o.value));
          break;
        case OverrideKind::AverageType:
          HRCHECK(signal->put_AverageType(static_cast<ULONG>(o.value)));
          break;
        case OverrideKind::AverageCount:
          HRCHECK(signal->put_AverageCount(static_cast<ULONG>(o.value)));
          break;
      }
    }
  } catch (const pageviewers::EOleException&) {
    // The user stopped: the rest is skipped; what was obtained is released on the way out.
  }
}

void DeviceCap_GENERAL::SetupEditor(IRigEditor* editor, ContainerRef container) {
  try {
    // Has its own try block because this model has no table and does not go through SetupModel. It
    // sets no name, channels, signal types or defaults.
    if (!HRCHECK_COND(editor != nullptr, "intf != 0")) return;
    qx::ComPtr<IRigEditorGrid> grid;
    HRCHECK(editor->GetGrid(grid.put()));
    if (!grid) return;
    qx::ComPtr<INameIDArray> filterNames;
    HRCHECK(grid->GetFilterTypes(filterNames.put()));
    qx::ComPtr<INameIDArray> directions;
    HRCHECK(grid->GetDirectionTypes(directions.put()));
    FillDirectionTypes(directions.get(), {}, container);
  } catch (const pageviewers::EOleException&) {
  }
}

// ---- The PCX-45's envelope filter ----

void DeviceCap_PCX45::ApplyEnvelopeFilter(const SPECTRUMREC_tag* record, ISignal* signal) {
  if (!HRCHECK_COND(record != nullptr, "p!=NULL") || !HRCHECK_COND(signal != nullptr, "intf != 0")) return;
  // A different setup id is reported, but unless the report throws, the centre frequency and type
  // below are still written.
  if (record->filter_passband_setup_id != kOctaveBandSetup)
    HrCheck(E_FAIL, "filter_passband_setup_id == 2", __FILE__, __LINE__);
  qx::ComPtr<IFilter> filter;
  HRCHECK(signal->GetFilter(filter.put()));
  if (!filter) return;
  HRCHECK(filter->put_CentralFrequency(record->filter_center_frequency));
  const float passband = record->filter_passband;
  // Compared with a tolerance because the passband is a float: 1.00005 counts as 1.0 and selects
  // the octave filter, 3.0 the third octave. A value such as 2.0 is reported and leaves the type
  // as it was, though the centre frequency has already been written.
  if (std::fabs(passband - 1.0f) < 0.0001f)
    HRCHECK(filter->put_Type(EN_FILTER_OCTAVE));
  else if (std::fabs(passband - 3.0f) < 0.0001f)
    HRCHECK(filter->put_Type(EN_FILTER_OCTAVE3));
  else
    HrCheck(E_FAIL, "filter_passband is 1.0 or 3.0", __FILE__, __LINE__);
}

void DeviceCap_PCX45::ReadEnvelopeFilter(ISignal* signal, ISpectrumTemplate* spectrum) {
  if (!HRCHECK_COND(signal != nullptr, "intf != 0") || !HRCHECK_COND(spectrum != nullptr, "intf != 0")) return;
  qx::ComPtr<IFilter> filter;
  HRCHECK(signal->GetFilter(filter.put()));
  // The fields are written straight through this pointer, so the change bits have to be added
  // separately at the end.
  SPECTRUMREC_tag* record = spectrum->GetPtr();
  if (!HRCHECK_COND(record != nullptr, "p!=NULL")) return;
  // Writes the id that ApplyEnvelopeFilter expects, even when the signal yields no filter.
  record->filter_passband_setup_id = kOctaveBandSetup;
  if (filter) {
    FLOAT centre = 0;
    // The record is touched only after a successful read, so a failure keeps its old centre
    // frequency instead of storing 0.
    if (SUCCEEDED(HRCHECK(filter->get_CentralFrequency(&centre)))) record->filter_center_frequency = centre;
    ULONG type = 0;
    if (SUCCEEDED(HRCHECK(filter->get_Type(&type)))) {
      // The reverse of the mapping in ApplyEnvelopeFilter. Exactly 1.0 or 3.0 is stored, so the
      // value is recognised when it is applied again; another type leaves the old passband in
      // place.
      if (type == EN_FILTER_OCTAVE)
        record->filter_passband = 1.0f;
      else if (type == EN_FILTER_OCTAVE3)
        record->filter_passband = 3.0f;
      else
        HrCheck(E_FAIL, "filter type is octave or third octave", __FILE__, __LINE__);
    }
  }
  // The bits are combined with the existing mask so that earlier changes stay marked: 0x1 becomes
  // 0x38201.
  HRCHECK(spectrum->SetChanged(spectrum->GetChanged() | kEnvelopeFilterChangeBits));
}

// ---- The models ----

namespace {
constexpr ULONG kOneChannel[] = {1};
constexpr ULONG kTwoChannels[] = {1, 2};
constexpr ULONG kCollectorDirections[] = {E_PNT_DIRECTION_H, E_PNT_DIRECTION_V, E_PNT_DIRECTION_A};
// Tangential last.
constexpr ULONG kMonitorDirections[] = {E_PNT_DIRECTION_H, E_PNT_DIRECTION_V, E_PNT_DIRECTION_A, E_PNT_DIRECTION_R,
                                        E_PNT_DIRECTION_X, E_PNT_DIRECTION_Y, E_PNT_DIRECTION_T};
constexpr ULONG kLinear[] = {EN_AV_TYPE_LINEAR};
constexpr ULONG kLinearMaximal[] = {EN_AV_TYPE_LINEAR, EN_AV_TYPE_MAXIMAL};
constexpr ULONG kWindows[] = {EN_WINDOW_TYPE_Rect, EN_WINDOW_TYPE_Cos2, EN_WINDOW_TYPE_Hamming};
// Spectrum averaging types 1 and 2 as the model tables hold them.
constexpr ULONG kSpectrumAveraging[] = {1, 2};
constexpr ULONG kBothSyncs[] = {EN_SYNC_TYPE_INTERNAL, EN_SYNC_TYPE_EXTERNAL};
// Serves as the count list and, in every waveform() row but the DRK740's, as the sync list too, so
// changing it alters both.
constexpr ULONG kOne[] = {1};
constexpr ULONG kVelocity[] = {EN_UNIT_GROUP_Velocity};
constexpr ULONG kVelocityProximity[] = {EN_UNIT_GROUP_Velocity, EN_UNIT_GROUP_Proximity};
// The order of groups decides the order of units in the editor's list, because AddGroupUnits
// appends group after group.
constexpr ULONG kVibrationGroups[] = {EN_UNIT_GROUP_Acceleration, EN_UNIT_GROUP_Velocity, EN_UNIT_GROUP_Proximity};
constexpr ULONG kAllGroups[] = {EN_UNIT_GROUP_Acceleration, EN_UNIT_GROUP_Velocity, EN_UNIT_GROUP_Proximity,
                                EN_UNIT_GROUP_Voltage};
// The sample lists are successive powers of two, from 8192 (2 to the 13th) up to 65536 (2 to the
// 16th).
constexpr ULONG kSamples8k[] = {8192};
constexpr ULONG kSamples8kTo32k[] = {8192, 16384, 32768};
constexpr ULONG kSamples8kTo64k[] = {8192, 16384, 32768, 65536};

using Signal = DeviceCap_base::SignalTable;
using Override = DeviceCap_base::Override;
using OverrideKind = DeviceCap_base::OverrideKind;

// The waveform template of the models other than the PCX-45, then the parameter template.
constexpr Signal waveform(std::span<const ULONG> groups, std::span<const ULONG> upper, std::span<const ULONG> samples,
                          std::span<const ULONG> counts, std::span<const ULONG> syncs) {
  // The values are matched to SignalTable by position, and nine neighbouring fields share one span
  // type, so a swapped pair would still compile. The spans keep pointers, not copies, so the
  // arguments must be arrays that outlive the table.
  return {EN_SIGNAL_WAVE, groups, upper,  samples,    kLinear, counts, syncs, kWindows, kSpectrumAveraging,
          kBothSyncs,     true,   CMN_NOT_USED_WAVE};
}
// With all lists empty, fillList asks the template for none of them; just the mask of unused cells
// is applied.
constexpr Signal kParameterSignal = {EN_SIGNAL_PARAMETER, {}, {}, {}, {}, {}, {}, {}, {}, {}, true, CMN_NOT_USED_PAR};

// The upper frequencies a model offers for its waveform; a list with one entry leaves the user a
// single choice.
constexpr ULONG kUpperPCX25[] = {5000};
constexpr ULONG kUpperRL09[] = {4000};
constexpr ULONG kUpperDRK410[] = {1000, 2000, 3000, 5000, 6000, 10000};
constexpr ULONG kUpperDRK411[] = {1000, 2000, 3000, 4000, 5000, 6000, 8000, 9000, 10000};
constexpr ULONG kUpperDRK780[] = {250, 500, 1000, 2000, 4000, 8000};
constexpr ULONG kUpperDRK210[] = {1000};
constexpr ULONG kUpperDRK220[] = {1000, 2000, 3000, 4000, 5000};
constexpr ULONG kUpperDRK740[] = {500, 1000, 2000, 4000, 8000, 16000, 32000};
constexpr ULONG kCountsDRK740[] = {1, 2, 4, 8, 16};

constexpr Signal kSignalsPCX25[] = {waveform(kVelocity, kUpperPCX25, kSamples8kTo64k, kOne, kOne), kParameterSignal};
constexpr Signal kSignalsRL09[] = {waveform(kVelocityProximity, kUpperRL09, kSamples8k, kOne, kOne), kParameterSignal};
constexpr Signal kSignalsDRK410[] = {waveform(kVibrationGroups, kUpperDRK410, kSamples8kTo64k, kOne, kOne),
                                     kParameterSignal};
constexpr Signal kSignalsDRK411[] = {waveform(kVibrationGroups, kUpperDRK411, kSamples8kTo32k, kOne, kOne),
                                     kParameterSignal};
constexpr Signal kSignalsDRK780[] = {waveform(kVibrationGroups, kUpperDRK780, kSamples8kTo64k, kOne, kOne),
                                     kParameterSignal};
constexpr Signal kSignalsDRK210[] = {waveform(kVelocity, kUpperDRK210, kSamples8k, kOne, kOne), kParameterSignal};
constexpr Signal kSignalsDRK220[] = {waveform(kVelocity, kUpperDRK220, kSamples8k, kOne, kOne), kParameterSignal};
// The one waveform() row with several average counts, both sync types and the voltage group.
constexpr Signal kSignalsDRK740[] = {waveform(kAllGroups, kUpperDRK740, kSamples8kTo64k, kCountsDRK740, kBothSyncs),
                                     kParameterSignal};
// Written out by position because the PCX-45 also has two spectrum types. The empty spans are
// upper frequencies, samples, average counts and syncs, which are therefore not published for it.
constexpr Signal kSignalsPCX45[] = {
    {EN_SIGNAL_WAVE, kAllGroups, {}, {}, kLinear, {}, {}, kWindows, kSpectrumAveraging, kBothSyncs, false, 0},
    {EN_SIGNAL_SPECTRUM, kAllGroups, {}, {}, kLinearMaximal, {}, {}, kWindows, {}, {}, true, EN_CB_GRP_SP_WND},
    {EN_SIGNAL_ESPECTRUM, kAllGroups, {}, {}, kLinearMaximal, {}, {}, kWindows, {}, {}, true, EN_CB_GRP_SP_WND},
    {EN_SIGNAL_PARAMETER, {}, {}, {}, {}, {}, {}, {}, {}, {}, false, 0},
};

// Overrides act on the default point's signal after SetDefaults. This one repeats the 5000 written
// there, so it holds even if the shared default changes.
constexpr Override kOverridesPCX25[] = {{OverrideKind::HighFrequency, 5000.0f}};
constexpr Override kOverridesPCX45[] = {{OverrideKind::AverageType, 1.0f}, {OverrideKind::AverageCount, 1.0f}};
// Replaces the shared 5000, which is not in kUpperDRK780, with 4000, which is.
constexpr Override kOverridesDRK780[] = {{OverrideKind::HighFrequency, 4000.0f}};
constexpr Override kOverridesDRK210[] = {{OverrideKind::HighFrequency, 1000.0f}};

// One shared object per model. They have no data members, so handing the same one to several
// callers causes no interference.
DeviceCap_GENERAL gGeneral;
DeviceCap_PCX25 gPCX25;
DeviceCap_PCX45 gPCX45;
DeviceCap_RL09 gRL09;
DeviceCap_DRK410 gDRK410;
DeviceCap_DRK411 gDRK411;
DeviceCap_DRK780 gDRK780;
DeviceCap_DRK210 gDRK210;
DeviceCap_DRK220 gDRK220;
DeviceCap_DRK740 gDRK740;
}  // namespace

// The fields are, in order: name id, whether to add filter names, channels, vibration directions,
// signal types and overrides.
const DeviceCap_base::ModelTable DeviceCap_PCX25::kModel = {IDS_VIEW_Properties25, false, kOneChannel,
                                                            kCollectorDirections,  kSignalsPCX25, kOverridesPCX25};
// The one table with the flag set, so only here does SetupModel add the octave and third-octave
// names; these are the two types the envelope filter methods handle.
const DeviceCap_base::ModelTable DeviceCap_PCX45::kModel = {IDS_VIEW_Properties45, true, kTwoChannels,
                                                            kCollectorDirections,  kSignalsPCX45, kOverridesPCX45};
// Empty overrides make SetupModel return right after SetDefaults, leaving the shared defaults in
// force.
const DeviceCap_base::ModelTable DeviceCap_RL09::kModel = {IDS_VIEW_PropertiesRL09, false, kTwoChannels,
                                                           kMonitorDirections,      kSignalsRL09, {}};
const DeviceCap_base::ModelTable DeviceCap_DRK410::kModel = {IDS_VIEW_PropertiesDRK410, false, kTwoChannels,
                                                             kMonitorDirections,        kSignalsDRK410, {}};
const DeviceCap_base::ModelTable DeviceCap_DRK411::kModel = {IDS_VIEW_PropertiesDRK411, false, kTwoChannels,
                                                             kMonitorDirections,        kSignalsDRK411, {}};
const DeviceCap_base::ModelTable DeviceCap_DRK780::kModel = {IDS_VIEW_PropertiesDRK780, false, kTwoChannels,
                                                             kMonitorDirections,        kSignalsDRK780,
                                                             kOverridesDRK780};
const DeviceCap_base::ModelTable DeviceCap_DRK210::kModel = {IDS_VIEW_PropertiesDRK210, false, kOneChannel,
                                                             kCollectorDirections,      kSignalsDRK210,
                                                             kOverridesDRK210};
const DeviceCap_base::ModelTable DeviceCap_DRK220::kModel = {IDS_VIEW_PropertiesDRK220, false, kOneChannel,
                                                             kCollectorDirections,      kSignalsDRK220, {}};
const DeviceCap_base::ModelTable DeviceCap_DRK740::kModel = {IDS_VIEW_PropertiesDRK740, false, kTwoChannels,
                                                             kCollectorDirections,      kSignalsDRK740, {}};

// Each class repeats this one-line body because kModel is a separate static member of each, which
// the base class cannot reach by itself.
void DeviceCap_PCX25::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_PCX45::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_RL09::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK410::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK411::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK780::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK210::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK220::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}
void DeviceCap_DRK740::SetupEditor(IRigEditor* editor, ContainerRef container) {
  SetupModel(editor, container, kModel);
}

// These codes are the only link between a device type and its object, so a new model needs a case
// here as well as its table. The caller must test for null, which unknown codes, including 0 and
// 1, return.
IDeviceCap* GetDeviceCap(ULONG deviceType) {
  switch (deviceType) {
    case 2: return &gGeneral;
    case 3: return &gPCX25;
    case 4: return &gPCX45;
    case 5: return &gRL09;
    case 6: return &gDRK410;
    case 7: return &gDRK411;
    case 8: return &gDRK780;
    case 9: return &gDRK210;
    case 10: return &gDRK220;
    case 11: return &gDRK740;
    default: return nullptr;
  }
}

}  // namespace mes_device
