/*
 * Keeps a container's inspection schedule in a stream of its own and derives the daily triggers of
 * one scheduled task from it. The setters change the fields under m_lock, set the state to 1 and
 * call Save, which writes the base class's stream, then the schedule, and runs
 * UpdateScheduledTasks while the state is not S_OK. Load takes the same path after reading. Load
 * and Save take m_saveLock before m_lock, so neither may be called with m_lock held.
 */
#include "simple/plantroot.h"

#include "qx/paths.h"
#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "sched/schdworker.h"

namespace qxclass {

namespace {

constexpr const char16_t* kScheduleStreamName = u"SimpleStream2";
// Three 32-bit values: 4 bytes of count, 4 of the low and 4 of the high time word.
constexpr ULONG kScheduleStreamSize = 12;

// A FILETIME counts steps of 100 nanoseconds, ten million to the second.
constexpr LONGLONG kSchedTicksPerSecond = 10'000'000;
constexpr LONGLONG kSchedTicksPerMinute = 60 * kSchedTicksPerSecond;
constexpr LONGLONG kSchedTicksPerHour = 60 * kSchedTicksPerMinute;
constexpr LONGLONG kSchedTicksPerDay = 24 * kSchedTicksPerHour;

// Texts and event ids of the default resource library.
enum : DWORD {
  kSchedTaskNameText = 4560,
  kSchedCategory = 4570,  // "Configuring a scheduled task for autoacquisition"
  kSchedMsgCreateTask = 4571,
  kSchedMsgDeleteTask = 4572,
  kSchedMsgService = 4573,
  kSchedMsgQuery = 502,
  kSchedMsgFunction = 601,
};

// The program of the scheduled collection, in the installation's bin/.
constexpr const char* kSchedCollectorProgram = "SurveyGatherTimed";

LONGLONG ScheduleTicks(const FILETIME& ft) {
  // Joined as unsigned, so the shift cannot run into the sign bit. A high word of 0x80000000 or
  // more comes out negative, which ScheduleIsValid refuses.
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Lowest byte first whatever the machine's own order: 0x0102 is stored as 02 01 00 00.
// ScheduleGetU32 reads the same order back.
void SchedulePutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD ScheduleGetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

bool ScheduleIsValid(DWORD dwCountPerDay, LONGLONG llFirstTime) {
  if (dwCountPerDay < 1 || dwCountPerDay > 4) return false;
  // A negative time has no time of day (a signed remainder would let it through).
  if (llFirstTime < 0) return false;
  // The range check above keeps the divisor from being 0. With a count of 3 the period is 8 hours
  // and the latest first time 07:59:59, so the third run, 16 hours later, still falls on the same
  // day at 23:59:59.
  const LONGLONG period = static_cast<LONGLONG>(24 / dwCountPerDay) * kSchedTicksPerHour;
  return llFirstTime % kSchedTicksPerDay <= period - kSchedTicksPerSecond;
}

std::u16string ScheduledTaskName(const std::u16string& container) {
  std::u16string prefix(TResLoader().w(kSchedTaskNameText).view());
  // An interface language the library has no text in takes the English one.
  if (prefix.empty()) prefix = std::u16string(TResLoader(nullptr, 1033).w(kSchedTaskNameText).view());
  if (prefix.empty()) prefix = u"Autoacquisition for database ";
  return prefix + container;
}

HRESULT TPlantRootNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IScheduledInspConfig, static_cast<IScheduledInspConfig*>(this), ppv)) return S_OK;
  return TSimpleNode::NondelegatingQueryInterface(riid, ppv);
}

// ---- stream ----

HRESULT TPlantRootNode::Load() {
  std::lock_guard save(m_saveLock);
  HRESULT hr = TSimpleNode::Load();
  // S_FALSE, the base class's answer without a template, ends here too, before the schedule stream
  // is opened.
  if (hr != S_OK) return hr;
  qx::ComPtr<IStream> stream;
  hr = OpenNodeStream(GetStorageSelector(), kScheduleStreamName, stream);
  if (FAILED(hr)) return hr;
  BYTE b[kScheduleStreamSize] = {};
  ULONG got = 0;
  hr = stream->Read(b, kScheduleStreamSize, &got);
  // A short read, as from a stream that was just created, leaves the fields and the state as they
  // were.
  if (FAILED(hr) || got != kScheduleStreamSize) return E_FAIL;
  // A stored setting that SetSchedule would refuse (a damaged or foreign file) is not taken: its
  // count would make that many task times.
  const DWORD count = ScheduleGetU32(b);
  const FILETIME first{ScheduleGetU32(b + 4), ScheduleGetU32(b + 8)};
  // A count of 0 means no schedule and passes without a look at the time.
  if (count != 0 && !ScheduleIsValid(count, ScheduleTicks(first))) return E_FAIL;
  {
    std::lock_guard g(m_lock);
    m_countPerDay = count;
    m_firstTime = first;
  }
  // A fresh node starts with state 1, so its first successful read renews the task. A failure kept
  // as the state makes the next Load or Save try again.
  if (ScheduleState() != S_OK) UpdateScheduledTasks();
  return ScheduleState();
}

