// TClassEnumerator: the installed container object classes, their component categories and the
// viewers, read from the component categories manager and the classes' registry keys once per
// enumerator object (the enumerators of a process share what they read while the registry does
// not change).
#pragma once

#include "qx/unknown.h"

class TUnknown;

namespace qxcont {

// A new class enumerator aggregated under outer (null: alone); *ppInner receives its
// non-delegating IUnknown with reference count 1.
HRESULT CreateClassEnumerator(IUnknown* outer, IUnknown** ppInner);
// The same as the class table's creation function.
HRESULT CreateClassEnumeratorObject(IUnknown* outer, TUnknown** ppObj);

}  // namespace qxcont
