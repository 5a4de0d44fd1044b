// Brem2BBoxView: the class table of the library and its entry points.
#include "bboxcontrol.h"
#include "qx/server.h"

namespace bbox {

namespace {

// Keeps to the class factory rules for the two description classes: the out pointer is cleared
// before a later failure can return, and aggregation is refused. The caller's reference comes from
// QueryInterface, so for an interface the object lacks, the local pointer is the last owner and
// the object goes with it.
template <class T>
HRESULT createDescription(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  qx::ComPtr<T> object = qx::makeObject<T>();
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// The tool-box picture is bitmap 102 of the library.
const qx::ServerControl kBBoxViewControl{.toolboxBitmap = 102, .miscStatus = kBBoxViewMiscStatus, .version = u"1.0"};

// The control is registered as Apartment and stays with the single-threaded apartment that made
// it. The descriptions are Both, so they are created directly in the caller's apartment of either
// kind. Their rows leave the trailing members at the defaults.
const qx::ServerClass kClasses[] = {
    {&CLSID_Brem2BBoxView, u"Brem2BBoxView.1", u"Brem2BBoxView", u"Brem2BBoxView Class", u"Apartment",
     &CBrem2BBoxView::create, nullptr, &kBBoxViewControl},
    {&CLSID_Brem2BBoxView_Machine, u"Brem2BBoxView.Brem2BBoxView_Machine.1", u"Brem2BBoxView.Brem2BBoxView_Machine",
     u"Brem2BBoxView_Machine Class", u"Both", &createDescription<CBrem2BBoxView_Machine>},
    {&CLSID_Brem2BBoxView_Point, u"Brem2BBoxView.Brem2BBoxView_Point.1", u"Brem2BBoxView.Brem2BBoxView_Point",
     u"Brem2BBoxView_Point Class", u"Both", &createDescription<CBrem2BBoxView_Point>},
};

LONG liveObjects() { return BBoxLiveObjects(); }

const qx::ServerInfo kInfo{
    .appId = &APPID_Brem2BBoxView,
    .appIdName = u"Brem2BBoxView",
    .moduleName = u"Brem2BBoxView.DLL",
    .typeLibId = &LIBID_Brem2BBoxViewLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"Brem2BBoxViewLib",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace bbox
