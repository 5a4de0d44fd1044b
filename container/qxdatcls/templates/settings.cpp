// The measurement-setting templates: waveform, spectrum, parameter and phase settings of a point
// setting, alarm regions over a parameter setting and machine event settings of a machine model.
// Only the parameter template has fields after the common ones: the extension record and the
// band centre frequency text.
#include <cstddef>

#include "qxdatcls/templates_settings.h"
#include "templates/creators_settings.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// The records below are built from these types and go to the stream as raw memory. On a platform
// with an 8-byte LONG, the offsets would no longer match the stored format.
static_assert(sizeof(FLOAT) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4);

// Checks one field's offset and names the field in the compile error, for example
// WAVEREC_tag::Flags. It is undefined again after the last record.
#define QX_AT(rec, member, off) static_assert(offsetof(rec, member) == (off), #rec "::" #member)

// 22 fields of 4 bytes make 88. The size check catches a field appended at the end, which the
// offset checks alone would let through.
static_assert(sizeof(WAVEREC_tag) == 88);
QX_AT(WAVEREC_tag, Flags, 0);
// The identifier is the second field here, after the flags, so it must be reached by name and not
// as the start of the record.
QX_AT(WAVEREC_tag, wave_setting_id, 4);
QX_AT(WAVEREC_tag, point_setting_id, 8);
QX_AT(WAVEREC_tag, unit_type_id, 12);
QX_AT(WAVEREC_tag, is_synchro, 16);
QX_AT(WAVEREC_tag, high_frequency, 20);
QX_AT(WAVEREC_tag, samples, 24);
QX_AT(WAVEREC_tag, high_frequency_system, 28);
QX_AT(WAVEREC_tag, samples_system, 32);
QX_AT(WAVEREC_tag, average_type_id, 36);
QX_AT(WAVEREC_tag, average_attenuation, 40);
QX_AT(WAVEREC_tag, average_number, 44);
QX_AT(WAVEREC_tag, average_sync_type_id, 48);
QX_AT(WAVEREC_tag, acq_window, 52);
QX_AT(WAVEREC_tag, acq_value, 56);
QX_AT(WAVEREC_tag, acq_low, 60);
QX_AT(WAVEREC_tag, acq_high, 64);
QX_AT(WAVEREC_tag, acq_kind, 68);
QX_AT(WAVEREC_tag, acq_spare, 72);
QX_AT(WAVEREC_tag, acq_option1, 76);
QX_AT(WAVEREC_tag, acq_option2, 80);
QX_AT(WAVEREC_tag, data_source, 84);

// 28 fields of 4 bytes make 112, the last one at 108. Several fields share their names with the
// waveform record but lie at other offsets: average_type_id is at 68 here and at 36 there.
static_assert(sizeof(SPECTRUMREC_tag) == 112);
QX_AT(SPECTRUMREC_tag, Flags, 0);
QX_AT(SPECTRUMREC_tag, spectrum_setting_id, 4);
QX_AT(SPECTRUMREC_tag, point_setting_id, 8);
QX_AT(SPECTRUMREC_tag, unit_type_id, 12);
QX_AT(SPECTRUMREC_tag, spectrum_type_id, 16);
QX_AT(SPECTRUMREC_tag, high_frequency, 20);
QX_AT(SPECTRUMREC_tag, low_frequency, 24);
QX_AT(SPECTRUMREC_tag, lines, 28);
QX_AT(SPECTRUMREC_tag, high_frequency_system, 32);
QX_AT(SPECTRUMREC_tag, low_frequency_system, 36);
QX_AT(SPECTRUMREC_tag, lines_system, 40);
QX_AT(SPECTRUMREC_tag, window_type_id, 44);
QX_AT(SPECTRUMREC_tag, is_envelope, 48);
QX_AT(SPECTRUMREC_tag, filter_center_frequency, 52);
QX_AT(SPECTRUMREC_tag, filter_passband_setup_id, 56);
QX_AT(SPECTRUMREC_tag, filter_passband, 60);
QX_AT(SPECTRUMREC_tag, overlap_value, 64);
QX_AT(SPECTRUMREC_tag, average_type_id, 68);
QX_AT(SPECTRUMREC_tag, average_number, 72);
QX_AT(SPECTRUMREC_tag, average_attenuation, 76);
QX_AT(SPECTRUMREC_tag, average_sync_type_id, 80);
QX_AT(SPECTRUMREC_tag, acq_value, 84);
QX_AT(SPECTRUMREC_tag, acq_low, 88);
QX_AT(SPECTRUMREC_tag, acq_high, 92);
QX_AT(SPECTRUMREC_tag, acq_kind, 96);
QX_AT(SPECTRUMREC_tag, acq_option1, 100);
QX_AT(SPECTRUMREC_tag, acq_option2, 104);
QX_AT(SPECTRUMREC_tag, data_source, 108);

