// The fixture of the control's tests: the dictionary and value classes served in the process,
// track objects and parameters as the Nyquist data access hands them out, the parameter block in
// a memory stream, an offscreen host with its site, and a recording event sink.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "core/server.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/server.h"
#include "qxcontrol/qxcontrol.h"
#include "trackview.h"
#include "tvotest.h"
#include "qx/qt_app.h"

namespace tvotest {

// Serves the value and dictionary classes to COM for as long as an instance lives: the constructor
// registers a factory for each class and the destructor revokes them. create() below, and so
// makeTrack() and makeParam(), need a live instance, because CoCreateInstance finds these classes
// through that registration.
class DictionaryClasses {
 public:
  DictionaryClasses() {
    // Static, so both modules are built once and outlive every instance; a second test suite
    // registers factories from the same modules again.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    for (qx::ServerModule* m : {&values, &dictionary}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        EXPECT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        // The cookie is what CoRevokeClassObject needs to undo this registration.
        cookies_.push_back(cookie);
      }
    }
  }
  ~DictionaryClasses() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }

 private:
  std::vector<DWORD> cookies_;
};

// A failure is recorded with EXPECT, since gtest's ASSERT macros need a function returning void.
// The test therefore runs on, and the caller may get a null pointer.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// A track of the given records, as the Nyquist data access builds it.
inline qx::ComPtr<IDispatch> makeTrack(LONG id, const std::vector<TrackRecord_tag>& records) {
  auto r = create<IZeltDict_TrackRecords>(CLSID_TrackRecords);
  // Records are added one by one in the vector's order; an empty vector gives a track with an
  // empty record collection.
  for (const TrackRecord_tag& x : records) EXPECT_EQ(r->Add(&x), S_OK);
  auto attributes = create<IZeltDict_DataAttributes>(CLSID_DataAttributes);
  auto track = create<IZeltDict_TrackData>(CLSID_TrackData);
  EXPECT_EQ(track->put_ID(id), S_OK);
  EXPECT_EQ(track->put_Attributes(attributes.query<IDispatch>().get()), S_OK);
  EXPECT_EQ(track->put_Records(r.query<IDispatch>().get()), S_OK);
  return track.query<IDispatch>();
}

// A track with one record.
inline qx::ComPtr<IDispatch> makeTrack(LONG id) { return makeTrack(id, {{1.5f, 90.0f, 25.0f}}); }

using qx::test::whenModal;

// The name is not set on the parameter itself: it goes into the description object that the
// parameter hands out, and nothing is put back afterwards.
inline qx::ComPtr<IZeltDict_ParamProp> makeParam(const char16_t* name) {
  auto param = create<IZeltDict_ParamProp>(CLSID_ParamProp);
  qx::ComPtr<IZeltDict_Description> description;
  EXPECT_EQ(param->get_Description(description.put()), S_OK);
  if (description) {
    BSTR b = SysAllocString(name);
    EXPECT_EQ(description->put_VisibleName(b), S_OK);
    // A BSTR passed as an input argument stays the caller's, so it is freed here whether or not
    // the call succeeded.
    SysFreeString(b);
  }
  return param;
}

// The 31-byte block: magic, version, the two limits with their flags, two words.
inline std::vector<uint8_t> block(uint16_t magic = 0x5A5A, int32_t version = 1, bool first = false, float lo = 0,
                                  bool second = false, float hi = 0, uint32_t w5 = 0, uint32_t w6 = 0) {
  // The fields fill bytes 0 to 29 (2 for the magic, then seven words of 4), so the last byte stays
  // 0.
  std::vector<uint8_t> b(31, 0);
  // Writes the low byte first, one byte at a time, because the offsets 2, 6, 10 and so on are not
  // multiples of 4. Version 1 becomes 01 00 00 00 at bytes 2 to 5.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Takes the float's bit pattern, not its rounded value: 1.5f gives 0x3FC00000, stored as 00 00
  // C0 3F, where a cast would give 1.
  auto bits = [](float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return u;
  };
  b[0] = static_cast<uint8_t>(magic);
  b[1] = static_cast<uint8_t>(magic >> 8);
  put(2, static_cast<uint32_t>(version));
  put(6, first ? 1 : 0);
  put(10, bits(lo));
  put(14, second ? 1 : 0);
  put(18, bits(hi));
  put(22, w5);
  put(26, w6);
  return b;
}