HRESULT TPlantRootNode::Save() {
  std::lock_guard save(m_saveLock);
  HRESULT hr = TSimpleNode::Save();
  if (hr != S_OK) return hr;
  qx::ComPtr<IStream> stream;
  hr = OpenNodeStream(GetStorageSelector(), kScheduleStreamName, stream);
  if (FAILED(hr)) return hr;
  BYTE b[kScheduleStreamSize] = {};
  {
    // Count and time are copied under one lock so that they belong together; the write itself runs
    // without m_lock.
    std::lock_guard g(m_lock);
    SchedulePutU32(b, m_countPerDay);
    SchedulePutU32(b + 4, m_firstTime.dwLowDateTime);
    SchedulePutU32(b + 8, m_firstTime.dwHighDateTime);
  }
  ULONG done = 0;
  hr = stream->Write(b, kScheduleStreamSize, &done);
  if (FAILED(hr) || done != kScheduleStreamSize) return E_FAIL;
  if (ScheduleState() != S_OK) UpdateScheduledTasks();
  // The answer covers the task as well: the setting can be stored and the result still be the
  // scheduler's failure.
  return ScheduleState();
}

// The stored state word: 0 in step, 1 to be brought in step, else the last failure.
HRESULT TPlantRootNode::ScheduleState() {
  std::lock_guard g(m_lock);
  return m_scheduleState;
}

// ---- the task ----

void TPlantRootNode::UpdateScheduledTasks() {
  DWORD count = 0;
  FILETIME first{};
  {
    // Works on a copy, so m_lock is not held during the calls into the container and the
    // scheduler.
    std::lock_guard g(m_lock);
    count = m_countPerDay;
    first = m_firstTime;
  }
  HRESULT state = S_OK;
  try {
    qx::ComPtr<IPrivateContainer> container;
    XCHECK::CHECK(QueryObject(CLSID_ObjectContainer, IID_IPrivateContainer, container.put_void()), kSchedMsgQuery,
                  kSchedCategory, 0);
    char16_t name[257] = {};
    XCHECK::CHECK(container ? container->GetContainerName(257, name) : E_NOINTERFACE, kSchedMsgFunction, kSchedCategory,
                  0);

    auto task = std::make_unique<TTask>();
    task->name = ScheduledTaskName(name);
    TTaskIVector tasks;
    tasks.push_back(std::move(task));

    // Runs before the count is tested: for a count of 0 this delete is the whole job. The record
    // needs no more than its name here. HRESULT_FROM_WIN32 keeps the Win32 code in the low 16
    // bits, which the next test compares.
    HRESULT hr = DeleteTasks(tasks);
    // A task that is not there is as good as deleted.
    if (FAILED(hr) && (hr & 0xFFFF) != ERROR_FILE_NOT_FOUND) XCHECK::CHECK(hr, kSchedMsgDeleteTask, kSchedCategory, 0);

    if (count != 0) {
      XCHECK::CHECK(EnsureScheduleService(), kSchedMsgService, kSchedCategory, 0);
      const std::filesystem::path bin = qx::installDir() / "bin";
      TTask& t = *tasks.front();
      t.application = (bin / kSchedCollectorProgram).u16string();
      t.arguments = {name};
      t.workingDirectory = bin.u16string();
      const DWORD periodHours = 24 / count;
      // A run may last as long as the gap to the next one: a count of 4 gives 6 hours, or
      // 21,600,000 ms.
      t.maxRunTime = periodHours * 3'600'000u;
      // The first time's hour and minute as they stand (no time-zone change); seconds dropped.
      const LONGLONG ticks = ScheduleTicks(first);
      // ScheduleIsValid has refused negative times for a count other than 0; the fallback to
      // midnight keeps the remainder from going negative in any case.
      const LONGLONG ofDay = ticks >= 0 ? ticks % kSchedTicksPerDay : 0;
      const DWORD hour = static_cast<DWORD>(ofDay / kSchedTicksPerHour);
      const DWORD minute = static_cast<DWORD>(ofDay % kSchedTicksPerHour / kSchedTicksPerMinute);
      for (DWORD i = 0; i < count; ++i) {
        TTask::TTime time;
        // A count of 3 and a first time of 06:30 give 06:30, 14:30 and 22:30. A valid first time
        // lies within the first period, so the hour stays at 23 or less and fits the BYTE.
        time.wStartHour = static_cast<BYTE>(hour + i * periodHours);
        time.wStartMinute = static_cast<BYTE>(minute);
        time.wStartSecond = static_cast<BYTE>(ofDay % kSchedTicksPerMinute / kSchedTicksPerSecond);
        t.times.push_back(time);
      }
      XCHECK::CHECK(CreateTasks(tasks), kSchedMsgCreateTask, kSchedCategory, 0);
    }
  } catch (const XCHECK::TXCheck& e) {
    state = e.WriteError(Evt(), 0);
    // When writing the event does not itself fail, the state takes the error that was raised, not
    // the success of the logging.
    if (!FAILED(state)) state = e.hResult();
  } catch (...) {
    state = E_UNEXPECTED;
  }
  std::lock_guard g(m_lock);
  m_scheduleState = state;
}

