// Thread pool of the utilities library: work items and interval and calendar timers run for
// other components on the pool's threads.
//
// The parameter handed to a work item is pointer-sized: callers pass pointers to their own
// records (event batches, commands) through it, which a 32-bit value cannot hold on a 64-bit
// system. On a 32-bit system it is the 32-bit value.
#pragma once

#include "qx/guid.h"
#include "qx/types.h"
#include "qx/unknown.h"

// Implemented by clients: the work that the pool runs on their behalf. Both methods may be called
// on any thread of the pool, on the thread that cancels the items or removes the timer, so an
// implementation must be free-threaded.
struct IThreadPoolItem : IUnknown {
  // Does the work for one parameter; the pool ignores the result.
  virtual HRESULT Execute(QX_IN DWORD_PTR param) = 0;  // method 1
  // The pool is done with these parameters (after a last run, on removal of a timer, on
  // cancellation or when the pool shuts down); delivered at most once per parameter, and never
  // before a run of that parameter has returned.
  virtual HRESULT Complete(QX_IN QX_SIZE_IS(count) DWORD_PTR* params, QX_IN ULONG count) = 0;  // method 2

 protected:
  ~IThreadPoolItem() = default;
};
QX_DECLARE_IID(IThreadPoolItem, 0x48EC1E22, 0x2FBA, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Pool configuration: a block that starts with its size. A shorter block takes the defaults for
// the fields it does not reach; bytes past the 24 known ones are ignored.
struct THREADPOOLCONFIG {
  DWORD cbSize;             // offset 0: size of the block in bytes (24)
  DWORD shared;             // offset 4: 1 = the one pool of the process, 0 = a pool of its own
  DWORD maxSlots;           // offset 8: worker slots (16)
  DWORD dispatcherWaitMs;   // offset 12: the dispatcher's wait for a free slot (10000)
  DWORD workerIdleWaitMs;   // offset 16: an idle worker's wait before it ends (5000)
  DWORD reserved;           // offset 20: only reported in the statistics (1000)
};

// Statistics: the caller's block starts with its size and receives min(size, 40) bytes of the
// record below.
struct THREADPOOLSTATS {
  DWORD cbSize;            // 40
  DWORD users;             // users of the shared pool; 1 for a pool of its own
  DWORD maxSlots;
  DWORD dispatcherWaitMs;
  DWORD reserved;
  DWORD busyWorkers;
  DWORD idleWorkers;
  DWORD threads;           // workers, the dispatcher and the timer thread
  DWORD queuedItems;
  DWORD timers;
};

// Timer flags.
inline constexpr DWORD TPTIMER_INTERVAL = 0x1;       // day..milliseconds of the pattern are a period
inline constexpr DWORD TPTIMER_KEEP = 0x2;           // keep after firing (wins over TPTIMER_ONCE)
inline constexpr DWORD TPTIMER_ONCE = 0x4;           // remove after the first firing
inline constexpr DWORD TPTIMER_ON_TIMER_THREAD = 0x8;  // run on the timer thread instead of a worker

// Timer description (20 bytes). A calendar pattern compares with the current UTC time field by
// field; a field matches any time when it is year 0, month 0 or above 12, day of week above 6,
// day 0 or above 31, hour above 23, minute or second 60 and above, milliseconds 1000 and above.
// Seconds and milliseconds also match once the current value has reached the pattern's.
struct THREADPOOLTIMER {
  SYSTEMTIME pattern;
  DWORD flags;
};

// The pool manager. Init must come first; every manager object holds one pool.
struct IThreadPoolManager : IUnknown {
  // Takes a pool for the configuration (null: the defaults), releasing the one held so far.
  // E_FAIL when no pool could be made.
  virtual HRESULT Init(QX_IN QX_UNIQUE const THREADPOOLCONFIG* config) = 0;  // method 1
  virtual HRESULT GetStatistics(QX_INOUT THREADPOOLSTATS* stats) = 0;     // method 2
  // Queues one run of item->Execute(param); the pool holds a reference to the item meanwhile.
  virtual HRESULT QueueWorkItem(QX_IN IThreadPoolItem* item, QX_IN DWORD_PTR param) = 0;  // method 3
  // Removes the item's queued work and hands the parameters to one Complete call, whose result
  // is returned; S_FALSE when nothing of the item was queued.
  virtual HRESULT CancelWorkItems(QX_IN IThreadPoolItem* item) = 0;  // method 4
  virtual HRESULT AddTimer(QX_IN IThreadPoolItem* item, QX_IN DWORD_PTR param, QX_IN const THREADPOOLTIMER* timer,
                           QX_OUT DWORD* id) = 0;  // method 5
  // S_OK when the timer existed, S_FALSE otherwise.
  virtual HRESULT RemoveTimer(QX_IN DWORD id) = 0;  // method 6

 protected:
  ~IThreadPoolManager() = default;
};
QX_DECLARE_IID(IThreadPoolManager, 0x48EC1E23, 0x2FBA, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// "Kelvora - Thread Pool Manager"
DEFINE_GUID(CLSID_ThreadPoolManager, 0x48EC1E25, 0x2FBA, 0x11D3, 0xAD, 0x03, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
