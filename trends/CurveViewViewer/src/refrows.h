// The reference lists of trend families as rows: read and written in one piece through the
// collection's bulk interface, and the row of a target (its name and path, as a path reference).
#pragma once

#include <vector>

#include "qxcont/records.h"

struct IObjectContainer;
struct IObjectRefCollectionInit;

namespace curveviewer {

HRESULT ReadRefRows(IObjectRefCollectionInit* refs, std::vector<qx::ObjRefRow>& rows);
// Replaces the references by the rows; when that fails the former ones are put back.
HRESULT ReplaceRefRows(IObjectRefCollectionInit* refs, const std::vector<qx::ObjRefRow>& rows);
// The path reference of an object: its name (at most 294 characters) and its path from the root.
HRESULT TargetRow(IObjectContainer* c, const OBJID& id, qx::ObjRefRow& row);

}  // namespace curveviewer
