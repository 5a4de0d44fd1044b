// The data access object of the diagnostic report: a plant or segment object of the container
// makes it and names itself as its owner; the client advises a sink and starts requests, each of
// which is built in the background.
//
// A request runs on two threads of its own, each in the multithreaded apartment: the service
// thread notifies the progress every interval and sends the end event, the process thread builds
// the report (segments of the owner's subtree, four statements each). The client lock serialises
// the client's calls and the final release; Start and Unadvise take the state lock after it. The
// sink is called with no lock held, so a client that waits in Cancel or in its final release
// waits for the build to see the stop request (before a segment, at a row) and no longer.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "findingsrepdao.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/resource.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/qxdbobj.h"
#include "tree.h"

namespace frdao {
namespace {

constexpr BYTE kIdle = 255;

struct DaoItfs : IFindingsRep_DAO, IAgregateableObjectConfig {};

class CFindingsRepDAO final : public TUnknownT<TUnknown, DaoItfs> {
 public:
  explicit CFindingsRepDAO(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFindingsRep_DAO) return ReturnInterface(static_cast<IFindingsRep_DAO*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    {
      std::lock_guard client(clientLock_);
      stopAndWait();
    }
    container_.reset();
    eventLog_.reset();
    sink_.reset();
    result_.reset();
    error_.reset();
    TUnknown::FinalRelease();
  }

  // ---- IAgregateableObjectConfig ----
  HRESULT SetContainer(IObjectContainer* container) override {
    if (!container) return E_INVALIDARG;
    qx::ComPtr<IObjectContainer> c;
    const HRESULT hr = container->QueryInterface(IID_IObjectContainer, c.put_void());
    if (FAILED(hr)) return hr;
    std::lock_guard client(clientLock_);
    container_ = std::move(c);
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* owner) override {
    std::lock_guard client(clientLock_);
    if (!owner || !container_) return E_INVALIDARG;
    if (progress_.load() != kIdle) return QX_E_REPORT_BUSY;
    qx::ComPtr<IUnknownContainerObject> object;
    HRESULT hr = owner->QueryInterface(IID_IUnknownContainerObject, object.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IWriteEventLog> log;
    object->QueryEventLog(nullptr, IID_IWriteEventLog, log.put_void());  // without one nothing is logged
    qx::ObjInfoHolder info;
    if (FAILED(hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()))) return hr;
    if (info->nCount < 1 || !info->aObjectId || !info->aClassId) return E_UNEXPECTED;
    const OBJID id = info->aObjectId[0];
    std::u16string path;
    if (FAILED(hr = pathOf(container_.get(), id, &path))) return hr;
    OBJID plant = id;
    if (info->aClassId[0] != CLSID_PlantNode) {
      hr = container_->FindSubParent(&id, &CLSID_PlantNode, nullptr, &plant);
      if (FAILED(hr)) return hr;
      if (hr != S_OK) return QX_E_REPORT_WRONG_KIND;
    }
    qx::ComPtr<IStructTemplate> plantTemplate;
    if (FAILED(hr = templateOf(container_.get(), plant, plantTemplate))) return hr;
    ownerId_ = id;
    ownerPath_ = std::move(path);
    ownerName_ = nameOf(container_.get(), id);
    plantId_ = plant;
    plantCode_ = shownCode(plantTemplate->GetTextCode());
    eventLog_ = std::move(log);
    locale_ = GetThreadUILanguage();
    hasOwner_ = true;
    return S_OK;
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // ---- IQXAdviseDataOnDemand ----
  HRESULT Advise(IEventHandler* sink, DWORD interval, DWORD* cookie, IUnknown*) override {
    if (!sink || !cookie) return E_INVALIDARG;
    std::lock_guard client(clientLock_);
    if (cookie_) return S_FALSE;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int draw = std::rand() % 32768;
    cookie_ = draw ? static_cast<DWORD>(draw) : 321;
    sink_ = qx::ComPtr<IEventHandler>(sink);
    interval_ = interval;
    *cookie = cookie_;
    return S_OK;
  }

  HRESULT Start(DWORD cookie, IUnknown* request) override {
    if (!cookie || !request) return E_INVALIDARG;
    std::lock_guard client(clientLock_);
    if (cookie != cookie_) return E_INVALIDARG;
    std::lock_guard state(stateLock_);
    if (progress_.load() != kIdle) return QX_E_REPORT_BUSY;
    if (!hasOwner_) return E_UNEXPECTED;
    qx::ComPtr<IFindingsRep_ReqPrms> req;
    HRESULT hr = request->QueryInterface(IID_IFindingsRep_ReqPrms, req.put_void());
    if (FAILED(hr)) return hr;
    DWORD filter = 0;
    FILETIME start{}, end{};
    if (FAILED(hr = req->GetAlarmFilter(&filter)) || FAILED(hr = req->GetInterval(&start, &end))) return hr;
    if (!error_) {
      hr = CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo,
                            error_.put_void());
      if (FAILED(hr)) return hr;
    }
    error_->SetHR(S_OK);
    request_ = {start, end, filter, locale_};
    if (service_.joinable()) service_.join();  // the earlier run has ended: progress is idle
    stopEvent_ = false;
    stop_.store(false);
    processDone_ = false;
    progress_.store(0);
    try {
      service_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
      progress_.store(kIdle);
      return e.code().value() ? HRESULT_FROM_WIN32(static_cast<uint32_t>(e.code().value())) : E_FAIL;
    }
    return S_OK;
  }

