// The writer of segment reports that the machine shop servers call: made by the plants root node,
// it finds the plant, shop and segment of a report by their codes and writes the report's rows
// (writer.cpp) on the caller's thread. The report reaches it in-process (its records hold
// pointers). Failures go to the owner's event log and the thread's error information; unknown
// machine codes are warnings in the event log.
#include <cstdio>
#include <mutex>

#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_machine.h"
#include "qxdbobj/qxdbobj.h"
#include "tree.h"

namespace frdao {
namespace {


// The first object of the class in the subtree (listed as the container lists it) that `match`
// takes; INVALID_OBJID when none. A failing listing is answered.
// `cls` null: the nodes of the segment classes (segment, station, division).
template <class Match>
HRESULT findInSubtree(IObjectContainer* c, const OBJID& start, const CLSID* cls, Match match, OBJID* found) {
  *found = INVALID_OBJID;
  qx::ObjInfoHolder info;
  HRESULT hr = c->FindSubChildren(&start, cls, nullptr, 0x10000, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < info->nCount; ++i) {
    // With a null class the container lists every class, so the choice is made here; without class
    // identifiers no node can qualify.
    if (!cls && (!info->aClassId || !isSegmentClass(info->aClassId[i]))) continue;
    bool yes = false;
    // A node that cannot be examined ends the search with its failure, even if a later one would
    // have matched.
    if (FAILED(hr = match(info->aObjectId[i], &yes))) return hr;
    if (yes) {
      *found = info->aObjectId[i];
      return S_OK;
    }
  }
  // Finding nothing is also S_OK, so callers must test the identifier as well as the result.
  return S_OK;
}

struct WriterItfs : IFindingsRep_WriteReport, IAgregateableObjectConfig, ISupportErrorInfo {};

// The owner calls SetContainer, then SetObject, and only then can WriteReport succeed. WriteReport
// delegates the lookup to write(), which ends in writeSegmentReport, and turns the returned
// Failure and warnings into log records and error information.
class CWriteReport final : public TUnknownT<TUnknown, WriterItfs> {
 public:
  explicit CWriteReport(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_WriteReport)
      return ReturnInterface(static_cast<IFindingsRep_WriteReport*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    if (riid == IID_ISupportErrorInfo) return ReturnInterface(static_cast<ISupportErrorInfo*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    container_.reset();
    eventLog_.reset();
    TUnknown::FinalRelease();
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IFindingsRep_WriteReport ? S_OK : S_FALSE;
  }

  // ---- IAgregateableObjectConfig ----
  HRESULT SetContainer(IObjectContainer* container) override {
    if (!container) return E_INVALIDARG;
    qx::ComPtr<IObjectContainer> c;
    const HRESULT hr = container->QueryInterface(IID_IObjectContainer, c.put_void());
    if (FAILED(hr)) return hr;
    // The lock is taken only after the foreign QueryInterface call has returned, and covers just
    // the swap.
    std::lock_guard g(lock_);
    container_ = std::move(c);
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* owner) override {
    std::lock_guard g(lock_);
    // The container must already be set, because the owner's path is read through it below.
    if (!owner || !container_) return E_INVALIDARG;
    qx::ComPtr<IUnknownContainerObject> object;
    HRESULT hr = owner->QueryInterface(IID_IUnknownContainerObject, object.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IWriteEventLog> log;
    // The result is ignored on purpose of the flow: without a log the pointer stays null, log()
    // does nothing, and reports can still be written.
    object->QueryEventLog(nullptr, IID_IWriteEventLog, log.put_void());
    qx::ObjInfoHolder info;
    if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()))) return hr;
    if (info->nCount < 1 || !info->aObjectId || !info->aClassId) return E_UNEXPECTED;
    if (info->aClassId[0] != CLSID_PlantRootNode) return QX_E_REPORT_WRONG_KIND;
    std::u16string path;
    if (FAILED(hr = pathOf(container_.get(), info->aObjectId[0], &path))) return hr;
    // The members are replaced only after every check has passed, so a refused owner leaves the
    // previous one in force.
    ownerId_ = info->aObjectId[0];
    ownerPath_ = std::move(path);
    eventLog_ = std::move(log);
    hasOwner_ = true;
    return S_OK;
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // ---- IFindingsRep_WriteReport ----
  HRESULT WriteReport(REFIID kind, IUnknown* data, IUnknown*) override {
    // Held for the whole report, so one object writes one report at a time and its container and
    // owner cannot change midway.
    std::lock_guard g(lock_);
    std::vector<Warning> warnings;
    Failure f = write(&kind, data, &warnings);
    // Warnings are logged before the outcome is looked at, so they appear even when the report
    // then fails.
    for (const Warning& w : warnings) {
      char16_t text[128] = {};
      const std::u16string fmt = message(w.message);
      formatCode(fmt, w.code, text);
      log(kEventWarning, kWarningMessageText, text, S_FALSE);
    }
    if (!f) return S_OK;
    const std::u16string detail = f.text.empty() ? message(f.message) : f.text;
    log(kEventError, kErrorMessageText, detail, f.hr);
    qx::ComPtr<ICreateErrorInfo> ce;
    if (SUCCEEDED(CreateErrorInfo(ce.put())) && ce) {
      // SetDescription takes a non-const string, hence the writable copy.
      std::u16string d = detail;
      ce->SetGUID(IID_IFindingsRep_WriteReport);
      ce->SetDescription(d.data());
      qx::ComPtr<IErrorInfo> ei;
      if (SUCCEEDED(ce->QueryInterface(IID_IErrorInfo, ei.put_void()))) SetErrorInfo(0, ei.get());
    }
    // The caller gets the report's own failure even if the error information could not be set.
    return f.hr;
  }

