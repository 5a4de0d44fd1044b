// Create functions of the machine event settings and of the recommendation list.
#pragma once

#include "qxfw/unknown.h"
#include "structobject.h"

namespace qxdbobj {

HRESULT CreateDBMachineEventSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBRecomSetting(IUnknown* outer, TUnknown** obj);

const TDbTable& MachineEventSettingTable();

// The languages the recommendation texts are kept in.
inline constexpr LONG kRecomLanguages[] = {1049, 1033};

}  // namespace qxdbobj
