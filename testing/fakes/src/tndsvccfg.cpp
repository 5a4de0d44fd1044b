// The stand-in of the trend service's configuration service (see qx/fakes/tndsvccfg.h).
#include "qx/fakes/tndsvccfg.h"

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/text.h"

namespace qx::fakes {
namespace {

// Accepts null because the call text is built before the arguments are checked.
std::string guidText(const GUID* g) { return g ? qx::guidToStringUtf8(*g) : "null"; }

// Last link of the chain service, documents, section, value. Each link is a new object that
// carries only the owner pointer, so settings and the call log are shared through the owner. That
// pointer is not counted: the owner must outlive every object handed out.
class StandInValue final : public qx::ComObject<StandInValue, ITndSvcCfgValue> {
 public:
  explicit StandInValue(TndSvcCfgServiceStandIn* owner) : owner_(owner) {}
  HRESULT GetPeriod(LONG* period) override {
    // enter() runs before the pointer check, so a call with a null argument is still logged, and a
    // configured failure wins over E_POINTER. The other logged methods follow the same order.
    if (HRESULT hr = owner_->enter("GetPeriod", "GetPeriod()"); FAILED(hr)) return hr;
    if (!period) return E_POINTER;
    *period = owner_->period();
    return S_OK;
  }

 private:
  TndSvcCfgServiceStandIn* owner_;
};

class StandInSection final : public qx::ComObject<StandInSection, ITndSvcCfgSection> {
 public:
  explicit StandInSection(TndSvcCfgServiceStandIn* owner) : owner_(owner) {}
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT GetValue(const IID* iid, void** value) override {
    if (HRESULT hr = owner_->enter("GetValue", "GetValue(" + guidText(iid) + ")"); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!iid) return E_INVALIDARG;
    // The temporary pointer holds the new object during the query. If the interface is refused,
    // the object is released at the end of the statement and the caller gets the error.
    return qx::makeObject<StandInValue>(owner_)->QueryInterface(*iid, value);
  }

 private:
  TndSvcCfgServiceStandIn* owner_;
};

class StandInDocuments final : public qx::ComObject<StandInDocuments, ITndSvcCfgDocuments, ITndSvcCfgSections> {
 public:
  explicit StandInDocuments(TndSvcCfgServiceStandIn* owner) : owner_(owner) {}
  // Moving from documents to sections is a QueryInterface call, so it is logged and can be made to
  // fail like a method. GetDocuments goes through here too: asking it directly for
  // ITndSvcCfgSections logs two calls.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITndSvcCfgSections) {
      if (HRESULT hr = owner_->enter("QueryInterface(ITndSvcCfgSections)", "QueryInterface(ITndSvcCfgSections)");
          FAILED(hr)) {
        // COM requires a null result pointer on failure, and the base class is not reached on this
        // path to do it.
        if (ppv) *ppv = nullptr;
        return hr;
      }
    }
    return ComObject::QueryInterface(riid, ppv);
  }
  HRESULT GetDocumentText(LPCWSTR name, LPWSTR* text) override {
    // A null name is looked up and logged as an empty one.
    const std::u16string n = name ? name : u"";
    if (HRESULT hr = owner_->enter("GetDocumentText", "GetDocumentText(" + qx::toUtf8(n) + ")"); FAILED(hr))
      return hr;
    if (!text) return E_POINTER;
    *text = nullptr;
    std::u16string body;
    if (!owner_->document(n, &body)) return STG_E_FILENOTFOUND;
    // The caller owns the block and must release it with CoTaskMemFree. One extra unit is reserved
    // for the terminator: a body of "ab" takes 3 units, 6 bytes, with the zero at index 2.
    auto* block = static_cast<char16_t*>(CoTaskMemAlloc((body.size() + 1) * sizeof(char16_t)));
    if (!block) return E_OUTOFMEMORY;
    std::copy(body.begin(), body.end(), block);
    block[body.size()] = u'\0';
    *text = block;
    return S_OK;
  }
  HRESULT GetSection(const IID* iid, void** section) override {
    if (HRESULT hr = owner_->enter("GetSection", "GetSection(" + guidText(iid) + ")"); FAILED(hr)) return hr;
    if (!section) return E_POINTER;
    *section = nullptr;
    if (!iid) return E_INVALIDARG;
    return qx::makeObject<StandInSection>(owner_)->QueryInterface(*iid, section);
  }

 private:
  TndSvcCfgServiceStandIn* owner_;
};

