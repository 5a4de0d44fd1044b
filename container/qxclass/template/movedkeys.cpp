#include "template/movedkeys.h"

#include <algorithm>
#include <string>
#include <utility>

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

// A copy's updates waiting for its source's deletion. The container is told apart by address
// (both objects live in it while they wait).
struct PendingMove {
  const void* container;
  GUID clsid;
  std::vector<LONG> from, to;
  std::vector<ArchiveRekey> updates;
};

// A move runs on one thread, its copies and the deletion of their sources alike.
std::vector<PendingMove>& pendingMoves() {
  thread_local std::vector<PendingMove> pending;
  return pending;
}

// The object's container (its address only) and class.
bool moveKey(const TUnknownContainerObject& self, const void*& container, GUID& clsid) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  if (!cd || !cd->pContainer) return false;
  container = cd->pContainer;
  clsid = cd->clsid;
  return true;
}

}  // namespace

bool IsMovedCopy(const TUnknownContainerObject& self) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  return cd && (cd->dwFlags & F_OBJ_MOVING) != 0;
}

void ExpectMovedRows(const TUnknownContainerObject& self, const std::vector<LONG>& from, const std::vector<LONG>& to,
                     std::vector<ArchiveRekey> updates) {
  const void* container = nullptr;
  GUID clsid{};
  if (updates.empty() || from == to || !moveKey(self, container, clsid)) return;
  pendingMoves().push_back(PendingMove{container, clsid, from, to, std::move(updates)});
}

HRESULT SettleMovedRows(TUnknownContainerObject& self, const std::vector<LONG>& ids) {
  const void* container = nullptr;
  GUID clsid{};
  if (!self.IsMovedAway() || !moveKey(self, container, clsid)) return S_OK;
  std::vector<PendingMove>& pending = pendingMoves();
  using Side = std::vector<LONG> PendingMove::*;
  auto same = [&](const PendingMove& p, Side side) {
    return p.container == container && p.clsid == clsid && p.*side == ids;
  };
  // The source of a move: the newest copy's updates run (an older one is left over from a move
  // refused before, or another copy of the same rows).
  std::vector<ArchiveRekey> updates;
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    if (same(*it, &PendingMove::from)) {
      updates = it->updates;
      break;
    }
  const auto from = std::remove_if(pending.begin(), pending.end(),
                                   [&](const PendingMove& p) { return same(p, &PendingMove::from); });
  const bool isSource = from != pending.end();
  pending.erase(from, pending.end());
  if (isSource) return MoveArchiveKeys(self, updates);
  // A copy that a refused move deletes: its rows stay with its source.
  pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const PendingMove& p) { return same(p, &PendingMove::to); }),
                pending.end());
  return S_OK;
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
