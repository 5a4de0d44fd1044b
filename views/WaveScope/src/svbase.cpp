// The signal viewers' shared routines (see svbase.h).
#include "svbase.h"

#include <atomic>
#include <cstring>

#include "ArvRegistry/ArvRegistry.h"
#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qx/storageimage.h"
#include "qx/sync.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdao/mathlib.h"
#include "qxdbobj/dbservices.h"
#include "qxfwui/viewerreport.h"

namespace wavescope {
namespace {

// Unit name passed with the line number to ReportHResultError, both by WS_CHECK and by the direct
// calls, so a report can be traced to its place in this unit.
constexpr const char* kUnit = "SignalViewer_base";

// Reports a failure and hands it back.
#define WS_CHECK(expr)                                                \
  do {                                                                \
    const HRESULT hr_ = (expr);                                       \
    if (FAILED(hr_)) return ReportHResultError(hr_, kUnit, __LINE__); \
  } while (0)


// Creates the registry object, sets the wanted access and only then opens the current user's key.
// The steps are chained on hr, so the first failure skips the rest and reaches the caller through
// *result. Nothing is reported here; LoadViewSettings and SaveViewSettings check hr with WS_CHECK
// right after the call.
qx::ComPtr<IArvRegistry> WorkKey(DWORD access, HRESULT* result) {
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void());
  if (SUCCEEDED(hr)) hr = Present(hr, key);
  if (SUCCEEDED(hr)) hr = key->SetAccess(access);
  if (SUCCEEDED(hr)) hr = key->OpenCurrentUser();
  *result = hr;
  // A key object that was created but could not be opened is not handed out: on failure the caller
  // gets a null pointer, so it must look at the result before using the key.
  return SUCCEEDED(hr) ? key : qx::ComPtr<IArvRegistry>();
}

template <class I>
qx::ComPtr<I> Create(REFCLSID clsid, HRESULT* hr) {
  qx::ComPtr<I> p;
  *hr = Present(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, p.put_void()),
                p);
  return p;
}

// Ident and name of a description.
HRESULT DescriptionOf(IUnknown* props, LONG* ident, qx::Bstr* name, bool visibleName) {
  // The description is reached in two steps, first the IZeltDict_StructProp of the object and then
  // its Description. Either output may be null when the caller does not want it. Failures are
  // returned unreported, which lets FindOrAdd probe items quietly while other callers wrap the
  // call in WS_CHECK.
  qx::ComPtr<IZeltDict_StructProp> sp;
  HRESULT hr = Present(props->QueryInterface(IID_IZeltDict_StructProp, sp.put_void()), sp);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_Description> d;
  hr = Present(sp->get_Description(d.put()), d);
  if (FAILED(hr)) return hr;
  if (ident && FAILED(hr = d->get_Ident(ident))) return hr;
  if (name) hr = visibleName ? d->get_VisibleName(name->put()) : d->get_Name(name->put());
  return hr;
}

}  // namespace

// Hands out strictly rising ids from one process-wide atomic, so several threads may call it at
// once. The tick count is used when it has moved past the last id, otherwise the last id plus one.
LONG NextDataId() {
  static std::atomic<LONG> last{0};
  // Clearing the top bit keeps the 32-bit tick count from turning negative as a LONG. The masked
  // count starts again at zero after about 24.8 days; ids then go on from the last one, because a
  // smaller tick loses the comparison below.
  LONG now = static_cast<LONG>(GetTickCount() & 0x7FFFFFFF);
  LONG prev = last.load();
  LONG next;
  do {
    // With a last id of 5000, a tick of 6000 gives 6000, while a second call at tick 6000 gives
    // 6001. When another thread changes last in between, compare_exchange_weak reloads prev and
    // the choice is made again from the newer value.
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

// Reads the stored bytes, opens them as a storage image and lets the control load itself from it.
// The control's own answer is returned as it is, so S_FALSE may come from here or from the
// control.
HRESULT LoadViewSettings(IZelt_SignalViewObject* control) {
  if (!control) return E_INVALIDARG;
  HRESULT hr = S_OK;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_READ, &hr);
  WS_CHECK(hr);
  REGBINARY_tag value{};
  // A value that cannot be read is treated like one that was never stored: the user simply has no
  // saved view yet, so nothing is reported and the control keeps its present settings.
  if (FAILED(key->GetBinary(kViewSettingsValue, &value)) || !value.pData) return S_FALSE;
  // The bytes are copied into a vector first, because the buffer came from the COM task allocator
  // and is freed on the next line, before the image is opened.
  const std::vector<BYTE> bytes(value.pData, value.pData + value.nSize);
  CoTaskMemFree(value.pData);
  if (bytes.empty()) return S_FALSE;
  qx::ComPtr<IStorage> storage;
  WS_CHECK(qx::OpenStorageImage(bytes.data(), static_cast<ULONG>(bytes.size()), storage.put()));
  return control->loadViewProp(storage.get());
}

// Builds the complete image in memory before it touches the registry. If the control fails to
// save, the function returns early and the value stored earlier stays as it was.
HRESULT SaveViewSettings(IZelt_SignalViewObject* control) {
  if (!control) return E_INVALIDARG;
  std::vector<BYTE> bytes;
  HRESULT hr = qx::SaveStorageImage([control](IStorage* s) { return control->saveViewProp(s); }, bytes);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_WRITE, &hr);
  WS_CHECK(hr);
  WS_CHECK(key->SetBinary(kViewSettingsValue, bytes.data(), static_cast<DWORD>(bytes.size()), REG_BINARY));
  return S_OK;
}

