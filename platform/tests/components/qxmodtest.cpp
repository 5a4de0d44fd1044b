// A small library for the module tests: one exported C function.
#include "qx/unknown.h"

extern "C" QX_EXPORT int qxModTestAnswer() { return 42; }
