// User properties of a container object and the view interval profile object, in memory, for
// tests of what reads them. Set a FakeUserPropStorage as the instance of an object of the fake
// container (FakeContainer::setInstance) to have OpenObject hand it out.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qx/comobject.h"
#include "qxbasecf/userprop.h"
#include "qxdatcls/qxdatcls.h"

namespace qx::fakes {

// Keeps one object per (property id, class). GetUserProp hands out the kept object queried for
// the interface (a property never stored: STG_E_FILENOTFOUND); SetUserProp keeps the value.
class FakeUserPropStorage final : public qx::ComObject<FakeUserPropStorage, IUserPropStorage> {
 public:
  static qx::ComPtr<FakeUserPropStorage> create();

  struct Request {
    DWORD id;
    DWORD reserved;
    CLSID clsid;
    IID iid;
  };
  // The GetUserProp calls received, in order.
  std::vector<Request> requests() const;
  // Every later GetUserProp fails with hr (S_OK restores normal answers).
  void failWith(HRESULT hr);

  HRESULT GetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, REFIID riid, void** ppv) override;
  HRESULT SetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, IUnknown* pValue) override;

 private:
  struct KeyLess {
    bool operator()(const std::pair<DWORD, CLSID>& a, const std::pair<DWORD, CLSID>& b) const {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    }
  };
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::pair<DWORD, CLSID>, qx::ComPtr<IUnknown>, KeyLess> props_;
  std::vector<Request> requests_;
  HRESULT failure_ = S_OK;
};

// The view interval profile object: a 32-byte record handed out in place by GetPtr, or no record.
class FakeIntervConfigProfile final : public qx::ComObject<FakeIntervConfigProfile, IIntervConfigProfile> {
 public:
  static qx::ComPtr<FakeIntervConfigProfile> create(const std::array<uint8_t, 32>& record);
  // An object whose GetPtr gives null.
  static qx::ComPtr<FakeIntervConfigProfile> createEmpty();

  void* GetPtr() override { return hasRecord_ ? record_.data() : nullptr; }

 private:
  std::array<uint8_t, 32> record_{};
  bool hasRecord_ = true;
};

}  // namespace qx::fakes