// Counterpart of SaveUserSettings: it asks for property 0, 0 of class CLSID_ByteArray, the same
// slot the save writes. A failed read, a null object and an empty array all mean that there is
// nothing to load and give S_FALSE. Bytes that do not open as a storage image are reported as a
// failure.
HRESULT LoadUserSettings(IZelt_SignalViewObject* control, IUserPropStorage* storage) {
  if (!control || !storage) return E_INVALIDARG;
  qx::ComPtr<IByteArray> bytes;
  if (FAILED(storage->GetUserProp(0, 0, CLSID_ByteArray, IID_IByteArray, bytes.put_void())) || !bytes ||
      bytes->GetCount() == 0)
    return S_FALSE;
  qx::ComPtr<IStorage> image;
  WS_CHECK(qx::OpenStorageImage(bytes->Ary(), bytes->GetCount(), image.put()));
  return control->loadUserProp(image.get());
}

// Works in the same order as SaveViewSettings: the image is complete before the byte array is
// created, and SetUserProp comes last, so a failure on the way leaves the stored property
// unchanged.
HRESULT SaveUserSettings(IZelt_SignalViewObject* control, IUserPropStorage* storage) {
  if (!control || !storage) return E_INVALIDARG;
  std::vector<BYTE> image;
  HRESULT hr = qx::SaveStorageImage([control](IStorage* s) { return control->saveUserProp(s); }, image);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IByteArray> bytes = Create<IByteArray>(CLSID_ByteArray, &hr);
  WS_CHECK(hr);
  WS_CHECK(bytes->Alloc(static_cast<ULONG>(image.size())));
  // Alloc's success alone is not relied on. The array must have exactly the image's size and,
  // unless the image is empty, a buffer; otherwise the memcpy below would write past the end or
  // through a null pointer.
  if (bytes->GetCount() != image.size() || (!image.empty() && !bytes->Ary())) WS_CHECK(E_FAIL);
  if (!image.empty()) std::memcpy(bytes->Ary(), image.data(), image.size());
  WS_CHECK(storage->SetUserProp(0, 0, CLSID_ByteArray, bytes.get()));
  return S_OK;
}

// Takes the unit system from the container's global reference data and gives it to the control,
// then sets the dB references in the matching units. A change of system therefore needs both
// calls, not just setSystemOfUnits.
HRESULT SetUnitsAndReferences(IZelt_SignalViewObject* control, IObjectContainer* container) {
  if (!control) return E_INVALIDARG;
  if (!container) return ReportHResultError(E_FAIL, kUnit, __LINE__);
  qx::ComPtr<IObjectContainerGlobals> globals;
  WS_CHECK(Present(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), globals));
  qx::ComPtr<IQX_SystemOfUnits> units;
  WS_CHECK(Present(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void()), units));
  LONG system = 1;
  WS_CHECK(units->GetCurrentSystem(&system));
  WS_CHECK(control->setSystemOfUnits(system));
  const bool fps = system == 2;
  // System 2 divides the first two references by 25.4 and the third by 9.80665, which turns 1e-6
  // into about 3.94e-8 and 1.02e-7. For other systems all three stay at 1e-6. The last argument is
  // 10 in both cases.
  WS_CHECK(control->setTransParamsToDb(fps ? 1e-6 / 25.4 : 1e-6, fps ? 1e-6 / 25.4 : 1e-6, fps ? 1e-6 / 9.80665 : 1e-6,
                                       10.0));
  return S_OK;
}

// Both S_OK and S_FALSE are success codes, so callers have to compare with S_OK; SUCCEEDED would
// take two different signals for the same one. The context ids are read only when the event ids
// agree.
HRESULT SameSignalAttributes(IZeltDict_DataAttributes* a, IZeltDict_DataAttributes* b) {
  if (!a || !b) return E_INVALIDARG;
  LONG ea = 0, eb = 0, ca = 0, cb = 0;
  WS_CHECK(a->get_EventId(&ea));
  WS_CHECK(b->get_EventId(&eb));
  if (ea != eb) return S_FALSE;
  WS_CHECK(a->get_ContextId(&ca));
  WS_CHECK(b->get_ContextId(&cb));
  return ca == cb ? S_OK : S_FALSE;
}

