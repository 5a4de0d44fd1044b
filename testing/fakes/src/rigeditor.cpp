/*
 * Imitates a rig editor as a tree of COM objects that record their calls as text and remember the
 * values put into them. FakeRigEditor hands out the grid, and the grid leads on to elements,
 * points, parameters, templates and lists, made on first request and then reused by name. All of
 * them share one RigEditorLog, which can also make a chosen call fail, and the nodes keep their
 * properties in one Model under their object names. A test reads the log and the model through the
 * editor. RigEditorClasses makes such editors creatable by CLSID and keeps those that were
 * created.
 */
#include "qx/fakes/rigeditor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "qx/com.h"
#include "qx/text.h"

namespace qx::fakes {

// ---- RigEditorLog ----

std::vector<std::string> RigEditorLog::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can walk the list while other threads go on recording.
  return calls_;
}

void RigEditorLog::clear() {
  std::lock_guard lock(mutex_);
  // Forgets the recorded calls only; failures set through failOn stay in force.
  calls_.clear();
}

void RigEditorLog::failOn(const std::string& call, HRESULT hr) {
  std::lock_guard lock(mutex_);
  // S_OK removes a planned failure. Any other code stays until it is replaced or removed, so it
  // meets every matching call and not just the next one.
  if (hr == S_OK)
    failures_.erase(call);
  else
    failures_[call] = hr;
}

HRESULT RigEditorLog::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  // The call is logged even when it is about to fail. The lookup needs the full text with its
  // arguments: a failure set for "grid.SetRegime(1,0)" leaves "grid.SetRegime(2,0)" alone.
  calls_.push_back(call);
  auto it = failures_.find(call);
  return it == failures_.end() ? S_OK : it->second;
}

namespace {

std::string rigArg(ULONG v) { return std::to_string(v); }
std::string rigArg(LONG v) { return std::to_string(v); }
std::string rigArg(USHORT v) { return std::to_string(v); }
// %g keeps six significant digits and drops trailing zeros, so 0.5 is logged as "0.5" and 1234567
// as "1.23457e+06". Expected log texts must use this form.
std::string rigArg(FLOAT v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}
// A null BSTR is logged like an empty text.
std::string rigArg(BSTR v) { return v ? qx::toUtf8(std::u16string_view(v)) : std::string(); }
// Masks are logged in upper-case hexadecimal without padding: 10 becomes "0xA".
std::string rigMask(ULONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// Joins the arguments with commas and no spaces, so 1 and 0 give "1,0". Each argument type needs a
// rigArg overload.
template <class... A>
std::string rigArgs(const A&... a) {
  std::string out;
  ((out += (out.empty() ? "" : ","), out += rigArg(a)), ...);
  return out;
}

}  // namespace

// The state behind one editor. Object names are the keys of all three maps, so a property outlives
// the object that wrote it and can be read without asking for the object. The maps have no lock of
// their own; only the log does.
struct FakeRigEditor::Model {
  RigEditorLogPtr log;
  std::map<std::string, qx::ComPtr<IUnknown>> objects;  // objects made by getters, by name
  // Object name, then property name. Integers, masks and floats share double, which holds every
  // 32-bit integer and every FLOAT exactly.
  std::map<std::string, std::map<std::string, double>> numbers;
  std::map<std::string, std::map<std::string, std::u16string>> texts;
};
using RigModelPtr = std::shared_ptr<FakeRigEditor::Model>;

namespace {

// Like RigNode::child, but for lists that are built from the log and a name. They hold no pointer
// to the model and so take no part in its reference cycle.
template <class T, class I>
HRESULT rigListOf(const RigModelPtr& model, const std::string& name, I** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  // operator[] makes an empty slot for a new name. The reference stays valid while other names are
  // added, because a map does not move its entries.
  qx::ComPtr<IUnknown>& slot = model->objects[name];
  if (!slot) {
    auto made = qx::makeObject<T>(model->log, name);
    if (!made) return E_OUTOFMEMORY;
    slot = static_cast<IUnknown*>(static_cast<I*>(made.get()));
  }
  return slot->QueryInterface(QX_UUIDOF(I), reinterpret_cast<void**>(pp));
}

// What every object of the model shares: its name, the model, the recording and the properties.
class RigNode {
 public:
  RigNode(RigModelPtr model, std::string name) : model_(std::move(model)), name_(std::move(name)) {}

