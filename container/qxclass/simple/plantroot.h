// TPlantRootNode: the container's plants root. A simple node that also keeps the container's
// schedule of automatic inspections ("SimpleStream2": u32 count per day, FILETIME low then high)
// and one scheduled task per container in step with it: the scheduled collector
// bin/SurveyGatherTimed run (24 / count) hours apart with the container's name as its argument.
#pragma once

#include <mutex>
#include <string>

#include "qx/scheduler.h"
#include "simple/simplenode.h"

namespace qxclass {

// The checks of a schedule: 1 <= count <= 4 and a time of day (the FILETIME as a signed 64-bit
// number, which must not be negative, modulo one day) of at most the period less one second.
bool ScheduleIsValid(DWORD dwCountPerDay, LONGLONG llFirstTime);

// The scheduled-task name of a container: text 4560 of the default resource library in the
// interface language, then the name.
std::u16string ScheduledTaskName(const std::u16string& container);

class TPlantRootNode : public TSimpleNode, public IScheduledInspConfig {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // IScheduledInspConfig
  HRESULT GetScheduleState() override;
  HRESULT ClearSchedule() override;
  HRESULT GetSchedule(DWORD* pdwCountPerDay, FILETIME* pFirstTime) override;
  HRESULT SetSchedule(DWORD dwCountPerDay, DWORD dwFirstTimeLow, DWORD dwFirstTimeHigh) override;

 protected:
  TPlantRootNode() = default;

  HRESULT Load() override;
  HRESULT Save() override;

 private:
  // Brings the container's task in step with the setting; the schedule state becomes 0 or the
  // failure, which is also written to the node's event log.
  void UpdateScheduledTasks();
  HRESULT ScheduleState();

  // Under m_lock.
  DWORD m_countPerDay = 0;
  FILETIME m_firstTime{0, 0};
  HRESULT m_scheduleState = 1;
  // One Load or Save at a time.
  std::mutex m_saveLock;
};

QXCLASS_FINAL(TPlantRootNode);

}  // namespace qxclass
