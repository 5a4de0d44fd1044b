// What each measuring-device model accepts, published to the machine editor control: the model's
// name, envelope-filter names, measuring directions, the device template (channel counts and,
// per signal type, the accepted units, frequencies, sample counts, averaging settings and
// windows, and the cells the signal type does not use), the default point and bands, and for the
// PCX-45 analyzer the envelope filter carried between the editor's signal and the stored
// spectrum settings. One stateless object per model, found by the device type code.
//
// Failed editor and dictionary calls go through HRCHECK (hrcheck.h): SetupEditor ends quietly
// when the user stops; the filter operations let EOleException through to their caller.
#pragma once

#include <cstddef>
#include <span>

#include "RigEditor/rigeditor.h"
#include "qxdatcls/templates_settings.h"

struct IODRefDataDescShortSymbol;

namespace mes_device {

// Unit groups of the dictionary.
inline constexpr ULONG EN_UNIT_GROUP_Acceleration = 21, EN_UNIT_GROUP_Velocity = 22, EN_UNIT_GROUP_Proximity = 23,
                       EN_UNIT_GROUP_Voltage = 24;
// Spectrum windows.
inline constexpr ULONG EN_WINDOW_TYPE_Rect = 1, EN_WINDOW_TYPE_Cos2 = 2, EN_WINDOW_TYPE_Hamming = 3;
// Cells a signal type does not use: none for a waveform; for a parameter the sample count,
// frequency range, averaging and spectrum settings, but not the spectrum window.
inline constexpr ULONG CMN_NOT_USED_WAVE = 0;
inline constexpr ULONG CMN_NOT_USED_PAR = 0x3E7E00;
// The change bits of the envelope filter in the spectrum settings' change mask.
inline constexpr ULONG kEnvelopeFilterChangeBits = 0x38200;
// The passband setup of the PCX-45's octave band filters.
inline constexpr LONG kOctaveBandSetup = 2;

// String ids of the default resource library.
inline constexpr UINT IDS_VIEW_Properties45 = 2160;
inline constexpr UINT IDS_VIEW_Properties25 = 2161;
inline constexpr UINT IDS_VIEW_PropertiesRL09 = 2162;
inline constexpr UINT IDS_VIEW_PropertiesDRK410 = 3670;
inline constexpr UINT IDS_VIEW_PropertiesDRK411 = 3671;
inline constexpr UINT IDS_VIEW_PropertiesDRK780 = 3672;
inline constexpr UINT IDS_VIEW_PropertiesDRK210 = 3673;
inline constexpr UINT IDS_VIEW_PropertiesDRK220 = 3674;
inline constexpr UINT IDS_VIEW_PropertiesDRK740 = 3826;
inline constexpr UINT IDS_DATAVIEWER_OCT = 10559;
inline constexpr UINT IDS_DATAVIEWER_3OCT = 10560;
inline constexpr UINT IDS_DEFAULT_POINT_NAME = 2012;
inline constexpr UINT IDS_DEFAULT_CONTROL = 15003;
inline constexpr UINT IDS_BAND_ABSOLUTE = 15004;
inline constexpr UINT IDS_BAND_RELATIVE_HZ = 15005;
inline constexpr UINT IDS_BAND_RELATIVE_PERCENT = 15006;
inline constexpr UINT IDS_BAND_PEAK_PEAK = 17772;
inline constexpr UINT IDS_BAND_PEAK = 17773;

// The container pointer the operations take: a pointer to an interface pointer of the object
// container, any interface from which IObjectContainerGlobals can be queried (either may be null).
using ContainerRef = IUnknown* const*;

struct IDeviceCap {
  // Writes the record's envelope filter into the signal's filter. The caller calls it only for
  // an envelope spectrum (is_envelope not 0).
  virtual void ApplyEnvelopeFilter(const SPECTRUMREC_tag* record, ISignal* signal) = 0;
  // Copies the signal's envelope filter into the template's record and adds the filter's change
  // bits to the template's change mask.
  virtual void ReadEnvelopeFilter(ISignal* signal, ISpectrumTemplate* spectrum) = 0;
  // Fills a newly created editor control for the model.
  virtual void SetupEditor(IRigEditor* editor, ContainerRef container) = 0;

