// The machine and point description objects a host fills and hands to the viewer; both marshal
// by value.
//
// Machine stream (little-endian): CompanyID, PlantID, ShopID, MachineID (u32 each), u32 L (the
// path's byte length plus 2, 0 without a path), the UTF-16 path with its zero unit.
// Point stream, 17 bytes: LogicNum (u8), DirectionID (u32), u32 L = 8, the four UTF-16 units of
// the suffix.
#pragma once

#include <optional>
#include <string>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/comobject.h"
#include "qx/marshal.h"

namespace bbox {

// The library's live objects (the control and the description objects), for DllCanUnloadNow.
LONG BBoxLiveObjects() noexcept;
class BBoxLiveObject {
 public:
  BBoxLiveObject() noexcept;
  ~BBoxLiveObject();
  BBoxLiveObject(const BBoxLiveObject&) = delete;
  BBoxLiveObject& operator=(const BBoxLiveObject&) = delete;
};

// The longest path a machine stream carries, in bytes with the zero unit.
inline constexpr ULONG kMaxMachinePathBytes = 64 * 1024;

class CBrem2BBoxView_Machine final
    : public qx::ComObject<CBrem2BBoxView_Machine, IBrem2BBoxView_Machine, IMarshal>,
      private BBoxLiveObject {
 public:
  HRESULT getCompanyID(ULONG* value) override { return get(company_, value); }
  HRESULT setCompanyID(ULONG value) override { return set(company_, value); }
  HRESULT getPlantID(ULONG* value) override { return get(plant_, value); }
  HRESULT setPlantID(ULONG value) override { return set(plant_, value); }
  HRESULT getShopID(ULONG* value) override { return get(shop_, value); }
  HRESULT setShopID(ULONG value) override { return set(shop_, value); }
  HRESULT getMachineID(ULONG* value) override { return get(machine_, value); }
  HRESULT setMachineID(ULONG value) override { return set(machine_, value); }
  HRESULT getBBoxDataPath(LPWSTR* path) override;
  HRESULT setBBoxDataPath(LPCWSTR path) override;

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) override;
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override;
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override;
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  static HRESULT get(ULONG field, ULONG* value) {
    if (!value) return E_INVALIDARG;
    *value = field;
    return S_OK;
  }
  static HRESULT set(ULONG& field, ULONG value) {
    field = value;
    return S_OK;
  }
  std::optional<std::u16string> path_;
  ULONG company_ = 0, plant_ = 0, shop_ = 0, machine_ = 0;
};

class CBrem2BBoxView_Point final : public qx::ComObject<CBrem2BBoxView_Point, IBrem2BBoxView_Point, IMarshal>,
                                   private BBoxLiveObject {
 public:
  HRESULT getLogicNum(BYTE* value) override;
  HRESULT setLogicNum(BYTE value) override;
  HRESULT getDirectionID(ULONG* value) override;
  HRESULT setDirectionID(ULONG value) override;
  HRESULT getSuffix(LPWSTR* suffix) override;
  HRESULT setSuffix(LPCWSTR suffix) override;

  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) override;
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override;
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override;
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  BYTE logicNum_ = 0;
  ULONG direction_ = 0;
  char16_t suffix_[4] = {0, 0, 0, 0};
};

}  // namespace bbox
