// Templates of the measurement settings of a point setting: waveform, spectrum, parameter (band)
// and phase settings, the alarm regions over a parameter setting, and the machine event settings
// of a machine model.
//
// Enumeration codes (EN_UNIT_TYPES, EN_AVERAGE_TYPE, ...) are kept as plain 32-bit integers and
// never checked here. Optional members of the waveform, spectrum and region records hold a value
// only while their bit in the record's `Flags` word is set; the templates carry every member's
// bytes whatever the flags say.
#pragma once

#include "qxdatcls/templates.h"

// ---- Waveform setting (table twave_settings) ----

DEFINE_GUID(CLSID_WaveTemplate, 0x322B63D2, 0xBD16, 0x11D3, 0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

struct WAVEREC_tag {
  ULONG Flags;                  // 0: WAVE_FLAG_* bits
  LONG wave_setting_id;         // 4: GetId
  LONG point_setting_id;        // 8: GetParentId
  LONG unit_type_id;            // 12: EN_UNIT_TYPES
  LONG is_synchro;              // 16: 0 no, else yes
  FLOAT high_frequency;         // 20: Hz
  LONG samples;                 // 24
  FLOAT high_frequency_system;  // 28: Hz
  LONG samples_system;          // 32
  LONG average_type_id;         // 36: EN_AVERAGE_TYPE; optional
  FLOAT average_attenuation;    // 40: optional
  LONG average_number;          // 44: optional
  LONG average_sync_type_id;    // 48: EN_SYNC_TYPE; optional
  // Acquisition words of the portable collectors' routes; not stored in the database.
  LONG acq_window;   // 52: EN_WINDOW_TYPE
  FLOAT acq_value;   // 56: hundredths
  FLOAT acq_low;     // 60: hundredths
  FLOAT acq_high;    // 64: hundredths
  LONG acq_kind;     // 68
  LONG acq_spare;    // 72
  LONG acq_option1;  // 76
  LONG acq_option2;  // 80
  LONG data_source;  // 84: EN_DATA_SOURCES
};
inline constexpr ULONG WAVE_FLAG_average_type_id = 0x1;
inline constexpr ULONG WAVE_FLAG_average_attenuation = 0x2;
inline constexpr ULONG WAVE_FLAG_average_number = 0x4;
inline constexpr ULONG WAVE_FLAG_average_sync_type_id = 0x8;

// Not in record order; 0x20, 0x40, 0x80 and 0x800 are unused.
inline constexpr ULONG CH_WAVE_is_synchro = 0x1;
inline constexpr ULONG CH_WAVE_high_frequency = 0x2;
inline constexpr ULONG CH_WAVE_samples = 0x4;
inline constexpr ULONG CH_WAVE_samples_system = 0x8;
inline constexpr ULONG CH_WAVE_unit_type_id = 0x10;
inline constexpr ULONG CH_WAVE_high_frequency_system = 0x100;
inline constexpr ULONG CH_WAVE_average_type_id = 0x200;
inline constexpr ULONG CH_WAVE_average_sync_type_id = 0x400;
inline constexpr ULONG CH_WAVE_average_attenuation = 0x1000;
inline constexpr ULONG CH_WAVE_average_number = 0x2000;

struct IWaveTemplate : IStructTemplate {
  STDMETHOD_(WAVEREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IWaveTemplate() = default;
};
QX_DECLARE_IID(IWaveTemplate, 0x322B63D1, 0xBD16, 0x11D3, 0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// ---- Spectrum setting (table tspectrum_settings) ----

DEFINE_GUID(CLSID_SpectrumTemplate, 0x16B9A392, 0xA97B, 0x11D3, 0xAD, 0x88, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct SPECTRUMREC_tag {
  ULONG Flags;                    // 0: SPECTRUM_FLAG_* bits
  LONG spectrum_setting_id;       // 4: GetId
  LONG point_setting_id;          // 8: GetParentId
  LONG unit_type_id;              // 12: EN_UNIT_TYPES
  LONG spectrum_type_id;          // 16: EN_SPECTRUM_TYPE
  FLOAT high_frequency;           // 20: Hz
  FLOAT low_frequency;            // 24: Hz
  LONG lines;                     // 28
  FLOAT high_frequency_system;    // 32: Hz
  FLOAT low_frequency_system;     // 36: Hz
  LONG lines_system;              // 40
  LONG window_type_id;            // 44: EN_WINDOW_TYPE
  LONG is_envelope;               // 48: 0 no, else yes
  // The envelope band filter: a value only while is_envelope is not 0.
  FLOAT filter_center_frequency;  // 52: Hz
  LONG filter_passband_setup_id;  // 56: EN_BANDSETUP_TYPE
  FLOAT filter_passband;          // 60
  FLOAT overlap_value;            // 64: optional
  LONG average_type_id;           // 68: EN_AVERAGE_TYPE; optional
  LONG average_number;            // 72: optional
  FLOAT average_attenuation;      // 76: optional
  LONG average_sync_type_id;      // 80: EN_SYNC_TYPE; optional
  // Acquisition words of the portable collectors' routes, as in the waveform record without
  // acq_window and acq_spare; not stored in the database.
  FLOAT acq_value;   // 84: hundredths
  FLOAT acq_low;     // 88: hundredths
  FLOAT acq_high;    // 92: hundredths
  LONG acq_kind;     // 96
  LONG acq_option1;  // 100
  LONG acq_option2;  // 104
  LONG data_source;  // 108: EN_DATA_SOURCES
};
inline constexpr ULONG SPECTRUM_FLAG_overlap_value = 0x1;
inline constexpr ULONG SPECTRUM_FLAG_average_type_id = 0x2;
inline constexpr ULONG SPECTRUM_FLAG_average_number = 0x4;
inline constexpr ULONG SPECTRUM_FLAG_average_attenuation = 0x8;
inline constexpr ULONG SPECTRUM_FLAG_average_sync_type_id = 0x10;

// The filter members carry bits above those of the overlap and averaging members that follow them.
inline constexpr ULONG CH_SPECTRUM_unit_type_id = 0x1;
inline constexpr ULONG CH_SPECTRUM_spectrum_type_id = 0x2;
inline constexpr ULONG CH_SPECTRUM_high_frequency = 0x4;
inline constexpr ULONG CH_SPECTRUM_low_frequency = 0x8;
inline constexpr ULONG CH_SPECTRUM_lines = 0x10;
inline constexpr ULONG CH_SPECTRUM_high_frequency_system = 0x20;
inline constexpr ULONG CH_SPECTRUM_low_frequency_system = 0x40;
inline constexpr ULONG CH_SPECTRUM_lines_system = 0x80;
inline constexpr ULONG CH_SPECTRUM_window_type_id = 0x100;
inline constexpr ULONG CH_SPECTRUM_is_envelope = 0x200;
inline constexpr ULONG CH_SPECTRUM_overlap_value = 0x400;
inline constexpr ULONG CH_SPECTRUM_average_type_id = 0x800;
inline constexpr ULONG CH_SPECTRUM_average_number = 0x1000;
inline constexpr ULONG CH_SPECTRUM_average_attenuation = 0x2000;
inline constexpr ULONG CH_SPECTRUM_average_sync_type_id = 0x4000;
inline constexpr ULONG CH_SPECTRUM_filter_center_frequency = 0x8000;
inline constexpr ULONG CH_SPECTRUM_filter_passband_setup_id = 0x10000;
inline constexpr ULONG CH_SPECTRUM_filter_passband = 0x20000;

struct ISpectrumTemplate : IStructTemplate {
  STDMETHOD_(SPECTRUMREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~ISpectrumTemplate() = default;
};
QX_DECLARE_IID(ISpectrumTemplate, 0x16B9A391, 0xA97B, 0x11D3, 0xAD, 0x88, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Parameter (band) setting (table tparam_settings) ----

DEFINE_GUID(CLSID_ParamTemplate, 0x9B55DB95, 0xB2BF, 0x11D3, 0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Bit 0 of `Attributes` (parameter and phase records): a measured setting; clear: calculated.
inline constexpr ULONG SETTING_ATTR_measured = 0x1;

struct PARAMREC_tag {
  ULONG Attributes;          // 0: SETTING_ATTR_measured; not stored in the database
  LONG param_setting_id;     // 4: GetId
  LONG point_setting_id;     // 8: GetParentId
  LONG unit_type_id;         // 12: EN_UNIT_TYPES
  LONG band_type_id;         // 16: EN_BAND_TYPES
  FLOAT band_low_range;      // 20: Hz
  FLOAT band_high_range;     // 24: Hz
  LONG spectrum_setting_id;  // 28: the spectrum the band is taken from; below zero none
};

// The extension record: 112 bytes carried whole; their meaning belongs to the clients.
struct PARAMEXTREC_tag {
  BYTE bytes[112];
};

inline constexpr ULONG CH_PARAM_unit_type_id = 0x1;
inline constexpr ULONG CH_PARAM_band_type_id = 0x2;
inline constexpr ULONG CH_PARAM_band_low_range = 0x4;
inline constexpr ULONG CH_PARAM_band_high_range = 0x8;
inline constexpr ULONG CH_PARAM_band_central_frequency = 0x10;  // set by SetBandCentralFrequency
inline constexpr ULONG CH_PARAM_spectrum_setting_id = 0x20;
inline constexpr ULONG CH_PARAM_attributes = 0x40;

// The band centre frequency is text, stored as given: empty (none), a number ("%g"), or a
// multiple of a numbered frequency ("$%g*N%u").
struct IParamTemplate : IStructTemplate {
  STDMETHOD_(PARAMREC_tag*, GetPtr)() PURE;                  // method 15
  STDMETHOD_(PARAMEXTREC_tag*, GetExtPtr)() PURE;            // writable in place; sets no bit
  STDMETHOD_(LPCWSTR, GetBandCentralFrequency)() PURE;       // never null
  STDMETHOD(SetBandCentralFrequency)(QX_IN QX_UNIQUE LPCWSTR text) PURE;  // null empties; sets 0x10

 protected:
  ~IParamTemplate() = default;
};
QX_DECLARE_IID(IParamTemplate, 0x9B55DB94, 0xB2BF, 0x11D3, 0xAD, 0x92, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Phase setting (a TPARAM_SETTINGS row and a TPHASE_SETTINGS_EX row) ----

DEFINE_GUID(CLSID_PhaseTemplate, 0x71E853AE, 0xA811, 0x407F, 0x9A, 0xC9, 0x3A, 0xAF, 0x37, 0xB6, 0x55, 0x7B);

// No class bits: the phase's writers store every column.
struct PHASEREC_tag {
  ULONG Attributes;       // 0: SETTING_ATTR_measured
  LONG phase_setting_id;  // 4: GetId
  LONG point_setting_id;  // 8: GetParentId
  LONG unit_type_id;      // 12: EN_UNIT_TYPES
  LONG band_setting_id;   // 16: the parameter (band) setting whose phase this is
};

struct IPhaseTemplate : IStructTemplate {
  STDMETHOD_(PHASEREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IPhaseTemplate() = default;
};
QX_DECLARE_IID(IPhaseTemplate, 0x37D45F61, 0xBF97, 0x470A, 0x92, 0x8A, 0xF1, 0xA6, 0xBA, 0x81, 0xE3, 0xC3);

// ---- Alarm region over a parameter setting (table tparam_regions) ----

DEFINE_GUID(CLSID_ParamRegionTemplate, 0xF9225BD3, 0x22AD, 0x11D5, 0x80, 0x4C, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

struct PARAMREGIONREC_tag {
  LONG param_region_id;           // 0: GetId
  LONG param_setting_id;          // 4: GetParentId
  LONG param_region_type_id;      // 8: EN_PARAM_REGION_TYPES
  LONG is_active;                 // 12: 0 no, else yes
  LONG time_delay;                // 16
  FLOAT high_alarm_hysteresis;    // 20
  FLOAT high_warning_hysteresis;  // 24
  FLOAT low_warning_hysteresis;   // 28
  FLOAT low_alarm_hysteresis;     // 32
  FLOAT high_alarm_level;         // 36: optional
  FLOAT high_warning_level;       // 40: optional
  FLOAT low_warning_level;        // 44: optional
  FLOAT low_alarm_level;          // 48: optional
  LONG time_interval;             // 52: seconds; optional
  LONG life_remaning;             // 56: optional
  ULONG Flags;                    // 60: PARAMREGION_FLAG_* bits
  LONG spare;                     // 64
  LONG alarm_group_id;            // 68: not stored in tparam_regions
  LONG alarm_enum_id;             // 72: not stored in tparam_regions
};
inline constexpr ULONG PARAMREGION_FLAG_high_alarm_level = 0x1;
inline constexpr ULONG PARAMREGION_FLAG_high_warning_level = 0x2;
inline constexpr ULONG PARAMREGION_FLAG_low_warning_level = 0x4;
inline constexpr ULONG PARAMREGION_FLAG_low_alarm_level = 0x8;
inline constexpr ULONG PARAMREGION_FLAG_time_interval = 0x10;
inline constexpr ULONG PARAMREGION_FLAG_life_remaning = 0x20;

// In the column order of tparam_regions, not in record order.
inline constexpr ULONG CH_PARAMREGION_param_region_type_id = 0x1;
inline constexpr ULONG CH_PARAMREGION_is_active = 0x2;
inline constexpr ULONG CH_PARAMREGION_high_alarm_level = 0x4;
inline constexpr ULONG CH_PARAMREGION_high_warning_level = 0x8;
inline constexpr ULONG CH_PARAMREGION_low_warning_level = 0x10;
inline constexpr ULONG CH_PARAMREGION_low_alarm_level = 0x20;
inline constexpr ULONG CH_PARAMREGION_time_interval = 0x40;
inline constexpr ULONG CH_PARAMREGION_time_delay = 0x80;
inline constexpr ULONG CH_PARAMREGION_high_alarm_hysteresis = 0x100;
inline constexpr ULONG CH_PARAMREGION_high_warning_hysteresis = 0x200;
inline constexpr ULONG CH_PARAMREGION_low_warning_hysteresis = 0x400;
inline constexpr ULONG CH_PARAMREGION_low_alarm_hysteresis = 0x800;
inline constexpr ULONG CH_PARAMREGION_life_remaning = 0x1000;
inline constexpr ULONG CH_PARAMREGION_alarm_group_id = 0x2000;
inline constexpr ULONG CH_PARAMREGION_alarm_enum_id = 0x4000;

struct IParamRegionTemplate : IStructTemplate {
  STDMETHOD_(PARAMREGIONREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IParamRegionTemplate() = default;
};
QX_DECLARE_IID(IParamRegionTemplate, 0xF9225BD1, 0x22AD, 0x11D5, 0x80, 0x4C, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// ---- Machine event setting of a machine model (table tmachine_event_settings) ----

DEFINE_GUID(CLSID_MachineEventTemplate, 0xD9368462, 0xF00B, 0x11D3, 0xAD, 0xCB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct MACHINEEVENTREC_tag {
  LONG machine_event_setting_id;  // 0: GetId
  LONG model_id;                  // 4: GetParentId; below zero none
  LONG machine_event_type_id;     // 8
  LONG agent_id;                  // 12: below zero none
};
inline constexpr ULONG CH_MACHINEEVENT_machine_event_type_id = 0x1;
inline constexpr ULONG CH_MACHINEEVENT_agent_id = 0x2;

struct IMachineEventTemplate : IStructTemplate {
  STDMETHOD_(MACHINEEVENTREC_tag*, GetPtr)() PURE;  // method 15

 protected:
  ~IMachineEventTemplate() = default;
};
QX_DECLARE_IID(IMachineEventTemplate, 0xD9368461, 0xF00B, 0x11D3, 0xAD, 0xCB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