// Eight fields of 4 bytes. The extension record is not part of these 32 bytes; it follows the
// common strings in the stream.
static_assert(sizeof(PARAMREC_tag) == 32);
QX_AT(PARAMREC_tag, Attributes, 0);
QX_AT(PARAMREC_tag, param_setting_id, 4);
QX_AT(PARAMREC_tag, point_setting_id, 8);
QX_AT(PARAMREC_tag, unit_type_id, 12);
QX_AT(PARAMREC_tag, band_type_id, 16);
QX_AT(PARAMREC_tag, band_low_range, 20);
QX_AT(PARAMREC_tag, band_high_range, 24);
QX_AT(PARAMREC_tag, spectrum_setting_id, 28);
// The extension is streamed through its byte array and copied by plain assignment, so it has to
// stay trivially copyable and free of pointers or owning members.
static_assert(sizeof(PARAMEXTREC_tag) == 112 && std::is_trivially_copyable_v<PARAMEXTREC_tag>);

static_assert(sizeof(PHASEREC_tag) == 20);
QX_AT(PHASEREC_tag, Attributes, 0);
QX_AT(PHASEREC_tag, phase_setting_id, 4);
QX_AT(PHASEREC_tag, point_setting_id, 8);
QX_AT(PHASEREC_tag, unit_type_id, 12);
QX_AT(PHASEREC_tag, band_setting_id, 16);

// 19 fields of 4 bytes make 76. Unlike in the records above, the identifier comes first and Flags
// lies far inside, at 60.
static_assert(sizeof(PARAMREGIONREC_tag) == 76);
QX_AT(PARAMREGIONREC_tag, param_region_id, 0);
QX_AT(PARAMREGIONREC_tag, param_setting_id, 4);
QX_AT(PARAMREGIONREC_tag, param_region_type_id, 8);
QX_AT(PARAMREGIONREC_tag, is_active, 12);
QX_AT(PARAMREGIONREC_tag, time_delay, 16);
QX_AT(PARAMREGIONREC_tag, high_alarm_hysteresis, 20);
QX_AT(PARAMREGIONREC_tag, high_warning_hysteresis, 24);
QX_AT(PARAMREGIONREC_tag, low_warning_hysteresis, 28);
QX_AT(PARAMREGIONREC_tag, low_alarm_hysteresis, 32);
QX_AT(PARAMREGIONREC_tag, high_alarm_level, 36);
QX_AT(PARAMREGIONREC_tag, high_warning_level, 40);
QX_AT(PARAMREGIONREC_tag, low_warning_level, 44);
QX_AT(PARAMREGIONREC_tag, low_alarm_level, 48);
QX_AT(PARAMREGIONREC_tag, time_interval, 52);
QX_AT(PARAMREGIONREC_tag, life_remaning, 56);
QX_AT(PARAMREGIONREC_tag, Flags, 60);
QX_AT(PARAMREGIONREC_tag, spare, 64);
QX_AT(PARAMREGIONREC_tag, alarm_group_id, 68);
QX_AT(PARAMREGIONREC_tag, alarm_enum_id, 72);

// The model identifier at 4 is the one that answers as the parent.
static_assert(sizeof(MACHINEEVENTREC_tag) == 16);
QX_AT(MACHINEEVENTREC_tag, machine_event_setting_id, 0);
QX_AT(MACHINEEVENTREC_tag, model_id, 4);
QX_AT(MACHINEEVENTREC_tag, machine_event_type_id, 8);
QX_AT(MACHINEEVENTREC_tag, agent_id, 12);

#undef QX_AT

// Adds nothing to the base. Only the two identifiers have setters that raise bits; every other
// setting is edited through GetPtr, and the caller reports it with SetChanged.
class TWaveTemplate final
    : public TTemplateT<TWaveTemplate, IWaveTemplate, WAVEREC_tag, &CLSID_WaveTemplate, &WAVEREC_tag::wave_setting_id,
                        &WAVEREC_tag::point_setting_id> {
 public:
  using TTemplateT::TTemplateT;
};

class TSpectrumTemplate final
    : public TTemplateT<TSpectrumTemplate, ISpectrumTemplate, SPECTRUMREC_tag, &CLSID_SpectrumTemplate,
                        &SPECTRUMREC_tag::spectrum_setting_id, &SPECTRUMREC_tag::point_setting_id> {
 public:
  using TTemplateT::TTemplateT;
};

