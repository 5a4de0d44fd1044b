/*
 * Saves and loads one database row for an attached template, driven by a table of column
 * descriptions. The text functions build the SQL, Bind moves record fields and template texts into
 * parameters under a column's NULL rule, and ReadColumn carries results back. AttachTemplate has
 * to succeed first, since the Do methods throw without a template, and the key must already be in
 * the record. Load continues through ReadFields, which also accepts a data set opened by the
 * caller. Derived classes supply the record's address, custom columns and the step after an
 * update.
 */
#include "structobject.h"

#include "qx/com.h"

namespace qxdbobj {

const TTemplateText kNameText{[](IStructTemplate* t) { return t->GetName(); },
                              [](IStructTemplate* t, LPCWSTR s) { return t->SetName(s); }};
const TTemplateText kCodeText{[](IStructTemplate* t) { return t->GetTextCode(); },
                              [](IStructTemplate* t, LPCWSTR s) { return t->SetTextCode(s); }};
const TTemplateText kCommentText{[](IStructTemplate* t) { return t->GetComment(); },
                                 [](IStructTemplate* t, LPCWSTR s) { return t->SetComment(s); }};

namespace {

// Column 0 is the key by convention. Its change bit must be 0, or UpdateText could put it in the
// SET list.
const TDbColumn& keyOf(const TDbTable& t) { return t.columns[0]; }

std::u16string keyClause(const TDbTable& t, bool colon = false) {
  return std::u16string(u" WHERE ") + keyOf(t).column + (colon ? u"=:" : u"=?") + keyOf(t).param;
}

}  // namespace

// Lists every column, so each needs a bound parameter. The first marker is "?" even in a table
// with colon markers.
std::u16string InsertText(const TDbTable& t) {
  std::u16string cols, vals;
  for (size_t i = 0; i < t.count; ++i) {
    if (i) {
      cols += u",";
      vals += u", ";
    }
    cols += t.columns[i].column;
    vals += (i && t.colonMarkers) ? u":" : u"?";
    vals += t.columns[i].param;
  }
  return std::u16string(u"INSERT INTO ") + t.table + u"(" + cols + u") VALUES (" + vals + u")";
}

std::u16string DeleteText(const TDbTable& t) { return std::u16string(u"DELETE FROM ") + t.table + keyClause(t); }

std::u16string SelectText(const TDbTable& t) { return std::u16string(u"SELECT * FROM ") + t.table + keyClause(t); }

// Picks the columns whose bit is in mask. For tplants, 0x4000002 gives SET
// plant_name=?plant_name,state_id=?state_id. The chosen columns go to flagged in the same order,
// and an empty result means there is nothing to write.
std::u16string UpdateText(const TDbTable& t, ULONG mask, std::vector<const TDbColumn*>* flagged) {
  std::u16string sql;
  sql.reserve(256);
  sql = std::u16string(u"UPDATE ") + t.table + u" SET ";
  bool any = false;
  for (size_t i = 0; i < t.count; ++i) {
    const TDbColumn& c = t.columns[i];
    if (!c.mask || !(mask & c.mask)) continue;
    sql += c.column;
    sql += t.colonMarkers ? u"=:" : u"=?";
    sql += c.param;
    sql += u",";
    any = true;
    if (flagged) flagged->push_back(&c);
  }
  if (!any) return {};
  // Drops the comma after the last assignment; any guarantees there is one.
  sql.pop_back();
  return sql + keyClause(t, t.colonMarkers);
}

// nLength includes the terminator, so "AB" arrives with length 3 and 2 characters are copied. The
// buffer is freed before the error check, which may throw.
std::u16string ReadText(IARVDataSet* ds, const char16_t* column) {
  WSTRING_tag v{0, nullptr};
  HRESULT hr = ds->GetAsString(column, &v);
  std::u16string s = (hr == S_OK && v.pszText) ? std::u16string(v.pszText, v.nLength ? v.nLength - 1 : 0) : std::u16string();
  if (v.pszText) CoTaskMemFree(v.pszText);
  ARV::ThrowComError(hr, ds, IID_IARVDataSet);
  return s;
}

// With the test on, NULL gives -1, which IfNegative later writes as NULL again.
LONG ReadLong(IARVDataSet* ds, const char16_t* column, bool hasValueTest) {
  if (hasValueTest) {
    BOOL has = FALSE;
    ARV::ThrowComError(ds->HasValue(column, &has), ds, IID_IARVDataSet);
    if (!has) return -1;
  }
  LONG v = -1;
  ARV::ThrowComError(ds->GetAsLONG(column, &v), ds, IID_IARVDataSet);
  return v;
}

// ---- TDBStructObject ----

HRESULT TDBStructObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IDBStructObject) return ReturnInterface(static_cast<IDBStructObject*>(this), ppv);
  return TDBConnectableObject::NondelegatingQueryInterface(riid, ppv);
}

