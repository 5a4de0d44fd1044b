// A stand-in of the trend service's configuration service (CLSID_TndSvcCfgService), registered
// in the process while the object lives: a document store in memory, a period value, and every
// call recorded as text ("Connect(1, {…}, 4, 0, 0)"). A call named in `failures` answers that
// HRESULT instead (leaving error information with its name as the description).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "curvesrvdo/tndsrvcfg.h"

namespace qx::fakes {

class TndSvcCfgServiceStandIn {
 public:
  TndSvcCfgServiceStandIn();
  ~TndSvcCfgServiceStandIn();
  TndSvcCfgServiceStandIn(const TndSvcCfgServiceStandIn&) = delete;
  TndSvcCfgServiceStandIn& operator=(const TndSvcCfgServiceStandIn&) = delete;
  bool registered() const { return cookie_ != 0; }

  // Method names: Connect, Disconnect, GetDocuments, GetDocumentText, GetSection, GetValue,
  // GetPeriod, and QueryInterface(ITndSvcCfgSections).
  void fail(const std::string& method, HRESULT hr);
  void setDocument(const std::u16string& name, const std::u16string& text);
  void setPeriod(LONG period);
  std::vector<std::string> calls() const;
  void clearCalls();

  // Used by the stand-in's objects.
  HRESULT enter(const std::string& method, const std::string& call);
  bool document(const std::u16string& name, std::u16string* text) const;
  LONG period() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HRESULT> failures_;
  std::map<std::u16string, std::u16string> documents_;
  LONG period_ = 0;
  std::vector<std::string> calls_;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
