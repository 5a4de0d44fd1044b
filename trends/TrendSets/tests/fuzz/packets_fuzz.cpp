// CoUnmarshalInterface of TrendSets packets on arbitrary bytes: the first byte picks a class, the
// rest is the by-value payload behind a well-formed header (so UnmarshalInterface of every class
// is reached). A read either fails and hands out nothing, or the object it gives marshals again
// to a packet no larger than its own GetMarshalSizeMax, and its raw pointers can be walked.
#include <cstdint>
#include <vector>

#include "qx/fuzzobjects.h"
#include "qxplatform.h"
#include "trendsets.h"

namespace {

struct Classes {
  qx::ServerModule own{ts::serverClasses(), ts::serverInfo()};
  Classes() {
    qx::fuzz::serveModule(own);
    ts::registerValueObjectClasses();
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  return qx::fuzz::newObject<I>(clsid);
}

// A new object of every class, and a family of two format-3 trends with units and arguments.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out = qx::fuzz::seedsOfNew(ts::serverClasses());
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
  const qx::fuzz::Bytes familyPayload = qx::fuzz::marshalled(family.get(), MSHCTX_DIFFERENTMACHINE);
  out.push_back({"family-format3.bin", qx::fuzz::prefixed(0, familyPayload)});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = ts::serverClasses();
  const qx::ServerClass& c = table[data[0] % table.size()];
  qx::ComPtr<IUnknown> obj = qx::fuzz::readPacket(*c.clsid, data + 1, size - 1);
  if (!obj) return 0;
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
  qx::fuzz::checkMarshalsWithinSize(obj.get());
  return 0;
}
