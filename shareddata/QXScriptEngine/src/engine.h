// CQXScriptEngine_Impl: the script host of monitoring formulas over the formula interpreter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "QXScriptEngine/QXScriptEngine.h"
#include "formula.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/server.h"

namespace qxse {

// One execution's stop flag and how it ended: 0 normally, 1 the time limit expired, 2 cancelled
// (the first of the two to happen wins).
struct RunState {
  qxf::RunControl control;
  std::atomic<int> outcome{0};
  void stop(int why) {
    int expected = 0;
    if (outcome.compare_exchange_strong(expected, why)) control.interrupt.store(true, std::memory_order_relaxed);
  }
};

// The host's watchdog: a thread that stops the current execution when its time limit expires. It
// starts with the first execution and ends with the host. Idle, it looks again every second, so
// arming a run whose limit ends later than that wakes nobody.
class Watchdog {
 public:
  Watchdog() = default;
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Watches run until disarm; false when the thread could not be started.
  bool arm(RunState* run, std::chrono::steady_clock::time_point deadline);
  void disarm();

 private:
  void loop();

  std::mutex mutex_;  // guards every field below
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  RunState* run_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point nextLook_ = std::chrono::steady_clock::time_point::max();
};

class CQXScriptEngine_Impl final
    : public qx::ComObject<CQXScriptEngine_Impl, IQXScriptEngineMgr, IQXScriptEngineControl, IQXScriptSiteMgr> {
 public:
  CQXScriptEngine_Impl();
  ~CQXScriptEngine_Impl() override;

  // IQXScriptEngineMgr
  HRESULT Initialize(REFGUID libid, WORD wMajorVer, WORD wMinorVer, LCID lcid) override;
  HRESULT Finalize() override;
  // IQXScriptEngineControl
  HRESULT Execute(BSTR bstrScript, DWORD dwTimeLimit) override;
  HRESULT Cancel() override;
  // IQXScriptSiteMgr
  HRESULT ClearParams() override;
  HRESULT AddParam(BSTR bstrName, REFGUID typeGuid, IUnknown* pParam) override;

 private:
  struct Param {
    qx::ComPtr<IUnknown> object;
    qx::ComPtr<IDispatch> dispatch;
    qx::ComPtr<ITypeInfo> typeInfo;
  };

  // Forgets the parameters, the engine's state and the type library; reports nothing.
  void shutDown();
  // Reports the formula's error with the code with position (or, without a position, the other).
  HRESULT reportFormulaError(const qxf::Error& e, HRESULT withPosition, HRESULT withoutPosition);
  HRESULT runFormula(std::u16string_view text, DWORD limit, RunState& run);

  std::mutex lock_;  // guards state_, libid_, params_, ceiling_ and run_
  int state_ = 0;    // 0 not initialised, 1 ready, 2 executing
  GUID libid_{};
  DWORD ceiling_ = 60000;  // the longest run, in ms, when the caller gives no limit
  std::map<std::u16string, Param> params_;  // ordered by code units, as wcscmp orders them
  uint64_t paramsVersion_ = 0;             // changes with every change of params_
  std::shared_ptr<RunState> run_;          // the current execution (state 2)

  // Used by the executing thread alone (state 2): the text parsed last, its program and bindings.
  std::u16string parsedText_;
  std::shared_ptr<const qxf::Program> program_;
  std::unique_ptr<qxf::Bindings> bindings_;
  uint64_t boundVersion_ = ~uint64_t(0);
  Watchdog watchdog_;
};

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
LONG liveObjectCount();

}  // namespace qxse
