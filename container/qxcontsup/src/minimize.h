// The minimal container: the main roots and service objects under the container's root are
// deleted and created anew, empty; other children of the root stay as they are.
#pragma once

#include <string>

#include "qxbasecf/qxbasecf.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcontsup/txtstruct.h"
#include "qxfw/unknown.h"

namespace qxcontsup {

// The display name of a class: its localised name from its resource library (the default one
// when it names none) in the interface language. S_FALSE and the class name when the class has
// no localised name. The structure import names the target's roots with it.
HRESULT classDisplayName(IClassEnumerator* pEnum, const GUID& clsid, std::u16string& name);

struct QXMinimizeContainerParts : IAgregateableObjectConfig, IQXMinimizeContainer {};

class TQXMinimizeContainer final : public TUnknownT<TUnknown, QXMinimizeContainerParts> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  using TUnknown::Init;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT Minimize() override;

 private:
  void FinalRelease() override;
  HRESULT run(IContainerMode* mode);
  HRESULT createMainRoot(const GUID& clsid, const char16_t* name, OBJID* created);

  IObjectContainer* container_ = nullptr;
  OBJID object_ = INVALID_OBJID;
  OBJID root_ = INVALID_OBJID;
};

}  // namespace qxcontsup
