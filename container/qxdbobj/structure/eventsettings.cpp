// Machine event settings of machine models, and the container's list of recommendations (group 9
// of the enumeration table, in two languages).
#include "eventsettings.h"

#include <algorithm>
#include <cstddef>
#include <set>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "frame/transaction.h"
#include "qx/com.h"
#include "qxdatcls/templates_recom.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/registry.h"

namespace qxdbobj {
namespace {

// ---- tmachine_event_settings: the model and the agent are NULL when negative ----
const TDbColumn kMachineEventCols[] = {
    {u"machine_event_setting_id", u"machine_event_setting_id", ColKind::Long,
     offsetof(MACHINEEVENTREC_tag, machine_event_setting_id), nullptr, NullRule::Never, NullRule::Never, 0,
     ReadMode::NotRead},
    {u"model_id", u"model_id", ColKind::Long, offsetof(MACHINEEVENTREC_tag, model_id), nullptr, NullRule::IfNegative,
     NullRule::IfNegative, 0x2000000, ReadMode::HasValue},
    {u"machine_event_type_id", u"machine_event_type_id", ColKind::Long,
     offsetof(MACHINEEVENTREC_tag, machine_event_type_id), nullptr, NullRule::Never, NullRule::Never,
     CH_MACHINEEVENT_machine_event_type_id, ReadMode::Plain},
    {u"agent_id", u"agent_id", ColKind::Long, offsetof(MACHINEEVENTREC_tag, agent_id), nullptr, NullRule::IfNegative,
     NullRule::IfNegative, CH_MACHINEEVENT_agent_id, ReadMode::HasValue},
    {u"machine_event_name", u"machine_event_name", ColKind::Text, 0, &kNameText, NullRule::Never, NullRule::Never,
     0x4000000, ReadMode::Text},
    {u"comment", u"comment", ColKind::Text, 0, &kCommentText, NullRule::Never, NullRule::Never, 0x8000000,
     ReadMode::Text},
};
// Positions in kMachineEventCols of the columns to read. The key at 0 is left out, matching its
// NotRead mode. Moving or inserting a column means adjusting these numbers.
const size_t kMachineEventRead[] = {1, 2, 3, 4, 5};
const TDbTable kMachineEventTable{u"tmachine_event_settings", kMachineEventCols, std::size(kMachineEventCols),
                                  kMachineEventRead, std::size(kMachineEventRead), false};

class TDBMachineEventSetting final : public TDBStructObject {
 public:
  explicit TDBMachineEventSetting(IUnknown* outer)
      : TDBStructObject(outer, IID_IMachineEventTemplate, &kMachineEventTable) {}

 protected:
  // The offsets in kMachineEventCols count from the start of this record, so it has to be a
  // MACHINEEVENTREC_tag. The cast relies on the template being of the interface named in the
  // constructor.
  void* Record() override { return static_cast<IMachineEventTemplate*>(Template())->GetPtr(); }
};

// ---- recommendations ----

constexpr const char16_t* kRecomDeleteAll = u"DELETE FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 9";
constexpr const char16_t* kRecomInsert =
    u"INSERT INTO TENUM_TYPES ( ENUM_GROUP_ID,LOCALE_ID,ENUM_ID,ENUM_NAME) VALUES(:p1, :p2, :p3, :p4)";
constexpr const char16_t* kRecomSelect = u"SELECT * FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 9 AND LOCALE_ID = :p1";
constexpr const char16_t* kRecomDeleteLanguage = u"DELETE FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 9 AND LOCALE_ID = :p1";
constexpr const char16_t* kRecomIdsOfLanguage =
    u"SELECT ENUM_ID FROM TENUM_TYPES WHERE ENUM_GROUP_ID = 9 AND LOCALE_ID = :p1";

// Gives the table name without columns: loading, reading and writing are overridden below and use
// the statements above.
const TDbTable kRecomTable{u"TENUM_TYPES", nullptr, 0, nullptr, 0, false};

// The language of the texts read and written: the one the framework's resources are loaded in.
LONG recomLanguage() {
  // A configured language of 0 means none is set, and the user's default is taken: 1049 stays
  // 1049, while 0 with a default of 1033 gives 1033.
  LANGID configured = qx::fw::ConfiguredLanguage();
  return static_cast<LONG>(configured ? configured : qx::fw::UserDefaultLanguage());
}

// The list saves into the language in effect; the other language keeps its texts and only gets
// the numbers it lacks; numbers no longer listed go in every language. All in one transaction.
class TDBRecomSetting final : public TDBStructObject {
 public:
  explicit TDBRecomSetting(IUnknown* outer) : TDBStructObject(outer, IID_IRecomTemplate, &kRecomTable) {}

