// The by-value streams of the four classes, byte for byte, read back, and carried through the
// platform's marshalling.
#include <functional>
#include <memory>

#include "fixture.h"
#include "qx/bytes.h"

namespace wsdo::test {
namespace {

// Builders for the member objects that the tests put into the four classes. They check with
// EXPECT, since an ASSERT returns void and cannot be used in a function that returns a pointer.
class Streams : public DataObjects {
 protected:
  qx::ComPtr<IOLEFloatArray> floats(std::initializer_list<float> values) {
    auto a = make<IOLEFloatArray>(CLSID_FloatArray);
    for (float v : values) EXPECT_EQ(a->OLE_Add(v), S_OK);
    return a;
  }
  qx::ComPtr<ISvo_RunSpeed> runSpeed(LONG ident, float hz) {
    auto r = make<ISvo_RunSpeed>(CLSID_Svo_RunSpeed);
    EXPECT_EQ(r->put_Ident(ident), S_OK);
    EXPECT_EQ(r->put_RunSpeed(hz), S_OK);
    return r;
  }
  qx::ComPtr<IZeltDict_SynhroWave_Data> synchro(LONG tacho) {
    auto s = make<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
    EXPECT_EQ(s->put_TachoNum(tacho), S_OK);
    EXPECT_EQ(s->put_Resolution(360), S_OK);
    return s;
  }
  qx::ComPtr<IZeltDict_Description> description(const char16_t* name, LONG ident) {
    auto d = make<IZeltDict_Description>(CLSID_Description);
    qx::Bstr n(name);
    EXPECT_EQ(d->put_Name(n.get()), S_OK);
    EXPECT_EQ(d->put_Ident(ident), S_OK);
    return d;
  }
};

// One object with its expected payload. The bytes are built together with the object because
// nested packets are made from the very members that were put into it.
struct StreamCase {
  const char* name;
  const CLSID* clsid;
  // Builds the object and the bytes it must marshal to.
  std::function<qx::ComPtr<IUnknown>(Bytes&)> build;
};

TEST_F(Streams, EachObjectWritesItsBytesAndReadsThemBack) {
  const StreamCase cases[] = {
      {"empty signal data", &CLSID_SgnView_SignalData,
       [&](Bytes& want) {
         // Seven little-endian 32-bit words: ident 0, no data, no run speeds, the channel count 3,
         // and a zero for each of the three empty channels. That makes 28 bytes.
         want = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         return make<IUnknown>(CLSID_SgnView_SignalData);
       }},
      {"filled signal data", &CLSID_SgnView_SignalData,
       [&](Bytes& want) {
         auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
         auto data = floats({1.5f, -2.0f, 0.25f});
         auto speeds = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
         EXPECT_EQ(speeds->Add(runSpeed(7, 50.0f).get()), S_OK);
         auto sync = synchro(2);
         EXPECT_EQ(sd->put_Ident(0x01020304), S_OK);
         EXPECT_EQ(sd->putref_Data(data.get()), S_OK);
         EXPECT_EQ(sd->putref_RunSpeeds(speeds.get()), S_OK);
         EXPECT_EQ(sd->put_Synchro(2, sync.get()), S_OK);
         // The ident 0x01020304 is written low byte first, which gives 4, 3, 2, 1.
         want = {4, 3, 2, 1};
         // A member is preceded by a presence word: 1 and then its whole packet, or 0 and nothing
         // more. The packet is marshalled for the member's own interface, not for IUnknown, so the
         // IID given to packetOf matters.
         appendU32(want, 1);
         append(want, packetOf(data.get(), IID_IOLEFloatArray));
         appendU32(want, 1);
         append(want, packetOf(speeds.get(), IID_IZeltCommon_ObjectRefArray));
         // The count 3 is followed by one presence word per channel. Channels are numbered from 1,
         // so the object put at channel 2 is the middle entry: 0 for channel 1, 1 and the packet
         // for channel 2, 0 for channel 3.
         appendU32(want, 3);
         appendU32(want, 0);
         appendU32(want, 1);
         append(want, packetOf(sync.get(), IID_IZeltDict_SynhroWave_Data));
         appendU32(want, 0);
         return qx::ComPtr<IUnknown>(sd.get());
       }},
      {"new machine", &CLSID_Svo_Machine,
       [&](Bytes& want) {
         want.clear();
         // The leading zero means no settings object. After it come the shop name and then four
         // pairs of prefix and code, for plant, station, shop and machine.
         appendU32(want, 0);
         appendText(want, u"");
         appendText(want, u"");
         appendU32(want, 0);
         appendText(want, u"");
         appendU32(want, 0);
         appendText(want, u"");
         appendU32(want, 0);
         appendText(want, u"");
         appendU32(want, 0);
         return make<IUnknown>(CLSID_Svo_Machine);
       }},
      {"filled machine, both languages, one null text", &CLSID_Svo_Machine,
       [&](Bytes& want) {
         auto m = make<ISvo_Machine>(CLSID_Svo_Machine);
         auto settings = make<IZeltDict_MachineProp>(CLSID_MachineProp);
         qx::Bstr model(u"DN-40");
         EXPECT_EQ(settings->put_ModelName(model.get()), S_OK);
         EXPECT_EQ(m->putref_settings(settings.get()), S_OK);
         // The texts mix Cyrillic and Latin, and the codes all differ, so a swapped field or a
         // lossy text conversion changes the bytes.
         qx::Bstr shop(u"Цех 4"), plant(u"Plant"), station(u"Станция"), machine(u"M");
         EXPECT_EQ(m->put_ShopName(shop.get()), S_OK);
         EXPECT_EQ(m->put_PlantPrefix(plant.get()), S_OK);
         EXPECT_EQ(m->put_PlantCode(12), S_OK);
         EXPECT_EQ(m->put_StationPrefix(station.get()), S_OK);
         // The largest 32-bit value shows that the code is carried over its full unsigned range.
         EXPECT_EQ(m->put_StationCode(0xFFFFFFFFu), S_OK);
         EXPECT_EQ(m->put_ShopPrefix(nullptr), S_OK);
         EXPECT_EQ(m->put_ShopCode(4), S_OK);
         EXPECT_EQ(m->put_MachinePrefix(machine.get()), S_OK);
         EXPECT_EQ(m->put_MachineCode(77), S_OK);
         want.clear();
         appendU32(want, 1);
         append(want, packetOf(settings.get(), IID_IZeltDict_MachineProp));
         appendText(want, u"Цех 4");
         appendText(want, u"Plant");
         appendU32(want, 12);
         appendText(want, u"Станция");
         appendU32(want, 0xFFFFFFFFu);
         appendU32(want, 0);  // null text
         appendU32(want, 4);
         appendText(want, u"M");
         appendU32(want, 77);
         return qx::ComPtr<IUnknown>(m.get());
       }},
      {"run speed {7, 50.0}", &CLSID_Svo_RunSpeed,
       [&](Bytes& want) {
         // 50.0f has the bit pattern 0x42480000, written low byte first as 00 00 48 42 after the
         // ident 7.
         want = {7, 0, 0, 0, 0x00, 0x00, 0x48, 0x42};
         return qx::ComPtr<IUnknown>(runSpeed(7, 50.0f).get());
       }},
      {"empty run-speed description", &CLSID_Svo_RunSpeedProp,
       [&](Bytes& want) {
         want = {0, 0, 0, 0};
         return make<IUnknown>(CLSID_Svo_RunSpeedProp);
       }},
      {"filled run-speed description", &CLSID_Svo_RunSpeedProp,
       [&](Bytes& want) {
         auto p = make<ISvo_RunSpeedProp>(CLSID_Svo_RunSpeedProp);
         auto d = description(u"Tacho 3", 3);
         EXPECT_EQ(p->put_Description(d.get()), S_OK);
         want.clear();
         appendU32(want, 1);
         append(want, packetOf(d.get(), IID_IZeltDict_Description));
         return qx::ComPtr<IUnknown>(p.get());
       }},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes want;
    qx::ComPtr<IUnknown> obj = c.build(want);
    ASSERT_TRUE(obj);
    EXPECT_EQ(marshalStream(obj.get()), want);

    qx::ComPtr<IMarshal> m;
    ASSERT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    DWORD size = 0;
    // The size must match the payload exactly, nested packets included, not just be an upper
    // bound.
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size), S_OK);
    EXPECT_EQ(size, want.size());
    CLSID cls{};
    // The object names its own class for unmarshalling whichever interface is asked for, which is
    // what lets the receiving side build a copy of the same class.
    for (const IID* iid : {&IID_IUnknown, &IID_IMarshal, &IID_IDispatch}) {
      EXPECT_EQ(m->GetUnmarshalClass(*iid, nullptr, MSHCTX_LOCAL, nullptr, 0, &cls), S_OK);
      EXPECT_EQ(cls, *c.clsid);
    }
    EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
    EXPECT_EQ(m->DisconnectObject(0), S_OK);

