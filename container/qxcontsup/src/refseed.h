// The reference tables of a new container: the units of measurement with their groups and
// systems of units, the unit groups, the two systems of units and the measurement directions,
// in English (1033) and Russian (1049). Editors, viewers and collectors list units and
// directions from these tables; a container without them offers none.
#pragma once

#include "arvdb/arvdb.h"

namespace qxcontsup {

// Fills the tables when the unit table is empty, in one transaction: S_OK when filled, S_FALSE
// when units were there already (nothing is changed), else the database's failure (nothing is
// kept).
HRESULT FillReferenceTables(IARVConnection* connection);

}  // namespace qxcontsup
