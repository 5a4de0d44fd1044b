// Helpers of the signal data tests: the dictionary and value classes served in the test process,
// the built mathematics library bound in place of the installation's, and a host tree of one
// machine, one element and one point filled the way a viewer fills it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/server.h"
#include "dataobjects.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/oleauto.h"
#include "qx/server.h"
#include "qx/testing.h"
#include "qxdao/mathlib.h"
#include "signalarray.h"
#include "signaldata.h"

namespace svotest {

using namespace svo;

// Registers the value and dictionary classes while it lives.
class DictionaryClasses {
 public:
  // Registers a class factory for each class of the two modules, so that creating one by its CLSID
  // reaches the code linked into the test process. The modules are function statics: a second
  // DictionaryClasses reuses them, and they outlive the registrations made here. The checks are
  // EXPECT because GoogleTest's ASSERT macros need a function returning void, which a constructor
  // is not.
  DictionaryClasses() {
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    for (qx::ServerModule* m : {&values, &dictionary}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        EXPECT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
        DWORD cookie = 0;
        // REGCLS_MULTIPLEUSE lets one registration serve repeated creations. The cookie is the
        // only handle for undoing it, hence the list kept for the destructor.
        EXPECT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        cookies_.push_back(cookie);
      }
    }
  }
  // Revokes by cookie, so objects of these classes should be created only while this instance
  // lives.
  ~DictionaryClasses() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
  }

 private:
  std::vector<DWORD> cookies_;
};

// The built ZeltDict_Math in place of the installation's while it lives.
class BuiltMath {
 public:
  // canonical() throws when the path does not exist, so an unbuilt library ends the construction
  // here instead of showing up later as a failed calculation.
  BuiltMath() : math_(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math"))) {
    // Hands out the address of a member, so the binding is valid only as long as this object. The
    // destructor sets it back to null before math_ is destroyed.
    useMathForTesting(&math_);
  }
  ~BuiltMath() { useMathForTesting(nullptr); }

 private:
  qx::dao::ZeltMath math_;
};

