/*
 * Turns a value object's selection and a filter object into a statement, runs it and hands the
 * rows out in blocks. OpenIterator reads the filter, lets BuildTrendQuery write the text,
 * parameters and row mode, binds and opens the data set, and attaches it to a new iterator. The
 * row mode ties the two halves together: it decides the columns that Attach defines in the
 * template and those that ReadRow fills. Next clones the template for each block, while Next, Skip
 * and Reset all move the one data set. Attach has to succeed before any of them is called.
 */
#include "datavalue.h"

#include <algorithm>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"

namespace qxdbobj {
namespace {

// The format with each "%s" replaced by the next argument, in order.
std::u16string fillFormat(const char16_t* fmt, std::initializer_list<const std::u16string*> args) {
  // Inserted text is not scanned again, so a "%s" inside an argument stays. Marks beyond the last
  // argument are copied as they are.
  std::u16string out;
  auto next = args.begin();
  for (const char16_t* p = fmt; *p; ++p) {
    if (p[0] == u'%' && p[1] == u's' && next != args.end()) {
      out += **next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void addLong(TTrendQuery* q, const char16_t* name, LONG v, bool null = false) {
  q->params.push_back(TTrendParam{name, false, v, null});
}

}  // namespace

// A bound counts as given only when its getter answers exactly S_OK; S_FALSE, though a success
// code, leaves the read open on that side.
void ReadTimeOrderFilter(IUnknown* filter, TTimeOrderFilter& f) {
  if (!filter) return;
  qx::ComPtr<ITimeTrendFilter> time;
  if (SUCCEEDED(filter->QueryInterface(IID_ITimeTrendFilter, time.put_void())) && time) {
    FILETIME t{};
    if (time->GetEndTime(&t) == S_OK) {
      f.hasT2 = true;
      f.t2 = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    }
    if (time->GetBeginTime(&t) == S_OK) {
      f.hasT1 = true;
      f.t1 = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    }
  }
  qx::ComPtr<IIntScalar> order;
  if (SUCCEEDED(filter->QueryInterface(IID_IOrderTrendFilter, order.put_void())) && order)
    f.order = static_cast<LONG>(order->GetValue());
}

// The join, the order and the look-up count are all read through IIntScalar; the IID asked for
// tells them apart. An interface the filter lacks keeps its default, so a filter with only a time
// window gives join 2, no identities and no row limit.
TTrendFilter ReadTrendFilter(IUnknown* filter) {
  TTrendFilter f;
  if (!filter) return f;
  qx::ComPtr<IIntScalar> join;
  if (SUCCEEDED(filter->QueryInterface(IID_IIntScalar, join.put_void())) && join)
    f.join = static_cast<LONG>(join->GetValue());
  ReadTimeOrderFilter(filter, f);
  qx::ComPtr<IIntScalar> lookup;
  if (SUCCEEDED(filter->QueryInterface(IID_ILookupTrendFilter, lookup.put_void())) && lookup)
    f.first = static_cast<LONG>(lookup->GetValue());
  qx::ComPtr<IIntArray> ids;
  if (SUCCEEDED(filter->QueryInterface(IID_IIdentTrendFilter, ids.put_void())) && ids) {
    ULONG n = ids->GetCount();
    const ULONG* a = n ? ids->Ary() : nullptr;
    for (ULONG i = 0; a && i < n; ++i) f.ids.push_back(static_cast<LONG>(a[i]));
  }
  return f;
}

// In the selection 0 adds no condition, and a negative sub-machine asks for rows where that column
// is NULL. Kinds 1 and 6 share the first part, with join 0 as full, 1 as inner and 2 as no join;
// kind 2 has a part of its own. Conditions and parameters are written in separate steps, so a
// marker added to or taken from the text needs the same change where the values are added.
HRESULT BuildTrendQuery(const TValueTexts& texts, const TSelection& sel, LONG kind, const TTrendFilter& f,
                        TTrendQuery* q) {
  const LONG j = f.join;
  const bool ps = sel.pointSetting != 0, mach = sel.machine != 0, sub = sel.subMachine != 0,
             setting = sel.setting != 0;
  const std::u16string settingCol = texts.settingColumn;
  q->params.clear();
  q->lists.clear();
  if (kind == 1 || kind == 6) {
    const std::u16string word = j == 1 ? u"INNER" : u"FULL";
    const bool timed = f.hasT1 || f.hasT2;
    // A row limit without a join or without a time bound takes the plain form with a LIMIT, since
    // the branches are built around the bounds.
    const bool lookup = f.first > 0 && j != 2 && timed;
    // The statement up to its conditions, and whether it has a WHERE. Prefixes "+me." and "+pe."
    // (and "+" before the setting column) write those columns so that SQLite's planner uses no
    // index of theirs to drive the statement; the plain form has none.
    bool where = false;
    // Sets where as a side effect, so it must have run before where is read. w collects the WHERE
    // conditions and jc the text for the joined format's first mark; each piece of jc opens with
    // AND and so needs a condition before it in the format.
    auto select = [&](const std::u16string& me, const std::u16string& pe, const std::u16string& set) {
      const std::u16string subCond = sel.subMachine < 0 ? pe + u"sub_machine_id is NULL" : pe + u"sub_machine_id = :p3";
      std::u16string w = u" ", jc = u" ";
      bool first = true;
      auto cond = [&](const std::u16string& c) {
        w += first ? u" WHERE " : u" AND ";
        w += c;
        first = false;
      };
      if (ps && j == 2) cond(u"pe.point_setting_id = :p1");
      if (mach) {
        // In a full join an event without an inspection has NULL in the me columns; the OR keeps
        // it, where the comparison alone would drop it.
        if (j == 0) cond(u"(" + me + u"machine_id = :p2 OR me.machine_id IS NULL)");
        else if (j == 1) cond(me + u"machine_id = :p2");
        else if (j == 2) cond(u"pe.machine_id = :p2");
      }
      // With kind 1 the sub-machine is tested here unless the join is inner, with kind 6 only when
      // nothing is joined. The remaining reads carry the test in jc alone.
      if (sub && (kind == 1 ? j != 1 : j == 2)) cond(subCond);
      if (setting) cond(set + u" = :p4");
      // A joined row passes when either of its times is at or after t1 and either is at or before
      // t2. With t1 = 15 and t2 = 18, an event at 10 with an inspection at 20 stays, as 20 >= 15
      // and 10 <= 18. The brackets keep each OR within its own bound. The look-up form puts the
      // span into its branches instead.
      if (timed && !lookup) {
        std::u16string t;
        if (f.hasT1) t = j == 2 ? u"pe.point_event_time >= :t1" : u"(pe.point_event_time >= :t1 OR me.event_time >=:t1)";
        if (f.hasT1 && f.hasT2) t += u" AND ";
        if (f.hasT2) t += j == 2 ? u"pe.point_event_time <= :t2" : u"(pe.point_event_time <= :t2 OR me.event_time <=:t2)";
        cond(t);
      }
      if (j != 2) {
        if (kind == 6 && mach) jc += u" AND " + pe + u"machine_id = :p2";
        if (sub) jc += u" AND " + subCond;
        if (ps) jc += u" AND " + pe + u"point_setting_id = :p1";
        if (setting) jc += u" AND " + set + u" = :p4";
      }
      where = !first;
      if (j == 2) return std::u16string(kind == 1 ? texts.records : texts.recordsWithData) + w;
      return fillFormat(kind == 1 ? texts.joinedRecordsFormat : texts.joinedRecordsWithDataFormat, {&jc, &word, &word}) +
             w;
    };
    const std::u16string order = f.order == 0 ? u""
                                 : f.order == 1 ? u" ORDER BY pe.point_event_time ASC"
                                                : u" ORDER BY pe.point_event_time DESC";
    // The full join's inspections without an event have no time (read as 0): first ascending and
    // last descending on both engines, as SQLite orders a NULL (PostgreSQL orders it the other way
    // round by default). For SQLite these words are its default order, with the same plan.
    const char16_t* nulls = f.order == 0 ? u"" : f.order == 1 ? u" NULLS FIRST" : u" NULLS LAST";
    if (!lookup) {
      q->sql = select(u"me.", u"pe.", settingCol) + order + (j != 1 && j != 2 ? nulls : u"");
      if (f.first > 0) q->sql += u" LIMIT :first";
    } else {
      // The look-up form. The span keeps a row whose later time of the two (event, inspection) is
      // at or after t1 and whose earlier one at or before t2: one branch for the event at or after
      // its inspection, one for before it, and with the full join one for the event without an
      // inspection and one for the inspection without an event. Every row is in exactly one
      // branch, and each branch gives its first rows. A branch bounded below by the event's time
      // walks the point's events in time order (tpoint_events_point_time) and stops at its first
      // rows; one bounded below by the inspection's time starts from the machine's inspections
      // (tmachine_events_machine), which are few after t1.
      struct Branch {
        // True puts the "+" on the inspection's columns, so that the event's index can drive the
        // branch; false puts it on the event's columns and the setting column.
        bool byEvent;
        std::u16string cond;
      };
      // low is the later of the row's two times and high the earlier. For an event at 10 and an
      // inspection at 20 the second branch tests 20 against t1 and 10 against t2, the same outcome
      // as the OR form above.
      auto span = [&](const std::u16string& low, const std::u16string& high) {
        std::u16string c;
        if (f.hasT1) c += u" AND " + low + u" >= :t1";
        if (f.hasT2) c += u" AND " + high + u" <= :t2";
        return c;
      };
      const std::u16string ept = u"pe.point_event_time", emt = u"+me.event_time";  // by event
      const std::u16string ipt = u"+pe.point_event_time", imt = u"me.event_time";  // by inspection
      std::vector<Branch> branches = {{true, ept + u" >= " + emt + span(ept, emt)},
                                      {false, ipt + u" < " + imt + span(imt, ipt)}};
      // NULL fails the comparisons of the first two branches, so unmatched rows need their own.
      // Such a row has one time, which is tested against both bounds.
      if (j == 0) {
        branches.push_back({true, emt + u" IS NULL" + span(ept, ept)});
        branches.push_back({false, ipt + u" IS NULL" + span(imt, imt)});
      }
      q->sql.clear();
      // Each branch carries the full limit because all the wanted rows may come from one of them;
      // with first = 100 a full join brings at most 400 rows to the last sort. SQLite takes no
      // ORDER BY or LIMIT directly in a part of a UNION ALL, hence the nested SELECT with the
      // aliases b1 to b4.
      for (size_t k = 0; k < branches.size(); ++k) {
        const Branch& b = branches[k];
        // Kept as a statement of its own: select sets where, and the text added next reads it to
        // choose between AND and WHERE.
        const std::u16string head = b.byEvent ? select(u"+me.", u"pe.", settingCol) : select(u"me.", u"+pe.", u"+" + settingCol);
        q->sql += k ? u" UNION ALL SELECT * FROM (" : u"SELECT * FROM (";
        q->sql += head + (where ? u" AND " : u" WHERE ") + b.cond + order + u" LIMIT :first) b";
        q->sql += static_cast<char16_t>(u'1' + k);
      }
      // pe is not visible outside the branches, so the outer sort goes by the result column's
      // name. The branches need no NULLS words of their own: the event time cannot be NULL in the
      // first three and is NULL throughout the fourth.
      if (f.order != 0) q->sql += f.order == 1 ? u" ORDER BY \"time\" ASC" : u" ORDER BY \"time\" DESC";
      q->sql += nulls;
      q->sql += u" LIMIT :first";
    }
    // Each value is added once, although a look-up repeats its marker in every branch. A negative
    // sub-machine was written as IS NULL and has no :p3, so nothing is added for it.
    if (f.first > 0) addLong(q, u"first", f.first);
    if (ps) addLong(q, u"p1", sel.pointSetting);
    if (mach) addLong(q, u"p2", sel.machine);
    if (sub && sel.subMachine > 0) addLong(q, u"p3", sel.subMachine);
    if (setting) addLong(q, u"p4", sel.setting, sel.setting < 0);
    if (f.hasT1) q->params.push_back(TTrendParam{u"t1", true, static_cast<int64_t>(f.t1), false});
    if (f.hasT2) q->params.push_back(TTrendParam{u"t2", true, static_cast<int64_t>(f.t2), false});
    q->mode = kind == 1 ? (j == 2 ? 1 : 256) : (j == 2 ? 6 : 257);
    return S_OK;
  }
  // Kind 2 uses neither the time window nor the row limit. Its markers are numbered differently:
  // here :p1 is the machine, :p2 the sub-machine and :p3 the point setting, while above :p1 is the
  // point setting, :p2 the machine and :p3 the sub-machine.
  if (kind != 2 || j != 2) return E_NOTIMPL;
  std::u16string jc, w;
  if (mach) jc += u" AND pe.machine_id = :p1";
  if (sub) jc += sel.subMachine < 0 ? u" AND pe.sub_machine_id is NULL" : u" AND pe.sub_machine_id = :p2";
  if (ps) jc += u" AND pe.point_setting_id = :p3";
  if (setting) jc += u" AND " + settingCol + u" = :p4";
  // An empty identity list means no restriction, not an empty result. The setting test that
  // follows opens with WHERE or AND depending on whether this condition was written.
  if (!f.ids.empty()) w += u" WHERE " + std::u16string(texts.dataIdColumn) + u" in (:ids)";
  if (setting) w += (f.ids.empty() ? u" WHERE " : u" AND ") + settingCol + u" = :p4";
  q->sql = fillFormat(texts.identityFormat, {&jc}) + w;
  if (f.order != 0) q->sql += f.order == 1 ? u" ORDER BY event_id ASC" : u" ORDER BY event_id DESC";
  if (mach) addLong(q, u"p1", sel.machine);
  if (sub && sel.subMachine > 0) addLong(q, u"p2", sel.subMachine);
  if (ps) addLong(q, u"p3", sel.pointSetting);
  if (setting) addLong(q, u"p4", sel.setting, sel.setting < 0);
  if (!f.ids.empty()) q->lists.emplace_back(u"ids", f.ids);
  q->mode = 2;
  return S_OK;
}

void BindTrendParams(IARVDataSet* ds, const TTrendQuery& q) {
  for (const auto& [name, list] : q.lists) BindLongList(ds, name.c_str(), list);
  for (const auto& p : q.params) {
    if (p.time) {
      // Undoes the packing done in ReadTimeOrderFilter: the low 32 bits go first, then the high
      // ones. The value 0x0000000500000003 gives dwLowDateTime 3 and dwHighDateTime 5.
      FILETIME t{static_cast<DWORD>(uint64_t(p.value)), static_cast<DWORD>(uint64_t(p.value) >> 32)};
      ARV::ThrowComError(ds->SetParamAsDateTime(p.name.c_str(), t, FALSE), ds, IID_IARVDataSet);
    } else {
      ARV::ThrowComError(ds->SetParamAsLong(p.name.c_str(), static_cast<LONG>(p.value), p.null), ds,
                         IID_IARVDataSet);
    }
  }
}

// ---- TDBDataValue ----

HRESULT TDBDataValue::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDBDataValue) return ReturnInterface(static_cast<IDBDataValue*>(this), ppv);
  return TDBConnectableObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TDBDataValue::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDBDataValue ? S_OK : TDBConnectableObject::InterfaceSupportsErrorInfo(riid);
}

// A kind without a statement returns E_NOTIMPL before any query is made. A kind that has one but
// that the iterator's class does not serve still succeeds here and fails at Next.
HRESULT TDBDataValue::OpenIterator(IUnknown* pFilter, LONG nKind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  QX_DB_METHOD_BEGIN
  TTrendQuery q;
  HRESULT hr = BuildTrendQuery(Texts(), m_sel, nKind, ReadTrendFilter(pFilter), &q);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IARVDataSet> ds = ReadQuery(q.sql.c_str());
  BindTrendParams(ds.get(), q);
  ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
  TDBDataValueIterator* it = CreateIterator();
  if (!it) return E_OUTOFMEMORY;
  IUnknown* inner = it->GetNondelegatingUnknown();
  it->SetConnection(Connection());
  hr = it->Attach(ds.get(), q.mode);
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  // Drops the creation reference on success and failure alike. After a good QueryInterface the
  // caller's pointer keeps the iterator alive; otherwise nothing here holds it any longer.
  inner->Release();
  return hr;
  QX_DB_METHOD_END(IID_IDBDataValue)
}

// ---- TDBDataValueIterator ----

HRESULT TDBDataValueIterator::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ITrendDataIterator) return ReturnInterface(static_cast<ITrendDataIterator*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

void TDBDataValueIterator::FinalRelease() {
  m_ds = nullptr;
  m_template = nullptr;
  TUnknownSupportErrorInfo::FinalRelease();
}

HRESULT TDBDataValueIterator::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITrendDataIterator ? S_OK : S_FALSE;
}

// Throws so that the Define functions can list their columns without checking each one; Attach
// turns the exception back into its HRESULT.
void TDBDataValueIterator::AddColumn(IObjectArray* a, const CLSID& cls, const IID& itf, const GUID& key) {
  HRESULT hr = a->AddSchema(&cls, &itf, &key);
  if (FAILED(hr)) throw ARV::TException(hr, u"The row template refused a column");
}

// The last GUID is the key under which the readers find the column again. They go by key and not
// by position, so a key changed here must change in ReadBase too.
void TDBDataValueIterator::DefineBase(IObjectArray* a) {
  AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbEventId);
  AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbTime);
  AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataId);
  AddColumn(a, CLSID_IntEnum, IID_IIntEnum, IID_IDbComment);
}

