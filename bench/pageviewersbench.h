// Set-up shared by the page benchmarks: a bench home with the value objects and data classes
// registered, an offscreen application, and every check and message box answered without a
// person (a failed container call goes on, a box says OK). Their objects' data storages are
// qx::fakes::FakeTemplateStorage.
#pragma once

#include <QApplication>

#include "benchsupport.h"
#include "hrcheck.h"
#include "qx/ui/messagebox.h"

namespace qxbench {

// The set-up, once per process: later calls do nothing.
inline void pageViewersSetUp(const char* name) {
  static bool done = false;
  if (done) return;
  done = true;
  benchHome(name);
  offscreenApp<QApplication>((std::string(name) + "_bench").c_str());
  registerComponent("ZeltValueObjects");
  registerComponent("qxdatcls");
  pageviewers::SetHrCheckPolicy([](const std::u16string&) { return pageviewers::HrDecision::GoOn; });
  pageviewers::SetHrCheckLog([](const std::u16string&) {});
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
}

}  // namespace qxbench
