// The data object tree through which the host hands its measurements to the control: machines,
// their elements, the elements' points and each point's channels of signals, with the run speeds,
// bands and spectrum mask that go with them. Every node is a small dual object of the library; the
// settings of a node are dictionary objects created on first read by class id and shared with the
// host by reference.
//
//   CSV_DispObject<D, I>               reference count and identity of a node
//   CSV_ComVector<D, I, IArray>        Count, DeleteAt and GetAt over counted references
//   CSV_ObjVector<I, C, IArray>        Add creates an object of the library's class C
//   CSV_IntfVector<I, Clsid, IArray>   Add creates a dictionary object by class id
//   CSvo_Machine, CSvo_Element, CSvo_Point, CSvo_Wave, CSvo_Spectrum, CSvo_SignalArray,
//   CSvo_RunSpeedProp, CSvo_RunSpeed
//
// Null out-pointers are E_INVALIDARG; an out-pointer is cleared first. A lazy object whose
// creation fails leaves the property empty, so the next read tries again.
#pragma once

#include <new>
#include <vector>

#include "WaveScopeDO/WaveScopeDO.h"
#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/com.h"
#include "qx/aggregate.h"
#include "qx/comptr.h"
#include "viewprop.h"

namespace svo {

// Errors of the data object tree.
inline constexpr HRESULT SVO_E_SIGNALTYPE_MISMATCH = static_cast<HRESULT>(0x80003001);
// Answered by CSvo_SignalArray::Add for a type other than 1 or 2. The top bit is set so that
// FAILED holds, and the cast is needed because the literal does not fit a signed 32-bit value.
inline constexpr HRESULT SVO_E_BAD_SIGNALTYPE = static_cast<HRESULT>(0x80003002);
// Answered for an index at or past a collection's size and for a channel outside 0 to Channels -
// 1.
inline constexpr HRESULT SVO_E_INDEX = static_cast<HRESULT>(0x80003003);

// Signal types of the tree (IEN_SIGNAL_TYPES values).
inline constexpr LONG kSignalWave = 1;
// CSvo_SignalArray::Add picks the class to create by these values. The signalType_ members use -1
// for a type not yet fixed, so no signal type may take that value.
inline constexpr LONG kSignalSpectrum = 2;

// The reference count and identity of a node answering I (and each interface of I's bases).
template <class Derived, class I>
class CSV_DispObject : public CSvo_Object<Derived, I, Derived> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // COM compares IUnknown pointers to decide whether two interfaces belong to one object, so
    // this answer must always be the same pointer; it is taken through I.
    if (riid == IID_IUnknown) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    void* found = qx::findInterfaceOf<Derived, I, IDispatch>(static_cast<Derived*>(this), riid);
    *ppv = found;
    if (!found) return E_NOINTERFACE;
    // The reference is counted on behalf of the caller, who has to release it.
    static_cast<IUnknown*>(found)->AddRef();
    return S_OK;
  }

  // The dispatch side of an object-valued property of interface C.
  template <class C, class T, HRESULT (C::*Get)(T**)>
  HRESULT dGet(IDispatch** pVal) {
    // Goes through Derived to reach the C base, then calls the typed getter. The result cast needs
    // T to derive from IDispatch by single inheritance, so that its pointer can serve as an
    // IDispatch pointer unchanged.
    return (static_cast<C*>(static_cast<Derived*>(this))->*Get)(reinterpret_cast<T**>(pVal));
  }
  // Put is reached with null, which empties the property, or with a real T pointer obtained from
  // QueryInterface. An object that does not answer T gives E_INVALIDARG and leaves the property
  // alone, because Put is not called.
  template <class C, class T, HRESULT (C::*Put)(T*)>
  HRESULT dPutRef(IDispatch* newVal) {
    C* self = static_cast<Derived*>(this);
    if (!newVal) return (self->*Put)(nullptr);
    qx::ComPtr<T> typed;
    if (FAILED(newVal->QueryInterface(QX_UUIDOF(T), typed.put_void()))) return E_INVALIDARG;
    return (self->*Put)(typed.get());
  }

 protected:
  // Constructor and destructor are protected because nodes are made by their own create() and end
  // through their reference count; the destructor is not virtual, so nothing may delete a node
  // through this base.
  CSV_DispObject() = default;
  ~CSV_DispObject() = default;
};

