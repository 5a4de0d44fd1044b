// The signal view's data access objects of the server library WaveScopeDAO: the signal list of a
// point, one signal of a point and the orbit of a two-channel point, with what the library gives
// them (start-up settings, resource strings, the class information list, the mathematics library).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "descriptions.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxdao/wavescope.h"
#include "qxfw/registry.h"
#include "qxfw/unknown.h"
#include "signalquery.h"

struct IDBConnectionSource;

namespace wavescope {

// What the library gives its objects.
struct ServerContext {
  std::string resourceDll;  // the default resource library (8-bit name)
  LANGID language = 0;      // chosen at start-up; 0 when none was chosen
  qx::dao::ZeltMath* math = nullptr;
  tovik_win32::TLoadLibraryCash* cache = nullptr;  // the library's cache of resource libraries

  // The language of texts and reference data: the chosen one, else the user's default.
  LANGID TextLanguage() const;
  QueryContext Queries() const { return QueryContext{TextLanguage(), math}; }
  // String id of a resource library (null: the default one) in a language (0: TextLanguage()).
  TResLoader Strings(const char* library = nullptr, LANGID language = 0) const;
  std::u16string LoadString(UINT id) const;
};
// The library's own context: the start-up runs on the first call.
const ServerContext& Server();

// The icon text of every container class as the container's class enumerator lists them (empty
// for a class it does not list, and for all without an enumerator).
std::u16string ClassIconText(IObjectContainer* container, const CLSID& clsid);

// Shared by the three objects: the container and the archive's connection.
struct ContainerBinding {
  // Null -> E_INVALIDARG. The connection source of the Archive global object and its connection.
  HRESULT Bind(IObjectContainer* pContainer);
  void Release();

  IObjectContainer* container = nullptr;  // its owner outlives the object: no reference
  qx::ComPtr<IDBConnectionSource> connectionSource;
  qx::ComPtr<IARVConnection> connection;
};

// One child as EnumChildren gives it (mask: identity and class).
struct ChildInfo {
  OBJID id;
  CLSID clsid;
};
// The object's identity and class, the object kept without a reference.
HRESULT IdentifyObject(IUnknownContainerObject* pObject, IUnknownContainerObject** kept, OBJID* id, CLSID* clsid);
// The children of an object; any answer other than S_OK is returned as it is.
HRESULT ChildrenOf(IObjectContainer* container, const OBJID& parent, std::vector<ChildInfo>& children);
// Binds a point object: its identity (the object kept without a reference) and its first child,
// the signal. Null object -> E_INVALIDARG, no container -> E_UNEXPECTED, not a point ->
// E_NOTIMPL, no children -> E_FAIL.
HRESULT BindPointSignal(IObjectContainer* container, IUnknownContainerObject* pObject, IUnknownContainerObject** kept,
                        OBJID* point, ChildInfo* signal);

template <class I>
struct DAOInterfaces : I, IObjectInterfaceInit {};

// What the three objects share: the library's context, the container binding (released last by
// FinalRelease) and the answers to IUnknown and IObjectInterfaceInit but SetObject. I is the
// object's viewer interface.
template <class I>
class TBoundDAO : public TUnknownT<TUnknown, DAOInterfaces<I>> {
  using Unknown = TUnknownT<TUnknown, DAOInterfaces<I>>;

 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == qx::InterfaceId<I>::value) return TUnknown::ReturnInterface(static_cast<I*>(this), ppv);
    if (ppv && riid == IID_IObjectInterfaceInit)
      return TUnknown::ReturnInterface(static_cast<IObjectInterfaceInit*>(this), ppv);
    return Unknown::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    binding_.Release();
    Unknown::FinalRelease();
  }

  HRESULT SetContainer(IObjectContainer* pContainer) override { return binding_.Bind(pContainer); }
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

 protected:
  TBoundDAO(IUnknown* pUnkOuter, const ServerContext& context) : Unknown(pUnkOuter), context_(context) {}

  const ServerContext& context_;
  ContainerBinding binding_;
};