  HRESULT Cancel(DWORD cookie) override {
    if (!cookie) return E_INVALIDARG;
    std::lock_guard client(clientLock_);
    if (cookie != cookie_) return E_INVALIDARG;
    stopAndWait();
    return S_OK;
  }

  HRESULT Unadvise(DWORD cookie) override {
    if (!cookie) return E_INVALIDARG;
    std::lock_guard client(clientLock_);
    if (cookie != cookie_) return E_INVALIDARG;
    std::lock_guard state(stateLock_);
    if (progress_.load() != kIdle) return QX_E_REPORT_BUSY;
    cookie_ = 0;
    sink_.reset();
    return S_OK;
  }

 private:
  // Sets the build's stop flag, signals the stop event and waits for a started service thread
  // (not from the thread itself, which a sink may call back on).
  void stopAndWait() {
    stop_.store(true);  // the build sees it at once; the event ends the service thread's wait
    {
      std::lock_guard g(waitLock_);
      stopEvent_ = true;
    }
    wake_.notify_all();
    if (service_.joinable() && service_.get_id() != std::this_thread::get_id()) service_.join();
  }

  // ---- the service thread ----
  void serve() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Failure failure;
    std::thread process;
    try {
      process = std::thread([this] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        build();
        CoUninitialize();
        {
          std::lock_guard g(waitLock_);
          processDone_ = true;
        }
        wake_.notify_all();
      });
    } catch (const std::system_error& e) {
      report({e.code().value() ? HRESULT_FROM_WIN32(static_cast<uint32_t>(e.code().value())) : E_FAIL, 1110, {}});
      std::lock_guard g(waitLock_);
      processDone_ = true;
    }
    IUnknown* sender = GetControllingUnknown();
    for (;;) {
      std::unique_lock g(waitLock_);
      const auto ends = [this] { return processDone_ || (stopEvent_ && !stop_.load()); };
      // An interval of 0 asks for no progress: waiting with no time-out keeps this thread from
      // flooding the sink with notifications while the build runs.
      bool woken = true;
      if (interval_)
        woken = wake_.wait_for(g, std::chrono::milliseconds(interval_), ends);
      else
        wake_.wait(g, ends);
      if (processDone_) break;
      if (woken) {  // the stop event: the build sees it, the wait goes on until it ends
        stop_.store(true);
        continue;
      }
      g.unlock();
      notifyProgress(sender);
    }
    if (process.joinable()) process.join();
    // The end event, then idle again: a failed sending is reported and the request ends all the
    // same.
    qx::ComPtr<IUnknown> data;
    DWORD type = 3;
    {
      std::lock_guard state(stateLock_);
      if (result_) {
        data = qx::ComPtr<IUnknown>(result_.get());
        type = 2;
      } else if (error_) {
        data = qx::ComPtr<IUnknown>(error_.get());
      }
      result_.reset();
      error_.reset();
    }
    if (sink_ && data) {
      const HRESULT hr = sink_->EvDataChanged(sender, type, data.get());
      if (FAILED(hr)) logFailure({hr, 1113, {}});
    }
    data.reset();
    {
      std::lock_guard state(stateLock_);
      progress_.store(kIdle);
    }
    CoUninitialize();
  }

