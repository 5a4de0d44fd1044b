// The machine trends page of a workstation whose container is served by another process opens the
// model's trend family only as a proxy: the first proxy of the family's interface must find the
// proxy/stub library through its registration by interface, and the trend family must come back
// as a copy this process can read. Runs in a process of its own (the libraries must not be loaded
// already).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "CurveViewClass/CurveViewClass.h"
#include "TrendSets/TrendSets.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qx/testing.h"

namespace {

constexpr CLSID kFamilyClass = {0x6E2B7C41, 0x19D3, 0x4A8F, {0xB5, 0x0C, 0x7D, 0x21, 0xE9, 0x44, 0x3A, 0x96}};

// The trend family object in the serving process: a family of its own, or the failure it is given.
class Family final : public qx::ComObject<Family, IQXPL_CurveView_Family> {
 public:
  HRESULT GetTrendSets(IUnknown** family) override {
    if (failure) return failure;
    return CoCreateInstance(CLSID_TrendSets, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(family));
  }
  static inline HRESULT failure = S_OK;
};

TEST(TrendFamilyRemoting, AWorkstationReadsTheFamilyThroughTheLibraryRegisteredForTheInterface) {
  // Registered by the registration program, as an installation does: this process loads nothing.
  ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "TrendSets", "CurveViewPS"}));
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_TrendSets));

  std::unique_ptr<qx::remote::LocalServer> server;
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != kFamilyClass) return REGDB_E_CLASSNOTREG;
    return qx::makeObject<Family>()->QueryInterface(iid, ppv);
  };
  ASSERT_EQ(qx::remote::LocalServer::start({"trend-family", create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("trend-family"), 20000, &connection),
            S_OK);
  qx::ComPtr<IQXPL_CurveView_Family> family;
  ASSERT_EQ(connection->createInstance(kFamilyClass, IID_IQXPL_CurveView_Family, family.put_void()), S_OK);
  // The library loaded the trend family's library with it, before anything came back.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_TrendSets));

  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(family->GetTrendSets(made.put()), S_OK);
  ASSERT_TRUE(made);
  qx::ComPtr<ITrendSets> sets;
  ASSERT_EQ(made->QueryInterface(IID_ITrendSets, sets.put_void()), S_OK);
  qx::ComPtr<IMarshal> own;
  EXPECT_EQ(made->QueryInterface(IID_IMarshal, own.put_void()), S_OK) << "a copy, not a proxy of the server's";
  ULONG tags = 99;
  EXPECT_EQ(sets->getTagCount(&tags), S_OK);
  EXPECT_EQ(tags, 0u);

  // A family of too many units hands nothing out; the page tells it by the code.
  Family::failure = TRENDSETS_E_TOOMANYUNITS;
  made.reset();
  EXPECT_EQ(family->GetTrendSets(made.put()), TRENDSETS_E_TOOMANYUNITS);
  EXPECT_FALSE(made);
}

}  // namespace
