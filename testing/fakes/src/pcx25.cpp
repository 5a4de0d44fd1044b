// The simulated PCX-25 analyzer driver.
#include "qx/fakes/pcx25.h"

#include <cstring>

#include "qx/com.h"
#include "qx/text.h"

namespace qx::fakes {

// Counts each call by method name and fails the one whose number, starting at 1, was scripted.
// With 3 and code 4 set for a method, calls 1 and 2 pass, call 3 fails leaving 4 in code_, and
// call 4 passes again.
bool FakePcx25::fails(const std::string& method) {
  const unsigned n = ++counts_[method];
  auto it = failures_.find(method);
  if (it == failures_.end() || it->second.first != n) return false;
  code_ = it->second.second;
  return true;
}

HRESULT FakePcx25::Open(LPCWSTR pszPort, LONG nSpeed) {
  calls.push_back("Open " + qx::toUtf8(pszPort ? pszPort : u"") + " " + std::to_string(nSpeed));
  // A second Open is refused before fails() runs, so it is logged but does not count towards a
  // scripted failure.
  if (open) return code_ = 7, E_FAIL;
  if (fails("Open")) return E_FAIL;
  open = true;
  return S_OK;
}

HRESULT FakePcx25::Close() {
  calls.push_back("Close");
  // A scripted failure leaves the port open, so a following Open is still refused.
  if (fails("Close")) return E_FAIL;
  open = false;
  return S_OK;
}

// Successful calls do not reset code_, so the value is that of the latest failure that set one.
HRESULT FakePcx25::GetErrorCode(LONG* pCode) {
  *pCode = code_;
  return S_OK;
}

HRESULT FakePcx25::ReadInfo(tagPCX25Info* pInfo) {
  calls.push_back("ReadInfo");
  if (fails("ReadInfo")) return E_FAIL;
  *pInfo = info;
  // Reading the info also puts the point reading back to the first measurement.
  next_ = 0;
  return S_OK;
}

HRESULT FakePcx25::EndSession() {
  calls.push_back("EndSession");
  return fails("EndSession") ? E_FAIL : S_OK;
}

HRESULT FakePcx25::EchoInfo(tagPCX25Info* pInfo) {
  calls.push_back("EchoInfo");
  if (fails("EchoInfo")) return E_FAIL;
  *pInfo = info;
  return S_OK;
}

HRESULT FakePcx25::NewGroup() {
  calls.push_back("NewGroup");
  return fails("NewGroup") ? E_FAIL : S_OK;
}

HRESULT FakePcx25::WriteRouteHeader(const tagPCX25RouteHeader* pHeader) {
  calls.push_back("WriteRouteHeader");
  if (fails("WriteRouteHeader")) return E_FAIL;
  header = *pHeader;
  // Each accepted header starts a new set of points; after a refused one the earlier points
  // remain.
  written.clear();
  return S_OK;
}

HRESULT FakePcx25::WritePoint(const tagPCX25Record* pRecord) {
  calls.push_back("WritePoint " + std::to_string(pRecord->tag));
  if (fails("WritePoint")) return E_FAIL;
  written.push_back(*pRecord);
  return S_OK;
}

HRESULT FakePcx25::ReadPoint(LONG nWhich, LONG, tagPCX25Record* pRecord, BYTE** ppSamples) {
  calls.push_back("ReadPoint " + std::to_string(nWhich));
  *ppSamples = nullptr;
  // The rewind comes before the failure check, so a first read that fails on purpose still starts
  // over.
  if (nWhich == 1) next_ = 0;
  if (fails("ReadPoint")) return E_FAIL;
  if (next_ >= measurements.size()) return code_ = 4, E_FAIL;  // no more points with data
  // The sample block is at least one byte, so a point without samples still yields a block for the
  // caller to free with CoTaskMemFree.
  const Measurement& m = measurements[next_++];
  *pRecord = m.record;
  *ppSamples = static_cast<BYTE*>(CoTaskMemAlloc(m.samples.size() ? m.samples.size() : 1));
  if (!m.samples.empty()) std::memcpy(*ppSamples, m.samples.data(), m.samples.size());
  return S_OK;
}

namespace {
// Hands out the one driver given by the test, so the test sees what the client does to it. The
// reference in driver_ keeps it alive as long as the factory. A failure code in refuse makes
// creation fail with that code.
class DriverFactory final : public qx::ComObject<DriverFactory, IClassFactory> {
 public:
  explicit DriverFactory(FakePcx25* driver) : driver_(driver) {}
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (FAILED(FakePcx25Class::refuse)) return FakePcx25Class::refuse;
    return driver_->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qx::ComPtr<FakePcx25> driver_;
};
}  // namespace

FakePcx25Class::FakePcx25Class(FakePcx25* driver) {
  auto f = qx::makeObject<DriverFactory>(driver);
  hr_ = CoRegisterClassObject(CLSID_ArvAnalyzerPCX25, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FakePcx25Class::~FakePcx25Class() {
  // The cookie is valid only if the registration succeeded.
  if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
}

}  // namespace qx::fakes
