// The four value objects of online collection, copied by value. Each keeps its marshalled fields
// in one state value, so a copy is read all or nothing.
#include <cstring>
#include <map>
#include <memory>

#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ValueObject.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "surveygather.h"

namespace surveygather {
namespace {

// Shared by the plain-value getters of the event. A null out pointer is refused with E_INVALIDARG,
// not E_POINTER, and the other helpers here answer the same way.
template <class T>
HRESULT give(const T& v, T* out) {
  if (!out) return E_INVALIDARG;
  *out = v;
  return S_OK;
}

// A copy of a text in task memory (an empty text for one never set).
HRESULT taskCopy(const qx::Bstr& s, LPWSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::u16string_view v = s.view();
  // One extra unit holds the closing zero: a text of 3 units takes (3 + 1) * 2 = 8 bytes, an empty
  // one takes 2.
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((v.size() + 1) * sizeof(char16_t)));
  if (!p) return E_OUTOFMEMORY;
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(char16_t));
  p[v.size()] = 0;
  *out = p;
  return S_OK;
}

// Null is refused rather than taken as "clear", so a field once set cannot go back to null through
// its setter.
HRESULT setText(LPCWSTR text, qx::Bstr* field) {
  if (!text) return E_INVALIDARG;
  // The new text is built aside and moved in last; when the allocation fails, the field still
  // holds its former text.
  qx::Bstr fresh(text);
  if (!fresh) return E_OUTOFMEMORY;
  *field = std::move(fresh);
  return S_OK;
}

// ---- Event ----

struct EventState {
  LONG kind = 0;
  LONG value = 0;
  qx::Bstr caption;  // null until set: a text item of count 0
  qx::Bstr text;
};

class CSurveyGather_Event_Impl final : public TMarshalByValueObjectT<CSurveyGather_Event_Impl, ISurveyGather_Event> {
 public:
  using TMarshalByValueObjectT::TMarshalByValueObjectT;

  static const CLSID& marshalClassId() { return CLSID_CSurveyGather_Event_Impl; }
  // The items carry no names or tags, so position alone tells the two numbers apart, and likewise
  // the two texts. Reordering them, or adding one in the middle, changes what a packet means to a
  // reader built with the old order.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(s_.kind));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(s_.value));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(s_.caption));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(s_.text));
  }
  EventState& marshalState() { return s_; }

  HRESULT GetKind(LONG* v) override { return give(s_.kind, v); }
  HRESULT SetKind(LONG v) override {
    s_.kind = v;
    return S_OK;
  }
  HRESULT GetValue(LONG* v) override { return give(s_.value, v); }
  HRESULT SetValue(LONG v) override {
    s_.value = v;
    return S_OK;
  }
  HRESULT GetCaption(LPWSTR* out) override { return taskCopy(s_.caption, out); }
  HRESULT SetCaption(LPCWSTR text) override { return setText(text, &s_.caption); }
  HRESULT GetText(LPWSTR* out) override { return taskCopy(s_.text, out); }
  HRESULT SetText(LPCWSTR text) override { return setText(text, &s_.text); }

 private:
  EventState s_;
};

// ---- Channel settings ----

struct SettingsState {
  qx::ComPtr<IUnknown> point;
  qx::ComPtr<IUnknown> signal;
};

// Stores the object's identity pointer, which COM keeps the same whichever interface the caller
// passed in. QueryInterface supplies the reference that the field then owns. On failure the field
// keeps its former object, and null is refused, so a setter cannot empty it.
HRESULT keep(IUnknown* obj, qx::ComPtr<IUnknown>* field) {
  if (!obj) return E_INVALIDARG;
  qx::ComPtr<IUnknown> unk;
  HRESULT hr = obj->QueryInterface(IID_IUnknown, unk.put_void());
  if (SUCCEEDED(hr)) *field = std::move(unk);  // releases the object held before
  return hr;
}

// A field never set gives E_POINTER, while a null ppv gives E_INVALIDARG; callers can tell the two
// apart. On success the caller owns the reference that QueryInterface added.
HRESULT answer(const qx::ComPtr<IUnknown>& field, REFIID iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!field) return E_POINTER;
  return field->QueryInterface(iid, ppv);
}

// Holds the whole behaviour of both channel settings classes, which differ only in interface and
// class id. The id comes in as a pointer because a CLSID reference would not be distinct from a
// value here; marshalClassId dereferences it.
template <class Final, class Itf, const CLSID* Clsid>
class TSettings : public TMarshalByValueObjectT<Final, Itf> {
 public:
  using TMarshalByValueObjectT<Final, Itf>::TMarshalByValueObjectT;

  static const CLSID& marshalClassId() { return *Clsid; }
  // The base depends on Final, so its Members type is not found by plain lookup and has to be
  // named in full with typename.
  void buildMarshalMembers(typename CMarshalMBVT<Final>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(s_.point, IID_IUnknown));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(s_.signal, IID_IUnknown));
  }
  SettingsState& marshalState() { return s_; }

  // std::addressof yields the address of the smart pointer itself, even if its class overloads the
  // & operator.
  HRESULT SetPointProps(IUnknown* props) override { return keep(props, std::addressof(s_.point)); }
  HRESULT GetPointProps(REFIID iid, void** ppv) override { return answer(s_.point, iid, ppv); }
  HRESULT SetSignalProps(IUnknown* props) override { return keep(props, std::addressof(s_.signal)); }
  HRESULT GetSignalProps(REFIID iid, void** ppv) override { return answer(s_.signal, iid, ppv); }

 private:
  SettingsState s_;
};

