// The collector controls' test fixture: a task processor that records its commands, a
// configuration processor with a set filled by the test, and lookups of a window's parts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qx/qt_app.h"
#include "surveygatherx.h"

namespace surveygatherx::test {

using namespace surveygathertasks;

template <class T>
T* child(QWidget* w, int id) {
  return w->findChild<T*>(QString::number(id));
}

// Records the commands it gets (no worker runs); its configuration is the test's when set.
struct CancelProbe : CTaskProcessor {
  ~CancelProbe() override { Finalize(); }
  HRESULT Cancel() override { return log("Cancel"); }
  HRESULT Connect() override { return log("Connect"); }
  HRESULT SetupTime() override { return log("SetupTime"); }
  HRESULT CollectInspection() override { return log("CollectInspection"); }
  HRESULT Disconnect() override { return log("Disconnect"); }
  HRESULT ReadOrbit(IUnknown*) override { return log("ReadOrbit"); }
  HRESULT ReadTrend(IUnknown*) override { return log("ReadTrend"); }
  CfgProcessor* GetCfgProcessor() override { return cfg ? cfg : CTaskProcessor::GetCfgProcessor(); }
  HRESULT log(const char* call) {
    calls.push_back(call);
    if (onCall) onCall(call);
    return S_OK;
  }
  void OnStateChanged(LONG) override {}
  void OnConfigurationRead() override {}
  void OnTaskCanceled() override {}
  void OnConnectAvailable() override {}
  void OnCommandsAvailable() override {}
  void OnConnected() override {}
  void OnDisconnected() override {}
  void OnDataReceived(LONG, IUnknown*) override {}
  void OnDeviceState(const DeviceState&) override {}
  void OnStatus(const TaskStatus&) override {}
  void OnProgress(LONG) override {}
  void OnConnectError(const std::u16string&) override {}
  void OnTaskError(const std::u16string&) override {}
  void OnFinalized() override {}
  int cancels() const { return static_cast<int>(std::count(calls.begin(), calls.end(), "Cancel")); }
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onCall;
  CfgProcessor* cfg = nullptr;
};

// A processor whose set the test fills; every pair of units converts.
struct SetCfg : CfgProcessor {
  const ConfigurationSet& GetConfiguration() const override { return set; }
  HRESULT CompareUnits(LONG p, LONG d) override { return p == d ? S_OK : S_FALSE; }
  ConfigurationSet set;
};

}  // namespace surveygatherx::test