// Reporting wrapper around DescriptionOf that asks for the ident only. FindOrAdd uses it for the
// settings it was given, where a missing ident is an error.
HRESULT GetStructIdent(IUnknown* props, LONG* ident) {
  if (!props || !ident) return E_INVALIDARG;
  WS_CHECK(DescriptionOf(props, ident, nullptr, false));
  return S_OK;
}

// Copies the names, prefixes and codes of a machine. Its settings and its elements are not part of
// the header: FindOrAdd links the settings, and the elements are added one by one through
// FindOrAddElement.
HRESULT CopyMachineHeader(ISvo_Machine* source, ISvo_Machine* target) {
  if (!source || !target) return E_INVALIDARG;
  // Takes a getter and its setter as member pointers, so one body serves all text fields. The Bstr
  // owns the string between the two calls and frees it even when the setter fails; a failed getter
  // means the setter is not called.
  auto text = [](auto get, auto put, ISvo_Machine* s, ISvo_Machine* t) -> HRESULT {
    qx::Bstr v;
    HRESULT hr = (s->*get)(v.put());
    return FAILED(hr) ? hr : (t->*put)(v.get());
  };
  // The same pairing for the numeric codes: a PlantCode of 7 is read into v and written to the
  // target as 7, and a failed read writes nothing.
  auto number = [](auto get, auto put, ISvo_Machine* s, ISvo_Machine* t) -> HRESULT {
    ULONG v = 0;
    HRESULT hr = (s->*get)(&v);
    return FAILED(hr) ? hr : (t->*put)(v);
  };
  WS_CHECK(text(&ISvo_Machine::get_ShopName, &ISvo_Machine::put_ShopName, source, target));
  WS_CHECK(text(&ISvo_Machine::get_PlantPrefix, &ISvo_Machine::put_PlantPrefix, source, target));
  WS_CHECK(number(&ISvo_Machine::get_PlantCode, &ISvo_Machine::put_PlantCode, source, target));
  WS_CHECK(text(&ISvo_Machine::get_StationPrefix, &ISvo_Machine::put_StationPrefix, source, target));
  WS_CHECK(number(&ISvo_Machine::get_StationCode, &ISvo_Machine::put_StationCode, source, target));
  WS_CHECK(text(&ISvo_Machine::get_ShopPrefix, &ISvo_Machine::put_ShopPrefix, source, target));
  WS_CHECK(number(&ISvo_Machine::get_ShopCode, &ISvo_Machine::put_ShopCode, source, target));
  WS_CHECK(text(&ISvo_Machine::get_MachinePrefix, &ISvo_Machine::put_MachinePrefix, source, target));
  WS_CHECK(number(&ISvo_Machine::get_MachineCode, &ISvo_Machine::put_MachineCode, source, target));
  return S_OK;
}

namespace {

// The first item of the array whose settings have the ident, else a new one with the settings.
template <class Array, class Item, class Settings>
HRESULT FindOrAdd(Array* array, Settings* settings, Item** out, bool* added) {
  // Searches by the ident of the settings, not by object identity, so two separate settings
  // objects with the same ident lead to the same item. With idents 11, 12, 12 in the array, a
  // search for 12 returns the item at index 1.
  LONG ident = 0;
  WS_CHECK(GetStructIdent(settings, &ident));
  ULONG count = 0;
  WS_CHECK(array->get_Count(&count));
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<Item> item;
    WS_CHECK(Present(array->GetAt(i, item.put()), item));
    qx::ComPtr<Settings> s;
    // An item whose settings cannot be read can never match, so it is passed over instead of
    // ending the search. An item that GetAt itself fails to deliver does end it.
    if (FAILED(item->get_settings(s.put())) || !s) continue;
    LONG other = 0;
    // DescriptionOf is called directly, not through GetStructIdent, so that an item without a
    // readable ident is skipped without a report.
    if (SUCCEEDED(DescriptionOf(s.get(), &other, nullptr, false)) && other == ident) {
      *out = item.detach();
      *added = false;
      return S_OK;
    }
  }
  // Reached only when no item matched. The settings are linked to the new item before it is handed
  // out, and this link is what lets the next search with the same ident find it.
  qx::ComPtr<Item> item;
  WS_CHECK(Present(array->Add(item.put()), item));
  WS_CHECK(item->putref_settings(settings));
  *out = item.detach();
  *added = true;
  return S_OK;
}

}  // namespace