 private:
  // Narrows step by step: plant, shop, segment, machines, connection, rows. Each step returns its
  // own message number, so the log tells how far the report got. The caller must hold lock_.
  Failure write(const IID* kind, IUnknown* data, std::vector<Warning>* warnings) {
    if (!kind || !data) return {E_INVALIDARG, 1104, {}};
    if (!hasOwner_ || !container_) return {E_UNEXPECTED, 1104, {}};
    if (*kind != IID_IFindingsRep_WriteData) return {QX_E_REPORT_WRONG_KIND, 1104, {}};
    qx::ComPtr<IFindingsRep_WriteData> d;
    HRESULT hr = data->QueryInterface(IID_IFindingsRep_WriteData, d.put_void());
    if (FAILED(hr)) return {hr, 1104, {}};
    const FindingsRep_WriteReport_tag* rec = d->GetData();
    if (!rec) return {E_FAIL, 1104, {}};
    IObjectContainer* c = container_.get();

    // The plant by its code; the shop in it; else a plant with the shop's code and no shop.
    auto plantWithCode = [&](DWORD code) {
      // Captured by value because the returned lambda outlives this call and its parameter.
      return [c, code](const OBJID& o, bool* yes) {
        qx::ComPtr<IStructTemplate> t;
        const HRESULT h = templateOf(c, o, t);
        DWORD n = 0;
        // The parse must succeed as well as match; otherwise a plant with no numeric code, leaving
        // n at 0, would be taken for code 0.
        if (SUCCEEDED(h)) *yes = SUCCEEDED(codeOf(t->GetTextCode(), &n)) && n == code;
        return h;
      };
    };
    OBJID plant{}, shop = INVALID_OBJID;
    if (FAILED(hr = findInSubtree(c, ownerId_, &CLSID_PlantNode, plantWithCode(rec->PlantCode), &plant)))
      return {hr, 1105, {}};
    if (plant != INVALID_OBJID) {
      hr = findInSubtree(
          c, plant, nullptr,
          [&](const OBJID& o, bool* yes) {
            SegmentInfo s;
            const HRESULT h = segmentInfo(c, o, &s);
            // segmentInfo gives code 0 to a node without a number, so `numbered` keeps such a
            // station from matching shop code 0.
            if (SUCCEEDED(h)) *yes = s.kind == 2 && s.numbered && s.code == rec->ShopCode;
            return h;
          },
          &shop);
      // Tried only when the station search ran cleanly and found none. If no group matches either,
      // shop stays INVALID_OBJID, and the segment is then sought in the whole plant.
      if (SUCCEEDED(hr) && shop == INVALID_OBJID) hr = groupShop(plant, rec->ShopCode, &shop);
      if (FAILED(hr)) return {hr, 1106, {}};
    } else {
      if (FAILED(hr = findInSubtree(c, ownerId_, &CLSID_PlantNode, plantWithCode(rec->ShopCode), &plant)))
        return {hr, 1105, {}};
      if (plant == INVALID_OBJID) return {E_FAIL, 1103, {}};
    }
    // The segment of the report.
    OBJID segment{};
    LONG segmentId = 0;
    hr = findInSubtree(
        c, shop != INVALID_OBJID ? shop : plant, &CLSID_SegmentNode,
        [&](const OBJID& o, bool* yes) {
          SegmentInfo s;
          const HRESULT h = segmentInfo(c, o, &s);
          if (SUCCEEDED(h) && (s.kind == 1 || s.kind == -1) && s.numbered && s.code == rec->SegmentCode) {
            *yes = true;
            // The database identifier is kept at the match, which saves opening the template
            // again.
            segmentId = s.id;
          }
          return h;
        },
        &segment);
    if (FAILED(hr)) return {hr, 1107, {}};
    if (segment == INVALID_OBJID) return {E_FAIL, 1103, {}};
    // Its machines: code and database identifier.
    WriteInput in{segmentId, rec, {}};
    OBJID none{};
    // The callback never sets its flag, so the search runs through every machine and serves as a
    // loop; `none` stays invalid.
    hr = findInSubtree(
        c, segment, &CLSID_MachineNode,
        [&](const OBJID& o, bool*) {
          qx::ComPtr<IMachineTemplate> t;
          const HRESULT h = templateOf(c, o, t);
          // Codes are stored as LONG, and the writer casts the entry's code the same way, so
          // 4294967295 becomes -1 on both sides and still matches. If two machines share a code,
          // the writer takes the one listed last.
          DWORD n = 0;
          // A machine whose code is no number is named by no entry.
          if (SUCCEEDED(h) && SUCCEEDED(codeOf(t->GetTextCode(), &n)))
            in.machines.push_back({static_cast<LONG>(n), t->GetId()});
          return h;
        },
        &none);
    if (FAILED(hr)) return {hr, 1115, {}};
    // The segment's connection, then the rows.
    qx::ComPtr<IDBConnectableObject> db;
    qx::ComPtr<IARVConnection> conn;
    hr = c->OpenObject(&segment, nullptr, IID_IDBConnectableObject, db.put_void(), 0);
    if (SUCCEEDED(hr) && !db) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = db->GetConnection(conn.put());
    if (SUCCEEDED(hr) && !conn) hr = E_NOINTERFACE;
    if (FAILED(hr)) return {hr, 1116, {}};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    FILETIME local{};
    // The update time is stored as local time; the report's start is written as it was given.
    FileTimeToLocalFileTime(&now, &local);
    return writeSegmentReport(conn.get(), in, local, warnings);
  }

