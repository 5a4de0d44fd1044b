// Parameter settings, phase settings and parameter (alarm) regions.
#include <cstddef>

#include "classes.h"
#include "qxdatcls/templates_settings.h"
#include "structobject.h"

namespace qxdbobj {
namespace {

// Describes the columns of parameter settings and of alarm regions, and creates the objects that
// store them. Both kinds share the class template TDBParamStruct, which gives TDBStructObject a
// table description and the record its offsets apply to. Phase settings span two tables, so
// TDBPhaseSetting bypasses the column descriptions and runs fixed pairs of statements through
// RunBoth. The short constants only keep the column rows readable.
constexpr ColKind PS_L = ColKind::Long;
constexpr ColKind PS_F = ColKind::Float;
constexpr ColKind PS_B = ColKind::Bool;
constexpr ColKind PS_T = ColKind::Text;
constexpr NullRule PS_NN = NullRule::Never;
constexpr NullRule PS_NEG = NullRule::IfNegative;
constexpr NullRule PS_PR = NullRule::Presence;
constexpr ReadMode PS_NR = ReadMode::NotRead;
constexpr ReadMode PS_PLAIN = ReadMode::Plain;
constexpr ReadMode PS_HV = ReadMode::HasValue;
constexpr ReadMode PS_PRES = ReadMode::Presence;
constexpr ReadMode PS_TX = ReadMode::Text;
// Mask bits of the name and the comment, the same in both column tables; they must stay clear of
// the field bits, which reach 0x1000 in the regions.
constexpr ULONG kPsName = 0x4000000, kPsComment = 0x8000000;

// The band frequency is text kept by the template and not a field of the record, so it is reached
// through this pair of accessors. The casts need an IParamTemplate, so the pair fits parameter
// settings only.
const TTemplateText kBandFrequencyText{
    [](IStructTemplate* t) { return static_cast<IParamTemplate*>(t)->GetBandCentralFrequency(); },
    [](IStructTemplate* t, LPCWSTR s) { return static_cast<IParamTemplate*>(t)->SetBandCentralFrequency(s); }};

#define PR(f) offsetof(PARAMREC_tag, f)
// The key has to stay the first entry: kPhaseTable uses this same array with a count of 1. Text
// columns carry offset 0, as they go through their accessors and not through the record.
const TDbColumn kParamCols[] = {
    {u"param_setting_id", u"param_setting_id", PS_L, PR(param_setting_id), nullptr, PS_NN, PS_NN, 0, PS_NR},
    {u"point_setting_id", u"point_setting_id", PS_L, PR(point_setting_id), nullptr, PS_NEG, PS_NEG, 0x2000000, PS_HV},
    {u"unit_type_id", u"unit_type_id", PS_L, PR(unit_type_id), nullptr, PS_NN, PS_NN, 0x1, PS_PLAIN},
    {u"band_type_id", u"band_type_id", PS_L, PR(band_type_id), nullptr, PS_NN, PS_NN, 0x2, PS_PLAIN},
    {u"band_low_range", u"band_low_range", PS_F, PR(band_low_range), nullptr, PS_NN, PS_NN, 0x4, PS_PLAIN},
    {u"band_high_range", u"band_high_range", PS_F, PR(band_high_range), nullptr, PS_NN, PS_NN, 0x8, PS_PLAIN},
    {u"band_central_frequency", u"band_central_frequency", PS_T, 0, &kBandFrequencyText, PS_NN, PS_NN, 0x10, PS_TX},
    {u"param_setting_name", u"param_setting_name", PS_T, 0, &kNameText, PS_NN, PS_NN, kPsName, PS_TX},
    {u"comment", u"comment", PS_T, 0, &kCommentText, PS_NN, PS_NN, kPsComment, PS_TX},
    {u"spectrum_setting_id", u"spectrum_setting_id", PS_L, PR(spectrum_setting_id), nullptr, PS_NEG, PS_NEG, 0x20,
     PS_HV},
};
#undef PR
// Positions in kParamCols; the key at 0 is not read back, in line with its NotRead mode.
const size_t kParamRead[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const TDbTable kParamTable{u"tparam_settings", kParamCols, std::size(kParamCols), kParamRead, std::size(kParamRead),
                           false};

#define RG(f) offsetof(PARAMREGIONREC_tag, f)
// For the Presence columns the last number is the bit in the record's Flags that tells whether the
// value exists, so a level of 0 differs from no level. With Flags = 0x3 both high levels are
// present, while the low levels, time_interval and life_remaning are NULL.
const TDbColumn kRegionCols[] = {
    {u"param_region_id", u"param_region_id", PS_L, RG(param_region_id), nullptr, PS_NEG, PS_NN, 0, PS_HV},
    {u"param_setting_id", u"param_setting_id", PS_L, RG(param_setting_id), nullptr, PS_NEG, PS_NEG, 0x2000000, PS_HV},
    {u"param_region_type_id", u"param_region_type_id", PS_L, RG(param_region_type_id), nullptr, PS_NN, PS_NN, 0x1,
     PS_PLAIN},
    {u"is_active", u"is_active", PS_B, RG(is_active), nullptr, PS_NN, PS_NN, 0x2, PS_PLAIN},
    {u"high_alarm_level", u"high_alarm_level", PS_F, RG(high_alarm_level), nullptr, PS_PR, PS_PR, 0x4, PS_PRES, 0x1},
    {u"high_warning_level", u"high_warning_level", PS_F, RG(high_warning_level), nullptr, PS_PR, PS_PR, 0x8, PS_PRES,
     0x2},
    {u"low_warning_level", u"low_warning_level", PS_F, RG(low_warning_level), nullptr, PS_PR, PS_PR, 0x10, PS_PRES,
     0x4},
    {u"low_alarm_level", u"low_alarm_level", PS_F, RG(low_alarm_level), nullptr, PS_PR, PS_PR, 0x20, PS_PRES, 0x8},
    {u"time_interval", u"time_interval", PS_L, RG(time_interval), nullptr, PS_PR, PS_PR, 0x40, PS_PRES, 0x10},
    {u"time_delay", u"time_delay", PS_L, RG(time_delay), nullptr, PS_NN, PS_NN, 0x80, PS_PLAIN},
    {u"high_alarm_hysteresis", u"high_alarm_hysteresis", PS_F, RG(high_alarm_hysteresis), nullptr, PS_NN, PS_NN, 0x100,
     PS_PLAIN},
    {u"high_warning_hysteresis", u"high_warning_hysteresis", PS_F, RG(high_warning_hysteresis), nullptr, PS_NN, PS_NN,
     0x200, PS_PLAIN},
    {u"low_warning_hysteresis", u"low_warning_hysteresis", PS_F, RG(low_warning_hysteresis), nullptr, PS_NN, PS_NN,
     0x400, PS_PLAIN},
    {u"low_alarm_hysteresis", u"low_alarm_hysteresis", PS_F, RG(low_alarm_hysteresis), nullptr, PS_NN, PS_NN, 0x800,
     PS_PLAIN},
    {u"life_remaning", u"life_remaning", PS_L, RG(life_remaning), nullptr, PS_PR, PS_PR, 0x1000, PS_PRES, 0x20},
    {u"param_region_name", u"param_region_name", PS_T, 0, &kNameText, PS_NN, PS_NN, kPsName, PS_TX},
    {u"comment", u"comment", PS_T, 0, &kCommentText, PS_NN, PS_NN, kPsComment, PS_TX},
};
// Covers all 17 columns, the key included, but not in table order: the name (15) follows the
// region type (2), and life_remaning (14) follows time_interval (8). Adding a column in the middle
// shifts these numbers.
const size_t kRegionRead[] = {0, 1, 2, 15, 3, 4, 5, 6, 7, 8, 14, 9, 10, 11, 12, 13, 16};
const TDbTable kRegionTable{u"tparam_regions", kRegionCols, std::size(kRegionCols), kRegionRead,
                            std::size(kRegionRead), false, RG(Flags)};
#undef RG

// Tpl and the table must belong together, because the table's offsets are applied to the record
// that GetPtr of Tpl returns. A wrong pairing would compile and then touch the wrong fields.
template <class Tpl>
class TDBParamStruct final : public TDBStructObject {
 public:
  TDBParamStruct(IUnknown* outer, const TDbTable* table) : TDBStructObject(outer, qx::InterfaceId<Tpl>::value, table) {}

 protected:
  void* Record() override { return static_cast<Tpl*>(Template())->GetPtr(); }
};

// The phase setting: a row of tparam_settings with fixed band values (-1, 0, 0) and a row of
// tphase_settings_ex naming its band. The two statements of each operation run in one
// transaction, so a failure of the second leaves neither.
const TDbTable kPhaseTable{u"tparam_settings", kParamCols, 1, nullptr, 0, false};

class TDBPhaseSetting final : public TDBStructObject {
 public:
  explicit TDBPhaseSetting(IUnknown* outer) : TDBStructObject(outer, IID_IPhaseTemplate, &kPhaseTable) {}

  // Phase settings cannot be read through this object; it only inserts, updates and deletes.
  STDMETHOD(Load)() override { return E_NOTIMPL; }
  STDMETHOD(ReadFields)(IARVDataSet*) override { return E_NOTIMPL; }

 protected:
  IPhaseTemplate* Phase() const { return static_cast<IPhaseTemplate*>(Template()); }
  void* Record() override { return Phase()->GetPtr(); }

  // Tells which parameters a statement contains besides the key: kMain for the columns of the main
  // row, kBand for the band. The value must match the placeholders in the text.
  enum Bind { kMain = 1, kBand = 2 };
  // Executes first and then second in a new transaction and commits only when both have succeeded.
  // The order of the arguments is the order of execution.
  void RunBoth(const char16_t* first, int firstBinds, const char16_t* second, int secondBinds) {
    IPhaseTemplate* t = Phase();
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> tr;
    ARV::ThrowComError(c->StartTransaction(tr.put()), c, IID_IARVConnection);
    auto tr3 = qx::ComPtr<IARVTransaction>(tr).query<IARVTransaction3>();
    if (!tr3) throw ARV::TException(E_NOINTERFACE);
    ARV::ThrowComError(tr3->Begin(), tr3.get(), IID_IARVTransaction3);
    try {
      for (auto [sql, binds] : {std::pair{first, firstBinds}, std::pair{second, secondBinds}}) {
        qx::ComPtr<IARVDataSet> ds;
        ARV::ThrowComError(tr->NewQuery(sql, ds.put()), tr.get(), IID_IARVTransaction);
        const PHASEREC_tag& r = *t->GetPtr();
        auto check = [&](HRESULT hr) { ARV::ThrowComError(hr, ds.get(), IID_IARVDataSet); };
        // The key is bound without a test because all six statements of this class contain it.
        check(ds->SetParamAsLong(u"PHASE_SETTING_ID", r.phase_setting_id, FALSE));
        if (binds & kMain) {
          check(ds->SetParamAsLong(u"POINT_SETTING_ID", r.point_setting_id, FALSE));
          check(ds->SetParamAsString(u"PARAM_SETTING_NAME", t->GetName(), FALSE));
          check(ds->SetParamAsLong(u"UNIT_TYPE_ID", r.unit_type_id, FALSE));
          check(ds->SetParamAsString(u"COMMENT", t->GetComment(), FALSE));
        }
        if (binds & kBand) check(ds->SetParamAsLong(u"BAND_SETTING_ID", r.band_setting_id, FALSE));
        check(ds->Execute());
      }
      // The commit stands inside the try block, so a failed commit is rolled back like a failed
      // statement.
      ARV::ThrowComError(tr->Commit(), tr.get(), IID_IARVTransaction);
    } catch (...) {
      tr->Rollback();
      throw;
    }
  }

  void DoInsert() override {
    // The same id goes into PARAM_SETTING_ID and PHASE_SETTING_ID, which is what ties the two rows
    // together.
    RunBoth(u" INSERT INTO TPARAM_SETTINGS ( PARAM_SETTING_ID,  POINT_SETTING_ID,  PARAM_SETTING_NAME,  UNIT_TYPE_ID,  "
            u"COMMENT,  BAND_TYPE_ID,  BAND_LOW_RANGE,  BAND_HIGH_RANGE )  VALUES( ?PHASE_SETTING_ID,          "
            u"?POINT_SETTING_ID,          ?PARAM_SETTING_NAME,          ?UNIT_TYPE_ID,          ?COMMENT,          -1,  "
            u"        0,          0 ) ",
            kMain,
            u" INSERT INTO TPHASE_SETTINGS_EX ( PHASE_SETTING_ID,  BAND_SETTING_ID )  VALUES( ?PHASE_SETTING_ID,      "
            u"    ?BAND_SETTING_ID ) ",
            kBand);
  }
  // Every column is rewritten, whatever the mask says.
  void DoUpdate() override {
    // The fixed band values from the insert are not in the SET list and stay as they are.
    RunBoth(u" UPDATE TPARAM_SETTINGS  SET  POINT_SETTING_ID = ?POINT_SETTING_ID,  PARAM_SETTING_NAME = "
            u"?PARAM_SETTING_NAME,  UNIT_TYPE_ID = ?UNIT_TYPE_ID,  COMMENT = ?COMMENT  WHERE PARAM_SETTING_ID = "
            u"?PHASE_SETTING_ID ",
            kMain,
            u" UPDATE TPHASE_SETTINGS_EX  SET  BAND_SETTING_ID = ?BAND_SETTING_ID  WHERE PHASE_SETTING_ID = "
            u"?PHASE_SETTING_ID ",
            kBand);
  }
  void DoDelete() override {
    // The reverse of the insert order: the band row goes first, while the main row that shares its
    // id still exists. Binds of 0 leave the key as the only parameter.
    RunBoth(u" DELETE FROM TPHASE_SETTINGS_EX  WHERE PHASE_SETTING_ID = ?PHASE_SETTING_ID ", 0,
            u" DELETE FROM TPARAM_SETTINGS  WHERE PARAM_SETTING_ID = ?PHASE_SETTING_ID ", 0);
  }
};

// The constructor needs a table besides the outer object. Taking it as a template argument fixes
// each pairing of interface and table at compile time, in the two calls below.
template <class Tpl, const TDbTable* Table>
HRESULT createParam(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  // Allocation does not throw: when memory runs out, the caller gets a null object and
  // E_OUTOFMEMORY.
  auto* p = new (std::nothrow) TDBParamStruct<Tpl>(outer, Table);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const TDbTable& ParamSettingTable() { return kParamTable; }
const TDbTable& ParamRegionTable() { return kRegionTable; }

HRESULT CreateDBParamSetting(IUnknown* o, TUnknown** p) { return createParam<IParamTemplate, &kParamTable>(o, p); }
HRESULT CreateDBPhaseSetting(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBPhaseSetting>(o, p); }
HRESULT CreateDBParamRegion(IUnknown* o, TUnknown** p) {
  return createParam<IParamRegionTemplate, &kRegionTable>(o, p);
}

}  // namespace qxdbobj