// A machine found in the tree keeps its header; only one added here gets its names and codes from
// the source. *machine stays null until everything has succeeded, and on success the caller owns
// the reference.
HRESULT FindOrAddMachine(IZelt_SignalViewObject* control, ISvo_Machine* source, ISvo_Machine** machine) {
  if (!control || !source || !machine) return E_INVALIDARG;
  *machine = nullptr;
  qx::ComPtr<IZeltDict_MachineProp> settings;
  WS_CHECK(Present(source->get_settings(settings.put()), settings));
  qx::ComPtr<ISvo_MachineArray> machines;
  WS_CHECK(Present(control->getData(machines.put()), machines));
  qx::ComPtr<ISvo_Machine> found;
  bool added = false;
  // FindOrAdd has already reported its failure through WS_CHECK, so the code is passed on without
  // a second report.
  HRESULT hr = FindOrAdd(machines.get(), settings.get(), found.put(), &added);
  if (FAILED(hr)) return hr;
  if (added && FAILED(hr = CopyMachineHeader(source, found.get()))) return hr;
  *machine = found.detach();
  return added ? S_OK : S_FALSE;
}

// The element is looked up among this machine's own elements only, so equal idents under two
// machines give two separate elements. FindOrAdd writes *element only on success, which leaves it
// null after a failure.
HRESULT FindOrAddElement(ISvo_Machine* machine, IZeltDict_MachineElementProp* settings, ISvo_Element** element) {
  if (!machine || !settings || !element) return E_INVALIDARG;
  *element = nullptr;
  qx::ComPtr<ISvo_ElementArray> elements;
  WS_CHECK(Present(machine->get_Elements(elements.put()), elements));
  bool added = false;
  HRESULT hr = FindOrAdd(elements.get(), settings, element, &added);
  return FAILED(hr) ? hr : (added ? S_OK : S_FALSE);
}

// Same search one level down, among the points of this element. The settings object passed in
// becomes the new point's settings, and a found point keeps those it has.
HRESULT FindOrAddPoint(ISvo_Element* element, IZeltDict_PointProp* settings, ISvo_Point** point) {
  if (!element || !settings || !point) return E_INVALIDARG;
  *point = nullptr;
  qx::ComPtr<ISvo_PointArray> points;
  WS_CHECK(Present(element->get_Points(points.put()), points));
  bool added = false;
  HRESULT hr = FindOrAdd(points.get(), settings, point, &added);
  return FAILED(hr) ? hr : (added ? S_OK : S_FALSE);
}

// Fills the run speed descriptions once per element. The idents chosen here follow the same rule
// as in FillSignalRunSpeeds, so a value added to a signal carries the ident of its description on
// the element; a change to the rule has to be made in both.
HRESULT FillElementRunSpeeds(ISvo_Element* element, IZeltCommon_ObjectRefArray* sources) {
  if (!element || !sources) return E_INVALIDARG;
  qx::ComPtr<ISvo_RunSpeedPropArray> props;
  WS_CHECK(Present(element->get_RunSpeeds(props.put()), props));
  ULONG count = 0;
  WS_CHECK(props->get_Count(&count));
  // One entry is enough to leave the element as it is. The sources are not compared with or merged
  // into the descriptions already there.
  if (count != 0) return S_FALSE;
  const ULONG n = sources->GetCount();
  for (ULONG i = 0; i < n; ++i) {
    LONG ident = 0;
    qx::Bstr name;
    qx::ComPtr<IZeltDict_Parameter> param;
    qx::ComPtr<ISvo_RunSpeedProp> prop;
    // A source may be a dictionary parameter or a run speed description that already belongs to an
    // element. The parameter is tried first, and a source that answers to neither interface ends
    // the call with a reported E_INVALIDARG.
    if (SUCCEEDED(sources->getAt(i, IID_IZeltDict_Parameter, param.put_void())) && param) {
      qx::ComPtr<IDispatch> point;
      qx::ComPtr<IZeltDict_PointProp> pointProps;
      if (SUCCEEDED(param->get_Point(point.put())) && point &&
          SUCCEEDED(point->QueryInterface(IID_IZeltDict_PointProp, pointProps.put_void())) && pointProps) {
        // When the parameter belongs to a point, the point's number serves as ident and the
        // description gives only the name. That is why DescriptionOf gets a null ident on the next
        // line.
        WS_CHECK(pointProps->get_PointNumber(&ident));
        WS_CHECK(DescriptionOf(pointProps.get(), nullptr, &name, false));
      } else {
        qx::ComPtr<IDispatch> paramProps;
        WS_CHECK(Present(param->get_ParamProperties(paramProps.put()), paramProps));
        // Without a usable point, ident and name both come from the parameter's own properties,
        // and here the visible name is taken instead of the plain one.
        WS_CHECK(DescriptionOf(paramProps.get(), &ident, &name, true));
      }
    } else if (SUCCEEDED(sources->getAt(i, IID_ISvo_RunSpeedProp, prop.put_void())) && prop) {
      WS_CHECK(DescriptionOf(prop.get(), &ident, &name, false));
    } else {
      return ReportHResultError(E_INVALIDARG, kUnit, __LINE__);
    }
    qx::ComPtr<ISvo_RunSpeedProp> added;
    WS_CHECK(Present(props->Add(added.put()), added));
    qx::ComPtr<IZeltDict_Description> d;
    // Ident and name are written through the description that the new entry hands out; it is not
    // put back afterwards, so the code counts on it being the entry's own object.
    WS_CHECK(Present(added->get_Description(d.put()), d));
    WS_CHECK(d->put_Ident(ident));
    WS_CHECK(d->put_Name(name.get()));
  }
  return S_OK;
}