// After the common strings the parameter template writes its extension record (112 bytes as they
// lie) and then the band centre frequency text. A new template's extension record is zero.
struct ParamExtras {
  PARAMEXTREC_tag ext{};
  std::u16string bandCentralFrequency;

  // Has to agree with write, which sends ext.bytes; the two match as long as that array spans the
  // whole extension record. The fixed part adds 112 bytes even when the text is empty.
  uint64_t size() const { return sizeof(ext) + wstringSize(bandCentralFrequency); }
  HRESULT write(IStream* stm) const {
    HRESULT hr = writeBytes(stm, ext.bytes, sizeof(ext.bytes));
    return FAILED(hr) ? hr : writeWString(stm, bandCentralFrequency);
  }
  // Reads straight into the members, so a stream that ends after the extension leaves this object
  // half changed. The base calls it on a copy and drops that copy on failure.
  HRESULT read(IStream* stm) {
    HRESULT hr = readBytes(stm, ext.bytes, sizeof(ext.bytes));
    return FAILED(hr) ? hr : readWString(stm, &bandCentralFrequency);
  }
  // The pointer from GetExtPtr belongs to the source, so the record is copied by value. A source
  // without one gives E_POINTER, the same answer the base gives for a missing main record. If
  // copying the text throws, the base's Assign catches it and the target keeps its old extras.
  HRESULT assignFrom(IParamTemplate* src) {
    const PARAMEXTREC_tag* srcExt = src->GetExtPtr();
    if (!srcExt) return E_POINTER;
    ext = *srcExt;
    LPCWSTR text = src->GetBandCentralFrequency();
    bandCentralFrequency.assign(text ? text : u"");
    return S_OK;
  }
};

// The point setting is the parent; spectrum_setting_id is an ordinary record field without a
// setter.
class TParamTemplate final
    : public TTemplateT<TParamTemplate, IParamTemplate, PARAMREC_tag, &CLSID_ParamTemplate,
                        &PARAMREC_tag::param_setting_id, &PARAMREC_tag::point_setting_id, ParamExtras> {
 public:
  using TTemplateT::TTemplateT;

  // Hands out the live extension record, not a copy, so edits take effect at once but raise no
  // bit. SetChanged replaces the whole mask, so a caller adding a bit must first combine it with
  // GetChanged: with 1 already set, adding 4 means passing 5.
  PARAMEXTREC_tag* GetExtPtr() override { return &m_extras.ext; }
  LPCWSTR GetBandCentralFrequency() override { return m_extras.bandCentralFrequency.c_str(); }
  // Goes through setText like the common strings: null becomes the empty text, and the bit is
  // raised only after a successful copy.
  HRESULT SetBandCentralFrequency(LPCWSTR text) override {
    return setText(text, &m_extras.bandCentralFrequency, CH_PARAM_band_central_frequency);
  }
};

// The band_setting_id field refers to something other than the parent and is reached only through
// the record.
class TPhaseTemplate final
    : public TTemplateT<TPhaseTemplate, IPhaseTemplate, PHASEREC_tag, &CLSID_PhaseTemplate,
                        &PHASEREC_tag::phase_setting_id, &PHASEREC_tag::point_setting_id> {
 public:
  using TTemplateT::TTemplateT;
};

// The parent is the parameter setting and not the point setting, so these templates sit one level
// below the others here.
class TParamRegionTemplate final
    : public TTemplateT<TParamRegionTemplate, IParamRegionTemplate, PARAMREGIONREC_tag, &CLSID_ParamRegionTemplate,
                        &PARAMREGIONREC_tag::param_region_id, &PARAMREGIONREC_tag::param_setting_id> {
 public:
  using TTemplateT::TTemplateT;
};

// The parent is the machine model, the only template in this group whose parent is neither a point
// setting nor a parameter setting.
class TMachineEventTemplate final
    : public TTemplateT<TMachineEventTemplate, IMachineEventTemplate, MACHINEEVENTREC_tag,
                        &CLSID_MachineEventTemplate, &MACHINEEVENTREC_tag::machine_event_setting_id,
                        &MACHINEEVENTREC_tag::model_id> {
 public:
  using TTemplateT::TTemplateT;
};

}  // namespace

// The template classes have internal linkage, so code elsewhere cannot name them and has to come
// through these functions. A new template class needs one of its own.
HRESULT CreateWaveTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TWaveTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateSpectrumTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TSpectrumTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateParamTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TParamTemplate>(pUnkOuter, ppObj);
}
HRESULT CreatePhaseTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPhaseTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateParamRegionTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TParamRegionTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateMachineEventTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TMachineEventTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
