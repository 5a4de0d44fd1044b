// CfgProcessor: the program's and the device's channel configuration of an online monitor, the
// unit names and the unit conversion rules, for the comparison.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltOnlineDev/StationaryCfg.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "surveygathertasks.h"
#include "tasksinternal.h"

namespace surveygathertasks {

namespace {

using qx::ComPtr;

// Gathers the channel settings of a measuring program and of an online monitor into one
// ConfigurationSet and compares them channel by channel. CfgProcessor fills the set: the program
// side comes from COM settings objects, the device side from a binary record, and unit names and
// conversion rules are supplied separately. CConfigComparison then reads that set, builds rows and
// channel masks, and tells its owner whether the two sides match. The conversion rules have to be
// set before a comparison in which a channel exists on both sides, otherwise it ends with E_FAIL.
// The comparison guards its own results with a lock, but CfgProcessor takes none here.
std::u16string takeBstr(BSTR b) {
  std::u16string s = b ? std::u16string(b) : std::u16string();
  // Ownership of the BSTR ends here, after the copy, so callers must not use or free it again.
  // SysFreeString accepts null.
  SysFreeString(b);
  return s;
}

// The unit id of a signal's properties.
HRESULT unitOf(IZeltDict_SignalProp* signal, LONG* unit) {
  ComPtr<IEN_UNIT_TYPES> u;
  HRESULT hr = signal->get_UnitType(u.put());
  if (FAILED(hr)) return hr;
  // Success without an object is turned into a failure, so the call below never runs on a null
  // pointer. The output is written only when every step has succeeded.
  if (!u) return E_POINTER;
  ULONG v = 0;
  if (FAILED(hr = u->OLE_GetValue(&v))) return hr;
  *unit = static_cast<LONG>(v);
  return S_OK;
}

// The point code ("<number> <direction of channel 0> <suffix>") and name of a point with one
// channel; 0xEF010004 for a point of two or more.
HRESULT pointTexts(IZeltDict_PointProp* point, const char* function, std::u16string* code, std::u16string* name) {
  LONG channels = 0;
  HRESULT hr = point->get_Channels(&channels);
  if (FAILED(hr)) return hr;
  // The code has room for one direction, that of channel 0, so a point with more channels is
  // refused. A count of 0 passes this test and is left to get_Direction.
  if (channels >= 2) return reporter().ReturnWithErrorInfo(ZERR_LOCATION("CfgProcessor", function), SGX_E_CHANNELS);
  LONG number = 0;
  if (FAILED(hr = point->get_PointNumber(&number))) return hr;
  ComPtr<IEN_DIRECTION_TYPES> direction;
  if (FAILED(hr = point->get_Direction(0, direction.put()))) return hr;
  if (!direction) return E_POINTER;
  BSTR b = nullptr;
  if (FAILED(hr = direction->OLE_GetDescription(&b))) return hr;
  const std::u16string dirText = takeBstr(b);
  // takeBstr has freed the old string. Without this reset, a getter that succeeds without setting
  // b would lead to a second free.
  b = nullptr;
  if (FAILED(hr = point->get_Suffix(&b))) return hr;
  const std::u16string suffix = takeBstr(b);
  ComPtr<IZeltDict_Description> description;
  if (FAILED(hr = point->get_Description(description.put()))) return hr;
  if (!description) return E_POINTER;
  b = nullptr;
  // The last step that can fail; both outputs are set only after it. Number 12, direction "H" and
  // suffix "a" give the code "12 H a".
  if (FAILED(hr = description->get_Name(&b))) return hr;
  *name = takeBstr(b);
  *code = qx::toUtf16(std::to_string(number)) + u" " + dirText + u" " + suffix;
  return S_OK;
}

}  // namespace

// unitsDiff_ is a raw pointer that owns a reference, so it has to be given back by hand.
CfgProcessor::~CfgProcessor() { ReleaseUnitsDiff(); }

HRESULT CfgProcessor::SetUnitTypes(IUnknown* list) {
  if (!list) return E_INVALIDARG;
  // The old names go before the interface is queried, so an unsuitable list leaves no names, while
  // a null list leaves the old ones in place.
  set_.unitNames.clear();
  ComPtr<IEnumArray> units;
  const HRESULT hr = list->QueryInterface(IID_IEnumArray, units.put_void());
  if (FAILED(hr)) return hr;
  const ULONG count = units->GetCount();
  const ULONG* ids = units->Ary();
  // A list without an array counts as empty: it succeeds and no unit has a name.
  if (!ids) return S_OK;
  for (ULONG i = 0; i < count; ++i) {
    const LPWSTR d = units->Desc(i);
    // A missing description is stored as an empty name, so unitText finds an entry for the unit
    // and does not flag it as unknown.
    set_.unitNames.add(ids[i], d ? std::u16string(d) : std::u16string());
  }
  return S_OK;
}

// Unit, high frequency and sample count come from the signal's wave properties, code and name from
// its point. All of it is collected in a local record and moved out last, so a failing step leaves
// the caller's record as it was.
HRESULT CfgProcessor::ProcessProgramVChannelCfg(IUnknown* channel, ProgramVibrationChannel* out) {
  if (!channel || !out) return E_POINTER;
  ComPtr<ISurveyGather_WavePoint_Settings> settings;
  HRESULT hr = channel->QueryInterface(IID_ISurveyGather_WavePoint_Settings, settings.put_void());
  if (FAILED(hr)) return hr;
  ComPtr<IZeltDict_WaveProp> wave;
  if (FAILED(hr = settings->GetSignalProps(IID_IZeltDict_WaveProp, wave.put_void()))) return hr;
  ProgramVibrationChannel r;
  if (FAILED(hr = unitOf(wave.get(), &r.unit))) return hr;
  if (FAILED(hr = wave->get_HighFrequency(&r.highFrequency))) return hr;
  if (FAILED(hr = wave->get_Samples(&r.samples))) return hr;
  ComPtr<IZeltDict_PointProp> point;
  if (FAILED(hr = settings->GetPointProps(IID_IZeltDict_PointProp, point.put_void()))) return hr;
  if (FAILED(hr = pointTexts(point.get(), "CfgProcessor::ProcessProgramVChannelCfg", &r.pointCode, &r.pointName)))
    return hr;
  *out = std::move(r);
  return S_OK;
}

// Works like the vibration reader, but through the plain point settings and parameter properties.
// The unit is the only measuring setting kept for a tacho.
HRESULT CfgProcessor::ProcessProgramTChannelCfg(IUnknown* channel, ProgramTachoChannel* out) {
  if (!channel || !out) return E_POINTER;
  ComPtr<ISurveyGather_Point_Settings> settings;
  HRESULT hr = channel->QueryInterface(IID_ISurveyGather_Point_Settings, settings.put_void());
  if (FAILED(hr)) return hr;
  ComPtr<IZeltDict_ParamProp> param;
  if (FAILED(hr = settings->GetSignalProps(IID_IZeltDict_ParamProp, param.put_void()))) return hr;
  ProgramTachoChannel r;
  if (FAILED(hr = unitOf(param.get(), &r.unit))) return hr;
  ComPtr<IZeltDict_PointProp> point;
  if (FAILED(hr = settings->GetPointProps(IID_IZeltDict_PointProp, point.put_void()))) return hr;
  if (FAILED(hr = pointTexts(point.get(), "CfgProcessor::ProcessProgramTChannelCfg", &r.pointCode, &r.pointName)))
    return hr;
  *out = std::move(r);
  return S_OK;
}

// Replaces the program side of the set. The old channels are cleared first, so a failure midway
// leaves only the channels read up to then.
HRESULT CfgProcessor::SetProgramConfiguration(IUnknown* config) {
  if (!config) return E_INVALIDARG;
  ClearProgram();
  ComPtr<ISurveyGather_SysCfg> sys;
  HRESULT hr = config->QueryInterface(IID_ISurveyGather_SysCfg, sys.put_void());
  if (FAILED(hr)) return hr;
  for (ULONG n = 1; n <= SURVEYGATHER_VIBRO_CHANNELS; ++n) {
    ComPtr<IUnknown> channel;
    hr = sys->GetVibroChannel(n, IID_IUnknown, channel.put_void());
    if (hr == E_POINTER) continue;  // the program has no channel n
    if (FAILED(hr)) return hr;
    ProgramVibrationChannel r;
    // E_POINTER means a gap only when GetVibroChannel returns it. The same code from here, for
    // example for a missing unit object, ends the whole read.
    if (FAILED(hr = ProcessProgramVChannelCfg(channel.get(), &r))) return hr;
    set_.programVibration.add(n, std::move(r));
  }
  for (ULONG n = 1; n <= SURVEYGATHER_TACHO_CHANNELS; ++n) {
    ComPtr<IUnknown> channel;
    hr = sys->GetTachoChannel(n, IID_IUnknown, channel.put_void());
    if (hr == E_POINTER) continue;
    if (FAILED(hr)) return hr;
    ProgramTachoChannel r;
    if (FAILED(hr = ProcessProgramTChannelCfg(channel.get(), &r))) return hr;
    set_.programTacho.add(n, std::move(r));
  }
  return S_OK;
}

// Decodes the monitor's record into the device side of the set. A failure after the clear leaves
// no device channels for a comparison to find.
HRESULT CfgProcessor::SetDeviceConfiguration(IUnknown* device) {
  if (!device) return E_INVALIDARG;
  ClearDevice();
  ComPtr<IZeltDev_StationaryCfg> cfg;
  const HRESULT hr = device->QueryInterface(IID_IZeltDev_StationaryCfg, cfg.put_void());
  if (FAILED(hr)) return hr;
  const BYTE* rec = cfg->GetData();
  if (!rec) return E_POINTER;
  std::u16string model;
  // The name ends at the first zero unit or at the end of the field, so a name that fills the
  // field needs no terminator.
  for (size_t i = 0; i < zeltcfg::kModelUnits; ++i) {
    const uint16_t c = qx::getU16(rec + zeltcfg::kModel + 2 * i);
    if (!c) break;
    model.push_back(static_cast<char16_t>(c));
  }
  set_.deviceModel = std::move(model);
  set_.serialNumber = qx::getU32(rec + zeltcfg::kSerial);
  set_.firmwareVersion = qx::getU32(rec + zeltcfg::kFirmware);
  const uint32_t vibroMask = qx::getU32(rec + zeltcfg::kVibroMask);
  // The record holds one high frequency and one sample count for the whole device; both are copied
  // into every channel below.
  const float highFrequency = qx::getF32(rec + zeltcfg::kHighFrequency);
  const uint32_t samples = qx::getU32(rec + zeltcfg::kSamples);
  for (uint32_t c = 1; c <= SURVEYGATHER_VIBRO_CHANNELS; ++c) {
    const BYTE* block = rec + zeltcfg::channelBlock(c);
    const uint32_t n = qx::getU32(block + zeltcfg::kChannelNumber);
    // Channels are filed under the number stored in the block, not under the block's position.
    // Number 3 needs mask bit 0x4. The range test has to come first, because a stored 0 or a large
    // number would make the shift undefined.
    if (n < 1 || n > SURVEYGATHER_VIBRO_CHANNELS || !(vibroMask & (1u << (n - 1)))) continue;
    DeviceVibrationChannel ch;
    ch.unit = static_cast<LONG>(qx::getU32(block + zeltcfg::kChannelUnit));
    ch.highFrequency = highFrequency;
    ch.samples = samples;
    set_.deviceVibration.add(n, ch);
  }
  const uint32_t tachoMask = qx::getU32(rec + zeltcfg::kTachoMask);
  for (uint32_t t = 1; t <= SURVEYGATHER_TACHO_CHANNELS; ++t) {
    const BYTE* entry = rec + zeltcfg::tachoEntry(t);
    const uint32_t n = qx::getU32(entry + zeltcfg::kTachoNumber);
    // The same rule as for vibration blocks: the stored number is the key, and it must be in range
    // before it is used as a shift.
    if (n < 1 || n > SURVEYGATHER_TACHO_CHANNELS || !(tachoMask & (1u << (n - 1)))) continue;
    set_.deviceTacho.add(n, static_cast<LONG>(qx::getU32(entry + zeltcfg::kTachoUnit)));
  }
  return S_OK;
}

HRESULT CfgProcessor::SetUnitsDiff(IUnknown* unitsDiff) {
  if (!unitsDiff) return E_POINTER;
  // The old rules are released before the query, so if the new object lacks the interface there
  // are no rules left and CompareUnits returns E_FAIL. A successful query adds the reference that
  // ReleaseUnitsDiff gives back.
  ReleaseUnitsDiff();
  return unitsDiff->QueryInterface(IID_IZeltDict_SystemOfUnitsDiff, reinterpret_cast<void**>(&unitsDiff_));
}

// Hands out the live set and not a copy: later Set and Clear calls change what the caller sees, so
// they must not run during a comparison.
const ConfigurationSet& CfgProcessor::GetConfiguration() const { return set_; }

// The comparison reads three answers from this: S_OK for convertible units, another success code
// for units that differ, and a failure when it cannot be told.
HRESULT CfgProcessor::CompareUnits(LONG programUnit, LONG deviceUnit) {
  if (!unitsDiff_) return E_FAIL;
  return unitsDiff_->IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(programUnit),
                                        static_cast<EN_UNIT_TYPES_tag>(deviceUnit));
}

