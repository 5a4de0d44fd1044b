// Reference data: the code tables of the container database, read in one language into the
// reference-data objects of qxdatcls. Answers are kept per language (and per enumeration group);
// units are remembered per language and mode, group by group, and answered from memory once read.
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qxdatcls/refdata.h"
#include "services.h"

namespace qxdbobj {
namespace {

// One kind: its identifier, table and columns (code, then the texts or group columns of the class).
struct RefKind {
  // Lookup compares the GUID behind this pointer by value, while the rest of the code knows a kind
  // by the address of its RefKind entry. Entries therefore have to stay in static tables and must
  // not be copied.
  const GUID* id;
  const char16_t* table;
  // Columns that an entry does not name are null pointers. A kDescKinds entry fills cols[0] and
  // cols[1] and leaves cols[2] to cols[4] null, so a ReadRow may use only the positions its own
  // table fills.
  const char16_t* cols[5];
};

// Kinds with a code and one text, served by TDBRefDataDesc. A new kind of this shape needs just a
// row here, because statement, lookup and row reading work from the entry.
const RefKind kDescKinds[] = {
    {&REFDATA_ENUM_GROUP_TYPES, u"TENUM_GROUP_TYPES", {u"ENUM_GROUP_ID", u"ENUM_GROUP_NAME"}},
    {&REFDATA_SEGMENT_TYPES, u"TSEGMENT_TYPES", {u"SEGMENT_TYPE_ID", u"SEGMENT_TYPE_NAME"}},
    {&REFDATA_OUTPUT_TYPES, u"TOUTPUT_TYPES", {u"OUTPUT_TYPE_ID", u"OUTPUT_TYPE_NAME"}},
    {&REFDATA_SPECTRUM_TYPES, u"TSPECTRUM_TYPES", {u"SPECTRUM_TYPE_ID", u"SPECTRUM_TYPE_NAME"}},
    {&REFDATA_WINDOW_TYPES, u"TWINDOW_TYPES", {u"WINDOW_TYPE_ID", u"WINDOW_TYPE_NAME"}},
    {&REFDATA_AVERAGE_TYPES, u"TAVERAGE_TYPES", {u"AVERAGE_TYPE_ID", u"AVERAGE_TYPE_NAME"}},
    {&REFDATA_AVERAGE_SYNC_TYPES, u"TAVERAGE_SYNC_TYPES", {u"AVERAGE_SYNC_TYPE_ID", u"AVERAGE_SYNC_TYPE_NAME"}},
    {&REFDATA_TRANSDUCER_TYPES, u"TTRANSDUCER_TYPES", {u"TRANSDUCER_TYPE_ID", u"TRANSDUCER_TYPE_NAME"}},
    {&REFDATA_DEVICE_TYPES, u"TDEVICE_TYPES", {u"DEVICE_TYPE_ID", u"DEVICE_TYPE_NAME"}},
    {&REFDATA_MODEL_TYPES, u"TMODEL_TYPES", {u"MODEL_TYPE_ID", u"MODEL_TYPE_NAME"}},
    {&REFDATA_SUB_MODEL_TYPES, u"TSUB_MODEL_TYPES", {u"SUB_MODEL_TYPE_ID", u"SUB_MODEL_TYPE_NAME"}},
    {&REFDATA_LINK_TYPES, u"TLINK_TYPES", {u"LINK_TYPE_ID", u"LINK_TYPE_NAME"}},
};

// Kinds with a code and two texts. The third column is a comment, an abbreviation or a symbol
// depending on the table, and it is passed on in the same place for all of them.
const RefKind kDescShortKinds[] = {
    {&REFDATA_AGENT_TYPES, u"TAGENT_TYPES", {u"AGENT_ID", u"AGENT_NAME", u"AGENT_COMMENT"}},
    {&REFDATA_NOTATION_TYPES, u"TNOTATION_TYPES", {u"NOTATION_TYPE_ID", u"NOTATION_TYPE_NAME", u"NOTATION_TYPE_ABBREV"}},
    {&REFDATA_PARAM_REGION_TYPES,
     u"TPARAM_REGION_TYPES",
     {u"PARAM_REGION_TYPE_ID", u"PARAM_REGION_TYPE_NAME", u"PARAM_REGION_TYPE_SYMBOL"}},
    {&REFDATA_UNIT_GROUP_TYPES,
     u"TUNIT_GROUP_TYPES",
     {u"UNIT_GROUP_TYPE_ID", u"UNIT_GROUP_TYPE_NAME", u"UNIT_GROUP_TYPE_SYMBOL"}},
};

// Columns: code, group, name, symbol, colour.
const RefKind kDescGroupKinds[] = {
    {&REFDATA_ENUM_TYPES, u"TENUM_TYPES", {u"ENUM_ID", u"ENUM_GROUP_ID", u"ENUM_NAME", u"ENUM_SYMBOL", u"ENUM_COLOR"}},
    {&REFDATA_UNIT_TYPE_GROUP_LINKS,
     u"TUNIT_TYPE_GROUP_LINKS",
     {u"UNIT_TYPE_ID", u"UNIT_GROUP_TYPE_ID", u"RESERVED1", u"RESERVED2", u"RESERVED3"}},
};

// Columns: code, name, abbreviation, symbol.
const RefKind kDescShortSymbolKinds[] = {
    {&REFDATA_DIRECTION_TYPES,
     u"TDIRECTION_TYPES",
     {u"DIRECTION_TYPE_ID", u"DIRECTION_TYPE_NAME", u"DIRECTION_TYPE_ABBREV", u"DIRECTION_TYPE_SYMBOL"}},
    {&REFDATA_UNIT_TYPES, u"TUNIT_TYPES", {u"UNIT_TYPE_ID", u"UNIT_TYPE_NAME", u"UNIT_TYPE_ABBREV", u"UNIT_GROUP_TYPE_SYMBOL"}},
};

// The container's system of units inside a statement (1 when none is stored).
constexpr char16_t kNotation[] = u"COALESCE((SELECT NOTATION_TYPE_ID FROM TNOTATION_CURRENT), 1)";

// One question.
struct RefQuestion {
  // Points into one of the static tables, so it can serve as part of the key under which an answer
  // is kept.
  const RefKind* kind;
  LONG language;
  LONG argument;
  IUnknown* filter;
  // A reference to the caller's GUID, not a copy. A RefQuestion is therefore good only during the
  // QueryRefData call that built it.
  REFGUID id;
};

// A statement with its integer markers and its list markers.
struct RefStatement {
  // Holds the markers by name, such as :lang or :groups. The entries in values and lists carry the
  // same names without the colon.
  std::u16string sql;
  std::vector<std::pair<std::u16string, LONG>> values;
  std::vector<std::pair<std::u16string, std::vector<LONG>>> lists;
};

// Reads a code as unsigned first and as signed if that does not succeed. A signed -1 becomes
// 4294967295 here and turns back into -1 when ReadRow casts it to LONG. If neither call delivers a
// value the result is 0, which looks the same as a stored code 0.
ULONG readCode(IARVDataSet* ds, const char16_t* column) {
  ULONG v = 0;
  if (ds->GetAsULONG(column, &v) != S_OK) {
    LONG s = 0;
    if (ds->GetAsLONG(column, &s) == S_OK) v = static_cast<ULONG>(s);
  }
  return v;
}

// The common query: the kind table, the answers kept, the statement and the reading of rows.
class TDBRefData : public TUnknownT<TDBConnectableObject, IDBQueryRefData> {
 public:
  // dataClass is kept as a reference, so it must outlive the object. The derived classes pass
  // CLSID constants, which do.
  TDBRefData(IUnknown* outer, const CLSID& dataClass) : TUnknownT(outer), m_dataClass(dataClass) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBQueryRefData) return ReturnInterface(static_cast<IDBQueryRefData*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBQueryRefData ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }
  void FinalRelease() override {
    // The kept answers are COM objects, so they are let go before the base class finishes its own
    // release.
    m_answers.clear();
    TUnknownT::FinalRelease();
  }

