/*
 * Forwards interface queries, initialisation, release and text exchange of the multi-channel point
 * node unchanged to TUnknownContainerObject. These methods add no checks or state of their own, so
 * arguments and results pass through exactly as the base class handles them.
 */
#include "nodes/nodes.h"

namespace qxclass {

HRESULT TMultiChanelPointNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}
HRESULT TMultiChanelPointNode::InitObject(DWORD dwMode) { return TUnknownContainerObject::InitObject(dwMode); }
HRESULT TMultiChanelPointNode::ReleaseContainer() { return TUnknownContainerObject::ReleaseContainer(); }
void TMultiChanelPointNode::FinalRelease() { TUnknownContainerObject::FinalRelease(); }
HRESULT TMultiChanelPointNode::GetTextProperty(ITextEncoder* pEncoder) {
  return TUnknownContainerObject::GetTextProperty(pEncoder);
}
HRESULT TMultiChanelPointNode::SetTextProperty(ITextDecoder* pDecoder) {
  return TUnknownContainerObject::SetTextProperty(pDecoder);
}

}  // namespace qxclass