void CfgProcessor::ClearUnits() { set_.unitNames.clear(); }

void CfgProcessor::ClearProgram() {
  set_.programVibration.clear();
  set_.programTacho.clear();
}

// Empties the channel lists only; unit names, model, serial number and firmware version stay.
void CfgProcessor::ClearDevice() {
  set_.deviceVibration.clear();
  set_.deviceTacho.clear();
}

// The pointer is set to null so that this can be called again, as the destructor does after
// SetUnitsDiff.
void CfgProcessor::ReleaseUnitsDiff() {
  if (unitsDiff_) unitsDiff_->Release();
  unitsDiff_ = nullptr;
}

// ---- CConfigComparison ----

namespace {

std::u16string printed(const char* format, double v) {
  char b[64];
  // With "%g" the text has at most six significant digits: 1000 gives "1000" and 1000000 gives
  // "1e+06". It is for the rows only; the comparison uses the numbers themselves.
  std::snprintf(b, sizeof b, format, v);
  return qx::toUtf16(b);
}

std::u16string number(ULONG v) { return qx::toUtf16(std::to_string(v)); }

// The unit's name; "?(code)" and a mismatch when it has none.
std::u16string unitText(const ConfigurationSet& set, LONG unit, ULONG* flags, bool* match) {
  if (const std::u16string* name = set.unitNames.find(static_cast<ULONG>(unit))) return *name;
  *flags |= kRowUnits;
  *match = false;
  return u"?(" + number(static_cast<ULONG>(unit)) + u")";
}

// The two mask bits of one channel.
void markChannel(bool anySide, ULONG flags, ULONG bit, ULONG* configured, ULONG* valid) {
  // A channel only the program has enters neither mask. One the device has is configured, and
  // valid only without any flag: channel 3 with differing samples sets 0x4 in configured and not
  // in valid. A channel only on the device is valid if its unit has a name.
  if (!anySide) return;
  if (!(flags & kRowProgramOnly)) *configured |= bit;
  if (flags == 0) *valid |= bit;
}

}  // namespace

