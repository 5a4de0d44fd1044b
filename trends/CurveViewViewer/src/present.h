// The check of a call that hands out an interface, shared by the pages of this module.
#pragma once

#include "qx/unknown.h"

namespace curveviewer {

// A success without the object asked for is a failure (E_NOINTERFACE). The holder is taken by
// reference and read after the call that fills it (an argument read beside the call may be read
// first).
template <class P>
HRESULT Present(HRESULT hr, const P& p) {
  return SUCCEEDED(hr) && !p ? E_NOINTERFACE : hr;
}

}  // namespace curveviewer
