// A simulated PCX-25 analyzer driver (ArvAnalyzer.PCX25): an information block, the route written
// to it (header, records, groups), measurements to read back as packed samples, and failures with
// a driver error code at any method.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qxcollectors/pcx25.h"

namespace qx::fakes {

class FakePcx25 final : public qx::ComObject<FakePcx25, IPCX25> {
 public:
  struct Measurement {
    tagPCX25Record record{};
    std::vector<BYTE> samples;  // packed
  };
  static qx::ComPtr<FakePcx25> create() { return qx::makeObject<FakePcx25>(); }

  // The n-th call (from 1) of the method fails with that driver code (E_FAIL returned).
  void failAt(const std::string& method, unsigned nth, LONG code) { failures_[method] = {nth, code}; }
  // Every call in order ("Open COM3 2", "WritePoint <tag>", "NewGroup" ...).
  std::vector<std::string> calls;
  tagPCX25Info info{};
  tagPCX25RouteHeader header{};
  std::vector<tagPCX25Record> written;
  std::vector<Measurement> measurements;
  bool open = false;

  HRESULT Open(LPCWSTR pszPort, LONG nSpeed) override;
  HRESULT Close() override;
  HRESULT GetErrorCode(LONG* pCode) override;
  HRESULT ReadInfo(tagPCX25Info* pInfo) override;
  HRESULT EndSession() override;
  HRESULT EchoInfo(tagPCX25Info* pInfo) override;
  HRESULT NewGroup() override;
  HRESULT WriteRouteHeader(const tagPCX25RouteHeader* pHeader) override;
  HRESULT WritePoint(const tagPCX25Record* pRecord) override;
  HRESULT ReadPoint(LONG nWhich, LONG nOne, tagPCX25Record* pRecord, BYTE** ppSamples) override;

 private:
  bool fails(const std::string& method);
  std::map<std::string, std::pair<unsigned, LONG>> failures_;
  std::map<std::string, unsigned> counts_;
  LONG code_ = 0;
  size_t next_ = 0;
};

// Registers a class object for CLSID_ArvAnalyzerPCX25 that hands out this driver, for the life of
// this object.
class FakePcx25Class {
 public:
  explicit FakePcx25Class(FakePcx25* driver);
  ~FakePcx25Class();
  FakePcx25Class(const FakePcx25Class&) = delete;
  FakePcx25Class& operator=(const FakePcx25Class&) = delete;
  HRESULT result() const { return hr_; }
  // Creations that fail with this result (S_OK: none).
  static inline HRESULT refuse = S_OK;

 private:
  HRESULT hr_;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
