/*
 * Serves three class tables inside the test process and checks after each test that nothing made
 * from them is still alive. The modules are static and built once, while the class objects are
 * registered anew per test and their cookies kept for the teardown. The text helper turns null and
 * empty strings alike into an empty string.
 */
#include "fixture.h"

#include <algorithm>

#include "core/server.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/bytes.h"
#include "wavescopedo.h"

namespace wsdo::test {

void DataObjects::SetUp() {
  static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
  static qx::ServerModule dictionary(zdo::serverClasses(), zdo::serverInfo());
  static qx::ServerModule own(wsdo::serverClasses(), wsdo::serverInfo());
  for (qx::ServerModule* m : {&values, &dictionary, &own}) {
    for (const qx::ServerClass& c : m->classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.push_back(cookie);
    }
  }
  zvo::registerValueObjectClasses();
  wsdo::registerValueObjectClasses();
}

void DataObjects::TearDown() {
  // A registration holds a reference to its factory, so revoking comes before the counts are read.
  for (DWORD c : cookies_) CoRevokeClassObject(c);
  EXPECT_EQ(wsdo::liveObjectCount(), 0) << "data objects leaked";
  EXPECT_EQ(zdo::liveObjectCount(), 0) << "dictionary objects leaked";
  EXPECT_EQ(zvo::liveObjectCount(), 0) << "value objects leaked";
}

std::u16string textOf(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

}  // namespace wsdo::test