 protected:
  // Builds the logged text, such as "elements[0].GetPoints" or "grid.SetRegime(1,0)", and returns
  // the planned result for it. Methods call this before they check arguments or change state, so a
  // planned failure leaves the state as it was.
  HRESULT call(const std::string& method, const std::string& args = {}) {
    return model_->log->record(name_ + "." + method + (args.empty() ? std::string() : "(" + args + ")"));
  }
  // Logs "get_" plus the property name, then reads the model. A property never written reads as 0,
  // because operator[] adds it with that value.
  template <class T>
  HRESULT getNum(const char* prop, T* out) {
    HRESULT hr = call(std::string("get_") + prop);
    if (FAILED(hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = static_cast<T>(model_->numbers[name_][prop]);
    return S_OK;
  }
  template <class T>
  HRESULT putNum(const char* prop, T v) {
    HRESULT hr = call(std::string("put_") + prop, rigArg(v));
    // Stored only on success, so after a planned failure the getter still gives the previous
    // value.
    if (SUCCEEDED(hr)) model_->numbers[name_][prop] = static_cast<double>(v);
    return hr;
  }
  HRESULT getText(const char* prop, BSTR* out) {
    HRESULT hr = call(std::string("get_") + prop);
    if (FAILED(hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = SysAllocString(model_->texts[name_][prop].c_str());
    return S_OK;
  }
  HRESULT putText(const char* prop, BSTR v) {
    HRESULT hr = call(std::string("put_") + prop, rigArg(v));
    // Null is stored as an empty text, so the two can't be told apart later.
    if (SUCCEEDED(hr)) model_->texts[name_][prop] = v ? std::u16string(v) : std::u16string();
    return hr;
  }
  // The method is logged under its own name with a hexadecimal argument, not as "put_". The new
  // mask replaces the old one; bits are not merged.
  HRESULT setMask(const char* method, const char* prop, ULONG v) {
    HRESULT hr = call(method, rigMask(v));
    if (SUCCEEDED(hr)) model_->numbers[name_][prop] = v;
    return hr;
  }
  // The object of that name, made as T(model, name, extra...) on the first request.
  template <class T, class I, class... A>
  HRESULT child(const std::string& childName, I** pp, A&&... extra) {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    // The name alone identifies the object. A second request gets the same one, and its extra
    // arguments are then ignored. Two kinds of object must not share a name, or the later request
    // would meet an object of the wrong type.
    qx::ComPtr<IUnknown>& slot = model_->objects[childName];
    if (!slot) {
      auto made = qx::makeObject<T>(model_, childName, std::forward<A>(extra)...);
      if (!made) return E_OUTOFMEMORY;
      slot = static_cast<IUnknown*>(static_cast<I*>(made.get()));
    }
    // Gives the caller a reference of its own, while the slot keeps the model's.
    return slot->QueryInterface(QX_UUIDOF(I), reinterpret_cast<void**>(pp));
  }
  // A named object kept outside the model's map (array entries).
  template <class T>
  qx::ComPtr<T> make(const std::string& childName) {
    return qx::makeObject<T>(model_, childName);
  }

  RigModelPtr model_;
  std::string name_;
};

// The dispatch methods are not logged. Callers must use the typed interfaces, since late binding
// gets E_NOTIMPL.
#define QX_FAKE_NO_DISPATCH                                                                                  \
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                                               \
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                                  \
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }                 \
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {              \
    return E_NOTIMPL;                                                                                          \
  }
// The property name is turned into the text used for both the log and the model.
// QX_FAKE_NUM(Rotation, ULONG) logs "get_Rotation" and "put_Rotation(2)" and keeps the value under
// "Rotation".
#define QX_FAKE_NUM(Prop, T)                                                  \
  HRESULT get_##Prop(T* p) override { return getNum(#Prop, p); }              \
  HRESULT put_##Prop(T v) override { return putNum(#Prop, v); }
#define QX_FAKE_TEXT(Prop)                                                    \
  HRESULT get_##Prop(BSTR* p) override { return getText(#Prop, p); }          \
  HRESULT put_##Prop(BSTR v) override { return putText(#Prop, v); }
#define QX_FAKE_DESCRIPTION \
  QX_FAKE_TEXT(Name)        \
  QX_FAKE_TEXT(Description)

// Copies user data out in the two-step COM manner. With 10 bytes stored, a null buffer or a size
// of 4 sets *pcb to 10 and returns E_INVALIDARG; a second call with 10 bytes of room succeeds. No
// data gives S_FALSE and a size of 0.
HRESULT rigUserDataOut(const std::vector<BYTE>& data, BYTE* buffer, ULONG* pcb) {
  if (!pcb) return E_INVALIDARG;
  if (data.empty()) {
    *pcb = 0;
    return S_FALSE;
  }
  if (!buffer || *pcb < data.size()) {
    *pcb = static_cast<ULONG>(data.size());
    return E_INVALIDARG;
  }
  std::copy(data.begin(), data.end(), buffer);
  *pcb = static_cast<ULONG>(data.size());
  return S_OK;
}

class FakeRigFilter final : public qx::ComObject<FakeRigFilter, IFilter>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_NUM(Type, ULONG)
  QX_FAKE_NUM(CentralFrequency, FLOAT)
};

class FakeRigSignal final : public qx::ComObject<FakeRigSignal, ISignal>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_NUM(SignalType, ULONG)
  QX_FAKE_NUM(UnitType, ULONG)
  QX_FAKE_NUM(Samples, ULONG)
  QX_FAKE_NUM(HighFrequency, FLOAT)
  QX_FAKE_NUM(LowFrequency, FLOAT)
  QX_FAKE_NUM(AverageType, ULONG)
  QX_FAKE_NUM(AverageCount, ULONG)
  QX_FAKE_NUM(AverageSync, ULONG)
  QX_FAKE_NUM(SpectrumWindow, ULONG)
  QX_FAKE_NUM(SpectrumAveraging, ULONG)
  QX_FAKE_NUM(SpectrumSync, ULONG)
  QX_FAKE_NUM(Lines, ULONG)
  QX_FAKE_NUM(OverlapPercent, ULONG)
  HRESULT GetFilter(IFilter** pp) override {
    HRESULT hr = call("GetFilter");
    // The child's name extends the parent's, for example "defaultPoint.signal.filter", so the
    // properties of different signals' filters stay apart.
    return FAILED(hr) ? hr : child<FakeRigFilter>(name_ + ".filter", pp);
  }
};

class FakeRigTransducer final : public qx::ComObject<FakeRigTransducer, ITransducer>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_NUM(ModelID, ULONG)
  QX_FAKE_NUM(SensitivityVal, FLOAT)
  QX_FAKE_NUM(DisplacementVal, FLOAT)
  QX_FAKE_TEXT(SerialNumber)
};

class FakeRigParameter final : public qx::ComObject<FakeRigParameter, IParameter>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_DESCRIPTION
  HRESULT GetChanged(ULONG* p) override { return getNum("Changed", p); }
  // The pair is logged unevenly: SetChanged appears under that name, but GetChanged goes through
  // getNum and appears as "get_Changed". ControlMask likewise appears as "get_ControlMask".
  HRESULT SetChanged(ULONG mask) override { return setMask("SetChanged", "Changed", mask); }
  QX_FAKE_NUM(BandParam, ULONG)
  QX_FAKE_NUM(UnitType, ULONG)
  QX_FAKE_NUM(HighFrequency, FLOAT)
  QX_FAKE_NUM(CentralFrequency, FLOAT)
  QX_FAKE_NUM(CentralFrequencyN, ULONG)
  QX_FAKE_NUM(LowFrequency, FLOAT)
  QX_FAKE_NUM(Calculated, LONG)
  QX_FAKE_NUM(HighAlarmLevel, FLOAT)
  QX_FAKE_NUM(HighWarningLevel, FLOAT)
  QX_FAKE_NUM(LowWarningLevel, FLOAT)
  QX_FAKE_NUM(LowAlarmLevel, FLOAT)
  QX_FAKE_NUM(LevelD, FLOAT)
  QX_FAKE_NUM(LevelS, FLOAT)
  QX_FAKE_NUM(TimeInterval, ULONG)
  HRESULT ControlMask(ULONG* p) override { return getNum("ControlMask", p); }
  // Removes only the given bits: a stored 7 with mask 2 becomes 5.
  HRESULT ClearControlMask(ULONG mask) override {
    HRESULT hr = call("ClearControlMask", rigMask(mask));
    if (SUCCEEDED(hr)) {
      double& m = model_->numbers[name_]["ControlMask"];
      // The stored double has to go back to an integer for the bit operation.
      m = static_cast<ULONG>(m) & ~mask;
    }
    return hr;
  }
  QX_FAKE_NUM(CentralFreqType, ULONG)
  QX_FAKE_NUM(BandRangesType, ULONG)
  HRESULT SetUserData(const BYTE* data, ULONG cb) override {
    HRESULT hr = call("SetUserData", std::to_string(data ? cb : 0));
    // Null data clears what was stored whatever cb says: both ends of the range are then null, so
    // no pointer arithmetic is done on it. The log shows 0 as the size in that case.
    if (SUCCEEDED(hr)) userData_.assign(data, data ? data + cb : data);
    return hr;
  }
  HRESULT GetUserData(BYTE* buffer, ULONG* pcb) override {
    HRESULT hr = call("GetUserData");
    return FAILED(hr) ? hr : rigUserDataOut(userData_, buffer, pcb);
  }

