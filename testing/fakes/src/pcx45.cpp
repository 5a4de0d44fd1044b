// The simulated PCX-45 analyzer driver.
#include "qx/fakes/pcx45.h"

#include <cstring>

#include "qx/com.h"
#include "qx/text.h"

namespace qx::fakes {

// Works by call number, starting at 1, and strikes once per script entry. The lookup uses the view
// directly, and a string is built only on the first call of a method. Counting goes on even when
// logCalls is off.
bool FakePcx45::fails(std::string_view method) {
  auto count = counts_.find(method);
  if (count == counts_.end()) count = counts_.emplace(std::string(method), 0u).first;
  const unsigned n = ++count->second;
  auto it = failures_.find(method);
  if (it == failures_.end() || it->second.first != n) return false;
  code_ = it->second.second;
  return true;
}

void FakePcx45::log(std::string_view method) {
  if (logCalls) calls.emplace_back(method);
}

void FakePcx45::log(std::string_view method, LONG value) {
  if (logCalls) calls.push_back(std::string(method) + " " + std::to_string(value));
}

// The pointer leads into routes, so it must not be kept across an insertion or removal there.
FakePcx45::Route* FakePcx45::find(uint16_t number) {
  for (Route& r : routes)
    if (r.header.header.number == number) return &r;
  return nullptr;
}

void* FakePcx45::queryOther(REFIID riid) {
  // The cast to the interface comes before the conversion to void*, so the caller gets a pointer
  // with the right function table. Without the balancing flag the driver looks like one that lacks
  // this interface.
  if (riid == IID_IPCX45Balancing && balancing) return static_cast<IPCX45Balancing*>(&balancing_);
  return nullptr;
}

HRESULT FakePcx45::Open(LPCWSTR pszPort, LONG nSpeed) {
  if (logCalls) calls.push_back("Open " + qx::toUtf8(pszPort ? pszPort : u"") + " " + std::to_string(nSpeed));
  if (open) return E_FAIL;
  // Speed is an index from 1 to 5, not a rate: 9600 is refused with code 7. This and the check for
  // an open port come before fails(), so such calls do not count for the script.
  if (nSpeed < 1 || nSpeed > 5) return code_ = 7, E_FAIL;
  if (fails("Open")) return E_FAIL;
  open = true;
  code_ = 1;  // the driver leaves 1 also when the port opens
  return S_OK;
}

HRESULT FakePcx45::Close() {
  log("Close");
  // The port counts as closed even when the call is scripted to fail; only the reset of code_
  // depends on success.
  open = false;
  if (fails("Close")) return E_FAIL;
  code_ = 0;
  return S_OK;
}

HRESULT FakePcx45::GetErrorCode(LONG* pCode) {
  *pCode = code_;
  return S_OK;
}

HRESULT FakePcx45::ReadInfo(tagPCX45Info* pInfo) {
  log("ReadInfo");
  if (fails("ReadInfo")) return E_FAIL;
  *pInfo = info;
  return S_OK;
}

HRESULT FakePcx45::EndExchange(tagPCX45Info* pBlock) {
  log("EndExchange");
  if (fails("EndExchange")) return E_FAIL;
  *pBlock = info;
  return S_OK;
}

HRESULT FakePcx45::WriteInfo(const tagPCX45Info* pInfo) {
  log("WriteInfo");
  if (fails("WriteInfo")) return E_FAIL;
  written = *pInfo;
  // Later ReadInfo calls return what was written, as a device would, while written keeps the block
  // for the test.
  info = *pInfo;
  return S_OK;
}

HRESULT FakePcx45::Command18() { return S_OK; }

HRESULT FakePcx45::ReadRouteList(LONG* pCount, tagPCX45Record** ppRoutes) {
  log("ReadRouteList");
  *pCount = 0;
  *ppRoutes = nullptr;
  if (fails("ReadRouteList")) return E_FAIL;
  *ppRoutes = static_cast<tagPCX45Record*>(CoTaskMemAlloc(sizeof(tagPCX45Record) * (routes.size() + 1)));
  // The block has room for one record more than there are routes, so an empty list still gives a
  // block to free. With two routes, three records are allocated and the count says 2.
  for (size_t i = 0; i < routes.size(); ++i) (*ppRoutes)[i] = routes[i].header;
  *pCount = static_cast<LONG>(routes.size());
  return S_OK;
}

HRESULT FakePcx45::WriteRouteHeader(const tagPCX45Record* pHeader) {
  log("WriteRouteHeader", pHeader->header.number);
  // Cleared first, so after a refused header WritePoint fails with code 5 instead of adding points
  // to the previous route.
  writing_ = nullptr;
  if (fails("WriteRouteHeader")) return E_FAIL;
  if (find(pHeader->header.number)) return code_ = 12, E_FAIL;
  routes.push_back(Route{*pHeader, {}});
  writing_ = &routes.back();
  // WritePoint goes by this index and uses writing_ only as a flag, since the address of a route
  // can change when routes grows.
  writingIndex_ = routes.size() - 1;
  return S_OK;
}

HRESULT FakePcx45::DeleteRouteOnDevice(LONG nRoute) {
  log("DeleteRouteOnDevice", nRoute);
  if (fails("DeleteRouteOnDevice")) return E_FAIL;
  const uint16_t number = static_cast<uint16_t>(nRoute);
  // Removing a route shifts the ones behind it, so the stored index could name the wrong route.
  // Writing needs a new header after this.
  writing_ = nullptr;
  // Number 0 is emptied, not removed: its measurements go and its point count becomes 0, and the
  // call succeeds even if no such route exists. Other numbers must exist, or the code is 11.
  if (number == 0) {
    measurements.erase(0);
    if (Route* r = find(0)) r->header.header.points = 0;
    return S_OK;
  }
  for (size_t i = 0; i < routes.size(); ++i)
    if (routes[i].header.header.number == number) {
      routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(i));
      measurements.erase(number);
      return S_OK;
    }
  return code_ = 11, E_FAIL;
}

