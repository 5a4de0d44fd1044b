// The trend service configuration object: depth, period, trend data folder and priorities
// behind the reader-writer lock, read from the configuration service's document
// "hubx2_tndsvc.xml" (srvcfgtext.h) and the trend data path of the installation
// (installpaths.h).
#include <QXmlStreamReader>
#include <new>

#include "curvesrvdo.h"
#include "curvesrvdo/tndsrvcfg.h"
#include "hubx/hubx.h"
#include "installpaths.h"
#include "qx/trace.h"
#include "rwlock.h"
#include "srvcfgtext.h"

namespace curvesrv {
namespace {

// Serves the trend service settings from memory and reloads them on request. Init connects to the
// configuration service, ReadCfg gathers values from it and from the installation, and
// FinalRelease disconnects. Getters share one reader-writer lock, while setters, loading,
// connecting and disconnecting take it exclusively. Inside the object failures travel as
// exceptions, and guarded turns them into traced HRESULTs at the boundary. Init must have
// succeeded before ReadCfg can work, but the getters and setters do not need the service.
constexpr char kUnit[] = ".\\TndSvcCfg_Impl";
constexpr BYTE kCallLevel = 10;
constexpr BYTE kErrorLevel = 1;

// The method name is joined to the class prefix at compile time, so op must be a string literal.
// __LINE__ gives the line where the macro is used.
#define SRVCFG_TRACE(op) TraceLine(kCallLevel, kUnit, __LINE__, "%s", "CTndSrvCfg_Impl::" op)

struct SrvCfgInterfaces : ITndSrvCfg, ITndSrvCfgFile, ITndSrvCfgPriority {};

// A failed call of the configuration service (with its error information when it leaves one).
void check(HRESULT hr, IUnknown* object, REFIID iid) { hubx::ThrowIfComFailed(hr, object, iid, kUnit, __LINE__); }
// A failure of this object's own.
[[noreturn]] void fail(HRESULT hr) { throw hubx::CComError(hr, nullptr); }

template <class I>
I* notNull(I* p) {
  // Covers calls that report success and still leave a null pointer; check alone would let those
  // through.
  if (!p) fail(E_POINTER);
  return p;
}

class TTndSrvCfg final : public TUnknownT<TUnknown, SrvCfgInterfaces> {
 public:
  explicit TTndSrvCfg(IUnknown* outer) : TUnknownT(outer) { SRVCFG_TRACE("CTndSrvCfg_Impl"); }
  ~TTndSrvCfg() override { SRVCFG_TRACE("~CTndSrvCfg_Impl"); }

  HRESULT Init() override {
    SRVCFG_TRACE("Init");
    // Taken outside guarded, so a failure is traced and converted while the lock is still held.
    TndExclusiveHold hold(lock_);
    return guarded(__LINE__, [&] {
      qx::ComPtr<ITndSvcCfgService> service;
      check(CoCreateInstance(CLSID_TndSvcCfgService, nullptr, kInprocContext, IID_ITndSvcCfgService,
                             service.put_void()),
            nullptr, IID_NULL);
      notNull(service.get());
      check(service->Connect(1, &GUID_TndSvcCfgClient, 4, 0, 0), service.get(), IID_ITndSvcCfgService);
      // The service is stored after Connect has succeeded. A non-empty service_ therefore means a
      // connection that FinalRelease has to end; after a failed Connect the local pointer just
      // releases it.
      service_ = std::move(service);
      QXmlStreamReader probe;  // the XML reader can be made
      return S_OK;
    });
  }

