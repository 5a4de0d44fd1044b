// A simulated PCX-45 analyzer driver (ArvAnalyzer.PCX45): an information block, a route
// directory, routes written to it (header, confirmed by reading it back, points), measurements to
// read back, deletion, and failures with a driver error code at any method.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qx/comobject.h"
#include "qxcollectors/pcx45.h"

namespace qx::fakes {

class FakePcx45 final : public qx::ComObject<FakePcx45, IPCX45Vibro> {
 public:
  struct Route {
    tagPCX45Record header{};
    std::vector<tagPCX45Record> points;
  };
  struct Measurement {
    tagPCX45Record record{};
    std::vector<BYTE> data;
  };
  static qx::ComPtr<FakePcx45> create() { return qx::makeObject<FakePcx45>(); }

  // The n-th call (from 1) of the method fails with that driver code (E_FAIL returned).
  void failAt(const std::string& method, unsigned nth, LONG code) { failures_[method] = {nth, code}; }
  // Every call in order ("Open COM3 2", "WritePoint 255", "DeleteRouteOnDevice 7" ...), while
  // logCalls is on (a long reading's timing can turn it off: a real driver keeps no such list).
  std::vector<std::string> calls;
  bool logCalls = true;
  tagPCX45Info info{};
  tagPCX45Info written{};  // the last WriteInfo block
  std::vector<Route> routes;  // the directory; a route written is appended when its header comes
  std::map<uint16_t, std::vector<Measurement>> measurements;  // per route number
  bool open = false;
  bool balancing = true;  // answers IPCX45Balancing

  HRESULT Open(LPCWSTR pszPort, LONG nSpeed) override;
  HRESULT Close() override;
  HRESULT GetErrorCode(LONG* pCode) override;
  HRESULT ReadInfo(tagPCX45Info* pInfo) override;
  HRESULT EndExchange(tagPCX45Info* pBlock) override;
  HRESULT WriteInfo(const tagPCX45Info* pInfo) override;
  HRESULT Command18() override;
  HRESULT ReadRouteList(LONG* pCount, tagPCX45Record** ppRoutes) override;
  HRESULT WriteRouteHeader(const tagPCX45Record* pHeader) override;
  HRESULT DeleteRouteOnDevice(LONG nRoute) override;
  HRESULT ReadRouteHeader(LONG nRoute, tagPCX45Record* pHeader) override;
  HRESULT WritePoint(LONG nValue, const tagPCX45Record* pRecord) override;
  HRESULT ReadPoint(LONG nWhich, BYTE* pFlag, tagPCX45Record* pRecord, BYTE** ppData) override;

 protected:
  void* queryOther(REFIID riid) override;

 private:
  class Balancing final : public IPCX45Balancing {
   public:
    explicit Balancing(FakePcx45* outer) : outer_(outer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT Open(LPCWSTR p, LONG n) override { return outer_->Open(p, n); }
    HRESULT Close() override { return outer_->Close(); }
    HRESULT GetErrorCode(LONG* p) override { return outer_->GetErrorCode(p); }
    HRESULT ReadInfo(tagPCX45Info* p) override { return outer_->ReadInfo(p); }
    HRESULT EndExchange(tagPCX45Info* p) override { return outer_->EndExchange(p); }
    HRESULT WriteInfo(const tagPCX45Info* p) override { return outer_->WriteInfo(p); }
    HRESULT Command18() override { return outer_->Command18(); }
    HRESULT ReadRecords(LONG* pCount, BYTE** pp) override;
    HRESULT DeleteRecord(LONG) override { return E_NOTIMPL; }
    HRESULT ReadRecord(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT ReadMeasurement(LONG, BYTE*, BYTE*) override { return E_NOTIMPL; }

   private:
    FakePcx45* outer_;
  };

  bool fails(std::string_view method);
  void log(std::string_view method);
  void log(std::string_view method, LONG value);
  Route* find(uint16_t number);
  Balancing balancing_{this};
  std::map<std::string, std::pair<unsigned, LONG>, std::less<>> failures_;
  std::map<std::string, unsigned, std::less<>> counts_;
  LONG code_ = 0;
  Route* writing_ = nullptr;  // the route whose points come
  size_t writingIndex_ = 0;
  uint16_t reading_ = 0;
  size_t next_ = 0;
};

// Registers a class object for CLSID_ArvAnalyzerPCX45 that hands out this driver, for the life of
// this object.
class FakePcx45Class {
 public:
  explicit FakePcx45Class(FakePcx45* driver);
  ~FakePcx45Class();
  FakePcx45Class(const FakePcx45Class&) = delete;
  FakePcx45Class& operator=(const FakePcx45Class&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