    qx::ComPtr<IUnknown> copy;
    // The expected bytes are read, not the ones the object wrote, so the reader is tested against
    // the format itself. std::addressof yields the address of the smart pointer whatever its
    // operator& does.
    ASSERT_EQ(unmarshalPayload(*c.clsid, want, std::addressof(copy)), S_OK);
    // Writing the copy again must give the same bytes, which shows that reading lost nothing that
    // the stream carries.
    EXPECT_EQ(marshalStream(copy.get()), want);
  }
}

TEST_F(Streams, RoundTripsGiveEqualObjectsWithNewIdentities) {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  auto data = floats({3.0f, 4.0f});
  auto speeds = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  // The temporary run speed is released at the end of this statement, so from here on it lives
  // only through the array.
  ASSERT_EQ(speeds->Add(runSpeed(5, 24.5f).get()), S_OK);
  ASSERT_EQ(sd->put_Ident(99), S_OK);
  ASSERT_EQ(sd->putref_Data(data.get()), S_OK);
  ASSERT_EQ(sd->putref_RunSpeeds(speeds.get()), S_OK);
  // Each channel gets its own number as the tacho number, so the loop below would notice channels
  // that changed places.
  for (LONG ch = 1; ch <= 3; ++ch) ASSERT_EQ(sd->put_Synchro(ch, synchro(ch).get()), S_OK);

  auto copy = roundTrip<ISgnView_SignalData>(sd.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(static_cast<void*>(copy.get()), static_cast<void*>(sd.get()));
  LONG ident = 0;
  EXPECT_EQ(copy->get_Ident(&ident), S_OK);
  EXPECT_EQ(ident, 99);
  qx::ComPtr<IOLEFloatArray> d2;
  ASSERT_EQ(copy->get_Data(d2.put()), S_OK);
  // The member must be a copy too; a shared pointer to the original array would pass the value
  // checks but not this one.
  EXPECT_NE(d2.get(), data.get());
  LONG n = 0;
  FLOAT v = 0;
  EXPECT_EQ(d2->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d2->OLE_GetAt(1, &v), S_OK);
  EXPECT_EQ(v, 4.0f);
  qx::ComPtr<IZeltCommon_ObjectRefArray> s2;
  ASSERT_EQ(copy->get_RunSpeeds(s2.put()), S_OK);
  ASSERT_EQ(s2->GetCount(), 1u);
  qx::ComPtr<ISvo_RunSpeed> r2;
  ASSERT_EQ(s2->getAt(0, IID_ISvo_RunSpeed, r2.put_void()), S_OK);
  FLOAT hz = 0;
  EXPECT_EQ(r2->get_RunSpeed(&hz), S_OK);
  EXPECT_EQ(hz, 24.5f);
  for (LONG ch = 1; ch <= 3; ++ch) {
    qx::ComPtr<IZeltDict_SynhroWave_Data> y;
    ASSERT_EQ(copy->get_Synchro(ch, y.put()), S_OK);
    LONG tacho = 0;
    EXPECT_EQ(y->get_TachoNum(&tacho), S_OK);
    EXPECT_EQ(tacho, ch);
  }
  EXPECT_EQ(marshalStream(copy.get()), marshalStream(sd.get()));

  auto m = make<ISvo_Machine>(CLSID_Svo_Machine);
  qx::Bstr shop(u"Shop 1");
  ASSERT_EQ(m->put_ShopName(shop.get()), S_OK);
  ASSERT_EQ(m->put_PlantPrefix(nullptr), S_OK);
  ASSERT_EQ(m->put_MachineCode(5), S_OK);
  auto m2 = roundTrip<ISvo_Machine>(m.get());
  ASSERT_TRUE(m2);
  EXPECT_NE(m2.get(), m.get());
  BSTR t = nullptr;
  EXPECT_EQ(m2->get_ShopName(&t), S_OK);
  EXPECT_EQ(textOf(t), u"Shop 1");
  SysFreeString(t);
  // The pointer starts at a value that is neither null nor a real string, so a getter that leaves
  // it untouched fails the check. The result is compared with nullptr directly because textOf
  // cannot tell null from empty.
  t = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(m2->get_PlantPrefix(&t), S_OK);
  EXPECT_EQ(t, nullptr);
  ULONG code = 0;
  EXPECT_EQ(m2->get_MachineCode(&code), S_OK);
  EXPECT_EQ(code, 5u);

  auto p = make<ISvo_RunSpeedProp>(CLSID_Svo_RunSpeedProp);
  ASSERT_EQ(p->put_Description(description(u"Tacho", 2).get()), S_OK);
  auto p2 = roundTrip<ISvo_RunSpeedProp>(p.get());
  ASSERT_TRUE(p2);
  qx::ComPtr<IZeltDict_Description> d;
  ASSERT_EQ(p2->get_Description(d.put()), S_OK);
  LONG id = 0;
  EXPECT_EQ(d->get_Ident(&id), S_OK);
  EXPECT_EQ(id, 2);
}

// The interface members carry the marshalling call's destination context down to their packets.
TEST_F(Streams, MemberPacketsFollowTheCallersContext) {
  auto sd = make<ISgnView_SignalData>(CLSID_SgnView_SignalData);
  auto data = floats({1.0f});
  ASSERT_EQ(sd->putref_Data(data.get()), S_OK);
  // The expected member packet is made with the same context as the outer call. A member
  // marshalled with a fixed context would differ wherever the packet depends on it.
  for (DWORD ctx : {MSHCTX_INPROC, MSHCTX_LOCAL, MSHCTX_DIFFERENTMACHINE}) {
    // Ident 0, then the presence word 1 for the data.
    Bytes want{0, 0, 0, 0, 1, 0, 0, 0};
    append(want, packetOf(data.get(), IID_IOLEFloatArray, ctx));
    // No run speeds, the channel count 3, and three empty channels.
    for (uint32_t w : {0u, 3u, 0u, 0u, 0u}) appendU32(want, w);
    EXPECT_EQ(marshalStream(sd.get(), ctx), want);
  }
}

}  // namespace
}  // namespace wsdo::test
