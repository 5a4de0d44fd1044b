// Set-up shared by the benchmarks of the calculated objects and the alarm regions: the libraries
// registered as their tests register them, records built as object sets of value classes, their
// attributes, the analysis mode, and the time of one run of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/contsvc.h"
#include "qxdatcls/qxdatcls.h"
#include "retentionbench.h"

namespace qxbench {

// Nanoseconds per iteration since start.
inline double nsPer(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// The dictionary views' classes (through qxregsvr), the container's libraries, the database
// layer, and the value classes of the records served in-process.
inline bool registerCalculationLibraries(std::initializer_list<const CLSID*> valueClasses) {
  const std::string regsvr = "'" + (qx::installDir() / "bin" / "qxregsvr").string() + "' -s '" +
                             (qx::installDir() / "lib" / "qx" / "ZeltDict_DomainObjects.so").string() + "'";
  return std::system(regsvr.c_str()) == 0 && registerContainerLibraries() && registerComponent("ArvDatabase") &&
         serveValueClasses(valueClasses);
}

// The container in its analysis mode.
inline bool setAnalysisMode(IObjectContainer* c) {
  qx::ComPtr<IContainerMode> mode;
  return SUCCEEDED(c->QueryInterface(IID_IContainerMode, mode.put_void())) && SUCCEEDED(mode->setMode(F_MODE_ANALYSIS));
}

// An object set with a member per (class, (interface, key)).
inline qx::ComPtr<IObjectSet> recordOf(
    std::initializer_list<std::pair<const CLSID*, std::pair<const IID*, const GUID*>>> members) {
  qx::ComPtr<IObjectSet> set;
  if (FAILED(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void()))) return {};
  for (const auto& m : members)
    if (FAILED(set->AddSchema(m.first, m.second.first, m.second.second))) return {};
  return set;
}

// The attributes of a record: its time (a FILETIME as 64 bits), kind word and event id, its
// inspection (time and identity) and its trend.
inline bool setRecordAttributes(IObjectSet* set, uint64_t time, DWORD kind, LONG eventId, uint64_t inspectionTime,
                                LONG inspection, const char16_t* trend) {
  qx::ComPtr<IDataAttr> attrPart;
  qx::ComPtr<IInspData> inspPart;
  qx::ComPtr<IArchId> arch;
  if (FAILED(set->QueryInterface(IID_IDataAttr, attrPart.put_void())) ||
      FAILED(set->QueryInterface(IID_IInspData, inspPart.put_void())) ||
      FAILED(set->QueryInterface(IID_IArchId, arch.put_void())))
    return false;
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  attr.value0 = kind;
  attr.value3 = eventId;
  attrPart->SetAttr(&attr);
  INSPDATA_tag insp{FILETIME{static_cast<DWORD>(inspectionTime), static_cast<DWORD>(inspectionTime >> 32)}, inspection,
                    0};
  inspPart->SetInspData(&insp);
  arch->SetArchId(trend);
  return true;
}

// An ordinary record of the trend "Route" (the route benchmarks' records) of that inspection.
inline bool setRouteAttributes(IObjectSet* set, LONG inspection) {
  constexpr uint64_t kRouteTime = 0x01DC7A6B000003E8ull;  // {1000, 0x01DC7A6B}
  return setRecordAttributes(set, kRouteTime, 0, -1, kRouteTime, inspection, u"Route");
}

}  // namespace qxbench