// Copies the band descriptions field by field into new entries of the point, and only when it has
// none yet. A source that is not a band description ends the call with a failure.
HRESULT FillPointBands(ISvo_Point* point, IZeltCommon_ObjectRefArray* bands) {
  if (!point || !bands) return E_INVALIDARG;
  qx::ComPtr<ISvo_BandPropArray> target;
  WS_CHECK(Present(point->get_Bands(target.put()), target));
  ULONG count = 0;
  WS_CHECK(target->get_Count(&count));
  if (count != 0) return S_FALSE;
  const ULONG n = bands->GetCount();
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_BandProp> s;
    WS_CHECK(Present(bands->getAt(i, IID_IZeltDict_BandProp, s.put_void()), s));
    qx::ComPtr<IZeltDict_BandProp> b;
    WS_CHECK(Present(target->Add(b.put()), b));
    qx::ComPtr<IZeltDict_Description> d;
    // Description, unit, value type, band type and central frequency type are passed on just as
    // the getter returned them. A successful getter that yields null is not an error here, unlike
    // the calls wrapped in Present.
    WS_CHECK(s->get_Description(d.put()));
    WS_CHECK(b->put_Description(d.get()));
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    WS_CHECK(s->get_UnitType(unit.put()));
    WS_CHECK(b->put_UnitType(unit.get()));
    qx::ComPtr<IEN_VALUE_TYPE> value;
    WS_CHECK(s->get_ValueType(value.put()));
    WS_CHECK(b->put_ValueType(value.get()));
    qx::ComPtr<IEN_BAND_TYPES> type;
    WS_CHECK(s->get_BandType(type.put()));
    WS_CHECK(b->put_BandType(type.get()));
    qx::ComPtr<IEN_CENTRAL_FREQ_TYPES> central;
    WS_CHECK(s->get_CentralFreqType(central.put()));
    WS_CHECK(b->put_CentralFreqType(central.get()));
    // One variable carries the three float fields in turn, and l below does the same for the two
    // integers. Each getter is checked before its setter runs, so a value left from the previous
    // field cannot be written by mistake.
    FLOAT f = 0;
    WS_CHECK(s->get_LowBandRange(&f));
    WS_CHECK(b->put_LowBandRange(f));
    WS_CHECK(s->get_HighBandRange(&f));
    WS_CHECK(b->put_HighBandRange(f));
    WS_CHECK(s->get_CentralFreqValue(&f));
    WS_CHECK(b->put_CentralFreqValue(f));
    LONG l = 0;
    WS_CHECK(s->get_OrderNumber(&l));
    WS_CHECK(b->put_OrderNumber(l));
    WS_CHECK(s->get_TachoPointId(&l));
    WS_CHECK(b->put_TachoPointId(l));
  }
  return S_OK;
}

// Works on *value in place and changes it only after a successful conversion; 1500 rpm becomes 25.
// Failures are returned unreported, and FillSignalRunSpeeds reports them through WS_CHECK.
HRESULT RunSpeedInHertz(LONG unit, FLOAT* value) {
  if (!value) return E_INVALIDARG;
  if (unit == EN_UNIT_TYPE_Hz) return S_OK;
  qx::ComPtr<IFloatScalar> scalar;
  HRESULT hr = CoCreateInstance(CLSID_FloatScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatScalar, scalar.put_void());
  if (SUCCEEDED(hr)) hr = Present(hr, scalar);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = scalar->SetValue(*value))) return hr;
  // Converted in place, by the table every other reader of run speeds uses.
  qx::ComPtr<IUnknown> converted;
  // The result is read back from scalar afterwards; the object returned in converted is not used,
  // it only gives the call a place for its output.
  hr = qx::dao::ZeltMath::installed().ConvertUnits(scalar.get(), unit, EN_UNIT_TYPE_Hz, converted.put(), 0);
  if (hr == E_INVALIDARG) return S_OK;  // no unit of rotation the table knows: taken as hertz
  if (FAILED(hr)) return hr;
  *value = scalar->GetValue();
  return S_OK;
}

