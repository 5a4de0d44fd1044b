// Svo_Machine: the description of the machine a signal was measured on: its settings object,
// the shop name, the prefixes and codes of plant, station, shop and machine.
//
// Stream: settings (interface), ShopName, PlantPrefix (texts), PlantCode (4), StationPrefix,
// StationCode, ShopPrefix, ShopCode, MachinePrefix, MachineCode. A new machine holds five empty
// texts (N = 2 each), not null ones.
#include "wavescopedo.h"

namespace wsdo {
namespace {

// Keeps one machine description and offers it through the ISvo_Machine methods, through late-bound
// dispatch calls and as a value written to a stream. All three work on the same members: the
// dispatch table leads to the interface methods, directly or through small adapters, and
// buildMarshalMembers binds one helper to each member in stream order. Texts are copied on the way
// in and out, while the settings object is shared by reference. Elements is declared but not
// implemented here.
class Machine final : public qx::DispatchImpl<Machine, ISvo_Machine, Machine>,
                      public CMarshalMBVT<Machine>,
                      public qx::Aggregatable<Machine>,
                      private LiveObject {
 public:
  explicit Machine(IUnknown* outer) : Aggregatable(outer) {
    // The list holds addresses, so the loop sets the members themselves. The destructor frees the
    // same five; a text member added to the class belongs in both lists.
    for (BSTR* t : {&shopName_, &plantPrefix_, &stationPrefix_, &shopPrefix_, &machinePrefix_})
      *t = SysAllocString(u"");
  }
  ~Machine() override {
    for (BSTR t : {shopName_, plantPrefix_, stationPrefix_, shopPrefix_, machinePrefix_}) SysFreeString(t);
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    // An interface added to the class has to be named here too, or queries for it find nothing.
    return qx::findInterfaceOf<Machine, ISvo_Machine, IDispatch, IMarshal>(this, riid);
  }
  static qx::DispTable<Machine> dispTable();
  // The same class id stands in kClasses, through which it is registered as a value-object class.
  static const CLSID& marshalClassId() { return CLSID_Svo_Machine; }
  // The order of these calls is the stream layout, so reader and writer must share it. Out of
  // step, a code would be taken for a text's byte count: 7 is odd and fails with
  // RPC_E_INVALID_DATA, but an even code could pass as a length.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_MachineProp>>(settings_, IID_IZeltDict_MachineProp));
    m.push_back(std::make_unique<CMarshalHelperText>(shopName_));
    m.push_back(std::make_unique<CMarshalHelperText>(plantPrefix_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(plantCode_));
    m.push_back(std::make_unique<CMarshalHelperText>(stationPrefix_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(stationCode_));
    m.push_back(std::make_unique<CMarshalHelperText>(shopPrefix_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(shopCode_));
    m.push_back(std::make_unique<CMarshalHelperText>(machinePrefix_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(machineCode_));
  }

  HRESULT get_settings(IZeltDict_MachineProp** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Missing settings are an error here, unlike a null text, which is returned with S_OK. On
    // success the caller owns the reference the query added.
    if (!settings_) return E_POINTER;
    return settings_->QueryInterface(IID_IZeltDict_MachineProp, reinterpret_cast<void**>(out));
  }
  // The previous settings go first; the new object is kept as its query answers.
  HRESULT putref_settings(IZeltDict_MachineProp* p) override {
    if (!p) return E_INVALIDARG;
    // If the query below fails, the machine is left without settings and get_settings then answers
    // E_POINTER.
    settings_ = nullptr;
    return p->QueryInterface(IID_IZeltDict_MachineProp, settings_.put_void());
  }

// The getter hands out a copy that the caller frees; the setter keeps its own copy, so the
// caller's string stays the caller's.
#define WSDO_MACHINE_TEXT(Name, member)                           \
  HRESULT get_##Name(BSTR* out) override {                        \
    if (!out) return E_INVALIDARG;                                \
    return copyText(member, out);                                 \
  }                                                               \
  HRESULT put_##Name(BSTR s) override { return storeText(member, s); }
// Codes are stored as given, with no range check.
#define WSDO_MACHINE_CODE(Name, member) \
  HRESULT get_##Name(ULONG* out) override {   \
    if (!out) return E_INVALIDARG;            \
    *out = member;                            \
    return S_OK;                              \
  }                                           \
  HRESULT put_##Name(ULONG v) override {      \
    member = v;                               \
    return S_OK;                              \
  }
  // Each line expands to a getter and a setter overriding the interface's pair. The order here has
  // no effect on the stream; buildMarshalMembers alone sets that.
  WSDO_MACHINE_TEXT(ShopName, shopName_)
  WSDO_MACHINE_TEXT(PlantPrefix, plantPrefix_)
  WSDO_MACHINE_CODE(PlantCode, plantCode_)
  WSDO_MACHINE_TEXT(StationPrefix, stationPrefix_)
  WSDO_MACHINE_CODE(StationCode, stationCode_)
  WSDO_MACHINE_TEXT(ShopPrefix, shopPrefix_)
  WSDO_MACHINE_CODE(ShopCode, shopCode_)
  WSDO_MACHINE_TEXT(MachinePrefix, machinePrefix_)
  WSDO_MACHINE_CODE(MachineCode, machineCode_)
#undef WSDO_MACHINE_TEXT
#undef WSDO_MACHINE_CODE

  // The element tree belongs to the signal view control's own machines.
  HRESULT get_Elements(ISvo_ElementArray** out) override {
    // The result is cleared even though the call fails, so the caller isn't left with an
    // uninitialised pointer.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT putref_Elements(ISvo_ElementArray*) override { return E_NOTIMPL; }

  // Dispatch side of the object-valued properties.
  HRESULT dGetSettings(IDispatch** out) { return get_settings(reinterpret_cast<IZeltDict_MachineProp**>(out)); }
  // Asks for the interface before touching the member, so an object that lacks it is refused and
  // the old settings stay. The local pointer also holds a reference while putref_settings lets go
  // of the previous object, which matters when both are the same.
  HRESULT dPutRefSettings(IDispatch* p) {
    if (!p) return E_INVALIDARG;
    qx::ComPtr<IZeltDict_MachineProp> s;
    HRESULT hr = p->QueryInterface(IID_IZeltDict_MachineProp, s.put_void());
    return FAILED(hr) ? hr : putref_settings(s.get());
  }
  HRESULT dGetElements(IDispatch** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT dPutRefElements(IDispatch*) { return E_NOTIMPL; }

 private:
  // Holds one counted reference and releases it by itself; the destructor frees only the texts.
  qx::ComPtr<IZeltDict_MachineProp> settings_;
  // The machine owns its text members. Replace them only through storeText or the marshal helper,
  // which free the previous string.
  BSTR shopName_ = nullptr;
  BSTR plantPrefix_ = nullptr;
  ULONG plantCode_ = 0;
  BSTR stationPrefix_ = nullptr;
  ULONG stationCode_ = 0;
  BSTR shopPrefix_ = nullptr;
  ULONG shopCode_ = 0;
  BSTR machinePrefix_ = nullptr;
  ULONG machineCode_ = 0;
};

using MachineDisp = qx::DispBuilder<Machine>;
// Getter and setter of a property share name and id, and the ids 1 to 11 are what late-bound
// callers use, so they must stay as they are. Text and code properties name the interface methods
// directly; settings and Elements go through the adapters above, which take and return IDispatch
// pointers.
constexpr auto kMachineDispTable =
    qx::makeDispTable<Machine>(
        MachineDisp::get<&Machine::dGetSettings>(u"settings", 1),
        MachineDisp::putRef<&Machine::dPutRefSettings>(u"settings", 1),
        MachineDisp::get<&ISvo_Machine::get_ShopName>(u"ShopName", 2),
        MachineDisp::put<&ISvo_Machine::put_ShopName>(u"ShopName", 2),
        MachineDisp::get<&ISvo_Machine::get_PlantPrefix>(u"PlantPrefix", 3),
        MachineDisp::put<&ISvo_Machine::put_PlantPrefix>(u"PlantPrefix", 3),
        MachineDisp::get<&ISvo_Machine::get_PlantCode>(u"PlantCode", 4),
        MachineDisp::put<&ISvo_Machine::put_PlantCode>(u"PlantCode", 4),
        MachineDisp::get<&ISvo_Machine::get_StationPrefix>(u"StationPrefix", 5),
        MachineDisp::put<&ISvo_Machine::put_StationPrefix>(u"StationPrefix", 5),
        MachineDisp::get<&ISvo_Machine::get_StationCode>(u"StationCode", 6),
        MachineDisp::put<&ISvo_Machine::put_StationCode>(u"StationCode", 6),
        MachineDisp::get<&ISvo_Machine::get_ShopPrefix>(u"ShopPrefix", 7),
        MachineDisp::put<&ISvo_Machine::put_ShopPrefix>(u"ShopPrefix", 7),
        MachineDisp::get<&ISvo_Machine::get_ShopCode>(u"ShopCode", 8),
        MachineDisp::put<&ISvo_Machine::put_ShopCode>(u"ShopCode", 8),
        MachineDisp::get<&ISvo_Machine::get_MachinePrefix>(u"MachinePrefix", 9),
        MachineDisp::put<&ISvo_Machine::put_MachinePrefix>(u"MachinePrefix", 9),
        MachineDisp::get<&ISvo_Machine::get_MachineCode>(u"MachineCode", 10),
        MachineDisp::put<&ISvo_Machine::put_MachineCode>(u"MachineCode", 10),
        MachineDisp::get<&Machine::dGetElements>(u"Elements", 11),
        MachineDisp::putRef<&Machine::dPutRefElements>(u"Elements", 11));

// The table serves ISvo_Machine; its type information is named after the interface.
qx::DispTable<Machine> Machine::dispTable() {
  // The constant table is copied so that the type information can be filled in on the copy.
  qx::DispTable<Machine> t = kMachineDispTable;
  t.typeInfoIid = &IID_ISvo_Machine;
  t.typeName = u"ISvo_Machine";
  return t;
}

}  // namespace

// The entry for Svo_Machine in kClasses points here. A non-null outer is the object that
// aggregates the new machine and is passed on to its constructor.
HRESULT createMachine(IUnknown* outer, REFIID riid, void** ppv) { return createObject<Machine>(outer, riid, ppv); }

}  // namespace wsdo