 private:
  std::vector<BYTE> userData_;
};

// The arrays of data objects: entry i of array "a" is "a[i]".
template <class Self, class I, class Item, class ItemImpl>
class FakeRigObjects : public qx::ComObject<Self, I>, protected RigNode {
 public:
  using RigNode::RigNode;
  // The items live in the array itself and not in the model's object map, but their properties are
  // in the model under the item's name.
  QX_FAKE_NO_DISPATCH
  HRESULT GetSize(LONG* p) override {
    HRESULT hr = call("GetSize");
    if (FAILED(hr)) return hr;
    if (!p) return E_INVALIDARG;
    *p = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT DeleteAt(LONG index) override {
    HRESULT hr = call("DeleteAt", rigArg(index));
    if (FAILED(hr)) return hr;
    // The sign is tested first, because a negative index would become a huge number in the cast.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    // Later items move down one index but keep their names.
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT Add(Item** pp) override {
    HRESULT hr = call("Add");
    if (FAILED(hr)) return hr;
    if (!pp) return E_INVALIDARG;
    // made_ counts all items ever added and never goes back, so a name is not reused. After two
    // Adds, DeleteAt(0) and another Add, the new item is "a[2]" at index 1. Reusing a name would
    // give the new item the deleted one's properties.
    auto item = make<ItemImpl>(name_ + "[" + std::to_string(made_++) + "]");
    if (!item) return E_FAIL;
    items_.emplace_back(static_cast<Item*>(item.get()));
    *pp = item.get();
    (*pp)->AddRef();
    return S_OK;
  }
  HRESULT GetAt(LONG index, Item** pp) override {
    HRESULT hr = call("GetAt", rigArg(index));
    if (FAILED(hr)) return hr;
    // On failure *pp is left untouched here, unlike in child, which sets it to null.
    if (!pp || index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    *pp = items_[index].get();
    (*pp)->AddRef();
    return S_OK;
  }

 protected:
  std::vector<qx::ComPtr<Item>> items_;

 private:
  size_t made_ = 0;
};

class FakeRigParameterArray final
    : public FakeRigObjects<FakeRigParameterArray, IParameterArray, IParameter, FakeRigParameter> {
 public:
  using FakeRigObjects::FakeRigObjects;
};

class FakeRigPoint final : public qx::ComObject<FakeRigPoint, IPoint>, RigNode {
 public:
  FakeRigPoint(RigModelPtr model, std::string name) : RigNode(std::move(model), std::move(name)) {
    // A point starts with one channel instead of the usual 0. This runs when the point is made, so
    // a Channels value given earlier through setNumber is overwritten.
    model_->numbers[name_]["Channels"] = 1;
  }
  QX_FAKE_NO_DISPATCH
  QX_FAKE_DESCRIPTION
  HRESULT GetChanged(ULONG* p) override { return getNum("Changed", p); }
  HRESULT SetChanged(ULONG mask) override { return setMask("SetChanged", "Changed", mask); }
  QX_FAKE_NUM(Channels, ULONG)
  QX_FAKE_NUM(PointNumber, ULONG)
  HRESULT GetDirection(ULONG channel, ULONG* p) override {
    HRESULT hr = call("GetDirection", rigArg(channel));
    if (FAILED(hr)) return hr;
    // Two channels can be addressed, 0 and 1, whatever Channels says. Each has its own key,
    // "Direction0" or "Direction1", which a test passes to number.
    if (!p || channel > 1) return E_INVALIDARG;
    *p = static_cast<ULONG>(model_->numbers[name_]["Direction" + std::to_string(channel)]);
    return S_OK;
  }
  HRESULT SetDirection(ULONG channel, ULONG direction) override {
    HRESULT hr = call("SetDirection", rigArgs(channel, direction));
    if (FAILED(hr)) return hr;
    if (channel > 1) return E_INVALIDARG;
    model_->numbers[name_]["Direction" + std::to_string(channel)] = direction;
    return S_OK;
  }
  QX_FAKE_TEXT(Label)
  QX_FAKE_NUM(Rotation, ULONG)
  HRESULT Signal(ISignal** pp) override {
    HRESULT hr = call("Signal");
    return FAILED(hr) ? hr : child<FakeRigSignal>(name_ + ".signal", pp);
  }
  HRESULT Transducer(ULONG channel, ITransducer** pp) override {
    HRESULT hr = call("Transducer", rigArg(channel));
    if (FAILED(hr)) return hr;
    if (channel > 1) return E_INVALIDARG;
    // Each channel has its own transducer object, such as "defaultPoint.transducer1".
    return child<FakeRigTransducer>(name_ + ".transducer" + std::to_string(channel), pp);
  }
  HRESULT Control(IParameterArray** pp) override {
    HRESULT hr = call("Control");
    return FAILED(hr) ? hr : child<FakeRigParameterArray>(name_ + ".control", pp);
  }
  HRESULT SetUserData(const BYTE* data, ULONG cb) override {
    HRESULT hr = call("SetUserData", std::to_string(data ? cb : 0));
    if (SUCCEEDED(hr)) userData_.assign(data, data ? data + cb : data);
    return hr;
  }
  HRESULT GetUserData(BYTE* buffer, ULONG* pcb) override {
    HRESULT hr = call("GetUserData");
    return FAILED(hr) ? hr : rigUserDataOut(userData_, buffer, pcb);
  }

 private:
  std::vector<BYTE> userData_;
};

class FakeRigPointArray final : public FakeRigObjects<FakeRigPointArray, IPointArray, IPoint, FakeRigPoint> {
 public:
  using FakeRigObjects::FakeRigObjects;
};

class FakeRigElement final : public qx::ComObject<FakeRigElement, IElement>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_DESCRIPTION
  HRESULT GetPoints(IPointArray** pp) override {
    HRESULT hr = call("GetPoints");
    return FAILED(hr) ? hr : child<FakeRigPointArray>(name_ + ".points", pp);
  }
  QX_FAKE_NUM(Convolute, LONG)
  HRESULT GetRotationTypes(INameIDArray** pp) override {
    HRESULT hr = call("GetRotationTypes");
    return FAILED(hr) ? hr : rigListOf<FakeNameIDArray>(model_, name_ + ".rotationTypes", pp);
  }
};

class FakeRigElementArray final : public FakeRigObjects<FakeRigElementArray, IElementArray, IElement, FakeRigElement> {
 public:
  using FakeRigObjects::FakeRigObjects;
};

class FakeRigTransModel final : public qx::ComObject<FakeRigTransModel, ITransModel>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_NUM(ModelID, ULONG)
  QX_FAKE_TEXT(TypeName)
  QX_FAKE_NUM(SensitivityUnit, ULONG)
  QX_FAKE_NUM(SensorUnit, ULONG)
  QX_FAKE_NUM(SensitivityDef, FLOAT)
  QX_FAKE_NUM(DisplacementDef, FLOAT)
  QX_FAKE_TEXT(SerialNumberDef)
};

// The grid's transducer models: GetByType answers the first entry with that ModelID, E_INVALIDARG
// when none has it.
class FakeRigTransModelArray final
    : public FakeRigObjects<FakeRigTransModelArray, ITransModelArray, ITransModel, FakeRigTransModel> {
 public:
  using FakeRigObjects::FakeRigObjects;
  HRESULT GetByType(ULONG modelId, ITransModel** pp) override {
    HRESULT hr = call("GetByType", rigArg(modelId));
    if (FAILED(hr)) return hr;
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    // Each entry looked at logs its own get_ModelID, so a search adds several lines to the log. An
    // entry whose getter is set to fail is passed over.
    for (const qx::ComPtr<ITransModel>& m : items_) {
      ULONG id = 0;
      if (SUCCEEDED(m->get_ModelID(&id)) && id == modelId) {
        *pp = m.get();
        (*pp)->AddRef();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
};

class FakeRigSignalTemplate final : public qx::ComObject<FakeRigSignalTemplate, ISignalTemplate>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  HRESULT SetNotUsed(ULONG cells) override { return setMask("SetNotUsed", "NotUsed", cells); }
  // These getters log the method and hand out a list named after it, so the one for signal type 2
  // is found as "signal2.UnitsType".
  HRESULT UnitsType(IDWordArray** pp) override { return dwords("UnitsType", pp); }
  HRESULT UpperFreq(IFltArray** pp) override { return floats("UpperFreq", pp); }
  HRESULT LowerFreq(IFltArray** pp) override { return floats("LowerFreq", pp); }
  HRESULT Samples(IDWordArray** pp) override { return dwords("Samples", pp); }
  HRESULT AverageType(IDWordArray** pp) override { return dwords("AverageType", pp); }
  HRESULT AverageCount(IDWordArray** pp) override { return dwords("AverageCount", pp); }
  HRESULT AverageSync(IDWordArray** pp) override { return dwords("AverageSync", pp); }
  HRESULT AverageWindow(IDWordArray** pp) override { return dwords("AverageWindow", pp); }
  HRESULT SpectrumAverageType(IDWordArray** pp) override { return dwords("SpectrumAverageType", pp); }
  HRESULT SpectrumAverageSync(IDWordArray** pp) override { return dwords("SpectrumAverageSync", pp); }

 private:
  HRESULT dwords(const char* method, IDWordArray** pp) {
    HRESULT hr = call(method);
    if (FAILED(hr)) return hr;
    // A null pointer gives E_FAIL here; the check inside rigListOf, which would give E_INVALIDARG,
    // is not reached.
    if (!pp) return E_FAIL;
    return rigListOf<FakeDWordArray>(model_, name_ + "." + method, pp);
  }
  HRESULT floats(const char* method, IFltArray** pp) {
    HRESULT hr = call(method);
    if (FAILED(hr)) return hr;
    if (!pp) return E_FAIL;
    return rigListOf<FakeFltArray>(model_, name_ + "." + method, pp);
  }
};

class FakeRigTemplate final : public qx::ComObject<FakeRigTemplate, IMachineTemplateME>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  QX_FAKE_DESCRIPTION
  HRESULT Channels(IDWordArray** pp) override {
    HRESULT hr = call("Channels");
    return FAILED(hr) ? hr : rigListOf<FakeDWordArray>(model_, "template.Channels", pp);
  }
  HRESULT AddSignalType(ULONG type, ISignalTemplate** pp) override {
    HRESULT hr = call("AddSignalType", rigArg(type));
    if (FAILED(hr)) return hr;
    // Types 1 to 4 are valid and become "signal1" to "signal4". Asking again for a type returns
    // the existing template with what was set on it.
    if (!pp || type == 0 || type > 4) return E_FAIL;
    return child<FakeRigSignalTemplate>("signal" + std::to_string(type), pp);
  }
  HRESULT GetDefaultPnt(IPoint** pp) override {
    HRESULT hr = call("GetDefaultPnt");
    if (FAILED(hr)) return hr;
    if (!pp) return E_FAIL;
    return child<FakeRigPoint>("defaultPoint", pp);
  }
  HRESULT GetDefaultBand(ULONG type, IParameter** pp) override {
    HRESULT hr = call("GetDefaultBand", rigArg(type));
    if (FAILED(hr)) return hr;
    // Bands run from 1 to 5, one more than the signal types.
    if (!pp || type == 0 || type > 5) return E_FAIL;
    return child<FakeRigParameter>("defaultBand" + std::to_string(type), pp);
  }
};

class FakeRigGrid final : public qx::ComObject<FakeRigGrid, IRigEditorGrid>, RigNode {
 public:
  using RigNode::RigNode;
  QX_FAKE_NO_DISPATCH
  HRESULT GetElementsArray(IElementArray** pp) override {
    HRESULT hr = call("GetElementsArray");
    return FAILED(hr) ? hr : child<FakeRigElementArray>("elements", pp);
  }
  HRESULT GetTransducers(ITransModelArray** pp) override {
    // Cleared before the call is logged, so the caller gets null even when a failure is planned.
    if (pp) *pp = nullptr;
    HRESULT hr = call("GetTransducers");
    return FAILED(hr) ? hr : child<FakeRigTransModelArray>("transducers", pp);
  }
  HRESULT ActivateModels(LONG refill) override { return call("ActivateModels", rigArg(refill)); }
  HRESULT Present() override { return call("Present"); }
  HRESULT HideGroups(ULONG cols) override { return setMask("HideGroups", "HiddenGroups", cols); }
  HRESULT CollapseGroups(ULONG cols) override { return setMask("CollapseGroups", "CollapsedGroups", cols); }
  HRESULT GetDevTemplate(IMachineTemplateME** pp) override {
    HRESULT hr = call("GetDevTemplate");
    return FAILED(hr) ? hr : child<FakeRigTemplate>("template", pp);
  }
  HRESULT Undo() override { return call("Undo"); }
  HRESULT UndoToInitial() override { return call("UndoToInitial"); }
  HRESULT Redo() override { return call("Redo"); }
  // The layout record in the stream "GridCfg": "CGEM", version 257, the collapsed groups, the
  // number of column widths and (column, width) pairs, each a little-endian 32-bit value.
  HRESULT SaveConfig(IStorage* storage) override {
    HRESULT hr = call("SaveConfig");
    if (FAILED(hr)) return hr;
    if (!storage) return E_POINTER;
    // The first word comes out as the bytes 43 47 45 4D, "CGEM", because the loop below writes the
    // lowest byte first.
    std::vector<uint32_t> words = {0x4D454743u, 257u, static_cast<uint32_t>(model_->numbers[name_]["CollapsedGroups"])};
    std::vector<std::pair<uint32_t, uint32_t>> widths;
    // Column widths sit among the other grid properties under keys such as "Width3"; the digits
    // after the prefix are the column. Any grid property set by a test under a name starting with
    // "Width" must therefore go on with a number, or stoul throws. The keys are in text order, so
    // column 10 is written before column 2.
    for (const auto& [key, value] : model_->numbers[name_])
      if (key.rfind("Width", 0) == 0)
        widths.emplace_back(static_cast<uint32_t>(std::stoul(key.substr(5))), static_cast<uint32_t>(value));
    words.push_back(static_cast<uint32_t>(widths.size()));
    for (const auto& [column, width] : widths) {
      words.push_back(column);
      words.push_back(width);
    }
    std::vector<BYTE> bytes;
    // Writes four bytes for each word whatever the machine's byte order. Two widths make 4 + 4
    // words, 32 bytes in all.
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(w >> (8 * i)));
    qx::ComPtr<IStream> stream;
    hr = storage->CreateStream(u"GridCfg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    // A stream may take fewer bytes than asked and still report success, so the count is checked
    // as well.
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  // E_FAIL when the stream is missing, short or of another kind or version.
  HRESULT LoadConfig(IStorage* storage) override {
    HRESULT hr = call("LoadConfig");
    if (FAILED(hr)) return hr;
    if (!storage) return E_POINTER;
    qx::ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(u"GridCfg", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put())))
      return E_FAIL;
    // Reads one little-endian word. A short read counts as failure, so a cut-off stream never
    // yields a half-filled value.
    auto next = [&](uint32_t& w) {
      BYTE b[4] = {};
      ULONG got = 0;
      if (FAILED(stream->Read(b, 4, &got)) || got != 4) return false;
      w = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      return true;
    };
    uint32_t magic = 0, version = 0, collapsed = 0, count = 0;
    // The order of the reads is the file's order, and || stops at the first problem. The limit of
    // 256 keeps a damaged count from driving a long loop.
    if (!next(magic) || !next(version) || magic != 0x4D454743u || version != 257 || !next(collapsed) || !next(count) ||
        count > 256)
      return E_FAIL;
    // Widths are gathered aside and applied once everything has been read, so a failed load
    // changes nothing in the grid.
    std::map<std::string, double> widths;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t column = 0, width = 0;
      if (!next(column) || !next(width)) return E_FAIL;
      widths["Width" + std::to_string(column)] = width;
    }
    auto& props = model_->numbers[name_];
    props["CollapsedGroups"] = collapsed;
    // Columns the stream does not mention keep the width they had. If a column occurs twice, its
    // last width wins.
    for (const auto& [key, value] : widths) props[key] = value;
    return S_OK;
  }
  HRESULT SetColumnWidth(ULONG column, int width) override {
    HRESULT hr = call("SetColumnWidth", rigArgs(column, width));
    if (SUCCEEDED(hr)) model_->numbers[name_]["Width" + std::to_string(column)] = width;
    return hr;
  }
  HRESULT SetCallback(IMachineCallback* cb) override {
    HRESULT hr = call("SetCallback");
    // Replaces the callback held before, and null just drops it. The grid only keeps the reference
    // and never calls it, so a test must raise the events itself.
    if (SUCCEEDED(hr)) callback_ = cb;
    return hr;
  }
  HRESULT GetUnitTypes(INameIDArray** pp) override { return names("GetUnitTypes", "unitTypes", pp); }
  HRESULT GetAverageTypes(INameIDArray** pp) override { return names("GetAverageTypes", "averageTypes", pp); }
  HRESULT GetSyncTypes(INameIDArray** pp) override { return names("GetSyncTypes", "syncTypes", pp); }
  HRESULT GetSpectrumWnds(INameIDArray** pp) override { return names("GetSpectrumWnds", "spectrumWnds", pp); }
  HRESULT GetFilterTypes(INameIDArray** pp) override { return names("GetFilterTypes", "filterTypes", pp); }
  HRESULT GetDirectionTypes(INameIDArray** pp) override { return names("GetDirectionTypes", "directionTypes", pp); }
  HRESULT GetCentFreqArr(IDWordArray** pp) override {
    HRESULT hr = call("GetCentFreqArr");
    return FAILED(hr) ? hr : rigListOf<FakeDWordArray>(model_, "centFreqs", pp);
  }
  HRESULT SetRegime(ULONG regime, LONG redraw) override {
    HRESULT hr = call("SetRegime", rigArgs(regime, redraw));
    if (SUCCEEDED(hr)) model_->numbers[name_]["Regime"] = regime;
    return hr;
  }
  HRESULT OpenStorage(IStorage** pp) override {
    if (pp) *pp = nullptr;
    HRESULT hr = call("OpenStorage");
    // There is no storage to hand out: even without a planned failure the result is E_NOTIMPL and
    // *pp is null.
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  HRESULT SetCellsColor(ULONG kind, ULONG rgb) override { return call("SetCellsColor", rigArgs(kind, rgb)); }
  HRESULT Refill() override { return call("Refill"); }
  HRESULT Commit() override { return call("Commit"); }
  HRESULT DisableActions(ULONG actions) override { return setMask("DisableActions", "DisabledActions", actions); }

  // Called when the editor goes, so that a grid a test still holds does not keep the callback
  // alive too.
  void dropCallback() { callback_.reset(); }

 private:
  // These lists have plain names without the "grid." prefix: a test finds the one from
  // GetUnitTypes as list("unitTypes").
  HRESULT names(const char* method, const char* list, INameIDArray** pp) {
    HRESULT hr = call(method);
    return FAILED(hr) ? hr : rigListOf<FakeNameIDArray>(model_, list, pp);
  }
  qx::ComPtr<IMachineCallback> callback_;
};

#undef QX_FAKE_NO_DISPATCH
#undef QX_FAKE_NUM
#undef QX_FAKE_TEXT
#undef QX_FAKE_DESCRIPTION

}  // namespace

// ---- Name-id lists ----

std::vector<ULONG> FakeNameIDArray::members(ULONG group) const {
  // Uses find so that asking about an unknown group does not create it; such a group reads as
  // empty.
  auto it = members_.find(group);
  return it == members_.end() ? std::vector<ULONG>{} : it->second;
}

HRESULT FakeNameIDArray::Free() {
  HRESULT hr = log_->record(name_ + ".Free");
  if (FAILED(hr)) return hr;
  items_.clear();
  // Groups lose their members but stay known, so ids added after Free can be put into them without
  // a new AddGroup.
  for (auto& [group, ids] : members_) ids.clear();
  return S_OK;
}

HRESULT FakeNameIDArray::Add(ULONG id, BSTR name) {
  HRESULT hr = log_->record(name_ + ".Add(" + rigArg(id) + "," + rigArg(name) + ")");
  if (FAILED(hr)) return hr;
  std::u16string text = name ? std::u16string(name) : std::u16string();
  // An id occurs once in the list. Adding it again renames the entry in place, and its position
  // and group memberships stay.
  for (Item& i : items_)
    if (i.id == id) {
      i.name = std::move(text);
      return S_OK;
    }
  items_.push_back({id, std::move(text)});
  return S_OK;
}

void FakeNameIDArray::link(ULONG id, ULONG group) {
  std::vector<ULONG>& m = members_[group];
  // Keeps each id once per group, in the order of first linking, so overlapping ranges do no harm.
  if (std::find(m.begin(), m.end(), id) == m.end()) m.push_back(id);
}

HRESULT FakeNameIDArray::GrpInsert(ULONG id, ULONG group) {
  HRESULT hr = log_->record(name_ + ".GrpInsert(" + rigArgs(id, group) + ")");
  if (FAILED(hr)) return hr;
  const bool listed = std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.id == id; });
  // Both the group and the id must have been added before; otherwise the call is logged but links
  // nothing.
  if (!groupNames_.count(group) || !listed) return E_FAIL;
  link(id, group);
  return S_OK;
}

