// Simulated data objects of the DRK-740 and DRK-2X0 drivers: the device information (device record
// and route table), the route to load (header and point records) and the measurements read from a
// route (records with their sample and tacho blocks beside them), holding the records in the
// drivers' layouts. Drk740Classes and Drk2x0Classes register the classes under the drivers' class
// ids in this process for their life, so that a converter creating a route object gets this one.
//
// The drivers themselves are the real ones over simulated devices: qx/fakes/drk740driver.h and
// qx/fakes/drk2x0driver.h.
#pragma once

#include <string>
#include <vector>

#include "ZeltPortDev/drivers.h"
#include "qx/comobject.h"
#include "qx/comptr.h"

namespace qx::fakes {

// The record list of the device information and route objects: Alloc empties it, Add appends,
// Detach removes one record; growing and transmit counts are accepted and ignored.
template <class Derived, class Interface, class Record>
class FakeRecordList : public qx::ComObject<Derived, Interface> {
 public:
  HRESULT Alloc(ULONG n) override {
    records_.clear();
    records_.reserve(n);
    return S_OK;
  }
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG i) override {
    if (i >= records_.size()) return E_INVALIDARG;
    records_.erase(records_.begin() + i);
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  HRESULT Add(Record record) override {
    records_.push_back(record);
    return S_OK;
  }

 protected:
  BYTE* firstRecord() { return records_.empty() ? nullptr : records_.front().bytes; }
  std::vector<Record> records_;
};

class FakeDrk740DeviceData final
    : public FakeRecordList<FakeDrk740DeviceData, IDRK740_DeviceData, DRK740_RouteEntryRec> {
 public:
  static qx::ComPtr<FakeDrk740DeviceData> create();
  FakeDrk740DeviceData() : header_(qx::portdev::kDrk740DeviceRecordSize, 0) {}

  std::vector<BYTE>& header() { return header_; }
  std::vector<DRK740_RouteEntryRec>& entries() { return records_; }
  // GetRecords answers null although entries are counted (a driver that gave no table).
  bool withoutTable = false;

  BYTE* GetHeader() override { return header_.data(); }
  BYTE* GetRecords() override { return withoutTable ? nullptr : firstRecord(); }

 private:
  std::vector<BYTE> header_;
};

class FakeDrk740Route final : public FakeRecordList<FakeDrk740Route, IDRK740_RouteData, DRK740_PointRec> {
 public:
  static qx::ComPtr<FakeDrk740Route> create();

  const BYTE* header() const { return header_; }
  const std::vector<DRK740_PointRec>& records() const { return records_; }

  BYTE* GetHeader() override { return header_; }
  BYTE* GetRecords() override { return firstRecord(); }

 private:
  BYTE header_[qx::portdev::kDrk740RouteHeaderSize] = {};
};

// The measurements of a DRK-740 route. Add keeps the record without blocks; addMeasured keeps the
// record with one sample block per channel and the tacho marks, and sets the record's slots at
// 504 and 508 to 1 for the blocks it holds (0 otherwise).
class FakeDrk740Measurements final : public qx::ComObject<FakeDrk740Measurements, IDRK740_RouteDataPoints> {
 public:
  static qx::ComPtr<FakeDrk740Measurements> create();

  void addMeasured(const DRK740_MeasurementRec& record, std::vector<std::vector<LONG>> channels,
                   std::vector<ULONG> marks);
  std::vector<DRK740_MeasurementRec>& records() { return records_; }

  HRESULT Alloc(ULONG) override;
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG i) override;
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  BYTE* GetRecords() override { return records_.empty() ? nullptr : records_.front().bytes; }
  HRESULT Add(DRK740_MeasurementRec record) override;
  HRESULT GetChannelSamples(ULONG nRecord, ULONG nChannel, const LONG** ppSamples, ULONG* pCount) override;
  HRESULT GetTachoMarks(ULONG nRecord, const ULONG** ppMarks, ULONG* pCount) override;

 private:
  struct Blocks {
    std::vector<std::vector<LONG>> channels;
    std::vector<ULONG> marks;
  };
  std::vector<DRK740_MeasurementRec> records_;
  std::vector<Blocks> blocks_;  // beside records_
};

// The DRK-2X0 device information: the 104-byte device record and the 126-byte route entries.
class FakeDrk2x0DeviceData final
    : public FakeRecordList<FakeDrk2x0DeviceData, IDRK2X0_DeviceData, DRK2X0_RouteEntryRec> {
 public:
  static qx::ComPtr<FakeDrk2x0DeviceData> create();

  BYTE* header() { return header_; }
  std::vector<DRK2X0_RouteEntryRec>& entries() { return records_; }
  bool withoutTable = false;  // as for the DRK-740

  BYTE* GetHeader() override { return header_; }
  BYTE* GetRecords() override { return withoutTable ? nullptr : firstRecord(); }

 private:
  BYTE header_[qx::portdev::kDrk2x0DeviceRecordSize] = {};
};

// The DRK-2X0 route to load: the 122-byte header (zeroed at creation) and 200-byte point records.
class FakeDrk2x0Route final : public FakeRecordList<FakeDrk2x0Route, IDRK2X0_RouteData, DRK2X0_PointRec> {
 public:
  static qx::ComPtr<FakeDrk2x0Route> create();

  const BYTE* header() const { return header_; }
  const std::vector<DRK2X0_PointRec>& records() const { return records_; }

  BYTE* GetHeader() override { return header_; }
  BYTE* GetRecords() override { return firstRecord(); }

 private:
  BYTE header_[qx::portdev::kDrk2x0RouteHeaderSize] = {};
};

// The measurements of a DRK-2X0 route. Add keeps the record without its block; addMeasured keeps
// it with its samples and sets the slot at 216 to 1 (0 for an empty block).
class FakeDrk2x0Measurements final : public qx::ComObject<FakeDrk2x0Measurements, IDRK2X0_RouteDataPoints> {
 public:
  static qx::ComPtr<FakeDrk2x0Measurements> create();

  void addMeasured(const DRK2X0_MeasurementRec& record, std::vector<USHORT> samples);
  std::vector<DRK2X0_MeasurementRec>& records() { return records_; }

  HRESULT Alloc(ULONG) override;
  HRESULT Expand(ULONG) override { return S_OK; }
  HRESULT Detach(ULONG i) override;
  ULONG GetCount() override { return static_cast<ULONG>(records_.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  BYTE* GetRecords() override { return records_.empty() ? nullptr : records_.front().bytes; }
  HRESULT Add(DRK2X0_MeasurementRec record) override;
  HRESULT GetSamples(ULONG nRecord, const USHORT** ppSamples, ULONG* pCount) override;

 private:
  std::vector<DRK2X0_MeasurementRec> records_;
  std::vector<std::vector<USHORT>> samples_;  // beside records_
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

// Registers FakeDrk2x0Route as CLSID_DRK2X0_RouteData and FakeDrk2x0DeviceData as
// CLSID_DRK2X0_DeviceData in this process for the object's life.
class Drk2x0Classes {
 public:
  Drk2x0Classes();
  ~Drk2x0Classes();
  Drk2x0Classes(const Drk2x0Classes&) = delete;
  Drk2x0Classes& operator=(const Drk2x0Classes&) = delete;

 private:
  DWORD routeCookie_ = 0;
  DWORD dataCookie_ = 0;
};

}  // namespace qx::fakes
