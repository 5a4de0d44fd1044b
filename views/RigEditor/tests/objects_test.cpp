// The machine data objects: defaults, codes, sub-objects, texts, set points, user data, names,
// rows and copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine.h"
#include "qx/oleauto.h"
#include "qx/text.h"

namespace {

using namespace rigeditor;

// Turns the UTF-16 name into UTF-8 so that tests can compare it with plain literals. It returns a
// value, so gtest's ASSERT macros cannot be used here; a failing get_Name is reported and the
// caller runs on.
std::string nameOf(IDescription* d) {
  qx::Bstr b;
  EXPECT_EQ(d->get_Name(b.put()), S_OK);
  return qx::toUtf8(b.view());
}

TEST(RigEditorObjects, NewPointHasItsDefaults) {
  qx::ComPtr<CPoint> p = CPoint::create();
  // Starts at 7 so that the 0 expected below proves the getter wrote it.
  ULONG v = 7;
  EXPECT_EQ(p->GetDirection(0, &v), S_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(p->GetDirection(1, &v), S_OK);
  EXPECT_EQ(v, 0u);
  // A point has two directions, 0 and 1; index 2 is the first one refused, for reading and for
  // writing.
  EXPECT_EQ(p->GetDirection(2, &v), E_INVALIDARG);
  EXPECT_EQ(p->SetDirection(2, 9), E_INVALIDARG);
  qx::Bstr label;
  ASSERT_EQ(p->get_Label(label.put()), S_OK);
  EXPECT_EQ(label.view(), u"-");
  // v still holds 0 from the direction calls, so neither this getter nor get_Channels could pass
  // without writing its result.
  p->get_Rotation(&v);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  p->get_Channels(&v);
  EXPECT_EQ(v, 1u);
  qx::ComPtr<ISignal> s;
  ASSERT_EQ(p->Signal(s.put()), S_OK);
  s->get_SignalType(&v);
  EXPECT_EQ(v, EN_SIGNAL_WAVE);
  qx::ComPtr<ITransducer> t;
  // The two transducers are numbered like the directions, so 2 is refused. The failed call leaves
  // t usable for the valid one that follows.
  EXPECT_EQ(p->Transducer(2, t.put()), E_INVALIDARG);
  ASSERT_EQ(p->Transducer(1, t.put()), S_OK);
  t->get_ModelID(&v);
  EXPECT_EQ(v, EN_INVALID_TRANSDUCER);
  qx::Bstr serial;
  ASSERT_EQ(t->get_SerialNumber(serial.put()), S_OK);
  EXPECT_EQ(serial.view(), u"");
  EXPECT_EQ(p->get_Label(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->get_Channels(nullptr), E_INVALIDARG);

  qx::ComPtr<CParameter> par = CParameter::create();
  par->get_BandParam(&v);
  EXPECT_EQ(v, EN_BP_BAND);
  par->get_BandRangesType(&v);
  EXPECT_EQ(v, E_BAND_RANGES_ABSOLUTE_HZ);
}

TEST(RigEditorObjects, NewModelArrayHoldsTheNoTransducerModel) {
  qx::ComPtr<CTransModelArray> a = CTransModelArray::createWithNone();
  LONG n = 0;
  a->GetSize(&n);
  EXPECT_EQ(n, 1);
  qx::ComPtr<ITransModel> m;
  // The one entry of a new array is found under type 0xFFFFFFFF. It is a real model object with
  // "-" for both texts, so callers get an object and not a failure for the case of no transducer.
  ASSERT_EQ(a->GetByType(0xFFFFFFFF, m.put()), S_OK);
  qx::Bstr name, serial;
  m->get_TypeName(name.put());
  m->get_SerialNumberDef(serial.put());
  EXPECT_EQ(name.view(), u"-");
  EXPECT_EQ(serial.view(), u"-");
  ULONG unit = 9;
  m->get_SensorUnit(&unit);
  EXPECT_EQ(unit, 0u);
  m.reset();
  // A non-null start value shows that a failed lookup clears the out pointer. It has to be a raw
  // pointer, because a smart pointer would try to release the made-up address.
  ITransModel* raw = reinterpret_cast<ITransModel*>(0x1);
  EXPECT_EQ(a->GetByType(5, &raw), E_FAIL);
  EXPECT_EQ(raw, nullptr);
}

TEST(RigEditorObjects, ArraysCheckTheirBoundsAndOutPointers) {
  qx::ComPtr<CElementArray> a = CElementArray::create();
  qx::ComPtr<IElement> e;
  // Add takes no element to insert: it makes one, stores it and hands it out, which is why
  // GetAt(0) below gives the same pointer as e.
  ASSERT_EQ(a->Add(e.put()), S_OK);
  EXPECT_EQ(a->Add(nullptr), E_INVALIDARG);
  // With one entry only index 0 is valid, so -1 and 1 test both sides of the range.
  EXPECT_EQ(a->DeleteAt(-1), E_INVALIDARG);
  EXPECT_EQ(a->DeleteAt(1), E_INVALIDARG);
  qx::ComPtr<IElement> got;
  EXPECT_EQ(a->GetAt(1, got.put()), E_INVALIDARG);
  EXPECT_EQ(a->GetAt(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetAt(0, got.put()), S_OK);
  EXPECT_EQ(got.get(), e.get());
  qx::ComPtr<CParameterArray> params = CParameterArray::create();
  // The parameter array answers a null out pointer with E_FAIL where the element array gives
  // E_INVALIDARG, so callers cannot rely on one code for both.
  EXPECT_EQ(params->Add(nullptr), E_FAIL);
  // An entry deleted from the array lives on while the caller holds it.
  ASSERT_EQ(a->DeleteAt(0), S_OK);
  EXPECT_EQ(nameOf(e.get()), "");
}

TEST(RigEditorObjects, OnDemandObjectsAreTheSameEveryTime) {
  qx::ComPtr<CElement> e = CElement::create();
  IPointArray* first = nullptr;
  IPointArray* second = nullptr;
  ASSERT_EQ(e->GetPoints(&first), S_OK);
  ASSERT_EQ(e->GetPoints(&second), S_OK);
  EXPECT_EQ(first, second);
  // Each successful GetPoints hands out a reference of its own, so both are released although the
  // pointers are equal.
  first->Release();
  second->Release();
  LONG n = -1;
  EXPECT_EQ(e->existingPoints()->GetSize(&n), S_OK);  // kept alive by the element
  EXPECT_EQ(n, 0);

  qx::ComPtr<CPoint> p = CPoint::create();
  qx::ComPtr<ISignal> s1, s2;
  p->Signal(s1.put());
  p->Signal(s2.put());
  EXPECT_EQ(s1.get(), s2.get());
  qx::ComPtr<IFilter> f1, f2;
  s1->GetFilter(f1.put());
  s2->GetFilter(f2.put());
  EXPECT_EQ(f1.get(), f2.get());
  // The filter object is a view on the point's own record: a value put through f1 is read straight
  // from p->filter().
  ASSERT_EQ(f1->put_CentralFrequency(250.f), S_OK);
  EXPECT_EQ(p->filter().centralFrequency, 250.f);
  qx::ComPtr<IParameterArray> c1, c2;
  p->Control(c1.put());
  p->Control(c2.put());
  EXPECT_EQ(c1.get(), c2.get());
  EXPECT_EQ(p->Signal(nullptr), E_INVALIDARG);
}

TEST(RigEditorObjects, ViewsKeptPastTheirPointAnswerFailure) {
  qx::ComPtr<ISignal> s;
  qx::ComPtr<IFilter> f;
  qx::ComPtr<ITransducer> t;
  {
    // The inner scope holds the only reference to the point. The views do not keep it alive, and
    // after the scope ends their getters and setters have to notice that it is gone and answer
    // E_FAIL.
    qx::ComPtr<CPoint> p = CPoint::create();
    p->Signal(s.put());
    s->GetFilter(f.put());
    p->Transducer(0, t.put());
  }
  ULONG v = 0;
  EXPECT_EQ(s->get_SignalType(&v), E_FAIL);
  EXPECT_EQ(s->put_Samples(1024), E_FAIL);
  EXPECT_EQ(f->put_Type(1), E_FAIL);
  EXPECT_EQ(t->get_ModelID(&v), E_FAIL);
}

TEST(RigEditorObjects, PrivateIdentityGivesTheImplementation) {
  qx::ComPtr<CPoint> p = CPoint::create();
  IPoint* asInterface = p.get();
  EXPECT_EQ(implOf<CPoint>(asInterface), p.get());
  // Asking for the wrong class gives null, so a foreign object passed in through an interface is
  // never cast to an implementation it does not have.
  EXPECT_EQ(implOf<CParameter>(static_cast<IDispatch*>(asInterface)), nullptr);
  void* raw = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_CPoint, &raw), S_OK);
  // The private identity yields the same address as the IPoint interface, so the reference it adds
  // can be released through an IPoint pointer.
  EXPECT_EQ(raw, static_cast<void*>(asInterface));
  static_cast<IPoint*>(raw)->Release();
  ASSERT_EQ(p->QueryInterface(IID_IDescription, &raw), S_OK);
  static_cast<IDescription*>(raw)->Release();
}

// Texts: UTF-8 inside, cut at a whole character to the field, always terminated.
TEST(RigEditorObjects, FixedTextFieldsAreCutAtWholeCharacters) {
  struct Case {
    std::u16string given;
    std::u16string kept;
  };
  const std::u16string hundred(100, u'a');
  // The name field has 64 bytes, 63 of them for text. In the last case "a" and 31 letters take 1 +
  // 62 = 63 bytes and fill it exactly; without the "a" the 31 letters end at 62 and one byte stays
  // unused, as half a letter may not be stored.
  const Case names[] = {
      {hundred, std::u16string(63, u'a')},
      // 40 Cyrillic letters are 80 bytes: 31 whole letters fit 63 bytes.
      {std::u16string(40, u'\u0416'), std::u16string(31, u'\u0416')},
      {u"a" + std::u16string(40, u'\u0416'), u"a" + std::u16string(31, u'\u0416')},
  };
  for (const Case& c : names) {
    qx::ComPtr<CPoint> p = CPoint::create();
    qx::Bstr in(c.given.c_str());
    ASSERT_EQ(p->put_Name(in.get()), S_OK);
    qx::Bstr out;
    p->get_Name(out.put());
    EXPECT_EQ(std::u16string(out.view()), c.kept);
    EXPECT_EQ(p->record().name[63], '\0');
  }
  qx::ComPtr<CPoint> p = CPoint::create();
  qx::Bstr label(u"ABCD"), out;
  p->put_Label(label.get());
  p->get_Label(out.put());
  EXPECT_EQ(out.view(), u"ABC");
  qx::Bstr cyr(u"\u0416\u0416");  // 4 bytes: one letter fits the 3 bytes of a label
  p->put_Label(cyr.get());
  p->get_Label(out.put());
  EXPECT_EQ(out.view(), u"\u0416");
  // The description field works the same way with 128 bytes: 200 letters are cut to 127.
  qx::Bstr longDescription(std::u16string(200, u'x').c_str());
  p->put_Description(longDescription.get());
  p->get_Description(out.put());
  EXPECT_EQ(out.length(), 127u);
  // A stored field without a terminator ends at its size.
  std::memset(p->record().name, 'z', sizeof p->record().name);
  // The bytes were written past the setter, which would have left a terminator. The getter must
  // stop after 64 characters and not run on into the next field.
  p->get_Name(out.put());
  EXPECT_EQ(std::u16string(out.view()), std::u16string(64, u'z'));
}

TEST(RigEditorObjects, LevelSettersSetTheirControlBits) {
  struct Case {
    // A pointer to the setter lets one loop drive all six levels.
    HRESULT (CParameter::*put)(FLOAT);
    ULONG bit;
    bool onBand;  // the bit stays set on a band
  };
  const Case cases[] = {
      {&CParameter::put_HighAlarmLevel, E_SET_AP, true},  {&CParameter::put_HighWarningLevel, E_SET_PP, true},
      {&CParameter::put_LowWarningLevel, E_SET_PM, false}, {&CParameter::put_LowAlarmLevel, E_SET_AM, false},
      {&CParameter::put_LevelD, E_SET_DL, true},          {&CParameter::put_LevelS, E_SET_SL, true},
  };
  for (const Case& c : cases) {
    for (ULONG kind : {EN_BP_BAND, EN_BP_PARAM}) {
      qx::ComPtr<CParameter> p = CParameter::create();
      p->put_BandParam(kind);
      ASSERT_EQ((p.get()->*c.put)(2.5f), S_OK);
      ULONG mask = 0;
      p->ControlMask(&mask);
      // A parameter takes the bit of every level. A band takes it only where onBand is true, so
      // put_LowWarningLevel sets E_SET_PM for EN_BP_PARAM and leaves it clear for EN_BP_BAND.
      EXPECT_EQ((mask & c.bit) != 0, kind == EN_BP_PARAM || c.onBand) << c.bit << " kind " << kind;
    }
  }
  qx::ComPtr<CParameter> p = CParameter::create();
  p->put_LowAlarmLevel(3.f);
  FLOAT stored = 0;
  p->get_LowAlarmLevel(&stored);
  EXPECT_EQ(stored, 3.f);  // the value stays although a band has no lower alarm
  p->put_TimeInterval(30);
  ULONG mask = 0;
  p->ControlMask(&mask);
  // Comparing the whole mask also shows that the low alarm put above left no bit behind.
  EXPECT_EQ(mask, E_SET_T);
  p->put_BandParam(EN_BP_PARAM);
  // The level is put again now that the kind is a parameter; this time its bit is set and is the
  // only one left once E_SET_T is cleared.
  p->put_LowAlarmLevel(3.f);
  p->ClearControlMask(E_SET_T);
  p->ControlMask(&mask);
  EXPECT_EQ(mask, E_SET_AM);
}

TEST(RigEditorObjects, CentralFrequencyTypeFollowsTheRangeType) {
  const struct {
    ULONG range;
    HRESULT hr;
    ULONG type;
  } cases[] = {{1, S_OK, 0}, {2, S_OK, 3}, {3, S_OK, 3}, {4, S_OK, 0}, {5, S_OK, 0}, {0, E_FAIL, 77}, {6, E_FAIL, 77}};
  for (const auto& c : cases) {
    qx::ComPtr<CParameter> p = CParameter::create();
    p->put_BandRangesType(c.range);
    // 77 is a marker: for the range types 0 and 6, just outside 1 to 5, the getter fails and must
    // leave the caller's value alone.
    ULONG t = 77;
    EXPECT_EQ(p->get_CentralFreqType(&t), c.hr) << c.range;
    EXPECT_EQ(t, c.type) << c.range;
    EXPECT_EQ(p->put_CentralFreqType(4), S_OK);
  }
}

TEST(RigEditorObjects, UserDataCodes) {
  qx::ComPtr<CPoint> p = CPoint::create();
  BYTE buf[16] = {};
  ULONG size = 4;
  // Without stored data the answer is S_FALSE, which SUCCEEDED() accepts, and size is not set to
  // 0. Callers have to compare with S_OK before they use the buffer.
  EXPECT_EQ(p->GetUserData(buf, &size), S_FALSE);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(p->GetUserData(nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(p->GetUserData(buf, nullptr), E_INVALIDARG);
  EXPECT_EQ(p->SetUserData(nullptr, 3), E_INVALIDARG);
  const BYTE ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(p->SetUserData(ten, 10), S_OK);
  // size is the buffer's capacity going in and the data's length coming out. Here 4 is too small
  // for 10 bytes, so the call fails but reports 10, and a caller can retry with enough room.
  EXPECT_EQ(p->GetUserData(buf, &size), static_cast<HRESULT>(0x8007006F));
  EXPECT_EQ(size, 10u);
  size = 16;
  ASSERT_EQ(p->GetUserData(buf, &size), S_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buf[9], 10);
  // A null pointer is accepted only with length 0, and then it removes the stored data.
  ASSERT_EQ(p->SetUserData(nullptr, 0), S_OK);
  EXPECT_EQ(p->GetUserData(buf, &size), S_FALSE);
}

TEST(RigEditorObjects, DispatchReachesTheMembers) {
  qx::ComPtr<CPoint> p = CPoint::create();
  IDispatch* d = static_cast<IPoint*>(p.get());
  VARIANT arg{};
  arg.vt = VT_UI4;
  arg.ulVal = 2;
  ASSERT_EQ(qx::dispCall(d, 7, DISPATCH_PROPERTYPUT, {arg}), S_OK);  // Channels
  EXPECT_EQ(p->record().channels, 2u);
  VARIANT result{};
  ASSERT_EQ(qx::dispCall(d, 13, DISPATCH_METHOD, {}, &result), S_OK);  // Signal
  ASSERT_EQ(result.vt, VT_DISPATCH);
  qx::ComPtr<ISignal> s;
  // The variant owns the reference in pdispVal, so the typed pointer has to be taken before
  // VariantClear releases it.
  ASSERT_EQ(result.pdispVal->QueryInterface(IID_ISignal, s.put_void()), S_OK);
  VariantClear(&result);
  VARIANT channel{};
  channel.vt = VT_I4;
  channel.lVal = 5;
  // The index error of the method has to come out through the dispatch call and not be lost on the
  // way.
  EXPECT_NE(qx::dispCall(d, 14, DISPATCH_METHOD, {channel}, &result), S_OK);  // Transducer(5)
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"pointnumber")};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 8);
}

}  // namespace
