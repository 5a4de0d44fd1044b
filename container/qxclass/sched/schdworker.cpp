/*
 * Translates task records into work items of the system scheduler. CreateTasks deletes the names,
 * adds the records one by one through WorkerAddOne with one common start date, and deletes the
 * names again at the first result other than S_OK.
 */
#include "sched/schdworker.h"

#include <ctime>

#include "qx/scheduler.h"
#include "qx/text.h"

namespace qxclass {

namespace {

HRESULT WorkerAddOne(const TTask& t, const std::tm& today) {
  qx::sched::WorkItem item;
  item.name = t.name;
  item.program = std::filesystem::path(qx::toUtf8(t.application));
  item.arguments = t.arguments;
  item.workingDirectory = std::filesystem::path(qx::toUtf8(t.workingDirectory));
  item.maxRunTimeMs = t.maxRunTime;
  // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  item.beginYear = today.tm_year + 1900;
  item.beginMonth = today.tm_mon + 1;
  item.beginDay = today.tm_mday;
  for (const auto& time : t.times) {
    // A trigger that lasts or repeats within the day is not one the scheduler can keep.
    if (time.dwDuration != 0 || time.dwInterval != 0) return E_INVALIDARG;
    item.triggers.push_back({time.wStartHour, time.wStartMinute});
  }
  return qx::sched::addWorkItem(item);
}

}  // namespace

HRESULT CreateTasks(const TTaskIVector& tasks) {
  if (tasks.empty()) return S_OK;
  // The result is not looked at: on a first creation the names have no items, which DeleteTasks
  // answers as a failure.
  DeleteTasks(tasks);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  HRESULT hr = S_OK;
  for (const auto& t : tasks) {
    hr = t ? WorkerAddOne(*t, today) : E_POINTER;
    if (hr != S_OK) break;
  }
  if (hr != S_OK) DeleteTasks(tasks);
  return hr;
}

HRESULT DeleteTasks(const TTaskIVector& tasks) {
  HRESULT result = S_OK;
  for (const auto& t : tasks) {
    if (!t) continue;
    const HRESULT hr = qx::sched::deleteWorkItem(t->name);
    // A failure does not end the loop, so one missing item does not keep the later ones.
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT EnsureScheduleService() {
  return qx::sched::serviceRunning() ? S_FALSE : HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace qxclass
