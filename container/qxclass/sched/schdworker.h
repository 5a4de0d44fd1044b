// The scheduled-task worker: puts work items into the system's task scheduler (qx/scheduler.h)
// and takes them out again, and tells whether the scheduling service runs. No state between calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qx/hresult.h"
#include "qx/types.h"

namespace qxclass {

// One work item. The program runs with the arguments as they stand, as the account that created
// the item; no account or password is kept.
struct TTask {
  // One daily trigger.
  struct TTime {
    BYTE wStartHour = 0;
    BYTE wStartMinute = 0;
    BYTE wStartSecond = 0;  // kept by the caller, not used
    BYTE reserved = 0;
    DWORD dwDuration = 0;  // minutes; the scheduler takes 0 only
    DWORD dwInterval = 0;  // minutes; the scheduler takes 0 only
    DWORD dwFlags = 0;
  };

  std::u16string name;
  std::u16string application;  // absolute path
  std::vector<std::u16string> arguments;
  std::u16string workingDirectory;
  DWORD maxRunTime = 0;  // milliseconds, 0: no limit
  DWORD flags = 0;
  std::vector<TTime> times;
};

// Owns its records.
using TTaskIVector = std::vector<std::unique_ptr<TTask>>;

// Replaces the items of the vector's names by the vector's items, all or none: any failure
// removes every item of the vector again and is answered. An empty vector: S_OK.
HRESULT CreateTasks(const TTaskIVector& tasks);
// Removes the items named in the vector: S_OK when every delete succeeded, else the last
// failure (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a name without an item).
HRESULT DeleteTasks(const TTaskIVector& tasks);
// S_FALSE when the scheduling service is seen running, else
// HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE). Starts nothing.
HRESULT EnsureScheduleService();

}  // namespace qxclass