class StandInService final : public qx::ComObject<StandInService, ITndSvcCfgService, ISupportErrorInfo> {
 public:
  explicit StandInService(TndSvcCfgServiceStandIn* owner) : owner_(owner) {}
  HRESULT Connect(LONG kind, const GUID* client, LONG mode, LONG r1, LONG r2) override {
    // The arguments are only logged and no connection state is kept, so GetDocuments works without
    // a prior Connect.
    return owner_->enter("Connect", "Connect(" + std::to_string(kind) + ", " + guidText(client) + ", " +
                                        std::to_string(mode) + ", " + std::to_string(r1) + ", " +
                                        std::to_string(r2) + ")");
  }
  HRESULT Disconnect(LONG kind) override {
    return owner_->enter("Disconnect", "Disconnect(" + std::to_string(kind) + ")");
  }
  HRESULT GetDocuments(LONG kind, const IID* iid, void** documents, LONG access, LONG r1, LONG r2) override {
    if (HRESULT hr = owner_->enter("GetDocuments", "GetDocuments(" + std::to_string(kind) + ", " + guidText(iid) +
                                                       ", " + std::to_string(access) + ", " + std::to_string(r1) +
                                                       ", " + std::to_string(r2) + ")");
        FAILED(hr))
      return hr;
    if (!documents) return E_POINTER;
    *documents = nullptr;
    if (!iid) return E_INVALIDARG;
    return qx::makeObject<StandInDocuments>(owner_)->QueryInterface(*iid, documents);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    // Error details are vouched for only on the service interface, although enter() sets them for
    // failures in the other objects as well.
    return riid == IID_ITndSvcCfgService ? S_OK : S_FALSE;
  }

 private:
  TndSvcCfgServiceStandIn* owner_;
};

class StandInFactory final : public qx::ComObject<StandInFactory, IClassFactory> {
 public:
  explicit StandInFactory(TndSvcCfgServiceStandIn* owner) : owner_(owner) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // CreateInstance bypasses enter(), so creating the service is not logged and cannot be made to
    // fail through fail().
    return qx::makeObject<StandInService>(owner_)->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  TndSvcCfgServiceStandIn* owner_;
};

}  // namespace

// Registers the factory for this process, which needs COM to be initialized. A failed registration
// is not reported; the zero cookie merely tells the destructor that there is nothing to revoke.
TndSvcCfgServiceStandIn::TndSvcCfgServiceStandIn() {
  auto factory = qx::makeObject<StandInFactory>(this);
  if (FAILED(CoRegisterClassObject(CLSID_TndSvcCfgService, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie_)))
    cookie_ = 0;
}

TndSvcCfgServiceStandIn::~TndSvcCfgServiceStandIn() {
  if (cookie_) CoRevokeClassObject(cookie_);
}

// The key is the bare method name passed to enter(), such as "GetValue", not the logged text with
// its arguments. The failure applies to every later call until it is replaced; storing S_OK turns
// it off.
void TndSvcCfgServiceStandIn::fail(const std::string& method, HRESULT hr) {
  std::lock_guard hold(mutex_);
  failures_[method] = hr;
}

void TndSvcCfgServiceStandIn::setDocument(const std::u16string& name, const std::u16string& text) {
  std::lock_guard hold(mutex_);
  documents_[name] = text;
}

void TndSvcCfgServiceStandIn::setPeriod(LONG period) {
  std::lock_guard hold(mutex_);
  period_ = period;
}

std::vector<std::string> TndSvcCfgServiceStandIn::calls() const {
  std::lock_guard hold(mutex_);
  return calls_;
}

void TndSvcCfgServiceStandIn::clearCalls() {
  std::lock_guard hold(mutex_);
  calls_.clear();
}

// Common entry of the logged methods: records the call, then looks up a configured result. For a
// failure it also publishes a COM error object, so that callers reading error details find a
// description such as "Connect failed".
HRESULT TndSvcCfgServiceStandIn::enter(const std::string& method, const std::string& call) {
  HRESULT hr = S_OK;
  {
    // The lock covers only the shared containers and is released before the COM calls below.
    std::lock_guard hold(mutex_);
    calls_.push_back(call);
    if (auto it = failures_.find(method); it != failures_.end()) hr = it->second;
  }
  if (FAILED(hr)) {
    qx::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
      std::u16string desc = qx::toUtf16(method + " failed");
      // SetDescription takes a non-const string, which is why a named, writable buffer is used.
      create->SetDescription(desc.data());
      create->SetSource(const_cast<LPOLESTR>(u"TndSvcCfgService"));
      qx::ComPtr<IErrorInfo> info;
      // SetErrorInfo attaches the object to the calling thread. If any step of building it fails,
      // the details are missing but hr is still returned.
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
    }
  }
  return hr;
}

// Copies the text out under the lock, so a later setDocument cannot change it during use. *text
// stays untouched when the name is unknown.
bool TndSvcCfgServiceStandIn::document(const std::u16string& name, std::u16string* text) const {
  std::lock_guard hold(mutex_);
  auto it = documents_.find(name);
  if (it == documents_.end()) return false;
  *text = it->second;
  return true;
}

LONG TndSvcCfgServiceStandIn::period() const {
  std::lock_guard hold(mutex_);
  return period_;
}

}  // namespace qx::fakes