  STDMETHOD(Load)() override {
    QX_DB_METHOD_BEGIN
    list();  // only to learn that the template answers
    auto ds = ReadQuery(kRecomSelect);
    ARV::ThrowComError(ds->SetParamAsLong(u"p1", recomLanguage(), FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
    readList(ds.get());
    return S_OK;
    QX_DB_METHOD_END(IID_IDBStructObject)
  }
  // The caller supplies the open data set; it is read from its current row and not closed here.
  STDMETHOD(ReadFields)(IARVDataSet* pDataSet) override {
    if (!pDataSet) return E_POINTER;
    QX_DB_METHOD_BEGIN
    readList(pDataSet);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBStructObject)
  }

 protected:
  // There is no record with fixed offsets, as the data lives in the template's list.
  void* Record() override { return nullptr; }

  // Insert and update are the same work: save brings the stored rows into line with the list,
  // whatever was there before.
  void DoInsert() override { save(); }
  void DoUpdate() override { save(); }
  void DoDelete() override {
    // Called for its check only: a template that gives no list throws here, before anything is
    // deleted.
    list();
    auto ds = WriteQuery(kRecomDeleteAll);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  }

 private:
  IRecomTemplate* recom() const { return static_cast<IRecomTemplate*>(Template()); }
  qx::ComPtr<IEnumArray> list() const {
    qx::ComPtr<IEnumArray> l;
    ARV::ThrowComError(recom()->GetRecomList(l.put()), recom(), IID_IRecomTemplate);
    // Success without a list is turned into an exception as well, so callers can use the result
    // without a null test.
    if (!l) throw ARV::TException(E_POINTER, u"The template gave no recommendation list");
    return l;
  }

  static void bindInt(IARVDataSet* ds, const char16_t* name, LONG v) {
    ARV::ThrowComError(ds->SetParamAsLong(name, v, FALSE), ds, IID_IARVDataSet);
  }

  static void insertRow(const TExplicitTransaction& tr, LONG language, LONG id, LPCWSTR text) {
    auto ds = tr.Query(kRecomInsert);
    bindInt(ds.get(), u"p1", 9);
    bindInt(ds.get(), u"p2", language);
    bindInt(ds.get(), u"p3", id);
    // A missing text is bound as NULL and not as an empty string.
    ARV::ThrowComError(ds->SetParamAsString(u"p4", text, text == nullptr), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  }

  void save() {
    auto l = list();
    const ULONG count = l->GetCount();
    // With a count of 0 the array is not asked for, and the null pointer then makes an empty
    // vector.
    const ULONG* ids = count ? l->Ary() : nullptr;
    std::vector<LONG> listed(ids, ids + (ids ? count : 0));
    const LONG current = recomLanguage();

    TExplicitTransaction tr(Connection());
    // Numbers no longer listed, in every language.
    std::u16string sql = kRecomDeleteAll;
    // With 3 and 7 listed, the statement deletes every number of the group except these two. An
    // empty list gets no such clause, as it would have nothing to put in the brackets, and the
    // whole group is deleted.
    if (!listed.empty()) sql += u" AND ENUM_ID NOT IN (:listed)";
    {
      auto ds = tr.Query(sql.c_str());
      if (!listed.empty()) BindLongList(ds.get(), u"listed", listed);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    // The language in effect gets the list's texts.
    {
      // Deleting and writing again lets changed texts and new numbers take the same path, with no
      // need to look up which rows exist.
      auto ds = tr.Query(kRecomDeleteLanguage);
      bindInt(ds.get(), u"p1", current);
      ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    }
    // Texts and numbers are matched by index: Desc(i) belongs to listed[i], so the vector must
    // keep the order of the array.
    for (ULONG i = 0; i < listed.size(); ++i) insertRow(tr, current, listed[i], l->Desc(i));
    // The other language keeps its translations and gets the numbers it lacks.
    for (LONG language : kRecomLanguages) {
      // The language in effect has just been written in full. If it is neither of the two in
      // kRecomLanguages, nothing is skipped and both are topped up.
      if (language == current) continue;
      std::set<LONG> present;
      auto ds = tr.Query(kRecomIdsOfLanguage);
      bindInt(ds.get(), u"p1", language);
      ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
      while (ds->EndOfFile() == S_FALSE) {
        LONG id = 0;
        ARV::ThrowComError(ds->GetAsLONG(u"ENUM_ID", &id), ds.get(), IID_IARVDataSet);
        present.insert(id);
        if (ds->Next() != S_OK) break;
      }
      ds->Close();
      // The insert into the set succeeds only for a number not yet there. With 3, 7 and 9 listed
      // and 3 and 9 stored, only 7 is added, with the list's text standing in until it is
      // translated. A number listed twice is added once, because the set remembers it.
      for (ULONG i = 0; i < listed.size(); ++i)
        if (present.insert(listed[i]).second) insertRow(tr, language, listed[i], l->Desc(i));
    }
    tr.Commit();
  }

  // Every row from the current one on into a new list that replaces the template's; no row gives
  // an empty list.
  void readList(IARVDataSet* ds) {
    // The new list is filled completely before it is handed over, so a failure while reading
    // leaves the template with its old one.
    qx::ComPtr<IEnumArray> a;
    HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, a.put_void());
    if (FAILED(hr) || !a) throw ARV::TException(FAILED(hr) ? hr : E_NOINTERFACE, u"No enumeration array");
    while (ds->EndOfFile() == S_FALSE) {
      LONG id = 0;
      ARV::ThrowComError(ds->GetAsLONG(u"ENUM_ID", &id), ds, IID_IARVDataSet);
      std::u16string text = ReadText(ds, u"ENUM_NAME");
      ARV::ThrowComError(a->Add(static_cast<ULONG>(id), text.data()), a.get(), IID_IEnumArray);
      if (ds->Next() != S_OK) break;
    }
    ARV::ThrowComError(recom()->SetRecomList(a.get()), recom(), IID_IRecomTemplate);
  }
};

}  // namespace

const TDbTable& MachineEventSettingTable() { return kMachineEventTable; }

HRESULT CreateDBMachineEventSetting(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TDBMachineEventSetting>(o, p);
}
HRESULT CreateDBRecomSetting(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBRecomSetting>(o, p); }

}  // namespace qxdbobj
