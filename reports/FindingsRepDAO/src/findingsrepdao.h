// FindingsRepDAO: the request of the diagnostic report and the report's database work: the four
// statements that read a segment's machines with their report data into the report objects, and
// the rows a segment report is written as.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "FindingsRep/FindingsRep.h"
#include "arvdb/arvdb.h"
#include "qxframework.h"

namespace frdao {

// The library's class table.
std::span<const tagFactoryData> classTable();
// Puts the request class on the process's value-object list.
void registerValueObjectClasses();

HRESULT createDAO(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createReqPrms(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWriteReport(IUnknown* pUnkOuter, TUnknown** ppObj);

// A failure of the report's work: its code, the number of its message (texts of tolv2qxres) and
// an optional text that replaces the message.
struct Failure {
  HRESULT hr = S_OK;
  UINT message = 0;
  std::u16string text;
  explicit operator bool() const { return FAILED(hr); }
};

// ---- Reading ----

// What a segment is read with: the request's interval, alarm filter and locale.
struct ReadRequest {
  FILETIME start{}, end{};
  DWORD filter = 0;
  DWORD locale = 0x0800;
};

// The identifiers of the machines in record order, with the last appended one cached.
class CachingVector {
 public:
  void push(LONG id);
  // The position of id: the cached one when it is the last appended, else scanning from the last
  // entry backwards; -1 when absent.
  long find(LONG id) const;
  size_t size() const { return ids_.size(); }

 private:
  std::vector<LONG> ids_;
  LONG lastId_ = 0;
  long lastPos_ = -1;
};

// The statements as sent (the filter clause one of four fixed texts chosen by the filter's low
// two bits). 0 machines, 1 data, 2 regimes, 3 states.
std::u16string statementText(int which, DWORD filter);

// Reads the machines of the segment (database identifier segmentId) with their report data over
// the request's interval in one reading transaction of the connection. A set stop flag ends the
// work with 0x800404C7 before each statement and at each row.
Failure readSegment(IARVConnection* conn, LONG segmentId, const ReadRequest& req, const std::atomic<bool>* stop,
                    IFindingsRep_Machines** out);

// ---- Writing ----

// A machine of the segment: its code and database identifier.
struct MachinePair {
  LONG code = 0;
  LONG id = 0;
};

// What one segment report is written as, checked before the first row.
struct WriteInput {
  LONG segmentId = 0;
  const FindingsRep_WriteReport_tag* record = nullptr;
  std::vector<MachinePair> machines;  // of the segment
};

// A warning of the writer (message 1108 with the machine code; 1117).
struct Warning {
  UINT message = 0;
  LONG code = 0;
};

// Checks the record and every entry whose machine is found (step, whole multiple, n >= 2, both
// sample arrays of n bytes: E_FAIL, 1120), then writes all rows in one explicit transaction of a
// writing transaction of the connection: nothing stays written after a failure. Entries whose
// machine code is not among the segment's are passed over with a warning. `now` is the update
// time of the report row.
Failure writeSegmentReport(IARVConnection* conn, const WriteInput& in, const FILETIME& now,
                           std::vector<Warning>* warnings);

}  // namespace frdao
