// CoUnmarshalInterface of TrendSets packets on arbitrary bytes: the first byte picks a class, the
// rest is the by-value payload behind a well-formed header (so UnmarshalInterface of every class
// is reached). A read either fails and hands out nothing, or the object it gives marshals again
// to a packet no larger than its own GetMarshalSizeMax, and its raw pointers can be walked.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "qx/bytes.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "trendsets.h"

namespace {

struct Classes {
  qx::ServerModule own{ts::serverClasses(), ts::serverInfo()};
  Classes() {
    for (const qx::ServerClass& c : own.classes()) {
      qx::ComPtr<IUnknown> factory;
      own.getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    ts::registerValueObjectClasses();
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

qx::fuzz::Bytes payloadOf(IUnknown* obj) {
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0);
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  qx::fuzz::Bytes b(static_cast<size_t>(st.cbSize.QuadPart));
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  stm->Read(b.data(), static_cast<ULONG>(b.size()), nullptr);
  return b;
}

// A new object of every class, and a family of two format-3 trends with units and arguments.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = ts::serverClasses();
  for (size_t i = 0; i < table.size(); ++i) {
    const qx::fuzz::Bytes payload = qx::fuzz::payloadOfNew(*table[i].clsid);
    if (!payload.empty())
      out.push_back({qx::fuzz::seedName(table[i], i), qx::fuzz::prefixed(static_cast<uint8_t>(i), payload)});
  }
  auto family = make<ITrendSets>(CLSID_TrendSets);
  auto header = make<IFamilyHeader>(CLSID_FamilyHeader);
  header->getTrendSetsHeaderPtr()->fDataFormatID = 3;
  header->getTrendSetsHeaderPtr()->fArgTypeID = 1;
  family->setHeader(IID_IFamilyHeader, header.get());
  for (ULONG id : {1u, 2u}) {
    auto trend = make<ITrend>(CLSID_Trend);
    auto tag = make<ITagHeader>(CLSID_TagHeader);
    tag->getDataPtr()->fTagID = id;
    trend->setHeader(IID_ITagHeader, tag.get());
    auto data = make<IData3_Array>(CLSID_Data3_Array);
    for (WORD v : {WORD(1), WORD(2), WORD(3)}) {
      tData3 s{v, 1};
      data->add(&s);
    }
    trend->setData(IID_IData3_Array, data.get());
    family->AddTrend(IID_ITrend, trend.get());
  }
  auto units = make<IUnitHeaderArray>(CLSID_UnitHeaderArray);
  tUnitHeader u{};
  u.fUnitID = 201;
  units->add(&u);
  family->setUnitArray(IID_IUnitHeaderArray, units.get());
  auto args = make<IArg3_Array>(CLSID_Arg3_Array);
  tArg3 a{100, 1};
  args->add(&a);
  family->setArg3Tag(IID_IArg3_Array, args.get());
  out.push_back({"family-format3.bin", qx::fuzz::prefixed(0, payloadOf(family.get()))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = ts::serverClasses();
  const qx::ServerClass& c = table[data[0] % table.size()];
  std::vector<uint8_t> packet(kMarshalHeaderSize + size - 1);
  qx::putU32(packet.data(), kObjRefSignature);
  qx::putU32(packet.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(packet.data() + 8, IID_IUnknown);
  qx::putGuid(packet.data() + 24, *c.clsid);
  qx::putU32(packet.data() + 44, static_cast<uint32_t>(size - 1));
  std::copy(data + 1, data + size, packet.begin() + kMarshalHeaderSize);

  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  stm->Write(packet.data(), static_cast<ULONG>(packet.size()), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void()))) {
    if (obj) __builtin_trap();
    return 0;
  }
  // A family read back hands out its records as the chart walks them.
  qx::ComPtr<ITrendSets> family;
  if (SUCCEEDED(obj->QueryInterface(IID_ITrendSets, family.put_void()))) {
    ULONG n = 0;
    family->getTagCount(&n);
    GUID g{};
    family->getFamilyFormat(&g);
    for (ULONG i = 0; i < n && i < 0x10000; ++i) {
      volatile const tTagHeader* h = family->getTagHeader_atIndex(static_cast<USHORT>(i));
      (void)h;
      (void)family->getTagData_atIndex(static_cast<USHORT>(i));
    }
  }
  ULONG max = 0;
  if (FAILED(CoGetMarshalSizeMax(&max, IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return 0;
  qx::ComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0)))
    __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
  return 0;
}