  void notifyProgress(IUnknown* sender) {
    qx::ComPtr<IIntScalar> s;
    if (FAILED(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void())) || !s ||
        FAILED(s->SetValue(progress_.load())))
      return;
    const HRESULT hr = sink_ ? sink_->EvDataChanged(sender, 3, s.get()) : S_OK;
    if (FAILED(hr)) logFailure({hr, 1113, {}});
  }

  // ---- the process thread ----
  void build() {
    qx::ComPtr<IFindingsRep_Shops> built;
    if (Failure f = buildReport(built)) {
      report(f);
      return;
    }
    std::lock_guard state(stateLock_);
    result_ = std::move(built);
  }

  Failure buildReport(qx::ComPtr<IFindingsRep_Shops>& out) {
    HRESULT hr = CoCreateInstance(CLSID_FindingsRep, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_Shops,
                                  out.put_void());
    if (FAILED(hr)) return {hr, 1109, {}};
    qx::ComPtr<IFindingsRep_Header> header;
    if (FAILED(hr = out->QueryInterface(IID_IFindingsRep_Header, header.put_void())) ||
        FAILED(hr = header->SetInterval(&request_.start, &request_.end)))
      return {hr, 1112, {}};
    IObjectContainer* c = container_.get();
    qx::ObjInfoHolder segments;
    if (FAILED(hr = c->FindSubChildren(&ownerId_, &CLSID_SegmentNode, nullptr, 0x10000, F_OBJINFO_OBJID,
                                       segments.get())))
      return {hr, 1114, {}};
    const DWORD n = segments->nCount;
    for (DWORD i = 0; i < n; ++i) {
      if (stop_.load()) return {QX_E_REPORT_CANCELLED, 1111, {}};
      const OBJID seg = segments->aObjectId[i];
      SegmentInfo s;
      if (FAILED(hr = segmentInfo(c, seg, &s))) return {hr, 1113, {}};
      if (s.kind != 1 && s.kind != -1) continue;
      FindingsRep_Shop_tag rec{};
      rec.PlantCode = plantCode_;
      copyText(rec.PlantName, ownerName_);
      rec.SegmentCode = s.code;
      OBJID above = plantId_;
      if (Failure f = shopOf(seg, &rec, &above)) return f;
      std::u16string segPath, abovePath;
      if (FAILED(hr = pathOf(c, seg, &segPath)) || FAILED(hr = pathOf(c, above, &abovePath))) return {hr, 1113, {}};
      if (segPath.compare(0, abovePath.size(), abovePath) == 0) segPath.erase(0, abovePath.size());
      if (!segPath.empty()) segPath.erase(0, 1);  // the separator
      copyText(rec.SegmentName, segPath);
      qx::ComPtr<IDBConnectableObject> db;
      qx::ComPtr<IARVConnection> conn;
      hr = c->OpenObject(&seg, nullptr, IID_IDBConnectableObject, db.put_void(), 0);
      if (SUCCEEDED(hr) && !db) hr = E_NOINTERFACE;
      if (SUCCEEDED(hr)) hr = db->GetConnection(conn.put());
      if (SUCCEEDED(hr) && !conn) hr = E_NOINTERFACE;
      if (FAILED(hr)) return {hr, 1116, {}};
      qx::ComPtr<IFindingsRep_Machines> machines;
      if (Failure f = readSegment(conn.get(), s.id, request_, &stop_, machines.put())) return f;
      rec.Machines = machines.get();
      machines->AddRef();  // handed to the report with the record
      if (FAILED(hr = out->Add(&rec))) return {hr, 1114, {}};
      progress_.store(static_cast<BYTE>((uint64_t{i} + 1) * 100 / n));
    }
    return {};
  }

  // The shop of a segment: on the chain from the plant down, the first segment of kind 2; else
  // a group right below the plant (its station number as code); else none. *above is the object
  // the segment's name is taken below.
  Failure shopOf(const OBJID& seg, FindingsRep_Shop_tag* rec, OBJID* above) {
    IObjectContainer* c = container_.get();
    std::vector<OBJID> chain{seg};
    for (OBJID o = seg;;) {
      OBJID parent{};
      if (c->GetParent(&o, &parent) != S_OK || parent == INVALID_OBJID || parent == o) break;
      chain.insert(chain.begin(), parent);
      o = parent;
    }
    size_t plantAt = chain.size();
    for (size_t i = 0; i < chain.size() && plantAt == chain.size(); ++i) {
      GUID cls{};
      if (SUCCEEDED(c->GetObjectClass(&chain[i], &cls)) && cls == CLSID_PlantNode) plantAt = i;
    }
    if (plantAt == chain.size()) return {};
    *above = chain[plantAt];
    for (size_t i = plantAt + 1; i < chain.size(); ++i) {
      GUID cls{};
      if (FAILED(c->GetObjectClass(&chain[i], &cls)) || !isSegmentClass(cls)) continue;
      SegmentInfo s;
      if (HRESULT hr = segmentInfo(c, chain[i], &s); FAILED(hr)) return {hr, 1113, {}};
      if (s.kind != 2) continue;
      rec->ShopCode = s.code;
      copyText(rec->ShopName, nameOf(c, chain[i]));
      *above = chain[i];
      return {};
    }
    if (plantAt + 1 < chain.size()) {
      GUID cls{};
      if (SUCCEEDED(c->GetObjectClass(&chain[plantAt + 1], &cls)) && cls == CLSID_Group) {
        qx::ComPtr<IStationTemplate> t;
        if (HRESULT hr = templateOf(c, chain[plantAt + 1], t); FAILED(hr)) return {hr, 1113, {}};
        const STATIONREC_tag* r = t->GetPtr();
        rec->ShopCode = r ? r->number : 0;
        copyText(rec->ShopName, nameOf(c, chain[plantAt + 1]));
        *above = chain[plantAt + 1];
      }
    }
    return {};
  }

  // ---- error reporting ----
  // The error object (sent at the end when no report was made) and the owner's event log.
  void report(const Failure& f) {
    {
      std::lock_guard state(stateLock_);
      if (error_) {
        const std::u16string description = f.text.empty() ? message(f.message) : f.text;
        error_->SetHR(f.hr);
        error_->SetGUID(&CLSID_FindingsRep_DAO);
        error_->SetSource(message(1101).c_str());
        error_->SetDescription(description.c_str());
      }
    }
    logFailure(f);
  }
  void logFailure(const Failure& f) {
    if (!eventLog_) return;
    const std::u16string text = message(1101) + u"\r\n" + (f.text.empty() ? message(f.message) : f.text);
    eventLog_->Write(kEventError, kErrorMessageText, kErrorMessageText - 1, text.c_str(), ownerPath_.c_str(), nullptr,
                     f.hr, 0, nullptr);
  }

  std::mutex stateLock_, clientLock_;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IWriteEventLog> eventLog_;
  DWORD cookie_ = 0;
  OBJID ownerId_ = INVALID_OBJID;
  std::u16string ownerPath_;
  OBJID plantId_ = INVALID_OBJID;
  DWORD plantCode_ = 0;
  std::u16string ownerName_;
  bool hasOwner_ = false;
  qx::ComPtr<IEventHandler> sink_;
  DWORD interval_ = 1000;
  DWORD locale_ = 0x0800;
  ReadRequest request_;
  std::atomic<BYTE> progress_{kIdle};
  qx::ComPtr<IFindingsRep_Shops> result_;
  qx::ComPtr<IARVSetErrorInfo> error_;
  std::thread service_;
  std::atomic<bool> stop_{false};  // the build's stop flag
  std::mutex waitLock_;            // guards the stop event and the end of the build
  std::condition_variable wake_;
  bool stopEvent_ = false;
  bool processDone_ = false;
};

}  // namespace

HRESULT createDAO(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CFindingsRepDAO>(outer, pp); }

}  // namespace frdao