// The forwarding stand-in Zelt_SVO_mathfwd bound in place of the installation's while it lives,
// forwarding to the built ZeltDict_Math; an entry can be made to answer a forced result.
class ForwardedMath {
 public:
  // The same file is opened through two members: control_ reaches the fwd_ entries that steer the
  // library, math_ is what the code under test calls. Both are initialised from file_, which
  // therefore has to stay declared before them.
  ForwardedMath()
      : file_(std::filesystem::canonical(qx::test::componentPath("Zelt_SVO_mathfwd"))), control_(file_), math_(file_) {
    // The target is bound before the library is put in use, so the first mathematics call already
    // has somewhere to be forwarded. fwd_Bind answers 0 on success.
    auto bind = fn<int (*)(const char*)>(0, "fwd_Bind");
    EXPECT_TRUE(bind);
    if (bind) {
      EXPECT_EQ(bind(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")).c_str()), 0);
    }
    useMathForTesting(&math_);
  }
  ~ForwardedMath() { useMathForTesting(nullptr); }
  void force(const char* name, HRESULT answer) { fn<void (*)(const char*, HRESULT)>(1, "fwd_Force")(name, answer); }
  void reset() { fn<void (*)()>(3, "fwd_Reset")(); }

 private:
  // Looks up an entry by name and casts it to the function type the caller names. Each entry has a
  // slot number of its own (0, 1 and 3 here), and a new entry needs another one. The HRESULT stays
  // local, so a caller can judge the lookup only by the pointer, as the constructor does.
  template <class F>
  F fn(size_t slot, const char* name) {
    HRESULT hr = S_OK;
    return reinterpret_cast<F>(reinterpret_cast<void*>(control_.resolve(slot, name, &hr)));
  }

  std::filesystem::path file_;
  qx::dao::LazyLibrary control_;
  qx::dao::ZeltMath math_;
};

// Sets an enumeration property by fetching its value object and writing into that object; nothing
// is put back to the owner. E cannot be deduced and must be named, while the getter is usually a
// lambda that fixes further arguments such as an index. A failed ASSERT leaves only this helper,
// and the calling test runs on.
template <class E, class Getter>
void setEnum(Getter get, LONG v) {
  qx::ComPtr<E> e;
  ASSERT_EQ(get(e.put()), S_OK);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->OLE_SetValue(static_cast<ULONG>(v)), S_OK);
}

// Writes ident and name into the description object that the getter hands out, with no put on the
// owner afterwards. It takes the base interface, so machine, element, point and band settings can
// share it.
inline void setDescription(IZeltDict_StructProp* s, LONG ident, const char16_t* name) {
  qx::ComPtr<IZeltDict_Description> d;
  ASSERT_EQ(s->get_Description(d.put()), S_OK);
  ASSERT_EQ(d->put_Ident(ident), S_OK);
  qx::Bstr n(name);
  ASSERT_EQ(d->put_Name(n.get()), S_OK);
}

// Goes from the signal's data object to IFloatArray, whose Ary() gives direct access to the
// samples. The add functions below use it to allocate and fill the data.
inline qx::ComPtr<IFloatArray> rawOf(ISvo_Signal* s) {
  qx::ComPtr<IOLEFloatArray> data;
  EXPECT_EQ(s->get_Data(data.put()), S_OK);
  qx::ComPtr<IFloatArray> raw;
  EXPECT_EQ(data->QueryInterface(IID_IFloatArray, raw.put_void()), S_OK);
  return raw;
}

// Weights each value by its position plus one, so that swapped values change the result: {1, 2}
// gives 1 + 4 = 5 but {2, 1} gives 2 + 2 = 4. An empty array gives 0.
inline double checksum(IFloatArray* a) {
  double sum = 0;
  for (ULONG i = 0; i < a->GetCount(); ++i) sum += a->Ary()[i] * static_cast<double>(i + 1);
  return sum;
}

// One machine (ident 1 "M1"), one element (ident 10 "E1", run speeds 100 "Shaft" and 101
// "Fan"), one point (ident 20 "P1", number 7, direction 9, suffix "a", one channel).
struct HostTree {
  qx::ComPtr<ISvo_MachineArray> machines;
  qx::ComPtr<ISvo_Machine> machine;
  qx::ComPtr<ISvo_Element> element;
  qx::ComPtr<ISvo_Point> point;
  qx::ComPtr<ISvo_SignalArray> channel;

  // Builds from the top down, since each level is obtained from the one above: machine, element,
  // point, then channel 0. With a root given, the machine is added to that array; otherwise a new
  // array is created and its first reference is taken over by attach. Passing false for runSpeeds
  // leaves the element without run speed definitions.
  explicit HostTree(ISvo_MachineArray* root = nullptr, bool runSpeeds = true) {
    machines = root ? qx::ComPtr<ISvo_MachineArray>(root)
                    : qx::ComPtr<ISvo_MachineArray>::attach(CSvo_MachineArray::create());
    EXPECT_EQ(machines->Add(machine.put()), S_OK);
    qx::ComPtr<IZeltDict_MachineProp> ms;
    EXPECT_EQ(machine->get_settings(ms.put()), S_OK);
    setDescription(ms.get(), 1, u"M1");
    qx::Bstr shop(u"Shop 3");
    machine->put_ShopName(shop.get());
    machine->put_MachineCode(42);
    qx::ComPtr<ISvo_ElementArray> elements;
    EXPECT_EQ(machine->get_Elements(elements.put()), S_OK);
    EXPECT_EQ(elements->Add(element.put()), S_OK);
    qx::ComPtr<IZeltDict_MachineElementProp> es;
    EXPECT_EQ(element->get_settings(es.put()), S_OK);
    setDescription(es.get(), 10, u"E1");
    if (runSpeeds) {
      addElementRunSpeed(100, u"Shaft");
      addElementRunSpeed(101, u"Fan");
    }
    qx::ComPtr<ISvo_PointArray> points;
    EXPECT_EQ(element->get_Points(points.put()), S_OK);
    EXPECT_EQ(points->Add(point.put()), S_OK);
    qx::ComPtr<IZeltDict_PointProp> ps;
    EXPECT_EQ(point->get_settings(ps.put()), S_OK);
    setDescription(ps.get(), 20, u"P1");
    // The channel count is set before channel 0 is fetched at the end. SignalUi::secondChannel
    // keeps the same order when it raises the count to 2 and then asks for index 1.
    ps->put_Channels(1);
    ps->put_PointNumber(7);
    qx::Bstr suffix(u"a");
    ps->put_Suffix(suffix.get());
    // The direction getter takes an index as well, and the lambda fixes it at 0 to fit the
    // one-argument call in setEnum.
    setEnum<IEN_DIRECTION_TYPES>([&](IEN_DIRECTION_TYPES** p) { return ps->get_Direction(0, p); }, 9);
    EXPECT_EQ(point->get_Signals(0, channel.put()), S_OK);
  }

