// What the viewer pages that host chart controls share: the check of a call that hands out an
// interface, the internal-error report of a failed call and the text of an empty list.
#pragma once

#include <QIcon>
#include <QString>

#include "qx/hresult.h"
#include "qx/types.h"

struct IObjectContainer;

// A call that succeeded without handing out its interface counts as a failure (E_NOINTERFACE).
// The holder is taken by reference and read here, after the call in the first argument has filled
// it (the order in which a call's arguments are evaluated is not fixed).
template <class P>
HRESULT Present(HRESULT hr, const P& p) {
  return SUCCEEDED(hr) && !static_cast<bool>(p) ? E_NOINTERFACE : hr;
}

// Shows the internal-error box (text 930, caption 929 of the default resource library) with the
// details "<unit>, line <line>:\r\n" and the code's text (FormatHResultText), owned by the
// application's active window; returns hr unchanged, so that a caller returns it directly.
HRESULT ReportHResultError(HRESULT hr, const char* unit, int line);

// The text of an empty list: "No data to display.", an empty line, then "View interval: " and
// the container's view interval ("All available data", or "from <date> to <date>" in the short
// date form, the stored dates as they are) and ".". Empty without a container or a readable
// interval record.
QString NoDataIntervalText(IObjectContainer* container);

// A string of the default resource library in the loader's language.
QString ResString(UINT id);

// An image of the default resource library ("ICON_..."), null when it has none.
QIcon ResIcon(const char16_t* name);
