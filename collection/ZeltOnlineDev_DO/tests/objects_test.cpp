// The data objects of a monitor's state: defaults, operations and their by-value form.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"
#include "zeltonlinedev_do.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for objects made through COM. make creates them by CLSID, streamed and readInto call
// IMarshal directly and so see only the bare record, and copyOf goes through CoMarshalInterface
// and CoUnmarshalInterface, which put a header in front of it.
class ZeltDevObjects : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Registration must come first, because make relies on CoCreateInstance finding the classes.
    // The value-object list belongs to the process, so the test fills its own on the next line.
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltOnlineDev_DO").string()}), 0);
    zeltdev::registerValueObjectClasses();
  }

  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Returns the bytes that the object's own marshaller writes. On the way it checks that
  // GetMarshalSizeMax is exact and not just an upper bound.
  static Bytes streamed(IUnknown* obj) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    DWORD size = 0;
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    EXPECT_EQ(size, b.size());
    return b;
  }

  // Returns the HRESULT unchecked, since callers use it for cut streams as well as whole ones.
  static HRESULT readInto(IUnknown* obj, const Bytes& bytes) {
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    auto stm = qx::test::streamOf(bytes);
    qx::ComPtr<IUnknown> out;
    return m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  }

  template <class I>
  static qx::ComPtr<I> copyOf(I* obj) {
    auto packet = qx::test::streamOf({});
    EXPECT_EQ(CoMarshalInterface(packet.get(), QX_UUIDOF(I), obj, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    // A new stream over the packet's bytes starts at position 0 and shows that the copy needs
    // nothing but those bytes.
    auto in = qx::test::streamOf(qx::test::bytesOf(packet.get()));
    qx::ComPtr<I> copy;
    EXPECT_EQ(CoUnmarshalInterface(in.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
    // Getting the same pointer back would mean that the object was passed by reference.
    EXPECT_NE(copy.get(), obj);
    return copy;
  }
};

TEST_F(ZeltDevObjects, ParamsEDDefaultsBytesAndCopies) {
  auto p = make<IZeltDev_ParamsED>(CLSID_CZeltDev_ParamsED_Impl);
  // The starting values differ from the expected defaults, so the checks fail if a getter returns
  // without writing.
  FILETIME t{1, 1};
  LONG mode = 0, prot = 0;
  ULONG mask = 9;
  ASSERT_EQ(p->GetTime(&t), S_OK);
  p->GetMachineMode(&mode);
  p->GetProtectionState(&prot);
  p->GetInoperativeChannels(&mask);
  EXPECT_EQ(t.dwLowDateTime, 0u);
  EXPECT_EQ(t.dwHighDateTime, 0u);
  EXPECT_EQ(mode, 6);
  EXPECT_EQ(prot, 3);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(streamed(p.get()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p->GetTime(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->GetMachineMode(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->GetProtectionState(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->GetInoperativeChannels(nullptr), E_INVALIDARG);

  p->SetTime({0x11223344, 0x55667788});
  p->SetMachineMode(-2);
  p->SetProtectionState(1);
  p->SetInoperativeChannels(0x8001);
  // Little-endian fields in record order: 0x11223344 becomes 44 33 22 11, -2 becomes FE FF FF FF
  // and 0x8001 becomes 01 80 00 00.
  const Bytes bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xFE, 0xFF, 0xFF, 0xFF,
                    1,    0,    0,    0,    0x01, 0x80, 0,    0};
  EXPECT_EQ(streamed(p.get()), bytes);
  auto copy = copyOf(p.get());
  copy->GetMachineMode(&mode);
  EXPECT_EQ(mode, -2);
  EXPECT_EQ(streamed(copy.get()), bytes);

  // A cut stream fails and leaves the object as it was.
  auto fresh = make<IZeltDev_ParamsED>(CLSID_CZeltDev_ParamsED_Impl);
  // Covers each length from 0 to 19 of the 20 bytes. The same object is used throughout, so
  // anything left behind by one failed read would still show in the later rounds.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(readInto(fresh.get(), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))),
              STG_E_READFAULT)
        << cut;
    // From cut 12 on, the stream holds all of machineMode. A reader that stored fields as they
    // arrived would give -2 here instead of the default 6.
    fresh->GetMachineMode(&mode);
    EXPECT_EQ(mode, 6) << cut;
  }
}

TEST_F(ZeltDevObjects, StatisticsCountAndWrap) {
  auto s = make<IZeltDev_DrvStatistics>(CLSID_CZeltDev_DrvStatistics_Impl);
  EXPECT_EQ(streamed(s.get()), Bytes(12, 0));
  ULONG v = 0;
  s->SetRequests(0xFFFFFFFF);
  s->AddRequests(1);
  s->GetRequests(&v);
  EXPECT_EQ(v, 0u);
  s->AddRequests(5);
  s->AddNoAnswer(2);
  s->AddNoAnswer(3);
  s->SetBusy(7);
  // Adding 0xFFFFFFFF is the same as subtracting 1 modulo 2^32, so 7 becomes 6.
  s->AddBusy(0xFFFFFFFF);
  EXPECT_EQ(streamed(s.get()), (Bytes{5, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
  auto copy = copyOf(s.get());
  copy->GetBusy(&v);
  EXPECT_EQ(v, 6u);
  // Only the original is reset. The copy was taken before and must still hold 5 and 6.
  s->Reset();
  for (auto get : {&IZeltDev_DrvStatistics::GetRequests, &IZeltDev_DrvStatistics::GetNoAnswer,
                   &IZeltDev_DrvStatistics::GetBusy}) {
    // Set to 1 before each call, so the 0 has to come from the getter and not from the round
    // before.
    v = 1;
    EXPECT_EQ((s.get()->*get)(&v), S_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ((s.get()->*get)(nullptr), E_INVALIDARG);
  }
  copy->GetNoAnswer(&v);
  EXPECT_EQ(v, 5u);  // the copy keeps its own counters

  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(s->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  CLSID cls{};
  // The interface asked for belongs to another class and the context is another machine, yet the
  // answer is still the object's own class: neither argument changes the by-value choice.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IZeltDev_ParamsED, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_CZeltDev_DrvStatistics_Impl);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0), E_INVALIDARG);
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(m->ReleaseMarshalData(nullptr), S_OK);
  EXPECT_EQ(m->DisconnectObject(0), S_OK);
}

TEST_F(ZeltDevObjects, ClockSettings) {
  auto c = make<IZeltDev_RealTimeClockPrms>(CLSID_CZeltDev_RealTimeClockPrms_Impl);
  EXPECT_EQ(streamed(c.get()), Bytes(8, 0));
  c->SetTime({0x01020304, 0x05060708});
  EXPECT_EQ(streamed(c.get()), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
  FILETIME t{};
  // The temporary copy lives until the end of the full expression, long enough for the call.
  EXPECT_EQ(copyOf(c.get())->GetTime(&t), S_OK);
  EXPECT_EQ(t.dwHighDateTime, 0x05060708u);
  EXPECT_EQ(c->GetTime(nullptr), E_INVALIDARG);
  auto fresh = make<IZeltDev_RealTimeClockPrms>(CLSID_CZeltDev_RealTimeClockPrms_Impl);
  // Seven of the eight bytes: dwLowDateTime is complete in the stream but must not reach the
  // object.
  EXPECT_EQ(readInto(fresh.get(), {1, 2, 3, 4, 5, 6, 7}), STG_E_READFAULT);
  fresh->GetTime(&t);
  EXPECT_EQ(t.dwLowDateTime, 0u);
}

TEST_F(ZeltDevObjects, StationaryConfigurationIsOneRecordCopiedWhole) {
  auto cfg = make<IZeltDev_StationaryCfg>(CLSID_CZeltDev_StationaryCfg_Impl);
  BYTE* rec = cfg->GetData();
  ASSERT_NE(rec, nullptr);
  // The literal fixes the record size, so a change of ZELTDEV_STATIONARY_CFG_SIZE fails here.
  EXPECT_EQ(streamed(cfg.get()), Bytes(29784, 0));
  // Neighbouring bytes differ and the pattern repeats only after 256, so shifted or missing bytes
  // show up. The first byte is 1 and the last is 98, both distinct from the zeros of a fresh
  // record.
  for (size_t i = 0; i < ZELTDEV_STATIONARY_CFG_SIZE; ++i) rec[i] = static_cast<BYTE>(i * 7 + 1);
  const Bytes image(rec, rec + ZELTDEV_STATIONARY_CFG_SIZE);
  EXPECT_EQ(streamed(cfg.get()), image);

  // To another thread: a copy with the same bytes, changed on its own.
  auto packet = qx::test::streamOf({});
  ASSERT_EQ(CoMarshalInterface(packet.get(), IID_IZeltDev_StationaryCfg, cfg.get(), MSHCTX_INPROC, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  EXPECT_EQ(qx::test::bytesOf(packet.get()).size(), kMarshalHeaderSize + ZELTDEV_STATIONARY_CFG_SIZE);
  // Marshalling left the position at the end of the packet, so it must go back to the start before
  // the other thread reads.
  packet->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IZeltDev_StationaryCfg> other;
  // The thread is joined before `other` is looked at, so the captured references stay valid and
  // need no lock.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(CoUnmarshalInterface(packet.get(), IID_IZeltDev_StationaryCfg, other.put_void()), S_OK);
    CoUninitialize();
  }).join();
  ASSERT_TRUE(other);
  ASSERT_NE(other.get(), cfg.get());
  EXPECT_EQ(Bytes(other->GetData(), other->GetData() + ZELTDEV_STATIONARY_CFG_SIZE), image);
  // XOR with 0xFF is certain to change the byte, so an unchanged rec[100] shows that the two
  // records are separate.
  other->GetData()[100] ^= 0xFF;
  EXPECT_EQ(rec[100], image[100]);

  auto fresh = make<IZeltDev_StationaryCfg>(CLSID_CZeltDev_StationaryCfg_Impl);
  // One byte short: the first byte must stay 0 although the stream supplied a 1. The same object
  // then accepts the whole image, so a failed read does not spoil it.
  EXPECT_EQ(readInto(fresh.get(), Bytes(image.begin(), image.end() - 1)), STG_E_READFAULT);
  EXPECT_EQ(fresh->GetData()[0], 0);
  EXPECT_EQ(readInto(fresh.get(), image), S_OK);
  EXPECT_EQ(fresh->GetData()[ZELTDEV_STATIONARY_CFG_SIZE - 1], image.back());
}

}  // namespace
