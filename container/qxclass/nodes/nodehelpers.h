// Helpers shared by the plant tree nodes. The ones that check raise XCHECK::TXCheck.
#pragma once

#include <string>

#include "nodes/dbstruct.h"

struct IObjectContainer;

namespace qxclass::nodehelp {

// Code := the decimal text of the node's tag number, stored with the template.
HRESULT SetCodeFromTag(TDbStructBase& part);
// The identity of an object's row (its IDataStorage template's identity); false when it gives
// none.
bool RowIdentity(IUnknown* pObject, LONG* pId);
// Recomputes the state words from the descendant up to the node through a region state bound to
// the node.
void UpdateRegionStates(TUnknownContainerObject& node, const OBJID* pDescendant);
// The string value of a key; false when absent or of another kind.
bool ReadString(ITextDecoder* pDecoder, LPCWSTR pszName, std::u16string& out);

}  // namespace qxclass::nodehelp
