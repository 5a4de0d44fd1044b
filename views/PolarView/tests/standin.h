// A stand-in of the amplitude-phase control for the page's failure cases: registered at run time
// in place of the real class, it aggregates a real control and answers its IZelt_TrackViewObject
// itself, so that the sink cannot connect or Init throws.
#pragma once

#include "qx/types.h"

namespace polarview_test {

// kNoEvents: the control offers no connection points; kThrows: its Init throws.
enum class InitFault { kNone, kNoEvents, kThrows };

// While alive, new controls of the amplitude-phase class are stand-ins with the fault.
class ControlStandIn {
 public:
  explicit ControlStandIn(InitFault fault);
  ~ControlStandIn();
  ControlStandIn(const ControlStandIn&) = delete;
  ControlStandIn& operator=(const ControlStandIn&) = delete;
  // How many times the stand-ins' Init was called.
  static int InitCalls();

 private:
  DWORD cookie_ = 0;
};

}  // namespace polarview_test
