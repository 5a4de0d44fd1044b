// The structure text export: the file of a selected plant tree object, machine or element model
// or main root, with the transducer models, reference tables and models it refers to before it.
#pragma once

#include <string>

#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxfw/unknown.h"
#include "structlog.h"

struct IObjectContainerText;

namespace qxcontsup {

struct ExpTxtStructParts : IAgregateableObjectConfig, IExportStruct, IEventSource {};

class TExpTxtStruct final : public TUnknownT<TUnknown, ExpTxtStructParts> {
 public:
  using TUnknownT::TUnknownT;
  ~TExpTxtStruct() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  using TUnknown::Init;

  // IAgregateableObjectConfig
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  // IExportStruct
  HRESULT Export(IStructExportNewFile* pTarget) override;
  // IEventSource
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) override {
    return subscriber_.Advise(pHandler, pdwCookie);
  }
  HRESULT Unadvise(DWORD dwCookie) override { return subscriber_.Unadvise(dwCookie); }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }

  // The classes that can be exported.
  static bool exportable(const GUID& clsid);

 private:
  void FinalRelease() override;
  std::u16string globalBlock(const GUID& clsid, DWORD step);
  std::u16string treeText(const OBJID& id, DWORD step);
  std::u16string ownText(const OBJID& id, DWORD step);
  std::u16string elementRow();
  std::u16string machineRow();
  std::u16string ancestors();
  std::u16string header();
  std::u16string body();

  IObjectContainer* container_ = nullptr;
  IObjectContainerText* text_ = nullptr;
  OBJID root_ = INVALID_OBJID;
  IUnknownContainerObject* selected_ = nullptr;
  OBJID selectedId_ = INVALID_OBJID;
  GUID selectedClass_{};
  LONG units_ = 0;
  TStructSubscriber subscriber_;
};

}  // namespace qxcontsup