// The template goes before the base class cleans up; exchange clears the member first, so nothing
// can find the released pointer.
void TDBStructObject::FinalRelease() {
  if (IStructTemplate* t = std::exchange(m_template, nullptr)) t->Release();
  TDBConnectableObject::FinalRelease();
}

HRESULT TDBStructObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return (riid == IID_IDBStructObject || riid == IID_IDBConnectableObject) ? S_OK : S_FALSE;
}

// Drops the old template before trying the new one, so after a failure or a null argument none is
// attached. The reference from QueryInterface is kept until the next attach or FinalRelease.
HRESULT TDBStructObject::AttachTemplate(IUnknown* pTemplate) {
  if (IStructTemplate* t = std::exchange(m_template, nullptr)) t->Release();
  if (!pTemplate) return E_POINTER;
  void* p = nullptr;
  HRESULT hr = pTemplate->QueryInterface(m_templateIid, &p);
  if (FAILED(hr)) return hr;
  // Every template interface extends IStructTemplate by single inheritance.
  m_template = static_cast<IStructTemplate*>(p);
  return hr;
}

HRESULT TDBStructObject::QueryTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_template) return E_FAIL;
  return m_template->QueryInterface(riid, ppv);
}

// Returns a borrowed pointer: callers must not release it.
IStructTemplate* TDBStructObject::Template() const {
  if (!m_template) throw ARV::TException(E_FAIL, u"No template is attached");
  return m_template;
}

void TDBStructObject::Bind(IARVDataSet* ds, const TDbColumn& c, NullRule rule) {
  HRESULT hr = S_OK;
  // Text and Custom columns have no record field, so rec stays null and they cannot use Presence
  // or UnlessFlag, which read through it.
  void* rec = (c.kind == ColKind::Text || c.kind == ColKind::Custom) ? nullptr : Record();
  BOOL ruleNull = FALSE;
  if (rule == NullRule::Presence) ruleNull = (*RecordAt<ULONG>(rec, Table().presenceOffset) & c.aux) ? FALSE : TRUE;
  if (rule == NullRule::UnlessFlag) ruleNull = *RecordAt<LONG>(rec, c.aux) ? FALSE : TRUE;
  switch (c.kind) {
    case ColKind::Long: {
      LONG v = *RecordAt<LONG>(rec, c.offset);
      hr = ds->SetParamAsLong(c.param, v, (ruleNull || (rule == NullRule::IfNegative && v < 0)) ? TRUE : FALSE);
      break;
    }
    case ColKind::Float: {
      float v = *RecordAt<float>(rec, c.offset);
      // The comparison with -1.0 is exact: an offset of -0.5 is bound as a value under IfMinusOne
      // but as NULL under IfNegative.
      BOOL isNull = ruleNull || (rule == NullRule::IfMinusOne && v == -1.0f) || (rule == NullRule::IfNegative && v < 0);
      hr = ds->SetParamAsFloat(c.param, v, isNull);
      break;
    }
    case ColKind::Bool:
      hr = ds->SetParamAsBool(c.param, *RecordAt<LONG>(rec, c.offset) ? TRUE : FALSE, ruleNull);
      break;
    case ColKind::Text:
      // Texts ignore the rule and are never flagged as NULL.
      hr = ds->SetParamAsString(c.param, c.text->get(Template()), FALSE);
      break;
    case ColKind::Custom:
      BindCustom(ds, c);
      return;
  }
  ARV::ThrowComError(hr, ds, IID_IARVDataSet);
}