// Appends one run speed per usable source and, unlike FillElementRunSpeeds, does not ask whether
// there are entries already. Calling it twice with the same sources therefore doubles them.
HRESULT FillSignalRunSpeeds(ISvo_Signal* signal, IZeltCommon_ObjectRefArray* sources) {
  if (!signal || !sources) return E_INVALIDARG;
  qx::ComPtr<ISvo_RunSpeedArray> speeds;
  WS_CHECK(Present(signal->get_RunSpeeds(speeds.put()), speeds));
  const ULONG n = sources->GetCount();
  for (ULONG i = 0; i < n; ++i) {
    LONG ident = 0;
    FLOAT value = 0;
    qx::ComPtr<IZeltDict_Parameter> param;
    qx::ComPtr<ISvo_RunSpeed> speed;
    if (SUCCEEDED(sources->getAt(i, IID_IZeltDict_Parameter, param.put_void())) && param) {
      // A parameter without a value is skipped before anything is added, so the signal may end up
      // with fewer run speeds than there are sources.
      if (FAILED(param->get_ParamData(&value))) continue;
      qx::ComPtr<IDispatch> paramProps;
      WS_CHECK(Present(param->get_ParamProperties(paramProps.put()), paramProps));
      qx::ComPtr<IZeltDict_SignalProp> sp;
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      ULONG code = 0;
      // The conversion needs the whole chain: signal properties, a unit object and its code. If
      // one link is missing the number is taken as it stands, while a failure inside the
      // conversion itself ends the call.
      if (SUCCEEDED(paramProps->QueryInterface(IID_IZeltDict_SignalProp, sp.put_void())) && sp &&
          SUCCEEDED(sp->get_UnitType(unit.put())) && unit && SUCCEEDED(unit->OLE_GetValue(&code)))
        WS_CHECK(RunSpeedInHertz(static_cast<LONG>(code), &value));
      qx::ComPtr<IDispatch> point;
      qx::ComPtr<IZeltDict_PointProp> pointProps;
      // Ident rule shared with FillElementRunSpeeds: the number of the parameter's point if there
      // is one, else the ident of the parameter's description.
      if (SUCCEEDED(param->get_Point(point.put())) && point &&
          SUCCEEDED(point->QueryInterface(IID_IZeltDict_PointProp, pointProps.put_void())) && pointProps)
        WS_CHECK(pointProps->get_PointNumber(&ident));
      else
        WS_CHECK(DescriptionOf(paramProps.get(), &ident, nullptr, false));
    } else if (SUCCEEDED(sources->getAt(i, IID_ISvo_RunSpeed, speed.put_void())) && speed) {
      // A run speed that comes from another signal in a view is copied unchanged. No unit
      // conversion takes place on this path.
      WS_CHECK(speed->get_Ident(&ident));
      WS_CHECK(speed->get_RunSpeed(&value));
    } else {
      return ReportHResultError(E_INVALIDARG, kUnit, __LINE__);
    }
    qx::ComPtr<ISvo_RunSpeed> added;
    WS_CHECK(Present(speeds->Add(added.put()), added));
    WS_CHECK(added->put_Ident(ident));
    WS_CHECK(added->put_RunSpeed(value));
  }
  return S_OK;
}

namespace {

// Copies the synchronous data 1 to 3 of a waveform (where present) into the wave's list.
template <class Source>
HRESULT CopySynchro(Source&& synchroAt, ISvo_Wave* wave) {
  // synchroAt is called with 1, 2 and 3 and returns null where the waveform has no such data. The
  // two callers differ only in how they fetch it, so the copying is kept here once.
  qx::ComPtr<ISvo_SynchroArray> list;
  WS_CHECK(Present(wave->get_Synchro(list.put()), list));
  for (LONG i = 1; i <= 3; ++i) {
    qx::ComPtr<IZeltDict_SynhroWave_Data> s = synchroAt(i);
    // Absent data adds no empty entry. If only 1 and 3 exist the list grows by two, so a position
    // in the list does not tell which number the data had.
    if (!s) continue;
    qx::ComPtr<IZeltDict_SynhroWave_Data> d;
    WS_CHECK(Present(list->Add(d.put()), d));
    LONG v = 0;
    WS_CHECK(s->get_TachoNum(&v));
    WS_CHECK(d->put_TachoNum(v));
    WS_CHECK(s->get_Resolution(&v));
    WS_CHECK(d->put_Resolution(v));
    qx::ComPtr<IOLEIntArray> values;
    WS_CHECK(s->get_Val(values.put()));
    WS_CHECK(d->put_Val(values.get()));
  }
  return S_OK;
}

}  // namespace