// The signal list of a point whose first child is a wave or a spectrum.
class CSignalListDAO final : public TBoundDAO<IQXPL_SgnView_PointInspSignalListDAO> {
 public:
  explicit CSignalListDAO(IUnknown* pUnkOuter, const ServerContext& context = Server());

  void FinalRelease() override;

  HRESULT SetObject(IUnknownContainerObject* pObject) override;

  HRESULT GetPointData(REFIID riidMachine, void** ppMachine, REFIID riidElement, void** ppElement, REFIID riidPoint,
                       void** ppPointSettings, IDispatch** ppSignalSettings, REFIID riidRunSpeeds,
                       void** ppRunSpeedProps, REFIID riidBands, void** ppBands, REFIID riidList,
                       void** ppMeasurements) override;
  HRESULT GetSignals(IIntArray* pEventKeys, REFIID riid, void** ppSignals) override;
  HRESULT GetSignalState(LONG* pState) override;
  HRESULT SetRunSpeed(LONG eventKey, LONG pointNumber, float value) override;

 private:
  // 0 when prepared; the first preparation's code on every later call.
  HRESULT Prepare();

  OBJID point_ = INVALID_OBJID;
  IUnknownContainerObject* pointObject_ = nullptr;  // no reference, as the container
  std::unique_ptr<Descriptions> descriptions_;
  std::unique_ptr<SignalListQuery> query_;
  CLSID signalClass_ = GUID_NULL;
  OBJID signal_ = INVALID_OBJID;
  bool prepared_ = false;
  HRESULT preparation_ = S_OK;
};

// One signal of a point, one machine event per request.
class CSignalDAO final : public TBoundDAO<IQXPL_SgnView_PointInspSignalDAO> {
 public:
  explicit CSignalDAO(IUnknown* pUnkOuter, const ServerContext& context = Server());

  void FinalRelease() override;

  HRESULT SetObject(IUnknownContainerObject* pObject) override;

  HRESULT GetMeasurements(REFIID riid, void** ppMeasurements) override;
  HRESULT GetSignalIcon(BSTR* pIconName) override;
  HRESULT GetSignal(LONG eventKey, REFIID riidMachine, void** ppMachine, REFIID riidElement, void** ppElement,
                    IUnknown** ppSignal) override;

 private:
  OBJID point_ = INVALID_OBJID;
  IUnknownContainerObject* pointObject_ = nullptr;
  std::unique_ptr<Descriptions> descriptions_;
  std::unique_ptr<SingleSignalQuery> query_;
  bool hasIcon_ = false;  // the icon name is set (binding went through)
};

// The orbit of a multi-channel point with two channel points whose first children are waves.
class COrbitDAO final : public TBoundDAO<IQXPL_OrbitSgnView_PointInspDAO> {
 public:
  explicit COrbitDAO(IUnknown* pUnkOuter, const ServerContext& context = Server());

  void FinalRelease() override;

  HRESULT SetObject(IUnknownContainerObject* pObject) override;

  HRESULT GetMeasurements(REFIID riid, void** ppMeasurements) override;
  HRESULT GetSignalState(LONG* pState) override;
  HRESULT GetOrbit(LONG eventKey, REFIID riid, void** ppOrbit) override;

 private:
  HRESULT CombinePointProps();
  // One channel into the orbit: samples, and for the first its synchronisation and speeds.
  HRESULT FillChannel(IZeltDict_Orbit2* orbit, OrbitChannelQuery& channel, LONG index, LONG eventKey);

  std::unique_ptr<OrbitChannelQuery> channel1_, channel2_;
  OBJID point1_ = INVALID_OBJID, point2_ = INVALID_OBJID;
  qx::ComPtr<IZeltDict_PointProp> pointProp_;
  OBJID multiPoint_ = INVALID_OBJID;
  IUnknownContainerObject* multiPointObject_ = nullptr;
  bool bound_ = false;
};

}  // namespace wavescope