// Answers the object in slot (a new reference), creating it first by class id.
template <class I>
HRESULT lazyCreate(qx::ComPtr<I>& slot, REFCLSID clsid, DWORD context, I** out) {
  // Tested before anything is created, so a call without an out-pointer does not fill the slot.
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!slot) {
    qx::ComPtr<I> made;
    // Creates into a local pointer; slot is assigned only after both checks below have passed.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, context, QX_UUIDOF(I), made.put_void());
    if (FAILED(hr)) return hr;
    // Covers a creation that reports success but yields no pointer, which would otherwise be
    // dereferenced by CopyTo.
    if (!made) return E_NOINTERFACE;
    slot = std::move(made);
  }
  // The caller gets a reference of its own while slot keeps the first, so repeated reads answer
  // the same object.
  return slot.CopyTo(out);
}

// Answers the object in slot, creating it first as a new object of the library's class C.
template <class I, class C>
HRESULT lazyObject(qx::ComPtr<I>& slot, I** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!slot) {
    // create() returns an object that already holds one reference. attach adopts it without
    // counting again; a plain assignment would add a second one and the object would never be
    // freed.
    slot = qx::ComPtr<I>::attach(C::create());
    if (!slot) return E_OUTOFMEMORY;
  }
  return slot.CopyTo(out);
}

// A copy of a stored text (null stays null).
HRESULT copyText(BSTR stored, BSTR* out);
// Replaces a stored text by a copy of s; putting the stored text itself changes nothing.
HRESULT storeText(BSTR& stored, BSTR s);

// ---- Collections ----
template <class Derived, class I, class IArray>
class CSV_ComVector : public CSV_DispObject<Derived, IArray> {
 public:
  HRESULT get_Count(ULONG* pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = static_cast<ULONG>(items_.size());
    return S_OK;
  }
  // Drops only the collection's reference, so an object the host still holds lives on. Later
  // elements move down by one: after deleting index 1, the former index 2 is 1, so a loop that
  // deletes several should run from the end.
  HRESULT DeleteAt(ULONG index) override {
    if (index >= items_.size()) return SVO_E_INDEX;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT GetAt(ULONG index, I** ppItem) override {
    if (!ppItem) return E_INVALIDARG;
    *ppItem = nullptr;
    if (index >= items_.size()) return SVO_E_INDEX;
    // Items are never null, because each Add tests its new object before append, so the element
    // can be called without a check. The caller receives a counted reference.
    return items_[index]->QueryInterface(QX_UUIDOF(I), reinterpret_cast<void**>(ppItem));
  }

  HRESULT dGetAt(ULONG index, IDispatch** ppItem) { return GetAt(index, reinterpret_cast<I**>(ppItem)); }

  size_t size() const { return items_.size(); }
  // Borrowed pointer with no added reference and no range check: keep index below size(), and do
  // not use the result after the element is deleted unless a reference was taken.
  I* at(size_t index) const { return items_[index].get(); }

 protected:
  // Appends an element and answers it to the caller (a second reference).
  HRESULT append(qx::ComPtr<I> item, I** ppItem) {
    // item is moved, so the vector takes over the reference the caller of append held. ppItem has
    // to be non-null; each Add has tested it already.
    items_.push_back(std::move(item));
    return items_.back()->QueryInterface(QX_UUIDOF(I), reinterpret_cast<void**>(ppItem));
  }

  // Insertion order is the index the host sees. Each entry owns one reference.
  std::vector<qx::ComPtr<I>> items_;
};

// The class passes itself as Derived, which lets the bases reach its dispTable and members without
// virtual calls. C has to offer a static create() returning a pointer with one reference, or null
// when out of memory.
template <class I, class C, class IArray>
class CSV_ObjVector final : public CSV_ComVector<CSV_ObjVector<I, C, IArray>, I, IArray> {
 public:
  static IArray* create() { return new (std::nothrow) CSV_ObjVector; }
  static qx::DispTable<CSV_ObjVector> dispTable() {
    using D = qx::DispBuilder<CSV_ObjVector>;
    // The template keyword is required because D depends on the class's own parameters. The table
    // is static, so it outlives the call that returns it.
    static constexpr auto kTable = qx::makeDispTable<CSV_ObjVector>(
        D::template get<&CSV_ObjVector::get_Count>(u"Count", 1), D::template method<&CSV_ObjVector::DeleteAt>(u"DeleteAt", 2),
        D::template method<&CSV_ObjVector::dAdd>(u"Add", 3), D::template method<&CSV_ObjVector::dGetAt>(u"GetAt", 4));
    return kTable;
  }
  HRESULT dAdd(IDispatch** ppItem) { return Add(reinterpret_cast<I**>(ppItem)); }