HRESULT FakeNameIDArray::GrpInsertRange(ULONG first, ULONG last, ULONG group) {
  HRESULT hr = log_->record(name_ + ".GrpInsertRange(" + rigArgs(first, last, group) + ")");
  if (FAILED(hr)) return hr;
  if (!groupNames_.count(group)) return E_FAIL;
  // The ends may come in either order. With ids 1, 3 and 7 listed, both (2,7) and (7,2) link 3 and
  // 7. Numbers in the range that are not listed are skipped, and a range that meets none is still
  // S_OK.
  const ULONG lo = std::min(first, last), hi = std::max(first, last);
  for (const Item& i : items_)
    if (i.id >= lo && i.id <= hi) link(i.id, group);
  return S_OK;
}

HRESULT FakeNameIDArray::AddGroup(ULONG group, BSTR name) {
  HRESULT hr = log_->record(name_ + ".AddGroup(" + rigArg(group) + "," + rigArg(name) + ")");
  if (FAILED(hr)) return hr;
  groupNames_[group] = name ? std::u16string(name) : std::u16string();
  // Makes an empty member list for a new group. A group added again gets the new name and keeps
  // its members.
  members_[group];
  return S_OK;
}

// ---- Value arrays ----

template <class Derived, class Iface, class T>
HRESULT FakeValueArray<Derived, Iface, T>::Alloc(ULONG count) {
  HRESULT hr = log_->record(name_ + ".Alloc(" + rigArg(count) + ")");
  // Works like Resize: earlier values stay and new places are 0. From 1, 2, 3, Alloc(2) leaves 1,
  // 2 and a further Alloc(4) gives 1, 2, 0, 0.
  if (SUCCEEDED(hr)) values_.resize(count);
  return hr;
}
template <class Derived, class Iface, class T>
HRESULT FakeValueArray<Derived, Iface, T>::Resize(ULONG count) {
  HRESULT hr = log_->record(name_ + ".Resize(" + rigArg(count) + ")");
  if (SUCCEEDED(hr)) values_.resize(count);
  return hr;
}
template <class Derived, class Iface, class T>
HRESULT FakeValueArray<Derived, Iface, T>::Free() {
  HRESULT hr = log_->record(name_ + ".Free");
  if (SUCCEEDED(hr)) values_.clear();
  return hr;
}
template <class Derived, class Iface, class T>
ULONG FakeValueArray<Derived, Iface, T>::GetSize() {
  // There is no HRESULT to return, so a failure planned for this call is logged but has no effect.
  // The same holds for GetData, GetAt and Find.
  log_->record(name_ + ".GetSize");
  return static_cast<ULONG>(values_.size());
}
template <class Derived, class Iface, class T>
T* FakeValueArray<Derived, Iface, T>::GetData() {
  log_->record(name_ + ".GetData");
  // The caller may write through this pointer. It is good only until the array next changes size,
  // since the values may then move.
  return values_.data();
}
template <class Derived, class Iface, class T>
HRESULT FakeValueArray<Derived, Iface, T>::Add(T value) {
  HRESULT hr = log_->record(name_ + ".Add(" + rigArg(value) + ")");
  if (SUCCEEDED(hr)) values_.push_back(value);
  return hr;
}
template <class Derived, class Iface, class T>
T FakeValueArray<Derived, Iface, T>::GetAt(ULONG index) {
  log_->record(name_ + ".GetAt(" + rigArg(index) + ")");
  // An index past the end gives 0, which looks the same as a stored 0; GetSize tells them apart.
  return index < values_.size() ? values_[index] : T{};
}
template <class Derived, class Iface, class T>
LONG FakeValueArray<Derived, Iface, T>::Find(T value) {
  log_->record(name_ + ".Find(" + rigArg(value) + ")");
  // Compares exactly, also for FLOAT, and gives the first match or -1. A value that was rounded on
  // its way in will not be found by its unrounded form.
  auto it = std::find(values_.begin(), values_.end(), value);
  return it == values_.end() ? -1 : static_cast<LONG>(it - values_.begin());
}