  void FinalRelease() override {
    SRVCFG_TRACE("FinalRelease");
    {
      // The inner block ends this hold before the base class's FinalRelease runs, because the hold
      // refers to lock_, a member of this object.
      TndExclusiveHold hold(lock_);
      if (service_) {
        // A failed Disconnect is traced and its result dropped, so the release goes on and
        // service_ is let go in either case.
        guarded(__LINE__, [&] {
          check(service_->Disconnect(1), service_.get(), IID_ITndSvcCfgService);
          return S_OK;
        });
        service_.reset();
      }
    }
    TUnknownT::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    SRVCFG_TRACE("NondelegatingQueryInterface");
    if (ppv) {
      if (riid == IID_ITndSrvCfg) return handOut(static_cast<ITndSrvCfg*>(this), ppv);
      if (riid == IID_ITndSrvCfgFile) return handOut(static_cast<ITndSrvCfgFile*>(this), ppv);
      if (riid == IID_ITndSrvCfgPriority) return handOut(static_cast<ITndSrvCfgPriority*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- ITndSrvCfg ----
  HRESULT getDepth(LONG* depth) override {
    SRVCFG_TRACE("getDepth");
    return get(depth, depth_);
  }
  HRESULT setDepth(LONG depth) override {
    SRVCFG_TRACE("setDepth");
    return set(&depth_, depth);
  }
  HRESULT getPeriod(LONG* period) override {
    SRVCFG_TRACE("getPeriod");
    return get(period, period_);
  }
  HRESULT setPeriod(LONG period) override {
    SRVCFG_TRACE("setPeriod");
    return set(&period_, period);
  }
  HRESULT getPath(LPWSTR* path) override {
    SRVCFG_TRACE("getPath");
    if (!path) return E_INVALIDARG;
    TndSharedHold hold(lock_);
    // One extra unit for the terminator: a path of 10 characters needs 11 * 2 = 22 bytes. Size and
    // text are read under the same hold, so a setPath between them cannot make them disagree.
    const size_t bytes = (path_.size() + 1) * sizeof(char16_t);
    // The caller owns this block and must free it with CoTaskMemFree. When the allocation fails,
    // *path is not written.
    auto* copy = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::copy(path_.begin(), path_.end(), copy);
    copy[path_.size()] = u'\0';
    *path = copy;
    return S_OK;
  }
  HRESULT setPath(LPCWSTR path) override {
    SRVCFG_TRACE("setPath");
    if (!path) return E_INVALIDARG;
    try {
      // Copied before the lock is taken, so running out of memory leaves path_ unchanged and no
      // reader waits for the allocation. After the swap the hold ends first, being declared later,
      // and the old text is freed outside the lock.
      std::u16string copy(path);
      TndExclusiveHold hold(lock_);
      path_.swap(copy);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // ---- ITndSrvCfgFile ----
  HRESULT ReadCfg() override {
    SRVCFG_TRACE("ReadCfg");
    // Held during the calls to the service as well, so getters on other threads wait for the whole
    // load and never see a mixture of old and new settings.
    TndExclusiveHold hold(lock_);
    return guarded(__LINE__, [&] { return readCfg(); });
  }
  HRESULT WriteCfg() override {
    SRVCFG_TRACE("WriteCfg");
    TndSharedHold hold(lock_);
    return E_NOTIMPL;
  }

  // ---- ITndSrvCfgPriority ----
  HRESULT getProcessPriorityClass(LONG* value) override { return get(value, processClass_); }
  // Stores the number without a range check; applying a priority to a process or thread is not
  // done here.
  HRESULT setProcessPriorityClass(LONG value) override { return set(&processClass_, value); }
  HRESULT getWrThreadPriorityLevel(LONG* value) override { return get(value, writeLevel_); }
  HRESULT setWrThreadPriorityLevel(LONG value) override { return set(&writeLevel_, value); }
  HRESULT getRdThreadPriorityLevel(LONG* value) override { return get(value, readLevel_); }
  HRESULT setRdThreadPriorityLevel(LONG value) override { return set(&readLevel_, value); }

 private:
  // The field comes in by reference so that it is read under the hold. Passed by value, it would
  // be read at the call, before the lock is taken.
  HRESULT get(LONG* out, const LONG& field) {
    if (!out) return E_INVALIDARG;
    TndSharedHold hold(lock_);
    *out = field;
    return S_OK;
  }
  HRESULT set(LONG* field, LONG value) {
    TndExclusiveHold hold(lock_);
    *field = value;
    return S_OK;
  }

  // Runs body; a failure leaving it is traced at the error level and answered as its HRESULT.
  template <class F>
  HRESULT guarded(int line, F&& body) {
    try {
      // The other exception types are not caught here and pass through. The line traced below is
      // that of the guarded call, not of the step that failed.
      return body();
    } catch (const hubx::CComError& e) {
      hubx::TraceComError(kErrorLevel, e, kUnit, line);
      return e.Error();
    } catch (const std::bad_alloc&) {
      hubx::TraceComError(kErrorLevel, hubx::CComError(E_OUTOFMEMORY, nullptr), kUnit, line);
      return E_OUTOFMEMORY;
    }
  }

  // Every step first; the settings change only at the end.
  HRESULT readCfg() {
    // service_ is empty when Init did not get as far as a connection, or after FinalRelease.
    if (!service_) fail(E_UNEXPECTED);
    qx::ComPtr<ITndSvcCfgDocuments> documents;
    check(service_->GetDocuments(1, &IID_ITndSvcCfgDocuments, documents.put_void(), 1, 0, 0), service_.get(),
          IID_ITndSvcCfgService);
    notNull(documents.get());

    std::u16string text;
    {
      LPWSTR block = nullptr;
      // The result is kept and checked after the block has been dealt with, since a failed call
      // may still have left a block to free.
      const HRESULT hr = documents->GetDocumentText(u"hubx2_tndsvc.xml", &block);
      if (block) {
        try {
          // This copy can throw for lack of memory; the block is then freed and the exception goes
          // on to guarded.
          text = block;
        } catch (...) {
          CoTaskMemFree(block);
          throw;
        }
        CoTaskMemFree(block);
      }
      check(hr, documents.get(), IID_ITndSvcCfgDocuments);
    }

    SrvCfgAttributes attrs;
    HRESULT hr = readSrvCfgText(text, &attrs);
    if (FAILED(hr)) fail(hr);
    LONG depth = 0;
    // An unusable depth ends the load. The priority attributes have no such error path: their
    // conversions below return a value directly.
    if (FAILED(hr = parseSrvCfgDepth(attrs.depth, &depth))) fail(hr);

    std::u16string path;
    if (!GetInstallPath(PathDataTrends, &path)) fail(E_FAIL);

    qx::ComPtr<ITndSvcCfgSections> sections;
    // The period is reached step by step, from documents to sections, section and value. At each
    // step both the result and the pointer are tested before the next call uses it.
    check(documents->QueryInterface(IID_ITndSvcCfgSections, sections.put_void()), documents.get(),
          IID_ITndSvcCfgDocuments);
    notNull(sections.get());
    qx::ComPtr<ITndSvcCfgSection> section;
    check(sections->GetSection(&IID_ITndSvcCfgSection, section.put_void()), sections.get(),
          IID_ITndSvcCfgSections);
    notNull(section.get());
    qx::ComPtr<ITndSvcCfgValue> value;
    check(section->GetValue(&IID_ITndSvcCfgValue, value.put_void()), section.get(), IID_ITndSvcCfgSection);
    notNull(value.get());
    LONG period = 0;
    // Kept because success need not be S_OK: a code such as S_FALSE passes check and becomes the
    // result of ReadCfg.
    const HRESULT periodResult = value->GetPeriod(&period);
    check(periodResult, value.get(), IID_ITndSvcCfgValue);

    depth_ = depth;
    period_ = period;
    // The swap needs no allocation, and the former path is freed with the local string.
    path_.swap(path);
    processClass_ = processPriorityClassOf(attrs.processPriorityClass);
    writeLevel_ = threadPriorityLevelOf(attrs.wrThreadPriorityLevel);
    readLevel_ = threadPriorityLevelOf(attrs.rdThreadPriorityLevel);
    return periodResult;
  }

  // Guards the settings below and service_. Methods that use them take a hold first, while readCfg
  // relies on the one taken by ReadCfg.
  TndRwLock lock_;
  qx::ComPtr<ITndSvcCfgService> service_;
  // Depth and period are 0 and the path is empty until a setter or a successful ReadCfg changes
  // them.
  LONG depth_ = 0;
  LONG period_ = 0;
  std::u16string path_;
  LONG processClass_ = 32;  // NORMAL_PRIORITY_CLASS
  LONG writeLevel_ = 0;     // THREAD_PRIORITY_NORMAL
  LONG readLevel_ = 0;
};

}  // namespace

HRESULT createSrvCfg(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndSrvCfg>(o, p); }

}  // namespace curvesrv