HRESULT FakePcx45::ReadRouteHeader(LONG nRoute, tagPCX45Record* pHeader) {
  log("ReadRouteHeader", nRoute);
  if (fails("ReadRouteHeader")) return E_FAIL;
  Route* r = find(static_cast<uint16_t>(nRoute));
  if (!r) return code_ = 11, E_FAIL;
  *pHeader = r->header;
  // Selects the route that ReadPoint serves and starts at its first measurement. A failed call
  // leaves the earlier selection in place.
  reading_ = static_cast<uint16_t>(nRoute);
  next_ = 0;
  return S_OK;
}

HRESULT FakePcx45::WritePoint(LONG nValue, const tagPCX45Record* pRecord) {
  log("WritePoint", nValue);
  if (fails("WritePoint")) return E_FAIL;
  if (!writing_ || writingIndex_ >= routes.size()) return code_ = 5, E_FAIL;
  routes[writingIndex_].points.push_back(*pRecord);
  return S_OK;
}

HRESULT FakePcx45::ReadPoint(LONG nWhich, BYTE* pFlag, tagPCX45Record* pRecord, BYTE** ppData) {
  log("ReadPoint", nWhich);
  *ppData = nullptr;
  if (fails("ReadPoint")) return E_FAIL;
  // The rewind comes after the failure check, so a scripted failure with 0 keeps the old position.
  if (nWhich == 0) next_ = 0;
  const auto it = measurements.find(reading_);
  // A route without measurements and the end of the list look the same to the caller: both give
  // code 15.
  if (it == measurements.end() || next_ >= it->second.size()) return code_ = 15, E_FAIL;
  const Measurement& m = it->second[next_++];
  *pFlag = 0;
  *pRecord = m.record;
  *ppData = static_cast<BYTE*>(CoTaskMemAlloc(m.data.size() ? m.data.size() : 1));
  // The block is allocated with at least one byte, so the caller has something to free even
  // without data; the copy is then skipped because the source pointer may be null.
  if (!m.data.empty()) std::memcpy(*ppData, m.data.data(), m.data.size());
  return S_OK;
}

// Reports success with no records, so a client finds the interface but nothing to process.
HRESULT FakePcx45::Balancing::ReadRecords(LONG* pCount, BYTE** pp) {
  *pCount = 0;
  *pp = nullptr;
  return S_OK;
}

namespace {
// Each creation returns another reference to the test's own driver, so state such as routes and
// open is shared between clients.
class Pcx45DriverFactory final : public qx::ComObject<Pcx45DriverFactory, IClassFactory> {
 public:
  explicit Pcx45DriverFactory(FakePcx45* driver) : driver_(driver) {}
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return driver_->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  qx::ComPtr<FakePcx45> driver_;
};
}  // namespace

FakePcx45Class::FakePcx45Class(FakePcx45* driver) {
  auto f = qx::makeObject<Pcx45DriverFactory>(driver);
  // The result is kept because the destructor may revoke only a registration that succeeded.
  hr_ = CoRegisterClassObject(CLSID_ArvAnalyzerPCX45, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FakePcx45Class::~FakePcx45Class() {
  if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
}

}  // namespace qx::fakes
