// The report worker: its thread, the progress thread beside the build and the link to the sink.
//
// Neither thread ever waits for the client: the sink is called directly and must post and return
// (the page's sink does). The client's Stop and Unadvise take the service's worker lock and then
// the link lock, which a sending worker holds only for the call of the sink; a peer's Stop or
// Unadvise waits for it serving on, since its thread carries that call to the peer.
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "frame/arverrorinfo.h"
#include "insprep.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/registry.h"

namespace qxreports {
namespace {

IGlobalInterfaceTable* git() {
  static IGlobalInterfaceTable* table = [] {
    IGlobalInterfaceTable* t = nullptr;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&t));
    return t;
  }();
  return table;
}

std::u16string resourceText(UINT id) {
  const wstrclass::wstring s = TResLoader().w(id);
  return s.c_str() ? std::u16string(s.c_str()) : std::u16string();
}

constexpr DWORD kEventTypeError = 0x2400;
constexpr DWORD kEventTypeWarning = 0x2200;
constexpr DWORD kWorkerContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

// ---- link ----

InspResultsWorker::UpLink::UpLink(IUnknown* service, IEventHandler* sink, InspResultsWorker* worker)
    : service_(service), worker_(worker) {
  IGlobalInterfaceTable* table = git();
  if (!sink || !table || FAILED(table->RegisterInterfaceInGlobal(sink, IID_IEventHandler, &cookie_)) || !cookie_)
    throw std::runtime_error("CComGITPtr exception");
}

InspResultsWorker::UpLink::~UpLink() { Revoke(); }

void InspResultsWorker::UpLink::Revoke() {
  std::unique_lock g(lock_, std::try_to_lock);
  // Called by a peer (the service's Stop or Unadvise), this thread also carries the worker's calls
  // to the peer's sink: the call in flight under the lock may be one of them, so the thread serves
  // on while it waits for the lock.
  if (!g.owns_lock() && !qx::waitServing([&] { return g.try_lock(); })) g.lock();
  if (!cookie_) return;
  if (IGlobalInterfaceTable* table = git()) table->RevokeInterfaceFromGlobal(cookie_);
  cookie_ = 0;
}

bool InspResultsWorker::UpLink::Send(DWORD type, IUnknown* data) {
  std::lock_guard g(lock_);
  if (!cookie_) return false;
  qx::ComPtr<IEventHandler> sink;
  HRESULT hr = git()->GetInterfaceFromGlobal(cookie_, IID_IEventHandler, sink.put_void());
  if (SUCCEEDED(hr) && !sink) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    try {
      hr = sink->EvDataChanged(service_.get(), type, data);
    } catch (...) {
      hr = E_FAIL;
    }
  }
  if (FAILED(hr)) worker_->LogDeliveryFailure(hr, u"remote access error");
  return SUCCEEDED(hr);
}

bool InspResultsWorker::UpLink::SendError(HRESULT code) {
  qx::ComPtr<IARVSetErrorInfo> error;
  if (FAILED(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, kWorkerContext, IID_IARVSetErrorInfo, error.put_void())) ||
      !error)
    return false;
  error->SetSource(resourceText(kIdsReportTitle).c_str());
  error->SetDescription(resourceText(kIdsReportFailed).c_str());
  error->SetHR(code);
  return Send(3, error.get());
}

// ---- progress thread ----

void InspResultsWorker::ProgressThread::Start() {
  if (period_ == 0) return;
  {
    std::lock_guard g(m_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void InspResultsWorker::ProgressThread::RequestStop() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

void InspResultsWorker::ProgressThread::Stop() {
  RequestStop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void InspResultsWorker::ProgressThread::Run() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(init)) return;
  // The first at once (even when the build is over by then: it precedes the end event, which
  // waits for this thread), then every period until the stop.
  auto next = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    if (!first) {
      std::unique_lock g(m_);
      if (cv_.wait_until(g, next, [this] { return stop_; })) break;
    }
    next += std::chrono::milliseconds(period_);
    qx::ComPtr<IIntScalar> value;
    if (SUCCEEDED(CoCreateInstance(CLSID_IntScalar, nullptr, kWorkerContext, IID_IIntScalar, value.put_void())) && value &&
        SUCCEEDED(value->SetValue(progress_->Percentage())))
      link_->Send(3, value.get());
  }
  CoUninitialize();
}

// ---- worker ----

InspResultsWorker::InspResultsWorker(const WorkerParams& p)
    : container_(p.container),
      owner_(p.owner),
      request_(p.request),
      workerLock_(p.workerLock),
      slot_(p.slot),
      eventLog_(p.eventLog),
      link_(p.service, p.sink, this),
      progressThread_(&link_, &progress_, p.period) {}

InspResultsWorker::~InspResultsWorker() {
  progressThread_.Stop();
  link_.Revoke();
}

bool InspResultsWorker::StartThread() {
  try {
    std::thread([this] { Execute(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void InspResultsWorker::TellStop() {
  progressThread_.RequestStop();
  stop_.store(true);
  link_.Revoke();
}

void InspResultsWorker::LogDeliveryFailure(HRESULT hr, const std::u16string& text) {
  if (errorLogged_.exchange(true) || !eventLog_) return;
  const std::u16string message = u"\r\n" + text;
  eventLog_->Write(FAILED(hr) ? kEventTypeError : kEventTypeWarning, kIdsDeliveryFailed, kIdsReportTitle,
                   message.c_str(), kEventSource, nullptr, hr, 0, nullptr);
}

void InspResultsWorker::Execute() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(init)) {
    // The viewer waits for an end event: it gets the error even without an apartment.
    link_.SendError(init);
    TellStop();
    Finish();
    return;
  }
  HRESULT failure = S_OK;
  qx::ComPtr<IInspRep_Machines> report;
  try {
    progressThread_.Start();
    report = Build();
  } catch (const XCHECK::TXCheck& e) {
    failure = FAILED(e.hResult()) ? e.hResult() : E_FAIL;
  } catch (const ARV::TException& e) {
    failure = FAILED(e.Code()) ? e.Code() : E_FAIL;
  } catch (...) {
    failure = E_FAIL;
  }
  progressThread_.Stop();
  if (SUCCEEDED(failure) && !report) failure = E_FAIL;
  if (SUCCEEDED(failure)) {
    link_.Send(2, report.get());
  } else {
    link_.SendError(failure);
    TellStop();
  }
  report.reset();
  CoUninitialize();
  Finish();
}

void InspResultsWorker::Finish() {
  {
    std::lock_guard g(*workerLock_);
    if (*slot_ == this) *slot_ = nullptr;
  }
  delete this;  // the last reference to the service goes with the link
}

}  // namespace qxreports
