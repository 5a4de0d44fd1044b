#include "template/movedkeys.h"

#include <string>

#include "arvdb/arvdb.h"
#include "nodes/nodeids.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/records.h"
#include "qxdbobj/dbobjects.h"

namespace qxclass {

namespace {

// The statement of one update: markers s<i> for the new values and w<i> for the old ones; an old
// NULL is matched by IS NULL (no marker).
std::u16string rekeyStatement(const ArchiveRekey& u) {
  std::u16string set, where;
  for (size_t i = 0; i < u.keys.size(); ++i) {
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + i));
    const std::u16string column = u.keys[i].column;
    set += (i ? u", " : u"") + column + u" = :s" + n;
    where += (i ? u" AND " : u"") + column + (u.keys[i].from < 0 ? u" IS NULL" : u" = :w" + n);
  }
  return u"UPDATE " + std::u16string(u.table) + u" SET " + set + u" WHERE " + where;
}

HRESULT runRekey(IARVTransaction* t, const ArchiveRekey& u) {
  qx::ComPtr<IARVDataSet> ds;
  const std::u16string sql = rekeyStatement(u);
  HRESULT hr = t->NewQuery(sql.c_str(), ds.put());
  for (size_t i = 0; SUCCEEDED(hr) && i < u.keys.size(); ++i) {
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + i));
    hr = ds->SetParamAsLong((u"s" + n).c_str(), u.keys[i].to, u.keys[i].to < 0);
    if (SUCCEEDED(hr) && u.keys[i].from >= 0) hr = ds->SetParamAsLong((u"w" + n).c_str(), u.keys[i].from, FALSE);
  }
  if (SUCCEEDED(hr)) hr = ds->Execute();
  if (ds) ds->Close();
  return hr;
}

}  // namespace

bool IsMovedCopy(const TUnknownContainerObject& self) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  return cd && (cd->dwFlags & F_OBJ_MOVING) != 0;
}

HRESULT MoveArchiveKeys(TUnknownContainerObject& self, const std::vector<ArchiveRekey>& updates) {
  if (updates.empty()) return S_OK;
  qx::ComPtr<IDBConnectionSource> archive;
  if (FAILED(self.QueryGlobalObject(CLSID_Archive, IID_IDBConnectionSource, archive.put_void())) || !archive)
    return S_FALSE;
  qx::ComPtr<IARVConnection> connection;
  qx::ComPtr<IARVTransaction> t;
  qx::ComPtr<IARVTransaction3> explicitPart;
  HRESULT hr = archive->GetConnection(connection.put());
  if (SUCCEEDED(hr) && !connection) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = connection->StartTransaction(t.put());
  if (SUCCEEDED(hr)) hr = t->QueryInterface(IID_IARVTransaction3, explicitPart.put_void());
  if (SUCCEEDED(hr)) hr = explicitPart->Begin();
  if (FAILED(hr)) return XCHECK::EVT_ERROR(hr, self.Evt(), nodeids::kMsgUpdate, nodeids::kCatSql, 1);
  for (const ArchiveRekey& u : updates) {
    hr = runRekey(t.get(), u);
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) hr = t->Commit();
  if (FAILED(hr)) {
    XCHECK::EVT_ERROR(hr, self.Evt(), nodeids::kMsgUpdate, nodeids::kCatSql, 1);
    t->Rollback();
  }
  return hr;
}

}  // namespace qxclass