void TDBDataValueIterator::DefineInspection(IObjectArray* a) {
  AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbInspectionTime);
  AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbInspectionId);
}

bool TDBDataValueIterator::DefineRow(LONG mode, IObjectArray* a) {
  if (mode == 1 || mode == 256) {
    DefineBase(a);
    if (mode == 256) DefineInspection(a);
    return true;
  }
  return false;
}

// The class's own columns come after the data identity. Mode 2 has neither time nor comment, so
// ReadBase does not fit its rows.
bool TDBDataValueIterator::DefineValueRow(LONG mode, IObjectArray* a,
                                          const std::function<void(IObjectArray*)>& defineData) {
  switch (mode) {
    case 6:
    case 257:
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbEventId);
      AddColumn(a, CLSID_TimeScalar, IID_ITimeScalar, IID_IDbTime);
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataId);
      defineData(a);
      AddColumn(a, CLSID_IntEnum, IID_IIntEnum, IID_IDbComment);
      if (mode == 257) DefineInspection(a);
      return true;
    case 2:
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbEventId);
      AddColumn(a, CLSID_IntScalar, IID_IIntScalar, IID_IDbDataId);
      defineData(a);
      return true;
    default:
      return false;
  }
}

HRESULT TDBDataValueIterator::ReadRow(LONG mode, IObjectArray* a, DWORD row) {
  HRESULT hr = ReadBase(a, row);
  if (SUCCEEDED(hr) && mode == 256) hr = ReadInspection(a, row);
  return hr;
}