// The method bodies are in this source file, so other sources can link to them only through these
// two instantiations. A further element type needs a line here and a rigArg overload.
template class FakeValueArray<FakeDWordArray, IDWordArray, ULONG>;
template class FakeValueArray<FakeFltArray, IFltArray, FLOAT>;

// ---- Editor ----

qx::ComPtr<FakeRigEditor> FakeRigEditor::create(const CLSID& clsid) {
  return qx::makeObject<FakeRigEditor>(clsid, std::make_shared<RigEditorLog>());
}

FakeRigEditor::FakeRigEditor(const CLSID& clsid, RigEditorLogPtr log)
    : clsid_(clsid), log_(std::move(log)), model_(std::make_shared<Model>()) {
  // Editor and model share one log, so editor, grid and list calls appear in a single sequence.
  model_->log = log_;
}

FakeRigEditor::~FakeRigEditor() {
  // The objects refer to the model: dropping them here ends the cycle. Objects a test still
  // holds keep the model alive.
  if (auto it = model_->objects.find("grid"); it != model_->objects.end() && it->second)
    static_cast<FakeRigGrid*>(static_cast<IRigEditorGrid*>(it->second.get()))->dropCallback();
  // Takes the objects out before they are released. Their destructors then run while the model's
  // map is already empty and still valid, not while it is being taken apart.
  auto objects = std::move(model_->objects);
  model_->objects.clear();
}