  // The host cannot insert an object of its own: Add makes a default one, appends it at the end
  // and hands it back to be filled in.
  HRESULT Add(I** ppItem) override {
    if (!ppItem) return E_INVALIDARG;
    *ppItem = nullptr;
    qx::ComPtr<I> item = qx::ComPtr<I>::attach(C::create());
    if (!item) return E_OUTOFMEMORY;
    return this->append(std::move(item), ppItem);
  }
};

// Clsid is a reference parameter, so its argument has to be a CLSID object with static storage;
// each class id yields a separate collection type.
template <class I, const CLSID& Clsid, class IArray>
class CSV_IntfVector final : public CSV_ComVector<CSV_IntfVector<I, Clsid, IArray>, I, IArray> {
 public:
  static IArray* create() { return new (std::nothrow) CSV_IntfVector; }
  static qx::DispTable<CSV_IntfVector> dispTable() {
    using D = qx::DispBuilder<CSV_IntfVector>;
    static constexpr auto kTable = qx::makeDispTable<CSV_IntfVector>(
        D::template get<&CSV_IntfVector::get_Count>(u"Count", 1), D::template method<&CSV_IntfVector::DeleteAt>(u"DeleteAt", 2),
        D::template method<&CSV_IntfVector::dAdd>(u"Add", 3), D::template method<&CSV_IntfVector::dGetAt>(u"GetAt", 4));
    return kTable;
  }
  HRESULT dAdd(IDispatch** ppItem) { return Add(reinterpret_cast<I**>(ppItem)); }

  HRESULT Add(I** ppItem) override {
    if (!ppItem) return E_INVALIDARG;
    *ppItem = nullptr;
    qx::ComPtr<I> item;
    // CLSCTX_SERVER leaves out in-process handlers, which the CLSCTX_ALL used for the nodes'
    // settings would admit.
    const HRESULT hr = CoCreateInstance(Clsid, nullptr, CLSCTX_SERVER, QX_UUIDOF(I), item.put_void());
    if (FAILED(hr)) return hr;
    // Keeps a null element out of items_ even when the creation reported success; GetAt relies on
    // that.
    if (!item) return E_NOINTERFACE;
    return this->append(std::move(item), ppItem);
  }
};

// ---- Nodes ----
class CSvo_RunSpeed final : public CSV_DispObject<CSvo_RunSpeed, ISvo_RunSpeed> {
 public:
  static ISvo_RunSpeed* create() { return new (std::nothrow) CSvo_RunSpeed; }
  static qx::DispTable<CSvo_RunSpeed> dispTable();

  HRESULT get_Ident(LONG* pVal) override;
  HRESULT put_Ident(LONG newVal) override;
  HRESULT get_RunSpeed(FLOAT* pVal) override;
  HRESULT put_RunSpeed(FLOAT newVal) override;

