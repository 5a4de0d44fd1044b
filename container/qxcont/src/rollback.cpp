// The rollback server: the journal of changes that can be undone, and the container's own
// undo and flush of its entries.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "container.h"

namespace Monitor {

using namespace qxcont;

namespace {

// Reads from the stream's current position, so a caller that reads the same stream twice must
// rewind it in between. A read shorter than the buffer marks the end: 2048 bytes take three reads,
// the last returning 0. On failure the bytes read so far stay in out.
HRESULT readAll(IStream* s, std::vector<BYTE>& out) {
  out.clear();
  BYTE buf[1024];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof(buf), &got);
    if (FAILED(hr)) return hr;
    out.insert(out.end(), buf, buf + got);
    if (got < sizeof(buf)) return S_OK;
  }
}

// The text is a count of 16-bit units followed by the units. The count is checked by halving the
// bytes left rather than doubling n, which could overflow: 7 bytes left admit at most 3 units. On
// false, out is untouched.
bool readText(qx::ByteReader& r, std::u16string& out) {
  DWORD n = 0;
  if (!r.u32(n) || n == 0 || r.remaining() / 2 < n) return false;
  out.clear();
  for (DWORD i = 0; i < n; ++i) {
    uint16_t c = 0;
    r.u16(c);
    out.push_back(static_cast<char16_t>(c));
  }
  // The count may include a terminator: units a, b, 0 with a count of 3 give a text of length 2.
  const size_t z = out.find(u'\0');
  if (z != std::u16string::npos) out.resize(z);
  return true;
}

}  // namespace

// A snapshot in queue order, oldest entry first. It stops at the first unreadable entry instead of
// skipping it, so a position in the vector is also the index in the queue, until something changes
// the queue.
std::vector<JournalEntry> TObjectContainer::journal() {
  std::vector<JournalEntry> out;
  const DWORD n = heapAccess_->ArrayCount(rollbackQueue_);
  BYTE raw[kJournalEntrySize];
  for (DWORD i = 0; i < n; ++i) {
    if (FAILED(heapAccess_->ReadElement(rollbackQueue_, i, raw))) break;
    out.push_back(decodeJournalEntry(raw));
  }
  return out;
}

HRESULT TObjectContainer::removeJournalEntry(DWORD index) { return heapAccess_->RemoveElement(rollbackQueue_, index); }

void TObjectContainer::retargetJournal(const OBJID& from, const OBJID& to) { retargetJournal({{from, to}}); }

// Rewrites identities inside the record streams; the queue entries themselves stay as they are.
// Each identity is replaced by one of equal length, so whatever follows it in the stream keeps its
// place.
void TObjectContainer::retargetJournal(const std::vector<std::pair<OBJID, OBJID>>& moved) {
  if (moved.empty()) return;
  std::unordered_map<OBJID, OBJID, qx::ObjidHash> to(moved.begin(), moved.end());
  for (const JournalEntry& e : journal()) {
    if (qx::isValidObjid(e.head.objid)) continue;  // a class's own entry
    qx::ComPtr<IStream> s;
    if (FAILED(heapStorage_->OpenStream(toEntry(e.record), 0, s.put())) || !s) continue;
    // The entry's object, and for a move the old parent that follows it.
    const ULONG size = e.head.dwKind == 5 ? 40 : 20;
    // Room for two identities of 20 bytes each, the most that is rewritten. The old object at the
    // end of a kind 5 record lies behind a text of varying length and is not touched here.
    BYTE raw[40];
    ULONG got = 0;
    if (FAILED(s->Read(raw, size, &got)) || got != size) continue;
    qx::ByteReader r(raw, size);
    std::vector<BYTE> b;
    qx::ByteWriter w(b);
    bool changed = false;
    for (ULONG at = 0; at < size; at += 20) {
      OBJID id;
      if (!qx::readObjid(r, id)) break;
      const auto it = to.find(id);
      if (it != to.end()) {
        id = it->second;
        changed = true;
      }
      qx::writeObjid(w, id);
    }
    ULONG written = 0;
    // The read above moved the stream's position, so it goes back to the start before the
    // identities are written over themselves.
    if (changed && b.size() == size && SUCCEEDED(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
      s->Write(b.data(), size, &written);
  }
}

// Stores the data in a stream of its own first and only then appends the entry that names it, so
// no entry points to a record that was not written. The invalid identity in the head marks the
// entry as the container's own; Rollback and FlushRollback choose undoOwn and flushOwn by it.
HRESULT TObjectContainer::writeRollback(DWORD kind, const GUID& group, const std::vector<BYTE>& data) {
  qx::ComPtr<IStream> s;
  OBJID rec;
  HRESULT hr = CreateRollbackData(s.put(), &rec);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
  s.reset();
  if (FAILED(hr)) {
    DeleteRollbackData(&rec);
    return hr;
  }
  ROLLBACKDATA_tag head{kind, 0, INVALID_OBJID};
  return AddRollbackEntry(&head, &rec, &group);
}

// Makes only the data stream. The caller fills it and then either announces it with
// AddRollbackEntry or drops it with DeleteRollbackData, as writeRollback does; until then no
// journal entry refers to it.
HRESULT TObjectContainer::CreateRollbackData(IStream** ppStream, OBJID* pRecord) {
  if (ppStream) *ppStream = nullptr;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!ppStream || !pRecord) return E_POINTER;
  HRESULT hr = S_OK;
  *pRecord = toObjid(heapStorage_->CreateStream(kInternalEntry, u"", ppStream, nullptr, 0, &hr));
  return hr;
}

HRESULT TObjectContainer::DeleteRollbackData(const OBJID* pRecord) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pRecord) return E_POINTER;
  return heapStorage_->DeleteElement(toEntry(*pRecord), FALSE);
}