  STDMETHOD(QueryRefData)(IUnknown* pSource, DWORD dwLanguage, DWORD dwArgument, IUnknown* pFilter, REFGUID kind,
                          void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // One question at a time: the answers kept and the source's connection are shared by every
    // caller (a container's report workers and its peers' calls among them, each on a thread of
    // its own).
    std::lock_guard g(m_lock);
    // From here the order is fixed: find the kind, try the memory, and only then create the data
    // object, attach the source and run the statement. A question answered from memory never
    // touches pSource.
    QX_DB_METHOD_BEGIN
    const RefKind* k = FindKind(kind);
    if (!k) return E_NOTIMPL;
    RefQuestion q{k, static_cast<LONG>(dwLanguage), static_cast<LONG>(dwArgument), pFilter, kind};
    HRESULT hr = FindCached(q, ppv);
    // S_FALSE from FindCached means that the answer has to be read. Every other result goes
    // straight back to the caller, an answer from memory as well as a failure such as a filter
    // without IIntArray.
    if (hr != S_FALSE) return hr;
    qx::ComPtr<IUnknown> data;
    hr = CoCreateInstance(m_dataClass, nullptr, CLSCTX_ALL, IID_IUnknown, data.put_void());
    if (FAILED(hr)) return hr;
    RefStatement st = BuildQuery(q);
    // The connection has to be set before ReadQuery, which creates the data set on it.
    hr = SetSource(pSource);
    if (FAILED(hr)) return hr;
    auto ds = ReadQuery(st.sql.c_str());
    for (const auto& [name, value] : st.values)
      ARV::ThrowComError(ds->SetParamAsLong(name.c_str(), value, FALSE), ds.get(), IID_IARVDataSet);
    // A list marker stands for several values inside IN (...), so it is bound through BindLongList
    // and not as one integer. Both sorts of marker are bound before Open.
    for (const auto& [name, list] : st.lists) BindLongList(ds.get(), name.c_str(), list);
    ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
    // EndOfFile gives S_FALSE while there is a current row. A statement without rows skips the
    // loop, and the empty data object is a valid answer that is stored like any other.
    while (ds->EndOfFile() == S_FALSE) {
      ReadRow(q, ds.get(), data.get());
      if (ds->Next() != S_OK) break;
    }
    ds->Close();
    // The kind's GUID is also the interface id the data object is asked for. This comes before
    // StoreCached, so an object that does not offer the requested interface is not kept.
    hr = data->QueryInterface(kind, ppv);
    if (FAILED(hr)) return hr;
    return StoreCached(q, data.get());
    QX_DB_METHOD_END(IID_IDBQueryRefData)
  }