 protected:
  ~IDeviceCap() = default;  // the objects live for the module's life and are never deleted
};

// The object of a device type code 2 to 11; null for any other code.
IDeviceCap* GetDeviceCap(ULONG deviceType);

// A table of the container's reference data in the resource language, asked for its kind (the
// table interface's id) with an optional filter; E_FAIL without a container.
HRESULT QueryRefTable(ContainerRef container, REFIID kind, IUnknown* filter, void** ppv);
// The unit table filtered by one unit group.
HRESULT QueryUnitsOfGroup(ULONG group, ContainerRef container, IODRefDataDescShortSymbol** units);

class DeviceCap_base : public IDeviceCap {
 public:
  void ApplyEnvelopeFilter(const SPECTRUMREC_tag*, ISignal*) override {}
  void ReadEnvelopeFilter(ISignal*, ISpectrumTemplate*) override {}

  // The default point, its first control parameter and the default bands of the five band
  // range types.
  static void SetDefaults(IMachineTemplateME* deviceTemplate, ContainerRef container);
  // Fills the editor's direction list from the dictionary: every entry in EN_DG_ALL, 9 to 12 in
  // EN_DG_PARAMETER, the vibration directions (all directions for an empty list) in
  // EN_DG_VIBRATION. Without the dictionary the list stays empty, unreported.
  static void FillDirectionTypes(INameIDArray* list, std::span<const ULONG> vibration, ContainerRef container);
  // The id of the dictionary's first unit of a group; 0 when there is none or no dictionary.
  static ULONG FirstUnitOfGroup(ULONG group, ContainerRef container);
  // Appends every unit id of each group, group after group.
  static void AddGroupUnits(IDWordArray* array, std::span<const ULONG> groups, ContainerRef container);
  // Appends the values in order (as floats to a float array); refused values are left out.
  static void AddValues(IDWordArray* array, std::span<const ULONG> values);
  static void AddValues(IFltArray* array, std::span<const ULONG> values);

  // What a model publishes.
  struct SignalTable {
    ULONG type;
    std::span<const ULONG> unitGroups, upperFrequencies, samples, averageTypes, averageCounts, averageSyncs, windows,
        spectrumAveraging, spectrumSync;
    bool setNotUsed;
    ULONG notUsed;
  };
  enum class OverrideKind { HighFrequency, AverageType, AverageCount };
  struct Override {
    OverrideKind kind;
    float value;
  };
  struct ModelTable {
    UINT nameId;
    bool filterNames;
    std::span<const ULONG> channels;
    std::span<const ULONG> vibration;
    std::span<const SignalTable> signalTables;
    std::span<const Override> overrides;
  };

 protected:
  ~DeviceCap_base() = default;
  // The common filling sequence for a model's table.
  static void SetupModel(IRigEditor* editor, ContainerRef container, const ModelTable& model);
};

#define QX_DEVICE_CAP_CLASS(Name)                                        \
  class Name final : public DeviceCap_base {                              \
   public:                                                                \
    void SetupEditor(IRigEditor* editor, ContainerRef container) override; \
    static const ModelTable kModel;                                       \
  };

// Only the editor's grid and every direction as a vibration direction.
class DeviceCap_GENERAL final : public DeviceCap_base {
 public:
  void SetupEditor(IRigEditor* editor, ContainerRef container) override;
};
QX_DEVICE_CAP_CLASS(DeviceCap_PCX25)
QX_DEVICE_CAP_CLASS(DeviceCap_RL09)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK410)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK411)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK780)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK210)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK220)
QX_DEVICE_CAP_CLASS(DeviceCap_DRK740)
#undef QX_DEVICE_CAP_CLASS

// The analyzer whose envelope filter the points grid carries.
class DeviceCap_PCX45 final : public DeviceCap_base {
 public:
  void ApplyEnvelopeFilter(const SPECTRUMREC_tag* record, ISignal* signal) override;
  void ReadEnvelopeFilter(ISignal* signal, ISpectrumTemplate* spectrum) override;
  void SetupEditor(IRigEditor* editor, ContainerRef container) override;
  static const ModelTable kModel;
};

}  // namespace mes_device