 private:
  // Both values start at 0 and are stored as given, without a range check.
  LONG ident_ = 0;
  FLOAT runSpeed_ = 0;
};

// An entry of an element's RunSpeeds. It carries a description object that is created on first
// read, whereas CSvo_RunSpeed carries the numbers that belong to a signal.
class CSvo_RunSpeedProp final : public CSV_DispObject<CSvo_RunSpeedProp, ISvo_RunSpeedProp> {
 public:
  static ISvo_RunSpeedProp* create() { return new (std::nothrow) CSvo_RunSpeedProp; }
  static qx::DispTable<CSvo_RunSpeedProp> dispTable();

  HRESULT get_Description(IZeltDict_Description** pVal) override;
  HRESULT put_Description(IZeltDict_Description* newVal) override;
  HRESULT dGetDescription(IDispatch** pVal);
  HRESULT dPutDescription(IDispatch* newVal);

 private:
  qx::ComPtr<IZeltDict_Description> description_;
};

// The collection aliases below name node classes that are defined further down. A declaration is
// enough there, because C::create() is needed only when a collection's Add is instantiated.
class CSvo_Element;
class CSvo_Point;
class CSvo_Machine;
class CSvo_SignalArray;

using CSvo_MachineArray = CSV_ObjVector<ISvo_Machine, CSvo_Machine, ISvo_MachineArray>;
using CSvo_ElementArray = CSV_ObjVector<ISvo_Element, CSvo_Element, ISvo_ElementArray>;
using CSvo_PointArray = CSV_ObjVector<ISvo_Point, CSvo_Point, ISvo_PointArray>;
using CSvo_RunSpeedPropArray = CSV_ObjVector<ISvo_RunSpeedProp, CSvo_RunSpeedProp, ISvo_RunSpeedPropArray>;
using CSvo_RunSpeedArray = CSV_ObjVector<ISvo_RunSpeed, CSvo_RunSpeed, ISvo_RunSpeedArray>;
using CSvo_BandPropArray = CSV_IntfVector<IZeltDict_BandProp, CLSID_BandProp, ISvo_BandPropArray>;
using CSvo_SynchroArray = CSV_IntfVector<IZeltDict_SynhroWave_Data, CLSID_SyncroWave_Data, ISvo_SynchroArray>;

// The top node of the tree: names and codes that identify the machine, its settings and its
// elements. Texts are copied in and out, while settings and Elements are shared by reference.
class CSvo_Machine final : public CSV_DispObject<CSvo_Machine, ISvo_Machine> {
 public:
  // Not inline like the other create() functions, because an initial text has to be allocated and
  // that step can fail.
  static ISvo_Machine* create();
  static qx::DispTable<CSvo_Machine> dispTable();
  ~CSvo_Machine();

