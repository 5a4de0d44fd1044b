// Orbit objects of the tests: the dictionary and value classes served in the test process and an
// orbit object made of the real dictionary objects the way the orbit access object fills it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/server.h"

namespace ovotest {

// Registers the value and dictionary classes while it lives.
class DictionaryClasses {
 public:
  DictionaryClasses() {
    // Function-local statics: both modules are built once, at the first construction, and outlive
    // this object, so a later suite in the same process registers the same modules again.
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
    for (qx::ServerModule* m : {&values, &dictionary}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        EXPECT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
        DWORD cookie = 0;
        // REGCLS_MULTIPLEUSE lets one registration serve any number of create() calls. The cookie
        // is what revokes it, so it is kept for the destructor.
        EXPECT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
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

// The interface type supplies the IID, so the pointer and the requested interface can't disagree.
// EXPECT is used because ASSERT can only leave a function that returns void; a failure is recorded
// and the test runs on.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// Changes an enum property through the object its getter hands out. Nothing is put back to the
// owner, so this relies on the getter giving the owner's own object. It returns void so that
// ASSERT can stop before a null object is used.
template <class E, class Getter>
void setEnum(Getter get, LONG v) {
  qx::ComPtr<E> e;
  ASSERT_EQ(get(e.put()), S_OK);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->OLE_SetValue(static_cast<ULONG>(v)), S_OK);
}

// The returned pointer owns a reference. Used as a temporary inside a put call, it lives until the
// whole expression ends, so the raw pointer stays valid during the call.
inline qx::ComPtr<IDispatch> dispatchOf(IUnknown* u) {
  qx::ComPtr<IDispatch> d;
  EXPECT_EQ(u->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  return d;
}

// What an orbit object is made of; build() makes it.
struct OrbitSpec {
  LONG channels = 2;
  LONG pointNumber = 12;
  LONG directions[2] = {2, 1};
  const char16_t* suffix = u"a";
  LONG unit = 103;
  LONG samples = 1024;
  // Lengths of the arrays put into the orbit, independent of samples, which goes into the wave
  // properties only. A negative length leaves that wave out; 0 still puts an array, without
  // values.
  LONG lengthX = 1024, lengthY = 1024;
  float high = 500.0f, low = 0.0f;
  bool runSpeeds = true;
  // Ident of the first parameter in the run speed list; the second gets the next number, so 7
  // gives 7 and 8.
  LONG tacho = 7;
  float runSpeed = 25.0f;
  LONG syncTacho = 7;
  LONG resolution = 4;
  bool sync = true;
  // An OLE date: whole days plus the fraction of a day, so .25 is 06:00. Only the X wave's
  // attributes receive it.
  double date = 46000.25;
  // The samples, when given: wave n (1 X, 2 Y), index i and the usual value.
  std::function<float(LONG n, LONG i, float usual)> sample;
};

inline qx::ComPtr<IZeltDict_Orbit2> build(const OrbitSpec& s) {
  auto orbit = create<IZeltDict_Orbit2>(CLSID_Orbit);
  auto point = create<IZeltDict_PointProp>(CLSID_PointProp);
  point->put_Channels(s.channels);
  point->put_PointNumber(s.pointNumber);
  qx::Bstr suffix(s.suffix);
  point->put_Suffix(suffix.get());
  // The spec holds two directions, so a larger channel count must not index past them.
  for (LONG i = 0; i < std::min<LONG>(s.channels, 2); ++i)
    setEnum<IEN_DIRECTION_TYPES>([&](IEN_DIRECTION_TYPES** p) { return point->get_Direction(i, p); },
                                 s.directions[i]);
  qx::ComPtr<IZeltDict_Description> d;
  EXPECT_EQ(point->get_Description(d.put()), S_OK);
  d->put_Ident(20);
  qx::Bstr name(u"P1"), visible(u"Point 1");
  d->put_Name(name.get());
  d->put_VisibleName(visible.get());
  EXPECT_EQ(orbit->put_Point(dispatchOf(point.get()).get()), S_OK);
  auto wave = create<IZeltDict_WaveProp2>(CLSID_WaveProp);
  wave->put_Samples(s.samples);
  wave->put_HighFrequency(s.high);
  wave->put_LowFrequency(s.low);
  setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return wave->get_UnitType(p); }, s.unit);
  EXPECT_EQ(orbit->put_WaveProperties(dispatchOf(wave.get()).get()), S_OK);
  // The sampling rate is 2.56 times the upper frequency: 500 Hz gives 1280 samples a second and a
  // step of 0.78125 ms.
  const double dt = 1.0 / (2.56 * s.high);
  for (LONG n = 1; n <= 2; ++n) {
    const LONG length = n == 1 ? s.lengthX : s.lengthY;
    if (length < 0) continue;  // no such wave
    auto data = create<IZeltDict_DataArrayRaw>(CLSID_DataArray);
    std::vector<float> v(static_cast<size_t>(length));
    for (LONG i = 0; i < length; ++i) {
      // A 50 Hz turn: at the default step one period takes 25.6 samples and 1024 samples hold 40.
      // Sine and cosine, both raised by 0.5, draw a circle of radius 1 about (0.5, 0.5).
      const double phase = 2 * M_PI * 50 * i * dt;
      v[static_cast<size_t>(i)] = static_cast<float>((n == 1 ? std::sin(phase) : std::cos(phase)) + 0.5);
      if (s.sample) v[static_cast<size_t>(i)] = s.sample(n, i, v[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(data->SetDataFloat(length, v.data()), S_OK);
    if (n == 1) {
      qx::ComPtr<IDispatch> ad;
      EXPECT_EQ(data->get_Attributes(ad.put()), S_OK);
      qx::ComPtr<IZeltDict_DataAttributes> a;
      EXPECT_EQ(ad->QueryInterface(IID_IZeltDict_DataAttributes, a.put_void()), S_OK);
      a->put_DataTime(s.date);
    }
    EXPECT_EQ(orbit->put_WaveData(n, dispatchOf(data.get()).get()), S_OK);
  }
  if (s.runSpeeds) {
    auto list = create<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
    for (LONG t : {s.tacho, s.tacho + 1}) {
      auto p = create<IZeltDict_Parameter>(CLSID_Parameter);
      // The second parameter gets no value, which lets a test select a tachometer without a
      // reading.
      if (t == s.tacho) p->put_ParamData(s.runSpeed);
      auto props = create<IZeltDict_ParamProp>(CLSID_ParamProp);
      qx::ComPtr<IZeltDict_Description> pd;
      EXPECT_EQ(props->get_Description(pd.put()), S_OK);
      pd->put_Ident(t);
      qx::Bstr shaft(t == s.tacho ? u"Shaft" : u"Fan");
      pd->put_VisibleName(shaft.get());
      EXPECT_EQ(p->put_ParamProperties(dispatchOf(props.get()).get()), S_OK);
      EXPECT_EQ(list->Add(p.get()), S_OK);
    }
    EXPECT_EQ(orbit->put_RunSpeedsData(dispatchOf(list.get()).get()), S_OK);
  }
  if (s.sync) {
    auto sync = create<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
    sync->put_TachoNum(s.syncTacho);
    sync->put_Resolution(s.resolution);
    auto marks = create<IIntArray>(CLSID_IntArray);
    for (ULONG m : {10u, 210u, 410u}) marks->Add(m);
    qx::ComPtr<IOLEIntArray> ole;
    EXPECT_EQ(marks->QueryInterface(IID_IOLEIntArray, ole.put_void()), S_OK);
    EXPECT_EQ(sync->put_Val(ole.get()), S_OK);
    EXPECT_EQ(orbit->put_SyncData(1, dispatchOf(sync.get()).get()), S_OK);
  }
  return orbit;
}

}  // namespace ovotest