// Appending keeps the queue in order of time, which both readers depend on: Rollback walks it from
// the back, FlushRollback from the front.
HRESULT TObjectContainer::AddRollbackEntry(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord, const GUID* pGroup) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pHead || !pRecord || !pGroup) return E_POINTER;
  JournalEntry e;
  e.head = *pHead;
  e.group = *pGroup;
  e.record = *pRecord;
  BYTE raw[kJournalEntrySize];
  encodeJournalEntry(e, raw);
  return heapAccess_->InsertElement(rollbackQueue_, raw, heapAccess_->ArrayCount(rollbackQueue_));
}

// Takes the first 20 bytes of the record as the identity of the object concerned. This is asked of
// class entries too, so their data must also begin with an identity to be found by group.
bool TObjectContainer::entryReachable(const JournalEntry& e) {
  qx::ComPtr<IStream> s;
  if (FAILED(heapStorage_->OpenStream(toEntry(e.record), HEAPSTG_MODE_READONLY, s.put())) || !s) return false;
  BYTE raw[20];
  ULONG got = 0;
  if (FAILED(s->Read(raw, 20, &got)) || got != 20) return false;
  OBJID id;
  qx::ByteReader r(raw, 20);
  qx::readObjid(r, id);
  // The undo of a deletion concerns an object still marked deleted, which has to count as
  // reachable.
  DepthGuard see(context().seeDeletedDepth);
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(id, &d)) return false;
  if (d.flags & F_OBJ_LINKED) {
    OBJID src;
    return GetLinkSource(&id, &src, 1) == S_OK;
  }
  return true;
}