class CSurveyGather_WavePoint_Settings_Impl final
    : public TSettings<CSurveyGather_WavePoint_Settings_Impl, ISurveyGather_WavePoint_Settings,
                       &CLSID_CSurveyGather_WavePoint_Settings_Impl> {
 public:
  using TSettings::TSettings;
};

class CSurveyGather_Point_Settings_Impl final
    : public TSettings<CSurveyGather_Point_Settings_Impl, ISurveyGather_Point_Settings,
                       &CLSID_CSurveyGather_Point_Settings_Impl> {
 public:
  using TSettings::TSettings;
};

// ---- System configuration ----

using ChannelMap = std::map<BYTE, qx::ComPtr<IUnknown>>;

// Channels are keyed by number from 1 up, and a missing key means the channel was never set.
// Entries are never null: get calls through them without a test.
struct SysCfgState {
  ChannelMap vibro;
  ChannelMap tacho;
};

class CSurveyGather_SysCfg_Impl final
    : public TMarshalByValueObjectT<CSurveyGather_SysCfg_Impl, ISurveyGather_SysCfg> {
 public:
  using TMarshalByValueObjectT::TMarshalByValueObjectT;

  static const CLSID& marshalClassId() { return CLSID_CSurveyGather_SysCfg_Impl; }
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperInterfaceMapT<BYTE>>(s_.vibro));
    m.push_back(std::make_unique<CMarshalHelperInterfaceMapT<BYTE>>(s_.tacho));
  }
  SysCfgState& marshalState() { return s_; }
  // Every entry read must be one that the setters could have made.
  HRESULT validateUnmarshaled() {
    return valid(s_.vibro, SURVEYGATHER_VIBRO_CHANNELS) && valid(s_.tacho, SURVEYGATHER_TACHO_CHANNELS)
               ? S_OK
               : RPC_E_INVALID_DATA;
  }

  HRESULT SetVibroChannel(ULONG n, IUnknown* obj) override {
    return set(s_.vibro, SURVEYGATHER_VIBRO_CHANNELS, n, obj);
  }
  HRESULT GetVibroChannel(ULONG n, REFIID iid, void** ppv) override {
    return get(s_.vibro, SURVEYGATHER_VIBRO_CHANNELS, n, iid, ppv);
  }
  HRESULT SetTachoChannel(ULONG n, IUnknown* obj) override {
    return set(s_.tacho, SURVEYGATHER_TACHO_CHANNELS, n, obj);
  }
  HRESULT GetTachoChannel(ULONG n, REFIID iid, void** ppv) override {
    return get(s_.tacho, SURVEYGATHER_TACHO_CHANNELS, n, iid, ppv);
  }

 private:
  static bool valid(const ChannelMap& m, ULONG top) {
    for (const auto& [k, v] : m)
      if (k == 0 || k > top || !v) return false;
    return true;
  }
  // Only the low byte of n selects the channel: 0x101 addresses channel 1, and 0x100 becomes 0 and
  // is refused. Setting a channel again replaces its object; as null is refused, no setter removes
  // an entry.
  static HRESULT set(ChannelMap& m, ULONG top, ULONG n, IUnknown* obj) {
    const BYTE ch = static_cast<BYTE>(n & 0xFF);
    if (ch == 0 || ch > top || !obj) return E_INVALIDARG;
    try {
      // Adding a key may allocate a map node. The exception is turned into a result code here so
      // that it does not cross the COM interface, and the map is then left as it was.
      m[ch] = qx::ComPtr<IUnknown>(obj);  // AddRef; the entry held before is released
    } catch (const std::bad_alloc&) {
      return E_FAIL;
    }
    return S_OK;
  }
  // Uses the same low-byte rule as set, so both reach the same entry for a given n.
  static HRESULT get(const ChannelMap& m, ULONG top, ULONG n, REFIID iid, void** ppv) {
    const BYTE ch = static_cast<BYTE>(n & 0xFF);
    if (ch == 0 || ch > top || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // find is used because operator[] would add a null entry for a channel merely asked about, and
    // that entry would then be marshalled.
    auto it = m.find(ch);
    if (it == m.end()) return E_POINTER;
    return it->second->QueryInterface(iid, ppv);
  }

  SysCfgState s_;
};

}  // namespace

// These functions are the only way out of the unnamed namespace; the class table stores their
// addresses, so their signatures must fit its creator field.
HRESULT createEvent(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CSurveyGather_Event_Impl>(o, p); }
HRESULT createWavePointSettings(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CSurveyGather_WavePoint_Settings_Impl>(o, p);
}
HRESULT createPointSettings(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CSurveyGather_Point_Settings_Impl>(o, p);
}
HRESULT createSysCfg(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CSurveyGather_SysCfg_Impl>(o, p); }

}  // namespace surveygather