// A mode that is not served is no error here: m_served becomes false and Next reports it.
// m_template is set only after the columns are defined, so a refused column leaves no half-built
// template in use.
HRESULT TDBDataValueIterator::Attach(IARVDataSet* ds, LONG mode) {
  m_ds = ds;
  m_mode = mode;
  qx::ComPtr<IObjectArray> a;
  HRESULT hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                IID_IObjectArray, a.put_void());
  if (FAILED(hr)) return hr;
  try {
    m_served = DefineRow(mode, a.get());
  } catch (const ARV::TException& e) {
    return e.Code();
  }
  m_template = a;
  return S_OK;
}

// A short block still returns S_OK; S_FALSE comes with an empty array at the end. With 5 rows
// left, calls for 3 give 3 rows, then 2, then S_FALSE. A negative count reads on to the end. A
// count of 0 reads nothing, and its result tells whether a row is waiting.
HRESULT TDBDataValueIterator::Next(LONG nCount, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_served) return E_NOTIMPL;
  qx::ComPtr<IMarshaledObject> tm;
  HRESULT hr = m_template->QueryInterface(IID_IMarshaledObject, tm.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectArray> a;
  if (FAILED(hr = tm->Clone(IID_IObjectArray, a.put_void()))) return hr;
  // Room for the block at once (up to 4,096 rows; a longer one grows geometrically from there),
  // rather than a row list grown step by step.
  if (nCount > 0) a->SetAutoExpandDelta(static_cast<DWORD>(std::min<LONG>(nCount, 4096)));
  void* out = nullptr;
  if (FAILED(hr = a->QueryInterface(riid, &out))) return hr;
  // Handed out only once the rows are read: a failure below releases the array.
  qx::ComPtr<IUnknown> handed = qx::ComPtr<IUnknown>::attach(static_cast<IUnknown*>(out));
  HRESULT end = m_ds->EndOfFile() == S_FALSE ? S_OK : S_FALSE;
  DWORD row = 0;
  while (end == S_OK && nCount != 0) {
    --nCount;
    // The returned reference is not needed and is released at once; the count afterwards shows
    // whether the row was really added.
    if (IUnknown* added = a->AddItem(nullptr)) added->Release();
    if (a->GetCount() != row + 1) {
      *ppv = handed.detach();
      return E_OUTOFMEMORY;
    }
    // The data set moves on only after a complete row, so after a failure it still stands on the
    // row that could not be read.
    hr = ReadRow(m_mode, a.get(), row);
    if (FAILED(hr)) {
      // No row goes out half read: the rows completed before it stay.
      a->Detach(row);
      *ppv = handed.detach();
      return hr;
    }
    ++row;
    if (m_ds->Next() != S_OK) end = S_FALSE;
  }
  *ppv = handed.detach();
  return row > 0 ? S_OK : end;
}