 protected:
  virtual const RefKind* FindKind(REFGUID id) = 0;
  virtual void ReadRow(const RefQuestion& q, IARVDataSet* ds, IUnknown* data) = 0;

  // "SELECT * FROM <table> WHERE locale_id = :lang".
  static RefStatement PlainQuery(const RefQuestion& q) {
    // The language is bound as a parameter, while the table name is pasted into the text. That
    // name comes from the static kind tables and not from the caller.
    return {u"SELECT * FROM " + std::u16string(q.kind->table) + u" WHERE locale_id = :lang", {{u"lang", q.language}}, {}};
  }
  virtual RefStatement BuildQuery(const RefQuestion& q) { return PlainQuery(q); }

  // Answers are kept per kind, language and a class-specific key.
  virtual LONG CacheKey(const RefQuestion&) { return 0; }
  virtual HRESULT FindCached(const RefQuestion& q, void** ppv) {
    // The key nests kind, language and CacheKey. Whatever else changes the rows of a statement
    // must show in CacheKey, or one question would get the answer of another.
    auto it = m_answers.find({q.kind, {q.language, CacheKey(q)}});
    if (it == m_answers.end()) return S_FALSE;
    // Callers asking the same question get the same kept object, each through its own
    // QueryInterface.
    return it->second->QueryInterface(q.id, ppv);
  }
  virtual HRESULT StoreCached(const RefQuestion& q, IUnknown* data) {
    // QueryRefData holds the lock from FindCached to here, so the key was found absent just before
    // and emplace does add the entry.
    m_answers.emplace(std::make_pair(q.kind, std::make_pair(q.language, CacheKey(q))), qx::ComPtr<IUnknown>(data));
    return S_OK;
  }

  template <size_t N>
  static const RefKind* Lookup(const RefKind (&kinds)[N], REFGUID id) {
    for (const RefKind& k : kinds)
      if (*k.id == id) return &k;
    return nullptr;
  }

  const CLSID& m_dataClass;

 private:
  std::map<std::pair<const RefKind*, std::pair<LONG, LONG>>, qx::ComPtr<IUnknown>> m_answers;
  std::recursive_mutex m_lock;
};

// Adds one code and one text per row. Statement and keeping of answers are those of TDBRefData,
// with 0 as the class-specific key.
class TDBRefDataDesc final : public TDBRefData {
 public:
  explicit TDBRefDataDesc(IUnknown* outer) : TDBRefData(outer, CLSID_ODRefDataDesc) {}

