// A plain shared library (no entry points of its own) that links the component library
// qxtestcomp: looked up through its dependencies, it would seem to export qxtestcomp's.
#include "qx/com.h"

extern "C" HRESULT DllCanUnloadNow();

extern "C" QX_EXPORT int qxPlainUserIdle() { return DllCanUnloadNow() == S_OK; }