// Moves the same data set as Next. Reaching the end early is not an error, and a negative count
// goes on to the end.
HRESULT TDBDataValueIterator::Skip(LONG nCount) {
  while (nCount != 0) {
    --nCount;
    if (m_ds->Next() != S_OK) break;
  }
  return S_OK;
}

HRESULT TDBDataValueIterator::Reset() {
  m_ds->Close();
  m_ds->Open();
  return S_OK;
}

HRESULT TDBDataValueIterator::Clone(ITrendDataIterator** ppClone) {
  if (ppClone) *ppClone = nullptr;
  return E_NOTIMPL;
}

HRESULT TDBDataValueIterator::GetResultState(LONG* pState) {
  if (!pState) return E_INVALIDARG;
  qx::ComPtr<IARVDataSet2> d2;
  HRESULT hr = m_ds->QueryInterface(IID_IARVDataSet2, d2.put_void());
  if (FAILED(hr)) return hr;
  BOOL has = FALSE;
  hr = d2->HasRows(&has);
  *pState = has;
  return hr;
}

// ---- row readers ----

namespace {
// GetMember's code is not passed on: a null pointer is the sign of failure, which the setters turn
// into E_FAIL.
template <class I>
qx::ComPtr<I> member(IObjectArray* a, DWORD row, const GUID& key, const IID& iid) {
  qx::ComPtr<I> m;
  a->GetMember(row, &key, iid, m.put_void());
  return m;
}
}  // namespace