 protected:
  const RefKind* FindKind(REFGUID id) override { return Lookup(kDescKinds, id); }
  void ReadRow(const RefQuestion& q, IARVDataSet* ds, IUnknown* data) override {
    qx::ComPtr<IODRefDataDesc> fill;
    // A data object without the fill interface makes the row be skipped without an error. The
    // other ReadRow methods do the same.
    if (FAILED(data->QueryInterface(IID_IODRefDataDesc, fill.put_void()))) return;
    ULONG code = readCode(ds, q.kind->cols[0]);
    fill->Add(static_cast<LONG>(code), ReadTextColumn(ds, q.kind->cols[1]).c_str());
  }
};

class TDBRefDataDescShort final : public TDBRefData {
 public:
  explicit TDBRefDataDescShort(IUnknown* outer) : TDBRefData(outer, CLSID_ODRefDataDescShort) {}

 protected:
  const RefKind* FindKind(REFGUID id) override { return Lookup(kDescShortKinds, id); }
  void ReadRow(const RefQuestion& q, IARVDataSet* ds, IUnknown* data) override {
    qx::ComPtr<IODRefDataDescShort> fill;
    if (FAILED(data->QueryInterface(IID_IODRefDataDescShort, fill.put_void()))) return;
    ULONG code = readCode(ds, q.kind->cols[0]);
    fill->Add(static_cast<LONG>(code), ReadTextColumn(ds, q.kind->cols[1]).c_str(),
              ReadTextColumn(ds, q.kind->cols[2]).c_str());
  }
};

class TDBRefDataDescGroup final : public TDBRefData {
 public:
  explicit TDBRefDataDescGroup(IUnknown* outer) : TDBRefData(outer, CLSID_ODRefDataDescGroup) {}

 protected:
  const RefKind* FindKind(REFGUID id) override { return Lookup(kDescGroupKinds, id); }
  // Compares with the address of the first table entry, so TENUM_TYPES must stay at index 0 of
  // kDescGroupKinds.
  bool IsEnum(const RefQuestion& q) const { return q.kind == &kDescGroupKinds[0]; }
  // Enumerations are kept per group argument (all groups apart from group 0 asked with a
  // filter); the unit group links per language only.
  LONG CacheKey(const RefQuestion& q) override {
    if (!IsEnum(q)) return 0;
    // Argument 0 without a filter means all groups and gets the smallest LONG as its key, because
    // 0 is needed for group 0 itself. Argument 0 with a filter has key 0, and argument 5 has key 5
    // with or without one.
    return q.argument == 0 && !q.filter ? std::numeric_limits<LONG>::min() : q.argument;
  }
  RefStatement BuildQuery(const RefQuestion& q) override {
    if (IsEnum(q)) {
      RefStatement st = PlainQuery(q);
      // The same condition as in CacheKey, and the two must change together. The filter counts
      // only by being present; its contents are not read for enumerations.
      if (q.argument != 0 || q.filter) {
        st.sql += u" AND ENUM_GROUP_ID = :grp";
        st.values.emplace_back(u"grp", q.argument);
      }
      return st;
    }
    // The link table has no texts, so the statement supplies constants under the column names that
    // ReadRow expects. Only links of units in the container's system of units are returned. The
    // language is not part of the statement, although the answer is still kept per language.
    return {std::u16string(u"SELECT gl.UNIT_TYPE_ID, gl.UNIT_GROUP_TYPE_ID, '<noname>' AS RESERVED1, "
                           u"'<noname>' AS RESERVED2, -1 AS RESERVED3 FROM TUNIT_TYPE_GROUP_LINKS gl, "
                           u"TUNIT_TYPE_NOTATION_LINKS nl WHERE nl.UNIT_TYPE_ID = gl.UNIT_TYPE_ID AND "
                           u"nl.notation_type_id = ") +
                kNotation,
            {},
            {}};
  }
  void ReadRow(const RefQuestion& q, IARVDataSet* ds, IUnknown* data) override {
    qx::ComPtr<IODRefDataDescGroup> fill;
    if (FAILED(data->QueryInterface(IID_IODRefDataDescGroup, fill.put_void()))) return;
    const auto& c = q.kind->cols;
    ULONG code = readCode(ds, c[0]);
    ULONG group = readCode(ds, c[1]);
    ULONG colour = readCode(ds, c[4]);
    fill->Add(static_cast<LONG>(code), static_cast<LONG>(group), ReadTextColumn(ds, c[2]).c_str(),
              ReadTextColumn(ds, c[3]).c_str(), static_cast<LONG>(colour));
  }
};

// Units and directions. Units are remembered per language and mode (-1: every system of units;
// anything else: the container's system), group by group.
class TDBRefDataDescShortSymbol final : public TDBRefData {
 public:
  explicit TDBRefDataDescShortSymbol(IUnknown* outer) : TDBRefData(outer, CLSID_ODRefDataDescShortSymbol) {}