HRESULT FakeRigEditor::SetLanguage(USHORT langId) { return log_->record("editor.SetLanguage(" + rigArg(langId) + ")"); }

HRESULT FakeRigEditor::CreateToolbar(LONG smallIcons, LONG showTexts) {
  return log_->record("editor.CreateToolbar(" + rigArgs(smallIcons, showTexts) + ")");
}

HRESULT FakeRigEditor::GetGrid(IRigEditorGrid** pp) {
  if (pp) *pp = nullptr;
  HRESULT hr = log_->record("editor.GetGrid");
  if (FAILED(hr)) return hr;
  if (!pp) return E_FAIL;
  // The name "grid" is also what the destructor looks up, so the two must change together.
  qx::ComPtr<IUnknown>& slot = model_->objects["grid"];
  if (!slot) {
    auto grid = qx::makeObject<FakeRigGrid>(model_, "grid");
    if (!grid) return E_FAIL;
    slot = static_cast<IUnknown*>(static_cast<IRigEditorGrid*>(grid.get()));
  }
  return slot->QueryInterface(IID_IRigEditorGrid, reinterpret_cast<void**>(pp));
}

HRESULT FakeRigEditor::SetName(BSTR name) {
  HRESULT hr = log_->record("editor.SetName(" + rigArg(name) + ")");
  if (SUCCEEDED(hr)) model_->texts["editor"]["Name"] = name ? std::u16string(name) : std::u16string();
  return hr;
}