// ---- IScheduledInspConfig ----

HRESULT TPlantRootNode::GetScheduleState() {
  std::lock_guard g(m_lock);
  if (m_scheduleState != S_OK) return m_scheduleState;
  // The pending state 1 has the same value as S_FALSE, so a caller sees one answer for a schedule
  // still to be brought in step and for none.
  return m_countPerDay == 0 ? S_FALSE : S_OK;
}

HRESULT TPlantRootNode::ClearSchedule() {
  {
    std::lock_guard g(m_lock);
    m_countPerDay = 0;
    m_firstTime = FILETIME{0, 0};
    // Without this Save would store the cleared setting but leave the task in the scheduler.
    m_scheduleState = 1;
  }
  return Save();
}

HRESULT TPlantRootNode::GetSchedule(DWORD* pdwCountPerDay, FILETIME* pFirstTime) {
  if (!pdwCountPerDay || !pFirstTime) return E_POINTER;
  std::lock_guard g(m_lock);
  // Locks m_lock a second time on this thread, which works because it is a recursive mutex. No
  // schedule, a pending one and a failed one are all answered with E_PENDING.
  if (GetScheduleState() != S_OK) return E_PENDING;
  *pdwCountPerDay = m_countPerDay;
  *pFirstTime = m_firstTime;
  return S_OK;
}

HRESULT TPlantRootNode::SetSchedule(DWORD dwCountPerDay, DWORD dwFirstTimeLow, DWORD dwFirstTimeHigh) {
  const FILETIME first{dwFirstTimeLow, dwFirstTimeHigh};
  // Checked before anything is changed, so a refused call leaves setting and task alone.
  if (!ScheduleIsValid(dwCountPerDay, ScheduleTicks(first))) return E_INVALIDARG;
  {
    std::lock_guard g(m_lock);
    m_countPerDay = dwCountPerDay;
    m_firstTime = first;
    m_scheduleState = 1;
  }
  return Save();
}

// ---- text form ----

HRESULT TPlantRootNode::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TSimpleNode::GetTextProperty(pEncoder);
  if (FAILED(hr) || !pEncoder) return hr;
  std::lock_guard g(m_lock);
  pEncoder->AddValueDword(u"ScheduledInsp_CountPerDay", m_countPerDay);
  pEncoder->AddValueDword(u"ScheduledInsp_FirstTime_Lo", m_firstTime.dwLowDateTime);
  pEncoder->AddValueDword(u"ScheduledInsp_FirstTime_Hi", m_firstTime.dwHighDateTime);
  return hr;
}

HRESULT TPlantRootNode::SetTextProperty(ITextDecoder* pDecoder) {
  // With a template the base class calls the virtual Save, so this class's Save runs once with the
  // old schedule before the new one is decoded. m_lock must not be held here.
  HRESULT hr = TSimpleNode::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder) return hr;
  {
    std::lock_guard g(m_lock);
    DWORD count = m_countPerDay;
    FILETIME first = m_firstTime;
    pDecoder->GetValueDword(u"ScheduledInsp_CountPerDay", &count);
    pDecoder->GetValueDword(u"ScheduledInsp_FirstTime_Lo", &first.dwLowDateTime);
    pDecoder->GetValueDword(u"ScheduledInsp_FirstTime_Hi", &first.dwHighDateTime);
    // The checks of SetSchedule; a count of 0 is no schedule. A refused setting leaves the one
    // the node had.
    if (count != 0 && !ScheduleIsValid(count, ScheduleTicks(first))) return E_INVALIDARG;
    m_countPerDay = count;
    // With a count of 0 the time is zeroed too, the same fields that ClearSchedule leaves.
    m_firstTime = count != 0 ? first : FILETIME{0, 0};
    m_scheduleState = 1;
  }
  // Called after m_lock is released, since Save takes m_saveLock first. The method answers the
  // base class's result; a task failure is kept in the state, where GetScheduleState reports it.
  Save();
  return hr;
}

}  // namespace qxclass