  // Plain copies of one row's values, so remembered units hold no COM objects and can be added to
  // a new data object at any time.
  struct UnitTag {
    ULONG code;
    std::u16string name, abbrev, symbol;
  };
  struct UnitMemory {
    std::map<ULONG, std::vector<UnitTag>> groups;
    // Groups whose rows have been read to the end. ReadRow adds nothing more to these.
    std::set<ULONG> complete;
    // Set only after a question without a filter. Knowing some groups does not show that there are
    // no others.
    bool everyGroup = false;
  };

 protected:
  const RefKind* FindKind(REFGUID id) override { return Lookup(kDescShortSymbolKinds, id); }
  // Depends on TUNIT_TYPES staying at index 1 of kDescShortSymbolKinds. Directions, at index 0,
  // take the base class's way of keeping answers.
  static bool IsUnits(const RefQuestion& q) { return q.kind == &kDescShortSymbolKinds[1]; }
  static bool AllSystems(const RefQuestion& q) { return q.argument == -1; }
  // The first use of a language and mode creates an empty memory, which FindCached then treats as
  // nothing read yet.
  UnitMemory& Memory(LONG language, bool allSystems) { return m_units[{language, allSystems}]; }

  // The group codes of the filter object (null: no filter); its IIntArray request's failure.
  static HRESULT Groups(const RefQuestion& q, std::vector<LONG>& out, bool& filtered) {
    filtered = q.filter != nullptr;
    if (!filtered) return S_OK;
    qx::ComPtr<IIntArray> ids;
    HRESULT hr = q.filter->QueryInterface(IID_IIntArray, ids.put_void());
    if (FAILED(hr)) return hr;
    ULONG n = ids->GetCount();
    // The array is asked for only when it has elements. The codes are copied, so the result does
    // not depend on the filter's own storage.
    const ULONG* a = n ? ids->Ary() : nullptr;
    for (ULONG i = 0; i < n; ++i) out.push_back(static_cast<LONG>(a[i]));
    return S_OK;
  }

  HRESULT FindCached(const RefQuestion& q, void** ppv) override {
    if (!IsUnits(q)) return TDBRefData::FindCached(q, ppv);
    std::vector<LONG> groups;
    bool filtered = false;
    HRESULT hr = Groups(q, groups, filtered);
    if (FAILED(hr)) return hr;
    UnitMemory& mem = Memory(q.language, AllSystems(q));
    std::vector<const std::vector<UnitTag>*> lists;
    if (filtered) {
      for (LONG g : groups) {
        auto it = mem.groups.find(static_cast<ULONG>(g));
        // One unknown group is enough to run the statement for the whole filter. An empty filter
        // list passes this loop and gets an empty object, so BuildQuery never has to write an IN
        // without values.
        if (it == mem.groups.end()) return S_FALSE;
        lists.push_back(&it->second);
      }
    } else {
      if (!mem.everyGroup) return S_FALSE;
      // The map runs in ascending group code, and each list keeps the order in which its rows were
      // read, so the answer follows the ORDER BY of the statement.
      for (const auto& [code, list] : mem.groups) lists.push_back(&list);
    }
    // Units are copied into a new object for each answer, since the mix of groups differs from one
    // question to the next.
    qx::ComPtr<IODRefDataDescShortSymbol> fresh;
    hr = CoCreateInstance(m_dataClass, nullptr, CLSCTX_ALL, IID_IODRefDataDescShortSymbol, fresh.put_void());
    if (FAILED(hr)) return hr;
    for (const auto* list : lists)
      for (const UnitTag& t : *list)
        fresh->Add(static_cast<LONG>(t.code), t.name.c_str(), t.abbrev.c_str(), t.symbol.c_str());
    return fresh->QueryInterface(q.id, ppv);
  }

  HRESULT StoreCached(const RefQuestion& q, IUnknown* data) override {
    if (!IsUnits(q)) return TDBRefData::StoreCached(q, data);
    if (!q.filter) Memory(q.language, AllSystems(q)).everyGroup = true;
    // Runs after the row loop, when the groups gathered by ReadRow have all their rows. Groups
    // marked earlier are unaffected by the repeated insert.
    for (bool all : {false, true}) {
      UnitMemory& mem = Memory(q.language, all);
      for (const auto& [code, list] : mem.groups) mem.complete.insert(code);
    }
    return S_OK;
  }