void TDBStructObject::ReadColumn(IARVDataSet* ds, const TDbColumn& c) {
  switch (c.read) {
    case ReadMode::NotRead:
      return;
    case ReadMode::Custom:
      ReadCustom(ds, c);
      return;
    case ReadMode::Text: {
      // Results are looked up by param, not column, which matters where the two differ, as with
      // the quoted offset.
      std::u16string s = ReadText(ds, c.param);
      ARV::ThrowComError(c.text->set(Template(), s.c_str()), Template(), m_templateIid);
      return;
    }
    case ReadMode::Presence: {
      BOOL has = FALSE;
      ARV::ThrowComError(ds->HasValue(c.param, &has), ds, IID_IARVDataSet);
      ULONG& word = *RecordAt<ULONG>(Record(), Table().presenceOffset);
      if (!has) {
        word &= ~c.aux;
        return;
      }
      if (c.kind == ColKind::Float)
        ARV::ThrowComError(ds->GetAsFloat(c.param, RecordAt<float>(Record(), c.offset)), ds, IID_IARVDataSet);
      else
        ARV::ThrowComError(ds->GetAsLONG(c.param, RecordAt<LONG>(Record(), c.offset)), ds, IID_IARVDataSet);
      // Set after the read has succeeded, so a failed read does not mark the value as given.
      word |= c.aux;
      return;
    }
    case ReadMode::Plain:
    case ReadMode::HasValue:
      if (c.kind == ColKind::Bool) {
        BOOL b = FALSE;
        ARV::ThrowComError(ds->GetAsBool(c.param, &b), ds, IID_IARVDataSet);
        *RecordAt<LONG>(Record(), c.offset) = b ? 1 : 0;
      } else if (c.kind == ColKind::Float) {
        float v = -1.0f;
        // Stays TRUE in Plain mode, where the value is fetched without asking first.
        BOOL has = TRUE;
        if (c.read == ReadMode::HasValue) ARV::ThrowComError(ds->HasValue(c.param, &has), ds, IID_IARVDataSet);
        if (has) ARV::ThrowComError(ds->GetAsFloat(c.param, &v), ds, IID_IARVDataSet);
        *RecordAt<float>(Record(), c.offset) = has ? v : -1.0f;
      } else {
        *RecordAt<LONG>(Record(), c.offset) = ReadLong(ds, c.param, c.read == ReadMode::HasValue);
      }
      return;
  }
}

void TDBStructObject::DoInsert() {
  // Called for its exception alone: a missing template is reported before any query is made.
  Template();
  auto ds = WriteQuery(InsertText(Table()).c_str());
  for (size_t i = 0; i < Table().count; ++i) Bind(ds.get(), Table().columns[i], Table().columns[i].onInsert);
  ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
}

void TDBStructObject::DoUpdate() {
  IStructTemplate* t = Template();
  std::vector<const TDbColumn*> flagged;
  std::u16string sql = UpdateText(Table(), t->GetChanged(), &flagged);
  // Update() still returns S_OK in this case, and AfterUpdate is not run.
  if (sql.empty()) return;  // no column of this table is flagged
  auto ds = WriteQuery(sql.c_str());
  Bind(ds.get(), Table().columns[0], NullRule::Never);
  for (const TDbColumn* c : flagged) Bind(ds.get(), *c, c->onUpdate);
  ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  // Lets go of the finished query before AfterUpdate makes its own.
  ds = nullptr;
  AfterUpdate();
}

void TDBStructObject::DoDelete() {
  Template();
  auto ds = WriteQuery(DeleteText(Table()).c_str());
  Bind(ds.get(), Table().columns[0], NullRule::Never);
  ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
}

void TDBStructObject::DoLoad() {
  Template();
  auto ds = ReadQuery(SelectText(Table()).c_str());
  Bind(ds.get(), Table().columns[0], NullRule::Never);
  ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
  // Goes through the interface method, so the HRESULT has to be turned back into an exception
  // here.
  ARV::ThrowComError(static_cast<IDBStructObject*>(this)->ReadFields(ds.get()), static_cast<IDBStructObject*>(this),
                     IID_IDBStructObject);
}

void TDBStructObject::DoReadFields(IARVDataSet* ds) {
  Template();
  // The read list sets the order; columns missing from it keep their present values.
  for (size_t i = 0; i < Table().readCount; ++i) ReadColumn(ds, Table().columns[Table().readOrder[i]]);
}

// The work in DoInsert reports errors by throwing, while COM callers expect an HRESULT, hence the
// macros around it here and in the methods below.
HRESULT TDBStructObject::Insert() {
  QX_DB_METHOD_BEGIN
  DoInsert();
  return S_OK;
  QX_DB_METHOD_END(IID_IDBStructObject)
}

HRESULT TDBStructObject::Update() {
  QX_DB_METHOD_BEGIN
  DoUpdate();
  return S_OK;
  QX_DB_METHOD_END(IID_IDBStructObject)
}

HRESULT TDBStructObject::Delete() {
  QX_DB_METHOD_BEGIN
  DoDelete();
  return S_OK;
  QX_DB_METHOD_END(IID_IDBStructObject)
}

HRESULT TDBStructObject::Load() {
  QX_DB_METHOD_BEGIN
  DoLoad();
  return S_OK;
  QX_DB_METHOD_END(IID_IDBStructObject)
}

HRESULT TDBStructObject::ReadFields(IARVDataSet* pDataSet) {
  if (!pDataSet) return E_POINTER;
  QX_DB_METHOD_BEGIN
  DoReadFields(pDataSet);
  return S_OK;
  QX_DB_METHOD_END(IID_IDBStructObject)
}

}  // namespace qxdbobj
