// In-memory user properties and view interval profile.
#include "qx/fakes/userprops.h"

#include "qx/storage.h"

namespace qx::fakes {

qx::ComPtr<FakeUserPropStorage> FakeUserPropStorage::create() { return qx::makeObject<FakeUserPropStorage>(); }

std::vector<FakeUserPropStorage::Request> FakeUserPropStorage::requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

// A failure code makes each GetUserProp fail until a success code is set. SetUserProp ignores it,
// so properties can still be stored meanwhile.
void FakeUserPropStorage::failWith(HRESULT hr) {
  std::lock_guard<std::mutex> g(mutex_);
  failure_ = hr;
}

HRESULT FakeUserPropStorage::GetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard<std::mutex> g(mutex_);
  // Recorded before the failure check and the lookup, so requests() also lists calls that failed,
  // except those with a null ppv.
  requests_.push_back(Request{dwPropId, dwReserved, rclsid, riid});
  if (FAILED(failure_)) return failure_;
  // Property id and class id together form the key; dwReserved is recorded but plays no part in
  // the match.
  auto it = props_.find({dwPropId, rclsid});
  if (it == props_.end()) return STG_E_FILENOTFOUND;
  return it->second->QueryInterface(riid, ppv);
}

// A second value under the same key replaces the first. Null is rejected, so a property cannot be
// removed this way.
HRESULT FakeUserPropStorage::SetUserProp(DWORD dwPropId, DWORD, REFCLSID rclsid, IUnknown* pValue) {
  if (!pValue) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mutex_);
  props_[{dwPropId, rclsid}] = qx::ComPtr<IUnknown>(pValue);
  return S_OK;
}

qx::ComPtr<FakeIntervConfigProfile> FakeIntervConfigProfile::create(const std::array<uint8_t, 32>& record) {
  auto p = qx::makeObject<FakeIntervConfigProfile>();
  if (p) p->record_ = record;
  return p;
}

qx::ComPtr<FakeIntervConfigProfile> FakeIntervConfigProfile::createEmpty() {
  auto p = qx::makeObject<FakeIntervConfigProfile>();
  // Marks the record as absent, which is different from a record filled with zeros.
  if (p) p->hasRecord_ = false;
  return p;
}

}  // namespace qx::fakes
