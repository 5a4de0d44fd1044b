// The machine event router: reads the events of one machine as a trend of that machine.
//
// A machine's container object creates it by class, configures it with the object container
// (through which the reader is connected to the container's database) and with itself (whose
// template gives the machine's database id), then hands it to the caller as ITrendStorage.
// OpenTrend adds the event-group condition to a copy of the caller's filter set and lets the
// database's machine-event reader run the query.
//
// The router keeps no pointer to the container or the machine: what it needs of them (the
// reader's connection, the machine id) is taken while it is configured, so a caller that keeps
// the router longer than the machine's object holds nothing that can dangle.
#include "router/router.h"

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/eventrouter.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/qxdbobj.h"

namespace qxdatcls {
namespace {

struct RouterInterfaces : IAgregateableObjectConfig, ITrendStorage, ITrendWriteData {};

class TMachineEventRouter final : public TUnknownT<TUnknown, RouterInterfaces> {
 public:
  explicit TMachineEventRouter(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  // The reader is made with the router. Without it the router is still created but can never be
  // configured: SetContainer reports why the reader is missing.
  HRESULT Init() override {
    HRESULT hr = TUnknownT::Init();
    if (FAILED(hr)) return hr;
    m_readerError =
        CoCreateInstance(CLSID_DBMachineValue, nullptr, CLSCTX_SERVER, IID_IDBMachineValue, m_reader.put_void());
    if (SUCCEEDED(m_readerError) && !m_reader) m_readerError = E_NOINTERFACE;
    return S_OK;
  }

  void FinalRelease() override {
    m_reader.reset();
    TUnknownT::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    if (riid == IID_ITrendStorage) return ReturnInterface(static_cast<ITrendStorage*>(this), ppv);
    if (riid == IID_ITrendWriteData) return ReturnInterface(static_cast<ITrendWriteData*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // The three interfaces share one IUnknown: that of the controlling object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  // ---- IAgregateableObjectConfig ----

  // Connects the reader to the container's database (the container's global archive object).
  HRESULT SetContainer(IObjectContainer* pContainer) override {
    m_connected = false;
    if (!pContainer) return E_POINTER;
    if (!m_reader) return FAILED(m_readerError) ? m_readerError : E_UNEXPECTED;
    qx::ComPtr<IDBConnectableObject> connectable;
    HRESULT hr = m_reader->QueryInterface(IID_IDBConnectableObject, connectable.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IObjectContainerGlobals> globals;
    if (FAILED(hr = pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()))) return hr;
    qx::ComPtr<IUnknown> database;
    if (FAILED(hr = globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, database.put_void()))) return hr;
    if (!database) return E_UNEXPECTED;
    hr = connectable->SetSource(database.get());
    m_connected = SUCCEEDED(hr);
    return hr;
  }

  // Takes the machine's database id from the object's data template.
  HRESULT SetObject(IUnknownContainerObject* pObject) override {
    m_hasMachine = false;
    if (!pObject) return E_POINTER;
    qx::ComPtr<IDataStorage> storage;
    HRESULT hr = pObject->QueryInterface(IID_IDataStorage, storage.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IStructTemplate> tmpl;
    if (FAILED(hr = storage->GetDataTemplate(IID_IStructTemplate, tmpl.put_void()))) return hr;
    if (!tmpl) return E_UNEXPECTED;
    m_machineId = tmpl->GetId();
    m_hasMachine = true;
    return S_OK;
  }

  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // ---- ITrendStorage ----

  // The trend name is not used: a machine has one list of events. The caller's filter stays as
  // it was; the reader gets a copy with the event group added.
  HRESULT OpenTrend(LPCWSTR, IUnknown* pFilter, DWORD dwKind, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_reader || !m_connected || !m_hasMachine) return E_ACCESSDENIED;
    if (!pFilter) return E_INVALIDARG;
    qx::ComPtr<IObjectSet> callers;
    HRESULT hr = pFilter->QueryInterface(IID_IObjectSet, callers.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IMarshaledObject> original;
    if (FAILED(hr = callers->QueryInterface(IID_IMarshaledObject, original.put_void()))) return hr;
    qx::ComPtr<IObjectSet> filter;
    if (FAILED(hr = original->Clone(IID_IObjectSet, filter.put_void()))) return hr;
    if (!filter) return E_UNEXPECTED;
    // The set answers a key with the member of its first column under it: when the caller's set
    // already has an event-group column, that one is set.
    if (FAILED(hr = filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IGroupIdTrendFilter))) return hr;
    qx::ComPtr<IIntScalar> group;
    if (FAILED(hr = filter->GetMember(&IID_IGroupIdTrendFilter, IID_IIntScalar, group.put_void()))) return hr;
    if (!group) return E_UNEXPECTED;
    if (FAILED(hr = group->SetValue(kMachineEventRouterGroup))) return hr;
    if (FAILED(hr = m_reader->SetMachineId(m_machineId))) return hr;
    return m_reader->OpenIterator(filter.get(), static_cast<LONG>(dwKind), riid, ppv);
  }

  // ---- ITrendWriteData: machine events are not written through the router ----

  HRESULT WriteData(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT PrepareArchive(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT ReadData(LPCWSTR, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT UpdateData(LPCWSTR, IUnknown*, BOOL) override { return E_NOTIMPL; }

 private:
  qx::ComPtr<IDBMachineValue> m_reader;
  HRESULT m_readerError = S_OK;  // why the reader could not be made
  bool m_connected = false;      // the reader is connected to the container's database
  bool m_hasMachine = false;     // m_machineId was taken from the machine
  LONG m_machineId = -1;
};

}  // namespace

TCreateFunction machineEventRouterCreateFunction() { return &CreateFrameworkObject<TMachineEventRouter>; }

}  // namespace qxdatcls
