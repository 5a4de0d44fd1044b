// The settings of a calculated parameter: its row of TPARAM_SETTINGS (with the fixed band values
// -1, 0, 0), its formula, and one link row per variable to the setting of the data it reads. Each
// operation runs in one transaction: a failure leaves the rows as they were.
#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "classes.h"
#include "frame/transaction.h"
#include "qx/com.h"
#include "qxclass/qxclass.h"
#include "structure/structobject.h"

namespace formuladb {
namespace {

using qxdbobj::TExplicitTransaction;

// The band columns get the literals -1, 0, 0, so they have no parameter. The five named parameters
// are the same ones kParamUpdate uses, which lets write() bind either text with one block of code.
// A parameter added to one statement has to be added to the other and bound there.
constexpr const char16_t* kParamInsert =
    u" INSERT INTO TPARAM_SETTINGS ( PARAM_SETTING_ID,  POINT_SETTING_ID,  PARAM_SETTING_NAME,  UNIT_TYPE_ID,  "
    u"COMMENT,  BAND_TYPE_ID,  BAND_LOW_RANGE,  BAND_HIGH_RANGE )  VALUES( ?PARAM_SETTING_ID,          "
    u"?POINT_SETTING_ID,          ?PARAM_SETTING_NAME,          ?UNIT_TYPE_ID,          ?COMMENT,          -1,     "
    u"     0,          0 ) ";
// The formula row has the same PARAM_SETTING_ID as the TPARAM_SETTINGS row, so both are found by
// one key.
constexpr const char16_t* kFormulaInsert =
    u" INSERT INTO TCALCULATED_PARAM_SETTINGS ( PARAM_SETTING_ID,  FORMULA )  VALUES( ?PARAM_SETTING_ID,          "
    u"?FORMULA ) ";
// The band columns are left out, so an update keeps whatever values the row holds. The key appears
// only in the WHERE clause.
constexpr const char16_t* kParamUpdate =
    u" UPDATE TPARAM_SETTINGS  SET  POINT_SETTING_ID = ?POINT_SETTING_ID,  PARAM_SETTING_NAME = ?PARAM_SETTING_NAME,  "
    u"UNIT_TYPE_ID = ?UNIT_TYPE_ID,  COMMENT = ?COMMENT  WHERE PARAM_SETTING_ID = ?PARAM_SETTING_ID ";
constexpr const char16_t* kFormulaUpdate =
    u" UPDATE TCALCULATED_PARAM_SETTINGS  SET  FORMULA = ?FORMULA  WHERE PARAM_SETTING_ID = ?PARAM_SETTING_ID ";
constexpr const char16_t* kFormulaDelete =
    u" DELETE FROM TCALCULATED_PARAM_SETTINGS  WHERE PARAM_SETTING_ID = ?PARAM_SETTING_ID ";
constexpr const char16_t* kParamDelete = u" DELETE FROM TPARAM_SETTINGS  WHERE PARAM_SETTING_ID = ?PARAM_SETTING_ID ";
// Clearing all three tables removes the links without knowing which classes the old variables
// read. The filter is on CALC_PARAM_SETTING_ID, the setting that owns the formula. Rows of
// TCALCULATED_PARAM_PARAM_LINKS that name this setting as a source, in PARAM_SETTING_ID, belong to
// other formulas and stay.
constexpr const char16_t* kLinkDeletes[] = {
    u" DELETE FROM TCALCULATED_PARAM_WAVE_LINKS  WHERE CALC_PARAM_SETTING_ID = ?PARAM_SETTING_ID ",
    u" DELETE FROM TCALCULATED_PARAM_SPECTRUM_LINKS  WHERE CALC_PARAM_SETTING_ID = ?PARAM_SETTING_ID ",
    u" DELETE FROM TCALCULATED_PARAM_PARAM_LINKS  WHERE CALC_PARAM_SETTING_ID = ?PARAM_SETTING_ID "};
// The three link inserts differ in the table and in the column that takes ?SETTING_ID. Their
// parameter names are identical, because rewriteLinks() binds them with the same code whichever
// one it picks.
constexpr const char16_t* kWaveLinkInsert =
    u" INSERT INTO TCALCULATED_PARAM_WAVE_LINKS ( CALC_PARAM_SETTING_ID,  WAVE_SETTING_ID,  "
    u"CALCULATED_PARAMSETTING__NAME,  COMMENT,  DATA_TYPE,  PARAM_TYPE )  VALUES( ?CALC_PARAM_SETTING_ID,          "
    u"?SETTING_ID,          ?CALCULATED_PARAMSETTING__NAME,          ?COMMENT,          ?DATA_TYPE,          "
    u"?PARAM_TYPE) ";
constexpr const char16_t* kSpectrumLinkInsert =
    u" INSERT INTO TCALCULATED_PARAM_SPECTRUM_LINKS ( CALC_PARAM_SETTING_ID,  SPECTRUM_SETTING_ID,  "
    u"CALCULATED_PARAMSETTING__NAME,  COMMENT,  DATA_TYPE,  PARAM_TYPE)  VALUES( ?CALC_PARAM_SETTING_ID,          "
    u"?SETTING_ID,          ?CALCULATED_PARAMSETTING__NAME,          ?COMMENT,          ?DATA_TYPE,          "
    u"?PARAM_TYPE) ";
constexpr const char16_t* kParamLinkInsert =
    u" INSERT INTO TCALCULATED_PARAM_PARAM_LINKS ( CALC_PARAM_SETTING_ID,  PARAM_SETTING_ID,  "
    u"CALCULATED_PARAMSETTING__NAME,  COMMENT,  DATA_TYPE,  PARAM_TYPE ) VALUES( ?CALC_PARAM_SETTING_ID,          "
    u"?SETTING_ID,          ?CALCULATED_PARAMSETTING__NAME,          ?COMMENT,          ?DATA_TYPE,          "
    u"?PARAM_TYPE )";

const qxdbobj::TDbTable kCalculatedTable{u"TPARAM_SETTINGS", nullptr, 0, nullptr, 0, false};

// A text the callee allocated with CoTaskMemAlloc.
class TTaskText {
 public:
  // CoTaskMemFree accepts null, so an object that was never filled can be destroyed. The object
  // owns its text and must not be copied, or both copies would free the same memory.
  ~TTaskText() { CoTaskMemFree(m_p); }
  // Hands out the raw address without freeing an earlier text, so use it once per object.
  LPWSTR* put() { return &m_p; }
  // Null reads as an empty string, so a variable without a name or comment still binds a text. The
  // pointer is valid only while this object lives.
  LPCWSTR c_str() const { return m_p ? m_p : u""; }