// initial is stored when the getter succeeds without writing v. The cast keeps the bits, so -1
// goes in as 0xFFFFFFFF.
HRESULT TDBDataValueIterator::SetLong(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column,
                                      LONG initial) {
  LONG v = initial;
  HRESULT hr = m_ds->GetAsLONG(column, &v);
  if (FAILED(hr)) return hr;
  auto m = member<IIntScalar>(a, row, key, IID_IIntScalar);
  if (!m) return E_FAIL;
  return m->SetValue(static_cast<ULONG>(v));
}

HRESULT TDBDataValueIterator::SetTime(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column) {
  FILETIME t{};
  HRESULT hr = m_ds->GetAsDateTime(column, &t);
  if (FAILED(hr)) return hr;
  uint64_t v = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  if (v == kZeroDateTime) v = 0;
  auto m = member<ITimeScalar>(a, row, key, IID_ITimeScalar);
  if (!m) return E_FAIL;
  return m->SetValue(v);
}

HRESULT TDBDataValueIterator::SetFloat(IObjectArray* a, DWORD row, const GUID& key, const char16_t* column) {
  float v = 0;
  HRESULT hr = m_ds->GetAsFloat(column, &v);
  if (FAILED(hr)) return hr;
  auto m = member<IFloatScalar>(a, row, key, IID_IFloatScalar);
  if (!m) return E_FAIL;
  return m->SetValue(v);
}

