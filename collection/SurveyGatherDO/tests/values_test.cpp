// The event, the two channel settings classes and the system configuration: operations and
// their by-value form, byte for byte.
#include <cstring>
#include <string>

#include "ZeltDict_DomainObjects/point.h"
#include "fixture.h"
#include "qx/com.h"

namespace surveygather::test {
namespace {

// Tests the four value classes through their setters and getters and through the bytes they
// marshal. Expected streams are written out by hand or assembled with u32, cat and packetOf, then
// compared with streamed; readInto feeds whole, cut or altered streams back. After a failed read
// the tests look for a value set beforehand, since a reader must keep the old state until the
// whole stream is accepted. Getters hand out task-allocated texts, which take copies and frees,
// turning null into "(null)" so that it differs from an empty text.
std::u16string take(LPWSTR p) {
  std::u16string s = p ? std::u16string(p) : u"(null)";
  CoTaskMemFree(p);
  return s;
}

// Release returns the count that remains, so the pair reads the count and leaves it unchanged. The
// tests compare differences, not absolute counts.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST_F(SurveyGather, EventBytesTextsAndCopies) {
  auto ev = make<ISurveyGather_Event>(CLSID_CSurveyGather_Event_Impl);
  // Sixteen bytes are the kind, the value and two text counts, four bytes apiece.
  EXPECT_EQ(streamed(ev.get()), Bytes(16, 0));  // texts never set travel as count 0
  LPWSTR text = nullptr;
  ASSERT_EQ(ev->GetCaption(&text), S_OK);
  // A text that was not set still comes back as an allocated empty string, not as null.
  EXPECT_EQ(take(text), u"");
  EXPECT_EQ(ev->SetCaption(nullptr), E_INVALIDARG);
  EXPECT_EQ(ev->SetText(nullptr), E_INVALIDARG);
  EXPECT_EQ(ev->GetCaption(nullptr), E_INVALIDARG);
  EXPECT_EQ(ev->GetKind(nullptr), E_INVALIDARG);
  EXPECT_EQ(ev->GetValue(nullptr), E_INVALIDARG);

  ev->SetKind(SURVEYGATHER_EVENT_TASK_ERROR);
  ev->SetValue(1);
  ev->SetCaption(u"");
  ev->SetText(u"Ab");
  // Counts are in bytes here and include the final zero: the empty caption has count 2 and "Ab"
  // has (2 + 1) x 2 = 6. A caption set to empty thus differs on the stream from one not set, whose
  // count is 0.
  const Bytes bytes{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 6, 0, 0, 0, 'A', 0, 'b', 0, 0, 0};
  EXPECT_EQ(streamed(ev.get()), bytes);

  auto copy = copyOf(ev.get(), MSHCTX_DIFFERENTMACHINE);
  LONG kind = 0;
  copy->GetKind(&kind);
  EXPECT_EQ(kind, 2);
  ASSERT_EQ(copy->GetText(&text), S_OK);
  EXPECT_EQ(take(text), u"Ab");
  EXPECT_EQ(streamed(copy.get()), bytes);
  // The copy has its own text, so changing it leaves the source alone.
  copy->SetText(u"changed");
  ev->GetText(&text);
  EXPECT_EQ(take(text), u"Ab");

