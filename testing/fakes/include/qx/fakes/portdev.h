// Simulated data objects of the DRK-740 analyzer driver: the device information (device record
// and route table) and the route to load (header and point records), holding the records in the
// driver's layouts. Drk740Classes registers the route class under the driver's class id in this
// process for its life, so that a converter creating a route object gets this one.
#pragma once

#include <vector>

#include "ZeltPortDev/drivers.h"
#include "qx/comobject.h"

namespace qx::fakes {

class FakeDrk740DeviceData final : public qx::ComObject<FakeDrk740DeviceData, IDRK740_DeviceData> {
 public:
  static qx::ComPtr<FakeDrk740DeviceData> create();
  FakeDrk740DeviceData() : header_(qx::portdev::kDrk740DeviceRecordSize, 0) {}

  std::vector<BYTE>& header() { return header_; }
  std::vector<DRK740_RouteEntryRec>& entries() { return entries_; }

  HRESULT Alloc(ULONG n) override;
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG i) override;
  ULONG GetCount() override { return static_cast<ULONG>(entries_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  BYTE* GetHeader() override { return header_.data(); }
  BYTE* GetRecords() override { return entries_.empty() ? nullptr : entries_.front().bytes; }
  HRESULT Add(DRK740_RouteEntryRec entry) override;

 private:
  std::vector<BYTE> header_;
  std::vector<DRK740_RouteEntryRec> entries_;
};

class FakeDrk740Route final : public qx::ComObject<FakeDrk740Route, IDRK740_RouteData> {
 public:
  static qx::ComPtr<FakeDrk740Route> create();

  const BYTE* header() const { return header_; }
  const std::vector<DRK740_PointRec>& records() const { return records_; }

  HRESULT Alloc(ULONG) override;
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG i) override;
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  BYTE* GetHeader() override { return header_; }
  BYTE* GetRecords() override { return records_.empty() ? nullptr : records_.front().bytes; }
  HRESULT Add(DRK740_PointRec record) override;

 private:
  BYTE header_[qx::portdev::kDrk740RouteHeaderSize] = {};
  std::vector<DRK740_PointRec> records_;
};

// Registers FakeDrk740Route as CLSID_DRK740_RouteData and FakeDrk740DeviceData as
// CLSID_DRK740_DeviceData in this process for the object's life.
class Drk740Classes {
 public:
  Drk740Classes();
  ~Drk740Classes();
  Drk740Classes(const Drk740Classes&) = delete;
  Drk740Classes& operator=(const Drk740Classes&) = delete;

 private:
  DWORD routeCookie_ = 0;
  DWORD dataCookie_ = 0;
};

}  // namespace qx::fakes