HRESULT TDBDataValueIterator::SetComment(IObjectArray* a, DWORD row, const char16_t* column) {
  WSTRING_tag v{0, nullptr};
  HRESULT hr = m_ds->GetAsString(column, &v);
  std::u16string s;
  // The length includes the closing zero: 4 stands for three characters. The test keeps a length
  // of 0 from being reduced further.
  if (hr == S_OK && v.pszText) s.assign(v.pszText, v.nLength ? v.nLength - 1 : 0);
  // Freed before the failure check, so that the early return does not leak the text.
  if (v.pszText) CoTaskMemFree(v.pszText);
  if (FAILED(hr)) return hr;
  auto m = member<IIntEnum>(a, row, IID_IDbComment, IID_IIntEnum);
  if (!m) return E_FAIL;
  return m->SetDescription(s.data());
}

HRESULT TDBDataValueIterator::ReadBase(IObjectArray* a, DWORD row) {
  HRESULT hr;
  if (FAILED(hr = SetTime(a, row, IID_IDbTime, u"time"))) return hr;
  if (FAILED(hr = SetLong(a, row, IID_IDbDataId, u"data_id"))) return hr;
  if (FAILED(hr = SetLong(a, row, IID_IDbEventId, u"event_id"))) return hr;
  return SetComment(a, row, u"comment");
}

// The identity starts from -1 rather than 0, so that a missing inspection can be told from an
// identity of 0.
HRESULT TDBDataValueIterator::ReadInspection(IObjectArray* a, DWORD row) {
  HRESULT hr;
  if (FAILED(hr = SetTime(a, row, IID_IDbInspectionTime, u"event_time"))) return hr;
  return SetLong(a, row, IID_IDbInspectionId, u"machine_event_id", -1);
}

}  // namespace qxdbobj