  // Defines a run speed of the element by ident and name only. The value belongs to a signal and
  // is added by addRunSpeed, with the ident as the common key. Each call appends an entry, and a
  // repeated ident is not looked for.
  void addElementRunSpeed(LONG ident, const char16_t* name) {
    qx::ComPtr<ISvo_RunSpeedPropArray> rs;
    ASSERT_EQ(element->get_RunSpeeds(rs.put()), S_OK);
    qx::ComPtr<ISvo_RunSpeedProp> p;
    ASSERT_EQ(rs->Add(p.put()), S_OK);
    qx::ComPtr<IZeltDict_Description> d;
    ASSERT_EQ(p->get_Description(d.put()), S_OK);
    d->put_Ident(ident);
    qx::Bstr n(name);
    d->put_Name(n.get());
  }

  // Fills what waves and spectra share. The callers pass 46000.5 for a wave and 46001.0 for a
  // spectrum, so the two kinds differ in date unless a test changes it.
  static void common(ISvo_Signal* s, LONG dataId, LONG unit, double date) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    ASSERT_EQ(s->get_Attributes(a.put()), S_OK);
    a->put_DataId(dataId);
    a->put_DataTime(date);
    qx::ComPtr<IZeltDict_SignalProp> sp;
    ASSERT_EQ(s->get_SignalSettings(sp.put()), S_OK);
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return sp->get_UnitType(p); }, unit);
  }

  // Gives one signal its measured value in Hz. Use an ident defined on the element, such as 100 or
  // 101, when the two are meant to match.
  static void addRunSpeed(ISvo_Signal* s, LONG ident, float hz) {
    qx::ComPtr<ISvo_RunSpeedArray> rs;
    ASSERT_EQ(s->get_RunSpeeds(rs.put()), S_OK);
    qx::ComPtr<ISvo_RunSpeed> r;
    ASSERT_EQ(rs->Add(r.put()), S_OK);
    r->put_Ident(ident);
    r->put_RunSpeed(hz);
  }

  // A wave of `samples` samples, band low..high Hz, a sine of `tone` Hz (amplitude 1).
  qx::ComPtr<ISvo_Wave> addWave(LONG dataId, LONG unit = 101, LONG samples = 8192, float high = 1000.0f,
                                float low = 2.0f, double tone = 100.0, ISvo_SignalArray* into = nullptr) {
    // The point's first channel is the default target; into sends the signal to another one, for
    // instance when a test needs a wave and a spectrum side by side.
    ISvo_SignalArray* array = into ? into : channel.get();
    qx::ComPtr<ISvo_Signal> s;
    EXPECT_EQ(array->Add(kSignalWave, s.put()), S_OK);
    qx::ComPtr<ISvo_Wave> w;
    EXPECT_EQ(s->QueryInterface(IID_ISvo_Wave, w.put_void()), S_OK);
    common(s.get(), dataId, unit, 46000.5);
    qx::ComPtr<IZeltDict_WaveProp2> ws;
    EXPECT_EQ(w->get_settings(ws.put()), S_OK);
    ws->put_Samples(samples);
    ws->put_HighFrequency(high);
    ws->put_LowFrequency(low);
    qx::ComPtr<IFloatArray> raw = rawOf(s.get());
    // The buffer must have its full length before the loop writes through Ary(). The same count
    // went into the settings, so the two agree.
    EXPECT_EQ(raw->Alloc(static_cast<ULONG>(samples)), S_OK);
    // The sampling rate is 2.56 times the upper band limit. For 1000 Hz that is 2560 samples a
    // second, so 8192 samples last 3.2 s and hold exactly 320 periods of the default 100 Hz tone.
    const double dt = 1.0 / (2.56 * high);
    for (LONG i = 0; i < samples; ++i) raw->Ary()[i] = static_cast<float>(std::sin(2 * M_PI * tone * i * dt));
    return w;
  }

  // A measured spectrum of `lines` lines (value i + 1 at line i).
  qx::ComPtr<ISvo_Spectrum> addSpectrum(LONG dataId, LONG unit = 102, LONG lines = 400, float high = 1000.0f,
                                        float low = 2.5f, ISvo_SignalArray* into = nullptr) {
    ISvo_SignalArray* array = into ? into : channel.get();
    qx::ComPtr<ISvo_Signal> s;
    EXPECT_EQ(array->Add(kSignalSpectrum, s.put()), S_OK);
    qx::ComPtr<ISvo_Spectrum> sp;
    EXPECT_EQ(s->QueryInterface(IID_ISvo_Spectrum, sp.put_void()), S_OK);
    common(s.get(), dataId, unit, 46001.0);
    qx::ComPtr<IZeltDict_SpectrumProp> ss;
    EXPECT_EQ(sp->get_settings(ss.put()), S_OK);
    // With the defaults, 400 lines over 1000 Hz make 2.5 Hz a line, which is also the default low
    // frequency. Changing one of the three alone breaks that relation.
    ss->put_Lines(lines);
    ss->put_HighFrequency(high);
    ss->put_LowFrequency(low);
    setEnum<IEN_WINDOW_TYPE>([&](IEN_WINDOW_TYPE** p) { return ss->get_WindowType(p); }, 2);
    qx::ComPtr<IFloatArray> raw = rawOf(s.get());
    EXPECT_EQ(raw->Alloc(static_cast<ULONG>(lines)), S_OK);
    // Every line gets a different value, from 1 up to the line count, so a shifted or dropped line
    // can be seen in the result.
    for (LONG i = 0; i < lines; ++i) raw->Ary()[i] = static_cast<float>(i + 1);
    return sp;
  }

  // A band of the point.
  qx::ComPtr<IZeltDict_BandProp> addBand(LONG ident, LONG bandType, LONG central, float value, float lowRange,
                                         float highRange, LONG tacho = 0, LONG unit = 102) {
    qx::ComPtr<ISvo_BandPropArray> bands;
    EXPECT_EQ(point->get_Bands(bands.put()), S_OK);
    qx::ComPtr<IZeltDict_BandProp> b;
    EXPECT_EQ(bands->Add(b.put()), S_OK);
    // Bands share the name "B", so a test has to tell them apart by ident.
    setDescription(b.get(), ident, u"B");
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return b->get_UnitType(p); }, unit);
    setEnum<IEN_BAND_TYPES>([&](IEN_BAND_TYPES** p) { return b->get_BandType(p); }, bandType);
    setEnum<IEN_CENTRAL_FREQ_TYPES>([&](IEN_CENTRAL_FREQ_TYPES** p) { return b->get_CentralFreqType(p); }, central);
    b->put_CentralFreqValue(value);
    b->put_LowBandRange(lowRange);
    b->put_HighBandRange(highRange);
    b->put_TachoPointId(tacho);
    return b;
  }

  // The element's description and the point settings, as the rebuild passes them.
  qx::ComPtr<IZeltDict_Description> elementDescription() const {
    // Fetched from the element at each call, so the caller need not keep the settings object
    // itself.
    qx::ComPtr<IZeltDict_MachineElementProp> es;
    EXPECT_EQ(element->get_settings(es.put()), S_OK);
    qx::ComPtr<IZeltDict_Description> d;
    EXPECT_EQ(es->get_Description(d.put()), S_OK);
    return d;
  }
  qx::ComPtr<IZeltDict_PointProp> pointSettings() const {
    qx::ComPtr<IZeltDict_PointProp> ps;
    EXPECT_EQ(point->get_settings(ps.put()), S_OK);
    return ps;
  }
};

}  // namespace svotest