  HRESULT get_settings(IZeltDict_MachineProp** pVal) override;
  HRESULT putref_settings(IZeltDict_MachineProp* newVal) override;
  HRESULT get_ShopName(BSTR* pVal) override { return copyText(shopName_, pVal); }
  HRESULT put_ShopName(BSTR newVal) override { return storeText(shopName_, newVal); }
  HRESULT get_PlantPrefix(BSTR* pVal) override { return copyText(plantPrefix_, pVal); }
  HRESULT put_PlantPrefix(BSTR newVal) override { return storeText(plantPrefix_, newVal); }
  HRESULT get_PlantCode(ULONG* pVal) override { return getCode(plantCode_, pVal); }
  HRESULT put_PlantCode(ULONG newVal) override { return putCode(plantCode_, newVal); }
  HRESULT get_StationPrefix(BSTR* pVal) override { return copyText(stationPrefix_, pVal); }
  HRESULT put_StationPrefix(BSTR newVal) override { return storeText(stationPrefix_, newVal); }
  HRESULT get_StationCode(ULONG* pVal) override { return getCode(stationCode_, pVal); }
  HRESULT put_StationCode(ULONG newVal) override { return putCode(stationCode_, newVal); }
  HRESULT get_ShopPrefix(BSTR* pVal) override { return copyText(shopPrefix_, pVal); }
  HRESULT put_ShopPrefix(BSTR newVal) override { return storeText(shopPrefix_, newVal); }
  HRESULT get_ShopCode(ULONG* pVal) override { return getCode(shopCode_, pVal); }
  HRESULT put_ShopCode(ULONG newVal) override { return putCode(shopCode_, newVal); }
  HRESULT get_MachinePrefix(BSTR* pVal) override { return copyText(machinePrefix_, pVal); }
  HRESULT put_MachinePrefix(BSTR newVal) override { return storeText(machinePrefix_, newVal); }
  HRESULT get_MachineCode(ULONG* pVal) override { return getCode(machineCode_, pVal); }
  HRESULT put_MachineCode(ULONG newVal) override { return putCode(machineCode_, newVal); }
  HRESULT get_Elements(ISvo_ElementArray** pVal) override;
  HRESULT putref_Elements(ISvo_ElementArray* newVal) override;

  HRESULT dGetSettings(IDispatch** pVal);
  HRESULT dPutRefSettings(IDispatch* newVal);
  HRESULT dGetElements(IDispatch** pVal);
  HRESULT dPutRefElements(IDispatch* newVal);

 private:
  // Gives the four code getters one null test; the codes themselves are plain numbers without a
  // reserved value.
  static HRESULT getCode(ULONG code, ULONG* pVal) {
    if (!pVal) return E_INVALIDARG;
    *pVal = code;
    return S_OK;
  }
  static HRESULT putCode(ULONG& code, ULONG v) {
    code = v;
    return S_OK;
  }

  qx::ComPtr<IZeltDict_MachineProp> settings_;
  qx::ComPtr<ISvo_ElementArray> elements_;
  // Owned BSTRs, changed through storeText after creation and freed in the destructor. Null means
  // that no text was put, and the getter then answers null with S_OK.
  BSTR shopName_ = nullptr;
  BSTR plantPrefix_ = nullptr;
  BSTR stationPrefix_ = nullptr;
  BSTR shopPrefix_ = nullptr;
  BSTR machinePrefix_ = nullptr;
  ULONG plantCode_ = 0;
  ULONG stationCode_ = 0;
  ULONG shopCode_ = 0;
  ULONG machineCode_ = 0;
};

// Joins a machine to its points. Each of its four properties is a slot that is filled on first
// read and emptied by putting null.
class CSvo_Element final : public CSV_DispObject<CSvo_Element, ISvo_Element> {
 public:
  static ISvo_Element* create() { return new (std::nothrow) CSvo_Element; }
  static qx::DispTable<CSvo_Element> dispTable();

  HRESULT get_settings(IZeltDict_MachineElementProp** pVal) override;
  HRESULT putref_settings(IZeltDict_MachineElementProp* newVal) override;
  HRESULT get_Mask(IZeltDict_SpectrumMask** pVal) override;
  HRESULT putref_Mask(IZeltDict_SpectrumMask* newVal) override;
  HRESULT get_RunSpeeds(ISvo_RunSpeedPropArray** pVal) override;
  HRESULT putref_RunSpeeds(ISvo_RunSpeedPropArray* newVal) override;
  HRESULT get_Points(ISvo_PointArray** pVal) override;
  HRESULT putref_Points(ISvo_PointArray* newVal) override;

 private:
  qx::ComPtr<IZeltDict_MachineElementProp> settings_;
  qx::ComPtr<IZeltDict_SpectrumMask> mask_;
  qx::ComPtr<ISvo_RunSpeedPropArray> runSpeeds_;
  qx::ComPtr<ISvo_PointArray> points_;
};

// A measuring point whose signals are kept per channel. The number of channels is not stored here
// but read from the settings on each access, so changing Channels there changes which indexes are
// accepted.
class CSvo_Point final : public CSV_DispObject<CSvo_Point, ISvo_Point> {
 public:
  static ISvo_Point* create() { return new (std::nothrow) CSvo_Point; }
  static qx::DispTable<CSvo_Point> dispTable();