// The block in a stream from CreateStreamOnHGlobal, positioned at its start, as a VT_UNKNOWN.
inline VARIANT blockVariant(const std::vector<uint8_t>& bytes, qx::ComPtr<IStream>& keep) {
  // TRUE ties the memory to the stream, so it is freed with the last reference to the stream.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, keep.put()), S_OK);
  if (!bytes.empty()) {
    EXPECT_EQ(keep->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
  // Writing leaves the position at the end, where a reader would get no bytes.
  keep->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  VARIANT v{};
  v.vt = VT_UNKNOWN;
  // Borrowed without AddRef: the reference belongs to keep, which must outlive the variant, and
  // VariantClear must not be called on it.
  v.punkVal = keep.get();
  return v;
}

// The least a site must answer for the control to be activated in these tests: it supplies the
// parent widget, accepts the notifications and declines monikers and containers. The parent is not
// owned.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  QWidget* parent_;
};

// Records each event: its identifier, locale and first argument (with what a by-reference one
// points at).
class EventSink final : public qx::ComObject<EventSink, IDispatch> {
 public:
  // Without arguments vt stays VT_EMPTY and value 0; value also stays 0 for a type that Invoke
  // does not decode, while vt still shows that type.
  struct Event {
    int sink;
    DISPID id;
    LCID lcid;
    UINT args;
    VARTYPE vt;
    ULONG value;
  };
  // The log belongs to the test and must outlive the sink. Several sinks can share one log, which
  // then shows the order of events across them, with number telling them apart.
  EventSink(int number, std::vector<Event>* log) : number_(number), log_(log) {}
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e{number_, id, lcid, p->cArgs, VT_EMPTY, 0};
    if (p->cArgs) {
      // COM passes arguments in reverse order, so with several arguments index 0 is the last one
      // declared.
      const VARIANT& a = p->rgvarg[0];
      e.vt = a.vt;
      // The value behind the pointer is read now, since the caller's variable need not exist after
      // the call. A negative VT_I2 is sign-extended: -1 is logged as 0xFFFFFFFF.
      if (a.vt == (VT_BYREF | VT_UI4)) e.value = *a.pulVal;
      else if (a.vt == VT_I2) e.value = static_cast<ULONG>(a.iVal);
      else if (a.vt == VT_UI4) e.value = a.ulVal;
    }
    log_->push_back(e);
    return S_OK;
  }

 private:
  // Event interfaces are called through IDispatch, so a request for this one is answered with the
  // sink's IDispatch.
  void* queryOther(REFIID riid) override {
    return riid == DIID__IZelt_TrackViewObjectEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
  int number_;
  std::vector<Event>* log_;
};

// A control created through its class with the dictionary classes served; activate() hosts it.
class TrackView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { classes_ = new DictionaryClasses; }
  static void TearDownTestSuite() {
    delete classes_;
    classes_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(tvo::CZelt_TrackViewObject::create(nullptr, IID_IZelt_TrackViewObject, control_.put_void()), S_OK);
    // A second, non-owning view of the same object for calls outside the interface; it is valid
    // only while control_ holds its reference.
    view_ = static_cast<tvo::CZelt_TrackViewObject*>(control_.get());
    ASSERT_EQ(control_->Data(data_.put()), S_OK);
  }
  void TearDown() override {
    // Only activate() sets site_. The control is closed and detached from its site first, then the
    // references are dropped, and the host widget goes last because the site handed it out as the
    // parent.
    if (site_) {
      view_->Close(OLECLOSE_NOSAVE);
      view_->SetClientSite(nullptr);
    }
    data_ = nullptr;
    control_ = nullptr;
    host_.reset();
  }
  // Call this from the test body when a window is needed. A failed ASSERT here leaves only this
  // function, not the calling test.
  void activate() {
    host_ = std::make_unique<QWidget>();
    host_->resize(900, 600);
    site_ = qx::makeObject<HostSite>(host_.get());
    ASSERT_EQ(view_->SetClientSite(site_.get()), S_OK);
    ASSERT_EQ(view_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  }
  // Defines a parameter (an empty block) and commits the tracks.
  void load(std::initializer_list<LONG> ids) {
    auto param = makeParam(u"Vibration");
    VARIANT empty{};
    // VT_UNKNOWN with a null pointer: the parameter comes without a block.
    empty.vt = VT_UNKNOWN;
    ASSERT_EQ(data_->DefineParameter(param.get(), empty), S_OK);
    for (LONG id : ids) ASSERT_EQ(data_->Add(makeTrack(id).get()), S_OK);
    ASSERT_EQ(data_->Commit(), S_OK);
  }
  // The same with tracks of the given records, ids 11, 12, ...
  void loadRecords(const std::vector<std::vector<TrackRecord_tag>>& tracks) {
    auto param = makeParam(u"Vibration");
    VARIANT empty{};
    empty.vt = VT_UNKNOWN;
    ASSERT_EQ(data_->DefineParameter(param.get(), empty), S_OK);
    LONG id = 11;
    for (const auto& r : tracks) ASSERT_EQ(data_->Add(makeTrack(id++, r).get()), S_OK);
    ASSERT_EQ(data_->Commit(), S_OK);
  }
  // Calls the control's handler directly, without the event queue, so the effect is there on
  // return; the handled flag is dropped.
  LRESULT send(UINT msg, WPARAM w, LPARAM l) {
    bool handled = true;
    return view_->OnWindowMessage(msg, w, l, handled);
  }
  LONG count() {
    // If the call fails without writing a count, -1 comes back, which cannot be taken for an empty
    // collection.
    LONG n = -1;
    EXPECT_EQ(data_->Count(&n), S_OK);
    return n;
  }
  tvo::CTV_UIController& ui() { return view_->UIController(); }

  static DictionaryClasses* classes_;
  qx::ComPtr<IZelt_TrackViewObject> control_;
  tvo::CZelt_TrackViewObject* view_ = nullptr;
  qx::ComPtr<IZadudAR_Data> data_;
  std::unique_ptr<QWidget> host_;
  qx::ComPtr<HostSite> site_;
};
// Inline, so that several test sources can include this header without defining the member twice.
inline DictionaryClasses* TrackView::classes_ = nullptr;

}  // namespace tvotest