  RefStatement BuildQuery(const RefQuestion& q) override {
    if (!IsUnits(q)) return PlainQuery(q);
    RefStatement st;
    std::vector<LONG> groups;
    bool filtered = false;
    Groups(q, groups, filtered);  // already asked by FindCached
    // Every row is one unit in one of its groups, with that group's symbol.
    st.sql =
        u"SELECT u.unit_type_id, max(u.locale_id) AS locale_id, max(ug.unit_group_type_id) AS unit_group_type_id, "
        u"max(u.unit_type_name) AS unit_type_name, max(u.unit_type_abbrev) AS unit_type_abbrev, "
        u"max(g.unit_group_type_symbol) AS unit_group_type_symbol FROM TUNIT_TYPES u "
        u"INNER JOIN TUNIT_TYPE_GROUP_LINKS ug ON u.unit_type_id = ug.unit_type_id ";
    // With a filter, INNER drops the units of other groups; LEFT would keep them with a NULL
    // symbol. Without a filter, LEFT keeps units whose group has no text in this language, and
    // their symbol is read as "".
    st.sql += filtered ? u"INNER" : u"LEFT";
    st.sql += u" JOIN TUNIT_GROUP_TYPES g ON ug.unit_group_type_id = g.unit_group_type_id AND u.locale_id = g.locale_id";
    if (filtered) {
      st.sql += u" AND ug.unit_group_type_id IN (:groups)";
      st.lists.emplace_back(u"groups", groups);
    }
    st.sql += u" INNER JOIN TUNIT_TYPE_NOTATION_LINKS n ON u.unit_type_id = n.unit_type_id";
    if (!AllSystems(q)) st.sql += std::u16string(u" AND n.notation_type_id = ") + kNotation;
    // A unit that belongs to two systems of units would appear twice after the join, and the
    // grouping folds it into one row per group. The max() calls merely pick the value these rows
    // share. A unit in two groups still gives two rows.
    st.sql += u" WHERE u.locale_id = :lang GROUP BY ug.unit_group_type_id, u.unit_type_id"
              u" ORDER BY ug.unit_group_type_id, u.unit_type_id";
    st.values.emplace_back(u"lang", q.language);
    return st;
  }

  void ReadRow(const RefQuestion& q, IARVDataSet* ds, IUnknown* data) override {
    qx::ComPtr<IODRefDataDescShortSymbol> fill;
    if (FAILED(data->QueryInterface(IID_IODRefDataDescShortSymbol, fill.put_void()))) return;
    const auto& c = q.kind->cols;
    UnitTag t{readCode(ds, c[0]), ReadTextColumn(ds, c[1]), ReadTextColumn(ds, c[2]), ReadTextColumn(ds, c[3])};
    // The row goes into the answer before the memory is looked at, so rows of groups already
    // remembered still reach the caller. It also has to come before the move of t below.
    fill->Add(static_cast<LONG>(t.code), t.name.c_str(), t.abbrev.c_str(), t.symbol.c_str());
    if (!IsUnits(q)) return;
    ULONG group = readCode(ds, u"unit_group_type_id");
    UnitMemory& mem = Memory(q.language, AllSystems(q));
    auto it = mem.groups.find(group);
    // If group 1 is remembered and the filter asks for 1 and 2, the statement reads both again.
    // The rows of group 1 stop here, otherwise its units would be listed twice, and those of group
    // 2 are added.
    if (it != mem.groups.end() && mem.complete.count(group)) return;  // read whole before
    mem.groups[group].push_back(std::move(t));
  }

 private:
  std::map<std::pair<LONG, bool>, UnitMemory> m_units;
};

}  // namespace

// The classes live in the unnamed namespace, so other source files can reach them only through
// these four functions.
HRESULT CreateDBRefDataDesc(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBRefDataDesc>(o, p); }
HRESULT CreateDBRefDataDescShort(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBRefDataDescShort>(o, p); }
HRESULT CreateDBRefDataDescGroup(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBRefDataDescGroup>(o, p); }
HRESULT CreateDBRefDataDescShortSymbol(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TDBRefDataDescShortSymbol>(o, p);
}

}  // namespace qxdbobj
