/*
 * Serves the TrendSets classes from inside the test process, so tests create them through
 * CoCreateInstance as a client would, and builds ready-made headers, families and trends. SetUp
 * registers a factory per class and keeps the cookies; TearDown revokes them and then counts live
 * objects. The builders depend on that registration, so they work between the two.
 */
#include "fixture.h"

#include <algorithm>

#include "qx/bytes.h"
#include "trendsets.h"

namespace ts::test {

void TrendObjects::SetUp() {
  // Static, so one module outlives every test, while the registrations are renewed for each.
  static qx::ServerModule own(ts::serverClasses(), ts::serverInfo());
  for (const qx::ServerClass& c : own.classes()) {
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(own.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  ts::registerValueObjectClasses();
}

void TrendObjects::TearDown() {
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  // Runs after the test body's locals are gone, so a nonzero count means a reference was not
  // released.
  EXPECT_EQ(ts::liveObjectCount(), 0) << "trend objects leaked";
}

qx::ComPtr<IFamilyHeader> TrendObjects::header(ULONG format, ULONG argType) {
  auto h = make<IFamilyHeader>(CLSID_FamilyHeader);
  h->getTrendSetsHeaderPtr()->fDataFormatID = format;
  h->getTrendSetsHeaderPtr()->fArgTypeID = argType;
  return h;
}

qx::ComPtr<ITrendSets> TrendObjects::family(ULONG format, ULONG argType) {
  auto f = make<ITrendSets>(CLSID_TrendSets);
  EXPECT_EQ(f->setHeader(IID_IFamilyHeader, header(format, argType).get()), S_OK);
  return f;
}

qx::ComPtr<ITrend> TrendObjects::trend(ULONG tag, REFIID iid, ULONG samples) {
  auto t = make<ITrend>(CLSID_Trend);
  auto h = make<ITagHeader>(CLSID_TagHeader);
  h->getDataPtr()->fTagID = tag;
  EXPECT_EQ(t->setHeader(IID_ITagHeader, h.get()), S_OK);
  const CLSID* clsid = iid == IID_IData1_1_Array   ? &CLSID_Data1_1_Array
                       : iid == IID_IData1_2_Array ? &CLSID_Data1_2_Array
                       : iid == IID_IData2_Array   ? &CLSID_Data2_Array
                       : iid == IID_IData3_Array   ? &CLSID_Data3_Array
                                                   : nullptr;
  // IID_NULL, or an IID not listed above, leaves a trend with a tag header and no data.
  if (!clsid) return t;
  qx::ComPtr<IBaseArray> a = make<IBaseArray>(*clsid);
  qx::ComPtr<IUnknown> u;
  a->QueryInterface(IID_IUnknown, u.put_void());
  for (ULONG i = 0; i < samples; ++i) {
    if (iid == IID_IData1_1_Array) {
      tData1_1 s{float(i), {i, 0}};
      u.query<IData1_1_Array>()->add(&s);
    } else if (iid == IID_IData1_2_Array) {
      tData1_2 s{float(i), float(i) * 2};
      u.query<IData1_2_Array>()->add(&s);
    } else if (iid == IID_IData2_Array) {
      // Values follow the index: sample 2 is {2, 20}.
      tData2 s{WORD(i), i * 10};
      u.query<IData2_Array>()->add(&s);
    } else {
      tData3 s{WORD(i), 1};
      u.query<IData3_Array>()->add(&s);
    }
  }
  EXPECT_EQ(t->setData(iid, u.get()), S_OK);
  return t;
}

}  // namespace ts::test