HRESULT CopyWaveSynchro(ISgnView_SignalData* data, ISvo_Wave* wave) {
  return CopySynchro(
      [data](LONG i) {
        qx::ComPtr<IZeltDict_SynhroWave_Data> s;
        // A failed read counts as absent data, and the pointer is cleared so that CopySynchro
        // skips this number instead of copying a half-delivered object.
        if (FAILED(data->get_Synchro(i, s.put()))) s.reset();
        return s;
      },
      wave);
}

// Turns a dictionary waveform or spectrum into a signal of the point. It collects data, properties
// and attributes first, then looks for the same signal, and only then adds one and fills it, so a
// duplicate or an unsuitable object leaves the point unchanged.
HRESULT AddDictionarySignal(ISvo_Point* point, IUnknown* object, bool withRunSpeeds) {
  if (!point || !object) return E_INVALIDARG;
  qx::ComPtr<IZeltDict_Wave2> wave;
  qx::ComPtr<IZeltDict_Spectrum2> spectrum;
  qx::ComPtr<IDispatch> data, settings, runSpeeds;
  // The spectrum interface is tried first, and wave stays null when it answers. The rest of the
  // function uses wave as the switch between the two kinds.
  if (SUCCEEDED(object->QueryInterface(IID_IZeltDict_Spectrum2, spectrum.put_void())) && spectrum) {
    WS_CHECK(spectrum->get_SpectrumData(data.put()));
    WS_CHECK(spectrum->get_SpectrumProperties(settings.put()));
    if (withRunSpeeds) WS_CHECK(spectrum->get_RunSpeedsData(runSpeeds.put()));
  } else if (SUCCEEDED(object->QueryInterface(IID_IZeltDict_Wave2, wave.put_void())) && wave) {
    WS_CHECK(wave->get_WaveData(data.put()));
    WS_CHECK(wave->get_WaveProperties(settings.put()));
    if (withRunSpeeds) WS_CHECK(wave->get_RunSpeedsData(runSpeeds.put()));
  } else {
    return ReportHResultError(E_INVALIDARG, kUnit, __LINE__);
  }
  qx::ComPtr<IZeltDict_DataArray> array;
  // Missing data becomes E_POINTER instead of a call through a null pointer, and so takes the same
  // reporting path as an object that lacks the interface. The settings are treated the same way
  // further down.
  WS_CHECK(Present(data ? data->QueryInterface(IID_IZeltDict_DataArray, array.put_void()) : E_POINTER, array));
  qx::ComPtr<IDispatch> attrDispatch;
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  WS_CHECK(Present(array->get_Attributes(attrDispatch.put()), attrDispatch));
  WS_CHECK(Present(attrDispatch->QueryInterface(IID_IZeltDict_DataAttributes, attributes.put_void()), attributes));

  qx::ComPtr<ISvo_SignalArray> sigs;
  WS_CHECK(Present(point->get_Signals(0, sigs.put()), sigs));
  ULONG count = 0;
  WS_CHECK(sigs->get_Count(&count));
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISvo_Signal> s;
    qx::ComPtr<IZeltDict_DataAttributes> a;
    // A signal that cannot be read or has no attributes cannot be compared, so it does not count
    // as a duplicate.
    if (FAILED(sigs->GetAt(i, s.put())) || !s || FAILED(s->get_Attributes(a.put())) || !a) continue;
    const HRESULT same = SameSignalAttributes(a.get(), attributes.get());
    if (FAILED(same)) return same;
    if (same == S_OK) return S_FALSE;
  }

  qx::ComPtr<ISvo_Signal> signal;
  // The first argument selects the kind of signal: 1 must yield an object with ISvo_Wave and 2 one
  // with ISvo_Spectrum, as the queries below require.
  WS_CHECK(Present(sigs->Add(wave ? 1 : 2, signal.put()), signal));
  if (wave) {
    qx::ComPtr<ISvo_Wave> w;
    qx::ComPtr<IZeltDict_WaveProp2> p;
    WS_CHECK(Present(signal->QueryInterface(IID_ISvo_Wave, w.put_void()), w));
    WS_CHECK(Present(settings ? settings->QueryInterface(IID_IZeltDict_WaveProp2, p.put_void()) : E_POINTER, p));
    WS_CHECK(w->putref_settings(p.get()));
  } else {
    qx::ComPtr<ISvo_Spectrum> sp;
    qx::ComPtr<IZeltDict_SpectrumProp> p;
    WS_CHECK(Present(signal->QueryInterface(IID_ISvo_Spectrum, sp.put_void()), sp));
    WS_CHECK(
        Present(settings ? settings->QueryInterface(IID_IZeltDict_SpectrumProp, p.put_void()) : E_POINTER, p));
    WS_CHECK(sp->putref_settings(p.get()));
  }
  // The new id is written into the attributes object that came from the source data, before that
  // object is linked to the signal.
  WS_CHECK(attributes->put_DataId(NextDataId()));
  WS_CHECK(signal->putref_Attributes(attributes.get()));
  qx::ComPtr<IDispatch> asFloat;
  qx::ComPtr<IOLEFloatArray> values;
  WS_CHECK(Present(array->get_AsFloat(VARIANT_FALSE, asFloat.put()), asFloat));
  WS_CHECK(Present(asFloat->QueryInterface(IID_IOLEFloatArray, values.put_void()), values));
  WS_CHECK(signal->putref_Data(values.get()));
  if (wave) {
    qx::ComPtr<ISvo_Wave> w;
    // This query already succeeded when the settings were linked, so its result is not tested
    // again.
    signal->QueryInterface(IID_ISvo_Wave, w.put_void());
    WS_CHECK(CopySynchro(
        [&wave](LONG i) {
          qx::ComPtr<IDispatch> d;
          qx::ComPtr<IZeltDict_SynhroWave_Data> s;
          // Both steps may fail without ending the copy: s then stays null, which CopySynchro
          // takes as no data under this number.
          if (SUCCEEDED(wave->get_SyncData(i, d.put())) && d)
            d->QueryInterface(IID_IZeltDict_SynhroWave_Data, s.put_void());
          return s;
        },
        w.get()));
  }
  // runSpeeds is null both when the caller did not ask for them and when the measurement has none.
  // In both cases the signal is complete without them.
  if (withRunSpeeds && runSpeeds) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    WS_CHECK(Present(runSpeeds->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()), list));
    HRESULT hr = FillSignalRunSpeeds(signal.get(), list.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Walks machines, elements, points and signals in tree order and stops at the first match. A level
// that cannot be read ends the search with a reported failure instead of being skipped, so S_FALSE
// means the tree was walked to the end.
HRESULT FindSignalInView(IZelt_SignalViewObject* control, IZeltDict_DataAttributes* attributes,
                         ISvo_SignalArray** sigs, ULONG* index) {
  if (!control || !attributes || !sigs || !index) return E_INVALIDARG;
  *sigs = nullptr;
  qx::ComPtr<ISvo_MachineArray> machines;
  WS_CHECK(Present(control->getData(machines.put()), machines));
  ULONG nm = 0;
  WS_CHECK(machines->get_Count(&nm));
  for (ULONG m = 0; m < nm; ++m) {
    qx::ComPtr<ISvo_Machine> machine;
    qx::ComPtr<ISvo_ElementArray> elements;
    WS_CHECK(Present(machines->GetAt(m, machine.put()), machine));
    WS_CHECK(Present(machine->get_Elements(elements.put()), elements));
    ULONG ne = 0;
    WS_CHECK(elements->get_Count(&ne));
    for (ULONG e = 0; e < ne; ++e) {
      qx::ComPtr<ISvo_Element> element;
      qx::ComPtr<ISvo_PointArray> points;
      WS_CHECK(Present(elements->GetAt(e, element.put()), element));
      WS_CHECK(Present(element->get_Points(points.put()), points));
      ULONG np = 0;
      WS_CHECK(points->get_Count(&np));
      for (ULONG p = 0; p < np; ++p) {
        qx::ComPtr<ISvo_Point> point;
        qx::ComPtr<ISvo_SignalArray> list;
        WS_CHECK(Present(points->GetAt(p, point.put()), point));
        WS_CHECK(Present(point->get_Signals(0, list.put()), list));
        ULONG ns = 0;
        WS_CHECK(list->get_Count(&ns));
        for (ULONG s = 0; s < ns; ++s) {
          qx::ComPtr<ISvo_Signal> signal;
          qx::ComPtr<IZeltDict_DataAttributes> a;
          WS_CHECK(Present(list->GetAt(s, signal.put()), signal));
          // A signal without attributes has no identity to compare and is passed over; it does not
          // stop the search.
          if (FAILED(signal->get_Attributes(a.put())) || !a) continue;
          const HRESULT same = SameSignalAttributes(a.get(), attributes);
          if (FAILED(same)) return same;
          // The caller receives its own reference to the array, and the index counts within that
          // array only. *index is written only here, so it keeps its old value when nothing is
          // found.
          if (same == S_OK) {
            *sigs = list.detach();
            *index = s;
            return S_OK;
          }
        }
      }
    }
  }
  return S_FALSE;
}

}  // namespace wavescope
