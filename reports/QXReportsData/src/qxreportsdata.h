// QXReportsData: the data objects of the inspection-results report (the report, its four record
// lists and the request), copied by value, with the library's class table.
#pragma once

#include <cstdint>
#include <span>

#include "InspRep/InspRep.h"
#include "qxframework.h"

namespace qxreportsdata {

// The most bytes of records one list keeps: a report's stream size stays a 32-bit count below
// 0x80000000, which its readers take as a failure.
inline constexpr uint64_t kMaxListBytes = uint64_t{1} << 30;
// The most bytes of records read from a stream that cannot tell how much it holds.
inline constexpr uint64_t kMaxUnsizedBytes = uint64_t{64} << 20;

std::span<const tagFactoryData> classTable();
// Puts the six classes, and the default object marshaler whose packets carry them, on the
// process's value-object list.
void registerValueObjectClasses();

HRESULT createReport(IUnknown* outer, TUnknown** obj);
HRESULT createPoints(IUnknown* outer, TUnknown** obj);
HRESULT createElements(IUnknown* outer, TUnknown** obj);
HRESULT createRotItems(IUnknown* outer, TUnknown** obj);
HRESULT createParamItems(IUnknown* outer, TUnknown** obj);
HRESULT createRequest(IUnknown* outer, TUnknown** obj);

}  // namespace qxreportsdata