// Looks for the newest reachable entry of the group and changes nothing in the journal, so
// repeated calls give the same answer until an entry is added, undone or flushed.
HRESULT TObjectContainer::GetLastRollbackEntry(const GUID* pGroup, ROLLBACKDATA_tag* pHead, OBJID* pObject) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pGroup || !pHead) return E_POINTER;
  std::vector<JournalEntry> j = journal();
  if (j.empty()) return E_FAIL;
  // For the invalid group the result only tells that the journal is not empty; neither the head
  // nor the object is filled in.
  if (*pGroup == INVALID_GUID) return S_OK;
  for (size_t i = j.size(); i-- > 0;) {
    if (j[i].group != *pGroup || !entryReachable(j[i])) continue;
    *pHead = j[i].head;
    if (pObject) {
      *pObject = INVALID_OBJID;
      qx::ComPtr<IStream> s;
      HRESULT hr = heapStorage_->OpenStream(toEntry(j[i].record), HEAPSTG_MODE_READONLY, s.put());
      if (FAILED(hr)) return hr;
      BYTE raw[20];
      ULONG got = 0;
      if (SUCCEEDED(s->Read(raw, 20, &got)) && got == 20) {
        qx::ByteReader r(raw, 20);
        qx::readObjid(r, *pObject);
      }
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT TObjectContainer::keepNameApart(const OBJID& id, const std::u16string& name) {
  // While the object was deleted, or bore another name, its name was free, and a sibling may have
  // taken it since: the object comes back numbered, so that every name stays unique among its
  // siblings. (The lookup by name finds the first child of a name only, which may be the object
  // itself.)
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!rawRecord(id, &d)) return E_HANDLE;
  const OBJID parent = toObjid(d.parent);
  HEAPSTG_DESCRIPTOR_tag pd{};
  if (!rawRecord(parent, &pd)) return E_HANDLE;
  std::vector<std::u16string> others;
  for (const auto& [child, link] : childItems(pd)) {
    HEAPSTG_DESCRIPTOR_tag cd{};
    if (child != id && rawRecord(child, &cd) && (cd.flags & F_OBJ_EXISTS) && !(cd.flags & F_OBJ_DELETED))
      others.push_back(nameOf(cd));
  }
  // Trims spaces and tabs from the candidate as checkName does, so " Pump " collides with "Pump".
  // A blank name is never reported as taken.
  const auto taken = [&](const std::u16string& n) {
    const size_t b = n.find_first_not_of(u" \t");
    if (b == std::u16string::npos) return false;
    const std::u16string trimmed = n.substr(b, n.find_last_not_of(u" \t") - b + 1);
    return std::find(others.begin(), others.end(), trimmed) != others.end();
  };
  if (!taken(name)) return S_OK;
  // If "Pump" is taken, "Pump 2" is tried, then "Pump 3", and the first free one is used.
  for (int n = 2; n < 100000; ++n) {
    const std::u16string numbered = name + u" " + qx::toUtf16(std::to_string(n));
    if (!taken(numbered)) return renameStep(id, numbered.c_str());
  }
  return kNameUsed;
}

// Every kind of record begins with the object's identity; what follows depends on the kind. Data
// too short to decode returns S_OK and changes nothing.
HRESULT TObjectContainer::undoOwn(const ROLLBACKDATA_tag& head, IStream* data) {
  std::vector<BYTE> b;
  HRESULT hr = readAll(data, b);
  if (FAILED(hr)) return hr;
  qx::ByteReader r(b);
  OBJID id;
  if (!qx::readObjid(r, id)) return S_OK;
  ThreadContext& ctx = context();
  DepthGuard apply(ctx.rollbackApplyDepth);
  switch (head.dwKind) {
    // CreateObject and CreateLink write kind 1 with the identity of what they made, so the undo
    // deletes it.
    case 1:
    case 6:
      return DeleteTree(&id, INVALID_GUID);
    case 2: {
      DepthGuard see(ctx.seeDeletedDepth);
      EventBatch batch(events());
      // The object comes back, and with it the links that its deletion marked.
      std::vector<OBJID> todo{id};
      // The list grows while it is walked, hence the index instead of an iterator. An object met
      // twice is skipped the second time, since its mark is already cleared.
      for (size_t i = 0; i < todo.size() && i < 4096; ++i) {
        HEAPSTG_DESCRIPTOR_tag d{};
        if (!rawRecord(todo[i], &d) || !(d.flags & F_OBJ_DELETED)) continue;
        setFlags(todo[i], d.flags & ~F_OBJ_DELETED);
        fire(qx::kContainerEventCreated, todo[i]);
        keepNameApart(todo[i], nameOf(d));
        for (const OBJID& l : readLinkList(todo[i])) todo.push_back(l);
      }
      return S_OK;
    }
    case 3: {
      std::u16string old;
      if (!readText(r, old)) return S_OK;
      const HRESULT h = RenameObject(&id, old.c_str(), INVALID_GUID);
      if (h != kNameUsed) return h;
      // A sibling took the old name after the rename, outside the group: the object gets it back
      // numbered, as an undone deletion does.
      EventBatch batch(events());
      return keepNameApart(id, old);
    }
    case 4: {
      uint32_t delta = 0;
      if (!r.u32(delta)) return S_OK;
      ++rollbackSuppress_;
      // The stored value is applied as it stands, so it must already be the step that leads back.
      // The cast restores the sign: 0xFFFFFFFF becomes -1. The counter around the call is lowered
      // by hand, so no return may come between.
      HRESULT h = MoveObjectPosition(&id, static_cast<LONG>(delta), INVALID_GUID);
      --rollbackSuppress_;
      return h;
    }
    case 5: {
      OBJID oldParent, oldObject;
      std::u16string name;
      DWORD mode = 0;
      // All fields are decoded before anything is changed, so a damaged record leaves the object
      // where it is.
      if (!qx::readObjid(r, oldParent) || !readText(r, name) || !r.u32(mode) || !qx::readObjid(r, oldObject))
        return S_OK;
      HEAPSTG_DESCRIPTOR_tag d{};
      if (!rawRecord(id, &d)) return S_OK;
      setFlags(id, d.flags & ~F_OBJ_DELETED);
      ++rollbackSuppress_;
      OBJID back = INVALID_OBJID;
      HRESULT h = MoveObject(&id, name.c_str(), &oldParent, mode, INVALID_GUID, &back);
      --rollbackSuppress_;
      // The object is back under a new identity: the earlier entries of the object it was
      // before the move name that one, and are kept undoable.
      if (h == S_OK && qx::isValidObjid(back)) retargetJournal(oldObject, back);
      return h;
    }
    default:
      return S_OK;
  }
}

// A deletion that can be undone only marks the object, so giving up the undo means destroying it
// now. Other kinds hold nothing back and need no work.
HRESULT TObjectContainer::flushOwn(const ROLLBACKDATA_tag& head, IStream* data) {
  if (head.dwKind != 2) return S_OK;
  std::vector<BYTE> b;
  HRESULT hr = readAll(data, b);
  if (FAILED(hr)) return hr;
  qx::ByteReader r(b);
  OBJID id;
  if (!qx::readObjid(r, id)) return S_OK;
  DepthGuard discard(context().rollbackDiscardDepth);
  DepthGuard sys(context().systemDepth);
  if (!rawRecord(id, nullptr)) return S_OK;
  return destroy(id);
}

// Undoes up to dwCount entries, newest first. Failures of single undo steps are not reported: the
// entry is removed all the same and the result is S_OK.
HRESULT TObjectContainer::Rollback(DWORD dwCount, const GUID* pGroup) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pGroup) return E_POINTER;
  DWORD left = dwCount;
  for (DWORD i = heapAccess_->ArrayCount(rollbackQueue_); left != 0 && i-- > 0;) {
    // An undo may remove further entries. If six entries shrink to three after index 5, indexes 4
    // and 3 are passed over and the walk goes on at 2.
    if (i >= heapAccess_->ArrayCount(rollbackQueue_)) continue;
    BYTE raw[kJournalEntrySize];
    if (FAILED(heapAccess_->ReadElement(rollbackQueue_, i, raw))) continue;
    const JournalEntry e = decodeJournalEntry(raw);
    if (!(*pGroup == INVALID_GUID || (e.group == *pGroup && entryReachable(e)))) continue;
    --left;
    qx::ComPtr<IStream> s;
    if (FAILED(heapStorage_->OpenStream(toEntry(e.record), 0, s.put())) || !s) continue;
    if (qx::isValidObjid(e.head.objid)) {
      qx::ComPtr<IRollbackClient> client;
      if (SUCCEEDED(OpenObject(&e.head.objid, nullptr, IID_IRollbackClient, client.put_void(), 0)) && client)
        client->DoRollback(&e.head, s.get());
    } else {
      undoOwn(e.head, s.get());
    }
    s.reset();
    // The undo may have changed the journal: the entry is looked for again by its record.
    std::vector<JournalEntry> j = journal();
    for (size_t k = j.size(); k-- > 0;)
      if (j[k].record == e.record) {
        removeJournalEntry(static_cast<DWORD>(k));
        break;
      }
    // The record goes last, when no journal entry names it any more.
    heapStorage_->DeleteElement(toEntry(e.record), FALSE);
  }
  return S_OK;
}

