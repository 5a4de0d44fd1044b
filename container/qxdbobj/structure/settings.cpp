// Spectrum and waveform settings.
#include <cstddef>

#include "classes.h"
#include "qxdatcls/templates_settings.h"
#include "structobject.h"

namespace qxdbobj {
namespace {

constexpr ColKind ST_L = ColKind::Long;
constexpr ColKind ST_F = ColKind::Float;
constexpr ColKind ST_B = ColKind::Bool;
constexpr ColKind ST_T = ColKind::Text;
constexpr NullRule ST_NN = NullRule::Never;
// Used for point_setting_id alone: a negative id means the setting is tied to no point setting and
// is written as NULL.
constexpr NullRule ST_NEG = NullRule::IfNegative;
// NULL is decided by a bit in the record's presence word and not by the value, so 0 or -1 can be
// stored as a real value. The row's last entry is that bit.
constexpr NullRule ST_PR = NullRule::Presence;
// Binds NULL while the LONG found at the row's last entry is zero. Under this rule that entry is a
// byte offset, not a bit.
constexpr NullRule ST_ENV = NullRule::UnlessFlag;
constexpr ReadMode ST_NR = ReadMode::NotRead;
constexpr ReadMode ST_PLAIN = ReadMode::Plain;
constexpr ReadMode ST_HV = ReadMode::HasValue;
// Counterpart of ST_PR: a value sets the bit and fills the field, while NULL clears the bit and
// leaves the old number in the field.
constexpr ReadMode ST_PRES = ReadMode::Presence;
constexpr ReadMode ST_TX = ReadMode::Text;
constexpr ULONG kStName = 0x4000000, kStComment = 0x8000000;
// Offset of is_envelope, given as the last entry of the filter rows. With is_envelope 0, a flagged
// filter column is written as NULL whatever its field holds.
constexpr ULONG kEnvelope = offsetof(SPECTRUMREC_tag, is_envelope);

#define SP(f) offsetof(SPECTRUMREC_tag, f)
// With a presence word of 0x5, overlap_value (0x1) and average_number (0x4) are bound as values
// and the other three averaging columns as NULL. On an update a column must also have its change
// bit set to be written at all; the change bit and the presence bit of a row are unrelated
// numbers.
const TDbColumn kSpectrumCols[] = {
    {u"spectrum_setting_id", u"spectrum_setting_id", ST_L, SP(spectrum_setting_id), nullptr, ST_NN, ST_NN, 0, ST_NR},
    {u"point_setting_id", u"point_setting_id", ST_L, SP(point_setting_id), nullptr, ST_NEG, ST_NEG, 0x2000000, ST_HV},
    {u"unit_type_id", u"unit_type_id", ST_L, SP(unit_type_id), nullptr, ST_NN, ST_NN, 0x1, ST_PLAIN},
    {u"spectrum_type_id", u"spectrum_type_id", ST_L, SP(spectrum_type_id), nullptr, ST_NN, ST_NN, 0x2, ST_PLAIN},
    {u"high_frequency", u"high_frequency", ST_F, SP(high_frequency), nullptr, ST_NN, ST_NN, 0x4, ST_PLAIN},
    {u"low_frequency", u"low_frequency", ST_F, SP(low_frequency), nullptr, ST_NN, ST_NN, 0x8, ST_PLAIN},
    {u"lines", u"lines", ST_L, SP(lines), nullptr, ST_NN, ST_NN, 0x10, ST_PLAIN},
    {u"high_frequency_system", u"high_frequency_system", ST_F, SP(high_frequency_system), nullptr, ST_NN, ST_NN, 0x20,
     ST_PLAIN},
    {u"low_frequency_system", u"low_frequency_system", ST_F, SP(low_frequency_system), nullptr, ST_NN, ST_NN, 0x40,
     ST_PLAIN},
    {u"lines_system", u"lines_system", ST_L, SP(lines_system), nullptr, ST_NN, ST_NN, 0x80, ST_PLAIN},
    {u"window_type_id", u"window_type_id", ST_L, SP(window_type_id), nullptr, ST_NN, ST_NN, 0x100, ST_PLAIN},
    {u"overlap_value", u"overlap_value", ST_F, SP(overlap_value), nullptr, ST_PR, ST_PR, 0x400, ST_PRES, 0x1},
    {u"average_type_id", u"average_type_id", ST_L, SP(average_type_id), nullptr, ST_PR, ST_PR, 0x800, ST_PRES, 0x2},
    {u"average_attenuation", u"average_attenuation", ST_F, SP(average_attenuation), nullptr, ST_PR, ST_PR, 0x2000,
     ST_PRES, 0x8},
    {u"average_number", u"average_number", ST_L, SP(average_number), nullptr, ST_PR, ST_PR, 0x1000, ST_PRES, 0x4},
    {u"average_sync_type_id", u"average_sync_type_id", ST_L, SP(average_sync_type_id), nullptr, ST_PR, ST_PR, 0x4000,
     ST_PRES, 0x10},
    {u"is_envelope", u"is_envelope", ST_B, SP(is_envelope), nullptr, ST_NN, ST_NN, 0x200, ST_PLAIN},
    {u"filter_center_frequency", u"filter_center_frequency", ST_F, SP(filter_center_frequency), nullptr, ST_ENV, ST_ENV,
     0x8000, ST_PLAIN, kEnvelope},
    {u"filter_passband_setup_id", u"filter_passband_setup_id", ST_L, SP(filter_passband_setup_id), nullptr, ST_ENV,
     ST_ENV, 0x10000, ST_PLAIN, kEnvelope},
    {u"filter_passband", u"filter_passband", ST_F, SP(filter_passband), nullptr, ST_ENV, ST_ENV, 0x20000, ST_PLAIN,
     kEnvelope},
    {u"spectrum_setting_name", u"spectrum_setting_name", ST_T, 0, &kNameText, ST_NN, ST_NN, kStName, ST_TX},
    {u"comment", u"comment", ST_T, 0, &kCommentText, ST_NN, ST_NN, kStComment, ST_TX},
};
#undef SP
// Names and comment (20, 21) come before the optional columns, and 18 before 17. Each of the 22
// rows but the key appears once; a new row has to be added here to be loaded.
const size_t kSpectrumRead[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 11, 12, 13, 14, 15, 16, 18, 17, 19};
const TDbTable kSpectrumTable{u"tspectrum_settings", kSpectrumCols, std::size(kSpectrumCols), kSpectrumRead,
                              std::size(kSpectrumRead), false};

#define WV(f) offsetof(WAVEREC_tag, f)
// Presence bits are numbered separately from the spectrum's: here 0x1 is average_type_id and 0x2
// average_attenuation, so a word of 0x5 means averaging type and number are given. Rows must not
// be copied between the two tables without changing these bits.
const TDbColumn kWaveCols[] = {
    {u"wave_setting_id", u"wave_setting_id", ST_L, WV(wave_setting_id), nullptr, ST_NN, ST_NN, 0, ST_NR},
    {u"point_setting_id", u"point_setting_id", ST_L, WV(point_setting_id), nullptr, ST_NEG, ST_NEG, 0x2000000, ST_HV},
    {u"unit_type_id", u"unit_type_id", ST_L, WV(unit_type_id), nullptr, ST_NN, ST_NN, 0x10, ST_PLAIN},
    {u"is_synchro", u"is_synchro", ST_B, WV(is_synchro), nullptr, ST_NN, ST_NN, 0x1, ST_PLAIN},
    {u"high_frequency", u"high_frequency", ST_F, WV(high_frequency), nullptr, ST_NN, ST_NN, 0x2, ST_PLAIN},
    {u"samples", u"samples", ST_L, WV(samples), nullptr, ST_NN, ST_NN, 0x4, ST_PLAIN},
    {u"high_frequency_system", u"high_frequency_system", ST_F, WV(high_frequency_system), nullptr, ST_NN, ST_NN, 0x100,
     ST_PLAIN},
    {u"samples_system", u"samples_system", ST_L, WV(samples_system), nullptr, ST_NN, ST_NN, 0x8, ST_PLAIN},
    {u"average_type_id", u"average_type_id", ST_L, WV(average_type_id), nullptr, ST_PR, ST_PR, 0x200, ST_PRES, 0x1},
    {u"average_attenuation", u"average_attenuation", ST_F, WV(average_attenuation), nullptr, ST_PR, ST_PR, 0x1000,
     ST_PRES, 0x2},
    {u"average_number", u"average_number", ST_L, WV(average_number), nullptr, ST_PR, ST_PR, 0x2000, ST_PRES, 0x4},
    {u"average_sync_type_id", u"average_sync_type_id", ST_L, WV(average_sync_type_id), nullptr, ST_PR, ST_PR, 0x400,
     ST_PRES, 0x8},
    {u"wave_setting_name", u"wave_setting_name", ST_T, 0, &kNameText, ST_NN, ST_NN, kStName, ST_TX},
    {u"comment", u"comment", ST_T, 0, &kCommentText, ST_NN, ST_NN, kStComment, ST_TX},
};
#undef WV
// Name and comment (12, 13) are loaded before the four presence columns 8 to 11.
const size_t kWaveRead[] = {1, 2, 3, 4, 5, 6, 7, 12, 13, 8, 9, 10, 11};
const TDbTable kWaveTable{u"twave_settings", kWaveCols, std::size(kWaveCols), kWaveRead, std::size(kWaveRead), false};

// Needs no custom columns and no step after an update; the NULL handling comes entirely from the
// rows.
template <class Tpl>
class TDBSettingStruct final : public TDBStructObject {
 public:
  TDBSettingStruct(IUnknown* outer, const TDbTable* table)
      : TDBStructObject(outer, qx::InterfaceId<Tpl>::value, table) {}

 protected:
  // The presence word and the is_envelope flag are read from this same record, so they must be set
  // before an insert or update binds the columns that depend on them.
  void* Record() override { return static_cast<Tpl*>(Template())->GetPtr(); }
};

// Interface and table are fixed together by the caller's template arguments; a mismatch would
// compile, yet apply one record's offsets to another.
template <class Tpl, const TDbTable* Table>
HRESULT createSetting(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  // On success the new object goes out through *obj as a TUnknown pointer.
  auto* p = new (std::nothrow) TDBSettingStruct<Tpl>(outer, Table);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Read-only access to the two descriptions for code outside the unnamed namespace.
const TDbTable& SpectrumSettingTable() { return kSpectrumTable; }
const TDbTable& WaveSettingTable() { return kWaveTable; }

HRESULT CreateDBSpectrumSetting(IUnknown* o, TUnknown** p) {
  return createSetting<ISpectrumTemplate, &kSpectrumTable>(o, p);
}
HRESULT CreateDBWaveSetting(IUnknown* o, TUnknown** p) { return createSetting<IWaveTemplate, &kWaveTable>(o, p); }

}  // namespace qxdbobj