  HRESULT get_settings(IZeltDict_PointProp** pVal) override;
  HRESULT putref_settings(IZeltDict_PointProp* newVal) override;
  HRESULT get_Bands(ISvo_BandPropArray** pVal) override;
  HRESULT putref_Bands(ISvo_BandPropArray* newVal) override;
  HRESULT get_Signals(LONG channel, ISvo_SignalArray** pVal) override;
  HRESULT putref_Signals(LONG channel, ISvo_SignalArray* newVal) override;

  HRESULT dGetSignals(LONG channel, IDispatch** pVal);
  HRESULT dPutRefSignals(LONG channel, IDispatch* newVal);

 private:
  // Grows the channel slots to the settings' Channels and checks the channel against it.
  HRESULT checkChannel(LONG channel);

  qx::ComPtr<IZeltDict_PointProp> settings_;
  qx::ComPtr<ISvo_BandPropArray> bands_;
  // Indexed by channel. A null slot is a channel whose array was not read or put yet, or was put
  // as null; get_Signals fills it.
  std::vector<qx::ComPtr<ISvo_SignalArray>> channels_;
  // Type shared by all channels, -1 until putref_Signals stores the first non-empty array.
  LONG signalType_ = -1;
};

// The common properties of the two signal classes.
template <class Derived, class I, class ISettings, const CLSID& SettingsClsid>
class CSvo_SignalT : public CSV_DispObject<Derived, I> {
 public:
  // The settings type and its class id come from the template arguments, so wave and spectrum
  // share this code and still create different dictionary objects.
  HRESULT get_settings(ISettings** pVal) override { return lazyCreate(settings_, SettingsClsid, CLSCTX_ALL, pVal); }
  HRESULT putref_settings(ISettings* newVal) override {
    settings_ = newVal;
    return S_OK;
  }
  HRESULT get_SignalSettings(IZeltDict_SignalProp** pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    qx::ComPtr<ISettings> s;
    const HRESULT hr = get_settings(s.put());
    if (FAILED(hr)) return hr;
    // Answers the settings object itself under its IZeltDict_SignalProp interface, not a copy, so
    // a change made through it also shows in settings.
    return s->QueryInterface(IID_IZeltDict_SignalProp, reinterpret_cast<void**>(pVal));
  }
  HRESULT get_SignalType(IEN_SIGNAL_TYPES** pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    // Built from the settings at the first successful read and then kept, so later reads answer
    // the same object without asking the settings again.
    if (!signalType_) {
      qx::ComPtr<IZeltDict_SignalProp> s;
      HRESULT hr = get_SignalSettings(s.put());
      if (FAILED(hr)) return hr;
      LONG type = 0;
      if (FAILED(hr = s->get_SignalType(&type))) return hr;
      qx::ComPtr<IEN_SIGNAL_TYPES> made;
      hr = CoCreateInstance(CLSID_EN_SIGNAL_TYPE, nullptr, CLSCTX_ALL, IID_IEN_SIGNAL_TYPES, made.put_void());
      if (FAILED(hr)) return hr;
      if (!made) return E_NOINTERFACE;
      // The value is set before the object enters signalType_, so a failure at any step leaves the
      // slot empty and no object without its value is ever handed out.
      if (FAILED(hr = made->OLE_SetValue(static_cast<ULONG>(type)))) return hr;
      signalType_ = std::move(made);
    }
    return signalType_.CopyTo(pVal);
  }
  // The speeds that belong to this signal; an empty array is created on first read for the host to
  // fill through Add.
  HRESULT get_RunSpeeds(ISvo_RunSpeedArray** pVal) override {
    return lazyObject<ISvo_RunSpeedArray, CSvo_RunSpeedArray>(runSpeeds_, pVal);
  }
  HRESULT putref_RunSpeeds(ISvo_RunSpeedArray* newVal) override {
    runSpeeds_ = newVal;
    return S_OK;
  }
  // Samples are held by reference in a float array object, so a put does not copy them and a large
  // measurement can be shared with the host.
  HRESULT get_Data(IOLEFloatArray** pVal) override { return lazyCreate(data_, CLSID_FloatArray, CLSCTX_ALL, pVal); }
  HRESULT putref_Data(IOLEFloatArray* newVal) override {
    data_ = newVal;
    return S_OK;
  }
  HRESULT get_Attributes(IZeltDict_DataAttributes** pVal) override {
    return lazyCreate(attributes_, CLSID_DataAttributes, CLSCTX_ALL, pVal);
  }
  HRESULT putref_Attributes(IZeltDict_DataAttributes* newVal) override {
    attributes_ = newVal;
    return S_OK;
  }

