// TInspRep_DAO: the inspection-results report service a container object of the plant tree makes
// for the inspection report page. One sink and one build at a time; the build runs on a worker
// thread (InspResultsWorker) that tells the sink the progress, the error or the report.
//
// Locks: the sink lock guards the sink, the period and the extra object; the worker lock the
// running worker. Where both are taken (Start, Unadvise) the sink lock comes first.
#include <exception>
#include <mutex>

#include "frame/arverrorinfo.h"
#include "insprep.h"
#include "qx/com.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"

namespace qxreports {

namespace {

InspResultsWorker* makeBuilder(const WorkerParams& p) { return new TInspResultsBuilder(p); }

struct DaoItfs : IInspRep_DAO, IAgregateableObjectConfig {};

class CInspRepDAO final : public TUnknownT<TUnknown, DaoItfs> {
 public:
  explicit CInspRepDAO(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IInspRep_DAO) return ReturnInterface(static_cast<IInspRep_DAO*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    // A running worker holds a reference: none is left here.
    sink_.reset();
    extra_.reset();
    eventLog_.reset();
    owner_.reset();
    container_.reset();
    TUnknown::FinalRelease();
  }

  // ---- IAgregateableObjectConfig ----
  HRESULT SetContainer(IObjectContainer* container) override {
    if (!container) return E_POINTER;
    container_ = qx::ComPtr<IObjectContainer>(container);
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* object) override {
    if (!object) return E_POINTER;
    qx::ComPtr<IUnknownContainerObject> owner;
    HRESULT hr = object->QueryInterface(IID_IUnknownContainerObject, owner.put_void());
    if (FAILED(hr)) return hr;
    owner_ = std::move(owner);
    eventLog_.reset();
    return owner_->QueryEventLog(nullptr, IID_IWriteEventLog, eventLog_.put_void());
  }
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  // ---- IInspRep_DAO ----
  HRESULT Advise(IEventHandler* sink, DWORD period, DWORD* cookie, IUnknown* extra) override {
    if (!sink) return E_POINTER;
    std::lock_guard s(sinkLock_);
    if (sink_) return E_FAIL;
    sink_ = qx::ComPtr<IEventHandler>(sink);
    period_ = period;
    if (extra) extra_ = qx::ComPtr<IUnknown>(extra);
    if (cookie) *cookie = 0;
    return S_OK;
  }

  HRESULT Start(DWORD cookie, IInspRep_ReqPrms* request) override {
    if (cookie != 0) return E_FAIL;
    if (!request) return E_POINTER;
    qx::ComPtr<IInspRep_ReqPrms> req;
    // A proxy or another object answers for itself.
    HRESULT hr = request->QueryInterface(IID_IInspRep_ReqPrms, req.put_void());
    if (FAILED(hr)) return hr;
    if (!req) return E_NOINTERFACE;
    // The sink and the period are read under the sink lock, so Unadvise cannot release the sink
    // while the link registers it.
    std::lock_guard s(sinkLock_);
    std::lock_guard w(workerLock_);
    if (worker_) return E_FAIL;
    WorkerParams p;
    p.container = container_.get();
    p.owner = owner_.get();
    p.request = req.get();
    p.service = static_cast<IInspRep_DAO*>(this);
    p.sink = sink_.get();
    p.period = period_ == static_cast<DWORD>(-1) ? 0 : period_;
    p.workerLock = &workerLock_;
    p.slot = &worker_;
    p.eventLog = eventLog_.get();
    InspResultsWorker* worker = nullptr;
    try {
      if (!container_ || !owner_) return E_UNEXPECTED;
      worker = g_makeWorker(p);
    } catch (const XCHECK::TXCheck& e) {
      return FAILED(e.hResult()) ? e.hResult() : E_FAIL;
    } catch (const ARV::TException& e) {
      return FAILED(e.Code()) ? e.Code() : E_FAIL;
    } catch (...) {
      return E_FAIL;
    }
    if (!worker) return E_FAIL;
    worker_ = worker;
    if (!worker->StartThread()) {
      worker_ = nullptr;
      delete worker;
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT Stop(DWORD cookie) override {
    if (cookie != 0) return E_FAIL;
    std::lock_guard w(workerLock_);
    if (!worker_) return E_FAIL;
    worker_->TellStop();
    worker_ = nullptr;
    return S_OK;
  }

  HRESULT Unadvise(DWORD cookie) override {
    if (cookie != 0) return E_FAIL;
    std::lock_guard s(sinkLock_);
    if (!sink_) return E_FAIL;
    sink_.reset();
    extra_.reset();
    period_ = static_cast<DWORD>(-1);
    std::lock_guard w(workerLock_);
    if (worker_) worker_->TellStop();
    return S_OK;
  }

 private:
  std::mutex workerLock_;
  InspResultsWorker* worker_ = nullptr;
  std::mutex sinkLock_;
  qx::ComPtr<IEventHandler> sink_;
  DWORD period_ = static_cast<DWORD>(-1);
  qx::ComPtr<IUnknown> extra_;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknownContainerObject> owner_;
  qx::ComPtr<IWriteEventLog> eventLog_;
};

#define QXREPORTS_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    QXREPORTS_ROW(CLSID_InspRep_DAO, createDAO, u"InspectionsReport"),
};
#undef QXREPORTS_ROW

}  // namespace

WorkerFactory g_makeWorker = &makeBuilder;

std::span<const tagFactoryData> classTable() { return kClassTable; }

HRESULT createDAO(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CInspRepDAO>(outer, pp); }

}  // namespace qxreports
