// The name and number of a structure object of the plant tree (plant, division, station, segment,
// machine) as its structure template holds them.
#pragma once

#include <string>

#include "qx/types.h"
#include "qx/unknown.h"

struct IObjectContainer;

namespace XCHECK {

// The structure object itself (above null) or the nearest one of that class above it: its
// template's name text into *name and, when number is given, its number text read as " %u".
// False when there is no such object, it cannot be opened, it has no structure template, or the
// number is missing or no number; the outputs are then untouched.
QX_EXPORT bool GetStructInfo(IObjectContainer* container, const OBJID& object, const GUID* above, DWORD* number,
                             std::u16string* name);

}  // namespace XCHECK