  // Readers take any even count and the text up to its first zero.
  auto fresh = make<ISurveyGather_Event>(CLSID_CSurveyGather_Event_Impl);
  // The count of 8 covers "x", a zero, "y" and a zero; the reader consumes all eight bytes but
  // keeps just the "x".
  EXPECT_EQ(readInto(fresh.get(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'x', 0, 0, 0, 'y', 0, 0, 0}), S_OK);
  fresh->GetText(&text);
  EXPECT_EQ(take(text), u"x");
  // A cut stream, an odd count and a count past the end change nothing.
  fresh->SetCaption(u"kept");
  // The first stream has the odd count 3, which is refused as invalid although the stream also
  // ends too early. The second announces 16 bytes where 4 remain.
  const Bytes bad[] = {{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0},
                       {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 'a', 0, 0, 0}};
  EXPECT_EQ(readInto(fresh.get(), bad[0]), RPC_E_INVALID_DATA);
  EXPECT_EQ(readInto(fresh.get(), bad[1]), STG_E_READFAULT);
  // From cut 4 on the kind 2 has been read, and from cut 14 on the caption too. The object must
  // still show kind 0 and "kept", so the reader cannot assign fields as it goes.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(readInto(fresh.get(), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))),
              STG_E_READFAULT)
        << cut;
    fresh->GetCaption(&text);
    EXPECT_EQ(take(text), u"kept") << cut;
    fresh->GetKind(&kind);
    EXPECT_EQ(kind, 0) << cut;
  }
}

TEST_F(SurveyGather, ChannelSettingsKeepAndCopyTheirObjects) {
  auto s = make<ISurveyGather_WavePoint_Settings>(CLSID_CSurveyGather_WavePoint_Settings_Impl);
  // Two presence words of zero, one for the point and one for the signal properties.
  EXPECT_EQ(streamed(s.get()), Bytes(8, 0));
  qx::ComPtr<IUnknown> got;
  // An object that was not set gives E_POINTER; a null output pointer is E_INVALIDARG instead.
  EXPECT_EQ(s->GetPointProps(IID_IUnknown, got.put_void()), E_POINTER);
  EXPECT_EQ(s->GetSignalProps(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(s->SetPointProps(nullptr), E_INVALIDARG);

  auto first = make<IZeltDict_PointProp>(CLSID_PointProp);
  auto second = make<IZeltDict_PointProp>(CLSID_PointProp);
  const ULONG before = refs(first.get());
  ASSERT_EQ(s->SetPointProps(first.get()), S_OK);
  // The setter holds one reference of its own, and replacing the object gives it back.
  EXPECT_EQ(refs(first.get()), before + 1);
  ASSERT_EQ(s->SetPointProps(second.get()), S_OK);  // the first is released
  EXPECT_EQ(refs(first.get()), before);
  qx::ComPtr<IZeltDict_PointProp> held;
  ASSERT_EQ(s->GetPointProps(IID_IZeltDict_PointProp, held.put_void()), S_OK);
  // The getter returns the stored object itself; a copy arises only when the settings are
  // marshalled.
  EXPECT_EQ(held.get(), second.get());

  // Interface items: presence word, then the object's own packet as IUnknown.
  const Bytes b = streamed(s.get());
  const Bytes inner = packetOf(second.get(), IID_IUnknown);
  EXPECT_EQ(b, cat({u32(1), inner, u32(0)}));
  auto copy = copyOf(s.get());
  qx::ComPtr<IZeltDict_PointProp> copied;
  ASSERT_EQ(copy->GetPointProps(IID_IZeltDict_PointProp, copied.put_void()), S_OK);
  EXPECT_NE(copied.get(), second.get());
  EXPECT_EQ(copy->GetSignalProps(IID_IUnknown, got.put_void()), E_POINTER);

  auto point = make<ISurveyGather_Point_Settings>(CLSID_CSurveyGather_Point_Settings_Impl);
  ASSERT_EQ(point->SetSignalProps(first.get()), S_OK);
  // The point properties come first on the stream, so a missing one leaves a zero word before the
  // signal object.
  EXPECT_EQ(streamed(point.get()), cat({u32(0), u32(1), packetOf(first.get(), IID_IUnknown)}));
  // A cut copy leaves the object as it was.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, b.size() / 2, b.size() - 1}) {
    EXPECT_TRUE(FAILED(readInto(point.get(), Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut))))) << cut;
    EXPECT_EQ(point->GetPointProps(IID_IUnknown, got.put_void()), E_POINTER) << cut;
    ASSERT_EQ(point->GetSignalProps(IID_IUnknown, got.put_void()), S_OK) << cut;
  }
}