// Looks at what exists without logging or creating anything; null means the code under test has
// not asked for the list yet. The cast is unchecked, so the name must belong to a name-id list.
// The same rule holds for dwords and floats with their own types. The result is a borrowed
// pointer.
FakeNameIDArray* FakeRigEditor::list(const std::string& name) const {
  auto it = model_->objects.find(name);
  if (it == model_->objects.end() || !it->second) return nullptr;
  return static_cast<FakeNameIDArray*>(static_cast<INameIDArray*>(it->second.get()));
}

FakeDWordArray* FakeRigEditor::dwords(const std::string& name) const {
  auto it = model_->objects.find(name);
  if (it == model_->objects.end() || !it->second) return nullptr;
  return static_cast<FakeDWordArray*>(static_cast<IDWordArray*>(it->second.get()));
}

FakeFltArray* FakeRigEditor::floats(const std::string& name) const {
  auto it = model_->objects.find(name);
  if (it == model_->objects.end() || !it->second) return nullptr;
  return static_cast<FakeFltArray*>(static_cast<IFltArray*>(it->second.get()));
}

// An unknown object or property reads as 0, the same as a stored 0. The lookup adds no entries,
// unlike the getters of the objects.
double FakeRigEditor::number(const std::string& object, const std::string& property) const {
  auto o = model_->numbers.find(object);
  if (o == model_->numbers.end()) return 0;
  auto p = o->second.find(property);
  return p == o->second.end() ? 0 : p->second;
}