  // A group right below the plant whose station number is the shop code.
  HRESULT groupShop(const OBJID& plant, DWORD code, OBJID* shop) {
    IObjectContainer* c = container_.get();
    qx::ObjInfoHolder children;
    HRESULT hr = c->EnumChildren(&plant, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < children->nCount; ++i) {
      if (!children->aClassId || children->aClassId[i] != CLSID_Group) continue;
      qx::ComPtr<IStationTemplate> t;
      if (FAILED(hr = templateOf(c, children->aObjectId[i], t))) return hr;
      const STATIONREC_tag* r = t->GetPtr();
      // A group without a station record is passed over, while a template that cannot be opened
      // ends the search.
      if (r && r->number == code) {
        *shop = children->aObjectId[i];
        return S_OK;
      }
    }
    // No match is S_OK with *shop untouched, so the caller's INVALID_OBJID stands.
    return S_OK;
  }

  // The message's "%d" replaced by the code.
  static void formatCode(const std::u16string& fmt, LONG code, char16_t (&out)[128]) {
    std::u16string s = fmt;
    const size_t at = s.find(u"%d");
    // Only the first "%d" is replaced: "code %d" with 42 gives "code 42". A text without it, or an
    // empty one, passes unchanged.
    if (at != std::u16string::npos) {
      const std::string digits = std::to_string(code);
      s.replace(at, 2, std::u16string(digits.begin(), digits.end()));
    }
    // Cuts the text to 127 units and fills the rest with zeros, so it is always terminated.
    copyText(out, s);
  }

  void log(DWORD type, DWORD textId, const std::u16string& detail, HRESULT hr) {
    if (!eventLog_) return;
    // Text 1102 heads each record, with the detail on the next line.
    const std::u16string text = message(1102) + u"\r\n" + detail;
    eventLog_->Write(type, textId, kErrorMessageText - 1, text.c_str(), ownerPath_.c_str(), nullptr, hr, 0, nullptr);
  }

  // Guards the fields below; write(), groupShop() and log() rely on WriteReport holding it and
  // must not lock it again, as the mutex is not recursive.
  std::mutex lock_;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IWriteEventLog> eventLog_;
  OBJID ownerId_ = INVALID_OBJID;
  std::u16string ownerPath_;
  bool hasOwner_ = false;
};

}  // namespace

HRESULT createWriteReport(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CWriteReport>(outer, pp); }

}  // namespace frdao