// Null is accepted and means that nobody is told. A comparison that has already copied the former
// owner may still call it after this returns.
void CConfigComparison::SetOwner(IConfigurationMatchOwner* owner) {
  std::lock_guard l(lock_);
  owner_ = owner;
}

// Rebuilds rows and masks under the lock. Every channel number gets a row, even when neither side
// has it, so after a full run index ch - 1 belongs to channel ch. A null cfg returns before the
// old results are touched and without telling the owner.
HRESULT CConfigComparison::CompareConfigurations(CfgProcessor* cfg) {
  if (!cfg) return E_POINTER;
  std::unique_lock l(lock_);
  vibration_.clear();
  tacho_.clear();
  masks_ = {};
  const ConfigurationSet& set = cfg->GetConfiguration();
  // A program without channels never matches, since the code below only ever turns this to false.
  bool match = !set.programVibration.empty() || !set.programTacho.empty();
  // A unit test that cannot tell ends the comparison; the owner hears "no
  // match" so that nothing is collected on a configuration that was not
  // checked.
  auto tellOwner = [&](HRESULT result, bool matched) {
    // The owner is copied under the lock but called after the unlock, so that it can fetch rows
    // and masks from within the call; those getters take the same lock.
    IConfigurationMatchOwner* owner = owner_;
    l.unlock();
    if (owner) owner->SetConfigurationMatch(matched);
    return result;
  };
  // Returns whether the test gave an answer, not whether the units differ. A difference is
  // recorded in the flags and in match, and false means that failure holds the error.
  auto unitsDiffer = [&](LONG program, LONG device, ULONG* flags, HRESULT* failure) {
    const HRESULT hr = cfg->CompareUnits(program, device);
    if (FAILED(hr)) {
      *failure = hr;
      return false;
    }
    if (hr != S_OK) {
      *flags |= kRowUnits;
      match = false;
    }
    return true;
  };

  for (ULONG ch = 1; ch <= SURVEYGATHER_VIBRO_CHANNELS; ++ch) {
    VibrationRow row;
    const DeviceVibrationChannel* device = set.deviceVibration.find(ch);
    const ProgramVibrationChannel* program = set.programVibration.find(ch);
    if (device) {
      row.deviceSamples = number(device->samples);
      row.deviceUnit = unitText(set, device->unit, &row.flags, &match);
      row.deviceHighFrequency = printed("%g", device->highFrequency);
    }
    if (program) {
      row.pointCode = program->pointCode;
      row.programUnit = unitText(set, program->unit, &row.flags, &match);
      row.programHighFrequency = printed("%g", program->highFrequency);
      row.programSamples = number(static_cast<ULONG>(program->samples));
      row.pointName = program->pointName;
      if (device) {
        HRESULT failure = S_OK;
        // Leaves before this channel's row is stored: a failure at channel 3 leaves two vibration
        // rows, no tacho rows and the mask bits of channels 1 and 2.
        if (!unitsDiffer(program->unit, device->unit, &row.flags, &failure)) return tellOwner(failure, false);
        // Compared exactly, without tolerance, so a row can be flagged although its texts agree:
        // 10000.01 and 10000.02 both print as "10000".
        if (program->highFrequency != device->highFrequency) {
          row.flags |= kRowHighFrequency;
          match = false;
        }
        if (static_cast<ULONG>(program->samples) != device->samples) {
          row.flags |= kRowSamples;
          match = false;
        }
      } else {
        row.flags |= kRowProgramOnly;
        match = false;
      }
    }
    // Has to follow all flag changes of the channel and come before the row is moved away. Channel
    // 5 uses bit 0x10.
    markChannel(device || program, row.flags, 1u << (ch - 1), &masks_.vibrationConfigured, &masks_.vibrationValid);
    vibration_.push_back(std::move(row));
  }

  for (ULONG ch = 1; ch <= SURVEYGATHER_TACHO_CHANNELS; ++ch) {
    TachoRow row;
    const LONG* device = set.deviceTacho.find(ch);
    const ProgramTachoChannel* program = set.programTacho.find(ch);
    // The device side of a tacho is just its unit, so only units and a missing device channel can
    // spoil the match here.
    if (device) row.deviceUnit = unitText(set, *device, &row.flags, &match);
    if (program) {
      row.pointCode = program->pointCode;
      row.pointName = program->pointName;
      row.programUnit = unitText(set, program->unit, &row.flags, &match);
      if (device) {
        HRESULT failure = S_OK;
        if (!unitsDiffer(program->unit, *device, &row.flags, &failure)) return tellOwner(failure, false);
      } else {
        row.flags |= kRowProgramOnly;
        match = false;
      }
    }
    markChannel(device || program, row.flags, 1u << (ch - 1), &masks_.tachoConfigured, &masks_.tachoValid);
    tacho_.push_back(std::move(row));
  }
  // A mismatch is still S_OK: the return value tells that the comparison ran to its end, and the
  // verdict goes to the owner.
  return tellOwner(S_OK, match);
}

// Returns a copy made under the lock, so the caller can keep using it while a new comparison
// rebuilds the rows.
std::vector<VibrationRow> CConfigComparison::VibrationRows() const {
  std::lock_guard l(lock_);
  return vibration_;
}

std::vector<TachoRow> CConfigComparison::TachoRows() const {
  std::lock_guard l(lock_);
  return tacho_;
}

// Each getter locks for itself, so masks and rows fetched one after the other may stem from
// different comparisons if one runs in between.
ConfigMasks CConfigComparison::Masks() const {
  std::lock_guard l(lock_);
  return masks_;
}

}  // namespace surveygathertasks