TEST_F(SurveyGather, SystemConfigurationMapsChannels) {
  auto cfg = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  auto a = make<IUnknown>(CLSID_CSurveyGather_WavePoint_Settings_Impl);
  auto b = make<IUnknown>(CLSID_CSurveyGather_WavePoint_Settings_Impl);
  auto t = make<IUnknown>(CLSID_CSurveyGather_Point_Settings_Impl);
  qx::ComPtr<IUnknown> got;
  const ULONG aRefs = refs(a.get());
  struct Case {
    bool tacho;
    ULONG channel;
    IUnknown* obj;
    HRESULT result;
  };
  // Vibro channels run from 1 to 16 and tacho channels from 1 to 3, judged by the low byte of the
  // argument: 0x203 becomes channel 3, while 0x100 becomes 0 and is refused. Null objects are
  // refused as well.
  for (const Case& c :
       {Case{false, 0, a.get(), E_INVALIDARG}, Case{false, 17, a.get(), E_INVALIDARG},
        Case{false, 1, nullptr, E_INVALIDARG}, Case{true, 4, t.get(), E_INVALIDARG},
        Case{true, 0x100, t.get(), E_INVALIDARG}, Case{false, 0x203, a.get(), S_OK}, Case{false, 1, b.get(), S_OK},
        Case{false, 5, a.get(), S_OK}, Case{false, 5, b.get(), S_OK}, Case{true, 3, t.get(), S_OK}}) {
    EXPECT_EQ(c.tacho ? cfg->SetTachoChannel(c.channel, c.obj) : cfg->SetVibroChannel(c.channel, c.obj), c.result)
        << c.channel;
  }
  ASSERT_EQ(cfg->GetVibroChannel(5, IID_IUnknown, got.put_void()), S_OK);  // set twice: the second kept
  EXPECT_EQ(got.get(), b.get());
  got.reset();
  EXPECT_EQ(refs(a.get()), aRefs + 1);  // held for channel 3 only: channel 5 released it
  ASSERT_EQ(cfg->GetVibroChannel(3, IID_IUnknown, got.put_void()), S_OK);  // 0x203 is channel 3
  EXPECT_EQ(got.get(), a.get());
  // A channel in range without an entry gives E_POINTER, one out of range E_INVALIDARG.
  EXPECT_EQ(cfg->GetVibroChannel(2, IID_IUnknown, got.put_void()), E_POINTER);
  EXPECT_EQ(cfg->GetVibroChannel(17, IID_IUnknown, got.put_void()), E_INVALIDARG);
  EXPECT_EQ(cfg->GetTachoChannel(3, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(cfg->GetTachoChannel(1, IID_IUnknown, got.put_void()), E_POINTER);

  // Entries in ascending channel order: 1, 3, 5, then the tacho map.
  const Bytes item = cat({u32(1), packetOf(a.get(), IID_IUnknown)});
  const Bytes bytes = streamed(cfg.get());
  // A map is a count word followed by entries of one channel byte, a presence word and a packet.
  // The vibro entries were set in the order 3, 1, 5 and must come out sorted.
  const Bytes expected =
      cat({u32(3), {1}, item, {3}, item, {5}, item, u32(1), {3}, cat({u32(1), packetOf(t.get(), IID_IUnknown)})});
  EXPECT_EQ(bytes, expected);

  auto copy = copyOf(cfg.get());
  ASSERT_EQ(copy->GetVibroChannel(5, IID_IUnknown, got.put_void()), S_OK);
  EXPECT_NE(got.get(), b.get());
  EXPECT_EQ(copy->GetVibroChannel(2, IID_IUnknown, got.put_void()), E_POINTER);
  ASSERT_EQ(copy->GetTachoChannel(3, IID_ISurveyGather_Point_Settings, got.put_void()), S_OK);

  // Reading replaces both maps; a channel the setters refuse, an empty entry or a cut stream
  // leave the object as it was.
  auto other = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  other->SetVibroChannel(9, a.get());
  // Channel 9 was set before and is absent from the stream, so its disappearance shows that the
  // map is replaced, not merged.
  ASSERT_EQ(readInto(other.get(), cat({u32(1), {2}, item, u32(0)})), S_OK);
  EXPECT_EQ(other->GetVibroChannel(9, IID_IUnknown, got.put_void()), E_POINTER);
  EXPECT_EQ(other->GetVibroChannel(2, IID_IUnknown, got.put_void()), S_OK);
  // In turn: vibro channel 17, vibro channel 0, tacho channel 4 after an empty vibro map, an entry
  // whose presence word is 0, and a count of 65536 with a single entry behind it.
  for (const Bytes& bad :
       {cat({u32(1), {17}, item, u32(0)}), cat({u32(1), {0}, item, u32(0)}), cat({u32(0), u32(1), {4}, item}),
        cat({u32(1), {1}, u32(0), u32(0)}), cat({u32(0x10000), {1}, item})}) {
    EXPECT_TRUE(FAILED(readInto(other.get(), bad)));
    EXPECT_EQ(other->GetVibroChannel(2, IID_IUnknown, got.put_void()), S_OK);
  }
  // Steps of 7 keep the number of nested unmarshals low while still cutting at many different
  // places. The full stream would remove channel 2, so finding it proves that nothing was taken.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    EXPECT_TRUE(FAILED(readInto(other.get(), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)))));
    EXPECT_EQ(other->GetVibroChannel(2, IID_IUnknown, got.put_void()), S_OK) << cut;
  }
}

TEST_F(SurveyGather, PacketOfAClassOffTheListIsRefused) {
  auto inner = make<IUnknown>(CLSID_CSurveyGather_Point_Settings_Impl);
  Bytes packet = packetOf(inner.get(), IID_IUnknown);
  ASSERT_GT(packet.size(), 40u);
  // The unmarshal class of the packet becomes one that is not a value object.
  const uint8_t foreign[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
  // In a custom-marshalled packet the class follows the signature, the flags and the 16-byte
  // interface identifier: 4 + 4 + 16 = 24.
  std::memcpy(packet.data() + 24, foreign, 16);
  auto s = make<ISurveyGather_Point_Settings>(CLSID_CSurveyGather_Point_Settings_Impl);
  // The signal object serves as a witness: a successful read would clear it, because the stream
  // ends with a zero presence word for the signal properties.
  ASSERT_EQ(s->SetSignalProps(inner.get()), S_OK);
  EXPECT_TRUE(FAILED(readInto(s.get(), cat({u32(1), packet, u32(0)}))));
  qx::ComPtr<IUnknown> got;
  EXPECT_EQ(s->GetSignalProps(IID_IUnknown, got.put_void()), S_OK);  // nothing half filled
  EXPECT_EQ(got.get(), inner.get());
}

TEST_F(SurveyGather, UnmarshalClassIsTheClassItself) {
  const CLSID* classes[] = {&CLSID_CSurveyGather_Event_Impl, &CLSID_CSurveyGather_WavePoint_Settings_Impl,
                            &CLSID_CSurveyGather_Point_Settings_Impl, &CLSID_CSurveyGather_SysCfg_Impl};
  for (const CLSID* c : classes) {
    auto m = make<IMarshal>(*c);
    CLSID got{};
    // The answer depends neither on the interface asked for nor on an object pointer, which is
    // null here. COM creates this class on the receiving side and lets it read the payload, so
    // another class would break by-value copies.
    EXPECT_EQ(m->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &got), S_OK);
    EXPECT_EQ(got, *c);
    // A copy by value leaves nothing behind in the sender, so releasing a packet succeeds even
    // without a stream, and so does disconnecting.
    EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
    EXPECT_EQ(m->DisconnectObject(0), S_OK);
  }
}

}  // namespace
}  // namespace surveygather::test