 private:
  LPWSTR m_p = nullptr;
};

// Turns a failed HRESULT into an exception. In the operations below that exception leaves the
// function before Commit() is reached, which is what keeps a half-written setting out of the
// database.
void check(HRESULT hr, IUnknown* where, const IID& iid) { ARV::ThrowComError(hr, where, iid); }

// Writes what the template holds: each operation asks Template() for its IFormulaObject_Settings
// and binds the values from there. Insert and update share write(), and delete works from the
// setting id alone. Reading is not offered here, so Load and ReadFields answer E_NOTIMPL and
// Record() has no buffer to give.
class CCalculatedObjects_DBSetting_Impl final : public qxdbobj::TDBStructObject {
 public:
  explicit CCalculatedObjects_DBSetting_Impl(IUnknown* outer)
      : TDBStructObject(outer, IID_IStructTemplate, &kCalculatedTable) {}

  STDMETHOD(Load)() override { return E_NOTIMPL; }
  STDMETHOD(ReadFields)(IARVDataSet*) override { return E_NOTIMPL; }

 protected:
  void* Record() override { return nullptr; }

  void DoInsert() override { write(kParamInsert, kFormulaInsert); }
  void DoUpdate() override { write(kParamUpdate, kFormulaUpdate); }
  void DoDelete() override {
    // Read before the transaction opens, so a template of the wrong kind throws without any
    // database work.
    const LONG id = settings()->GetBlock()->setting_id;
    TExplicitTransaction tr(Connection());
    // Dependent rows go first: links, then the formula, then the TPARAM_SETTINGS row they are
    // keyed to. Keep this order, and the order of the list below, so that no step removes the
    // setting while rows still refer to it.
    deleteLinks(tr, id);
    for (const char16_t* sql : {kFormulaDelete, kParamDelete}) {
      auto ds = tr.Query(sql);
      check(ds->SetParamAsLong(u"PARAM_SETTING_ID", id, FALSE), ds.get(), IID_IARVDataSet);
      check(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    tr.Commit();
  }

 private:
  // The returned pointer holds its own reference. A failed query keeps its error code, while a
  // success that yields null is reported as E_NOINTERFACE, so callers can use the result without
  // testing it.
  qx::ComPtr<IFormulaObject_Settings> settings() const {
    IStructTemplate* t = Template();
    qx::ComPtr<IFormulaObject_Settings> s;
    HRESULT hr = t->QueryInterface(IID_IFormulaObject_Settings, s.put_void());
    if (FAILED(hr) || !s) throw ARV::TException(FAILED(hr) ? hr : E_NOINTERFACE, u"Not a calculated parameter");
    return s;
  }

  void write(const char16_t* paramSql, const char16_t* formulaSql) {
    auto s = settings();
    // b refers into the block owned by the settings object, so s must stay alive as long as b is
    // used.
    const FORMULA_SETTINGS_BLOCK_tag& b = *s->GetBlock();
    TExplicitTransaction tr(Connection());
    {
      // The block scope releases this dataset before the formula query is created on the same
      // transaction.
      auto ds = tr.Query(paramSql);
      auto c = [&](HRESULT hr) { check(hr, ds.get(), IID_IARVDataSet); };
      c(ds->SetParamAsLong(u"PARAM_SETTING_ID", b.setting_id, FALSE));
      c(ds->SetParamAsLong(u"POINT_SETTING_ID", b.point_setting_id, FALSE));
      c(ds->SetParamAsString(u"PARAM_SETTING_NAME", s->GetName(), FALSE));
      c(ds->SetParamAsLong(u"UNIT_TYPE_ID", b.unit_type_id, FALSE));
      c(ds->SetParamAsString(u"COMMENT", s->GetComment(), FALSE));
      c(ds->Execute());
    }
    {
      auto ds = tr.Query(formulaSql);
      check(ds->SetParamAsLong(u"PARAM_SETTING_ID", b.setting_id, FALSE), ds.get(), IID_IARVDataSet);
      check(ds->SetParamAsString(u"FORMULA", s->GetFormula(), FALSE), ds.get(), IID_IARVDataSet);
      check(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    // The links come last because they carry the id of the setting, whose row has to exist by
    // then.
    rewriteLinks(tr, s.get(), b.setting_id);
    tr.Commit();
  }

  static void deleteLinks(const TExplicitTransaction& tr, LONG id) {
    for (const char16_t* sql : kLinkDeletes) {
      auto ds = tr.Query(sql);
      check(ds->SetParamAsLong(u"PARAM_SETTING_ID", id, FALSE), ds.get(), IID_IARVDataSet);
      check(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
  }

  // One link row per variable that reads an object, in the table of that object's class.
  static void rewriteLinks(const TExplicitTransaction& tr, IFormulaObject_Settings* s, LONG id) {
    // Links are replaced as a whole, not compared. A variable that was dropped, renamed or pointed
    // at another class therefore leaves no old row behind. For a new setting the deletes simply
    // match nothing.
    deleteLinks(tr, id);
    qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
    check(s->GetVariables(IID_IZeltCommon_ObjectRefArray, vars.put_void()), s, IID_IFormulaObject_Settings);
    if (!vars) throw ARV::TException(E_POINTER, u"The template gave no variable list");
    const ULONG count = vars->GetCount();
    for (ULONG i = 0; i < count; ++i) {
      qx::ComPtr<IFormulaObject_Variable> v;
      check(vars->getAt(i, IID_IFormulaObject_Variable, v.put_void()), vars.get(), IID_IZeltCommon_ObjectRefArray);
      if (!v) throw ARV::TException(E_NOINTERFACE, u"A variable of the list is not a formula variable");
      OBJID source = INVALID_OBJID;
      check(v->GetSourceId(&source), v.get(), IID_IFormulaObject_Variable);
      // A variable with no source object has nothing to link to. A formula with three variables,
      // one of them without a source, gets two link rows.
      if (source == INVALID_OBJID) continue;
      LONG setting = 0, type = 0, dimension = 0;
      GUID cls = GUID_NULL;
      // Declared inside the loop so that each variable starts with empty holders and its texts are
      // freed at the end of the pass.
      TTaskText name, comment;
      check(v->GetSourceKey(&setting), v.get(), IID_IFormulaObject_Variable);
      check(v->GetSourceClass(&cls), v.get(), IID_IFormulaObject_Variable);
      check(v->GetName(name.put()), v.get(), IID_IFormulaObject_Variable);
      check(v->GetComment(comment.put()), v.get(), IID_IFormulaObject_Variable);
      check(v->GetType(&type), v.get(), IID_IFormulaObject_Variable);
      check(v->GetDimension(&dimension), v.get(), IID_IFormulaObject_Variable);
      // Only waves and spectra are tested for. Every other class, GUID_NULL included, goes to the
      // parameter links, so a new kind of source with its own table needs its own branch here.
      const char16_t* sql = cls == CLSID_RetentionWave ? kWaveLinkInsert : cls == CLSID_RetentionSpectrum ? kSpectrumLinkInsert
                                                                                         : kParamLinkInsert;
      auto ds = tr.Query(sql);
      auto c = [&](HRESULT hr) { check(hr, ds.get(), IID_IARVDataSet); };
      // Both ids are setting ids and easy to swap: id is the calculated parameter being saved,
      // setting is the data the variable reads.
      c(ds->SetParamAsLong(u"CALC_PARAM_SETTING_ID", id, FALSE));
      c(ds->SetParamAsLong(u"SETTING_ID", setting, FALSE));
      c(ds->SetParamAsString(u"CALCULATED_PARAMSETTING__NAME", name.c_str(), FALSE));
      c(ds->SetParamAsString(u"COMMENT", comment.c_str(), FALSE));
      // The variable's type goes to DATA_TYPE and its dimension to PARAM_TYPE. The casts keep the
      // bits, so a LONG of -1 would be bound as 4294967295.
      c(ds->SetParamAsULong(u"DATA_TYPE", static_cast<ULONG>(type), FALSE));
      c(ds->SetParamAsULong(u"PARAM_TYPE", static_cast<ULONG>(dimension), FALSE));
      c(ds->Execute());
    }
  }
};

}  // namespace

HRESULT CreateCalculatedSetting(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CCalculatedObjects_DBSetting_Impl>(o, p);
}

}  // namespace formuladb