std::u16string FakeRigEditor::text(const std::string& object, const std::string& property) const {
  auto o = model_->texts.find(object);
  if (o == model_->texts.end()) return {};
  auto p = o->second.find(property);
  return p == o->second.end() ? std::u16string() : p->second;
}

// Sets a value without logging it, also for an object that does not exist yet; its getter will
// then return it.
void FakeRigEditor::setNumber(const std::string& object, const std::string& property, double value) {
  model_->numbers[object][property] = value;
}

// ---- Registration ----

struct RigEditorClasses::Made {
  std::mutex mutex;  // guards editors
  // Holds a reference to each editor, so a test can still inspect one after the code under test
  // has released it.
  std::vector<qx::ComPtr<FakeRigEditor>> editors;
};

namespace {
class RigEditorFactory final : public qx::ComObject<RigEditorFactory, IClassFactory> {
 public:
  RigEditorFactory(const CLSID& clsid, std::shared_ptr<RigEditorClasses::Made> made)
      : clsid_(clsid), made_(std::move(made)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto editor = FakeRigEditor::create(clsid_);
    if (!editor) return E_OUTOFMEMORY;
    HRESULT hr = editor->QueryInterface(riid, ppv);
    // Only editors that were really handed out are kept. The lock covers just the list, because
    // creation may happen on several threads.
    if (SUCCEEDED(hr)) {
      std::lock_guard lock(made_->mutex);
      made_->editors.push_back(editor);
    }
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
  // Shared rather than borrowed, because a client may still hold the factory after
  // RigEditorClasses is gone.
  std::shared_ptr<RigEditorClasses::Made> made_;
};
}  // namespace

RigEditorClasses::RigEditorClasses() : made_(std::make_shared<Made>()) {
  const CLSID* classes[] = {&CLSID_RigEditor, &CLSID_RigEditor45};
  // Both class ids get a factory of their own, which passes its id on to the editor, and both add
  // to the same list.
  for (int i = 0; i < 2; ++i) {
    auto f = qx::makeObject<RigEditorFactory>(*classes[i], made_);
    CoRegisterClassObject(*classes[i], f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies_[i]);
  }
}

RigEditorClasses::~RigEditorClasses() {
  // Stops new creations through these registrations; editors a test holds stay usable.
  for (DWORD c : cookies_)
    if (c) CoRevokeClassObject(c);
}

std::vector<qx::ComPtr<FakeRigEditor>> RigEditorClasses::created() const {
  std::lock_guard lock(made_->mutex);
  // A copy in order of creation, made under the lock; its pointers keep the editors alive for the
  // caller.
  return made_->editors;
}

}  // namespace qx::fakes