HRESULT TObjectContainer::GetRollbackCount(DWORD* pdwCount, DWORD* pdwReserved) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pdwCount) return E_POINTER;
  *pdwCount = heapAccess_->ArrayCount(rollbackQueue_);
  if (pdwReserved) *pdwReserved = 0;
  return S_OK;
}

// Gives up the undo of entries from the oldest on, the reverse of Rollback's order, so what
// remains is an unbroken run of the newest changes.
HRESULT TObjectContainer::FlushRollback(DWORD, const GUID* pGroup) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pGroup) return E_POINTER;
  ThreadContext& ctx = context();
  DepthGuard see(ctx.seeDeletedDepth);
  // Bounds the loop by the entries present at the start, so entries added during the flush cannot
  // keep it going.
  long visits = static_cast<long>(heapAccess_->ArrayCount(rollbackQueue_));
  while (visits-- > 0) {
    if (heapAccess_->ArrayCount(rollbackQueue_) == 0) break;
    BYTE raw[kJournalEntrySize];
    if (FAILED(heapAccess_->ReadElement(rollbackQueue_, 0, raw))) break;
    const JournalEntry e = decodeJournalEntry(raw);
    // Flushing stops at the first entry of another group.
    if (!(*pGroup == INVALID_GUID || e.group == *pGroup)) break;
    // Taken out before its data is handled, so the snapshot made below holds only the other
    // entries.
    removeJournalEntry(0);
    qx::ComPtr<IStream> s;
    heapStorage_->OpenStream(toEntry(e.record), 0, s.put());
    if (qx::isValidObjid(e.head.objid)) {
      qx::ComPtr<IRollbackClient> client;
      if (s && SUCCEEDED(OpenObject(&e.head.objid, nullptr, IID_IRollbackClient, client.put_void(), 0)) && client)
        client->FlushRollbackData(&e.head, s.get());
    } else if (s) {
      if (e.head.dwKind == 2) {
        // Entries of deletions below this one are made final with it.
        std::vector<BYTE> b;
        readAll(s.get(), b);
        ULARGE_INTEGER pos{};
        LARGE_INTEGER zero{};
        // flushOwn reads the same stream again and needs it from the beginning.
        s->Seek(zero, STREAM_SEEK_SET, &pos);
        OBJID top = INVALID_OBJID;
        qx::ByteReader r(b);
        qx::readObjid(r, top);
        DepthGuard discard(ctx.rollbackDiscardDepth);
        std::vector<JournalEntry> j = journal();
        long removed = 0;
        // Walking backwards keeps the remaining indexes valid after each removal. It must happen
        // before flushOwn destroys the top object, while IsParentOf can still follow the parents.
        // The group of these entries is not looked at.
        for (size_t k = j.size(); k-- > 0;) {
          if (j[k].head.dwKind != 2 || qx::isValidObjid(j[k].head.objid)) continue;
          qx::ComPtr<IStream> ks;
          if (FAILED(heapStorage_->OpenStream(toEntry(j[k].record), HEAPSTG_MODE_READONLY, ks.put())) || !ks)
            continue;
          std::vector<BYTE> kb;
          readAll(ks.get(), kb);
          ks.reset();
          qx::ByteReader kr(kb);
          OBJID below;
          if (!qx::readObjid(kr, below) || IsParentOf(&top, &below) != S_OK) continue;
          removeJournalEntry(static_cast<DWORD>(k));
          heapStorage_->DeleteElement(toEntry(j[k].record), FALSE);
          ++removed;
        }
        // Of five entries the first leaves visits at 4; if two deletions below it are removed, 2
        // visits remain for the 2 entries left.
        visits -= removed;
      }
      DepthGuard discard(ctx.rollbackDiscardDepth);
      flushOwn(e.head, s.get());
    }
    s.reset();
    heapStorage_->DeleteElement(toEntry(e.record), FALSE);
  }
  return S_OK;
}

}  // namespace Monitor