 protected:
  CSvo_SignalT() = default;
  ~CSvo_SignalT() = default;

 private:
  qx::ComPtr<ISettings> settings_;
  // Cache for get_SignalType; it has no put method, since the type is taken from the settings.
  qx::ComPtr<IEN_SIGNAL_TYPES> signalType_;
  qx::ComPtr<ISvo_RunSpeedArray> runSpeeds_;
  qx::ComPtr<IOLEFloatArray> data_;
  qx::ComPtr<IZeltDict_DataAttributes> attributes_;
};

// The settings are created from CLSID_WaveProp but requested as IZeltDict_WaveProp2, so that class
// has to support the interface or reading settings fails.
class CSvo_Wave final : public CSvo_SignalT<CSvo_Wave, ISvo_Wave, IZeltDict_WaveProp2, CLSID_WaveProp> {
 public:
  static ISvo_Wave* create() { return new (std::nothrow) CSvo_Wave; }
  static qx::DispTable<CSvo_Wave> dispTable();

  HRESULT get_Synchro(ISvo_SynchroArray** pVal) override {
    return lazyObject<ISvo_SynchroArray, CSvo_SynchroArray>(synchro_, pVal);
  }
  HRESULT putref_Synchro(ISvo_SynchroArray* newVal) override {
    synchro_ = newVal;
    return S_OK;
  }

 private:
  // Created empty on first read, like the other arrays; its Add makes the entries by class id.
  qx::ComPtr<ISvo_SynchroArray> synchro_;
};

// Adds no members to the common signal part; only its interface, settings type and table differ
// from those of a wave.
class CSvo_Spectrum final
    : public CSvo_SignalT<CSvo_Spectrum, ISvo_Spectrum, IZeltDict_SpectrumProp, CLSID_SpectrumProp> {
 public:
  static ISvo_Spectrum* create() { return new (std::nothrow) CSvo_Spectrum; }
  static qx::DispTable<CSvo_Spectrum> dispTable();
};

// The signals of one channel, all added under the same type. It derives from CSV_ComVector
// directly because its Add takes a type and chooses between two classes, which CSV_ObjVector
// cannot do.
class CSvo_SignalArray final : public CSV_ComVector<CSvo_SignalArray, ISvo_Signal, ISvo_SignalArray> {
 public:
  static ISvo_SignalArray* create() { return new (std::nothrow) CSvo_SignalArray; }
  static qx::DispTable<CSvo_SignalArray> dispTable();

  HRESULT Add(LONG nSignalType, ISvo_Signal** ppItem) override;
  HRESULT dAdd(LONG nSignalType, IDispatch** ppItem);
  // The type the first Add fixed; -1 before.
  LONG signalType() const { return signalType_; }

 private:
  // Independent of the point's member of the same name: this one is fixed by Add, the point's by
  // putref_Signals.
  LONG signalType_ = -1;
};

}  // namespace svo
