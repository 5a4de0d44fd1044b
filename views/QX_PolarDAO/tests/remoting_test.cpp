// The Nyquist page of a workstation whose container is served by another process reaches the
// point's data access object only as a proxy: the first proxy of its interface must find the
// proxy/stub library through its registration by interface, and the bands and their properties
// must come back as copies this process can read. Runs in a process of its own (the libraries must
// not be loaded already).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qxdao/polarview.h"
#include "qxdatcls/scalars.h"

namespace {

constexpr CLSID kBandsClass = {0x3C0F5A61, 0x7B2E, 0x4D19, {0x8A, 0x47, 0x52, 0xE1, 0x0B, 0x9D, 0x6C, 0x33}};
const OBJID kBand{{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}, 42};

// The point's data access object in the serving process: one band with its order number.
class Bands final : public qx::ComObject<Bands, IQXPL_PolarView_DAO> {
 public:
  HRESULT GetBandParams(IObjidArray** bands, REFIID riid, void** props) override {
    qx::ComPtr<IObjidArray> list;
    qx::ComPtr<IZeltCommon_ObjectRefArray> refs;
    qx::ComPtr<IZeltDict_BandProp> band;
    HRESULT hr = CoCreateInstance(CLSID_ObjidArray, nullptr, CLSCTX_INPROC_SERVER, IID_IObjidArray, list.put_void());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                            refs.put_void());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_BandProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_BandProp, band.put_void());
    if (FAILED(hr)) return hr;
    list->Add(&kBand);
    band->put_OrderNumber(3);
    refs->Add(band.get());
    if (FAILED(hr = refs->QueryInterface(riid, props))) return hr;
    *bands = list.detach();
    return S_OK;
  }
  HRESULT GetBandTracks(OBJID, REFIID, void**) override { return E_INVALIDARG; }
};

TEST(PolarViewRemoting, AWorkstationReadsThePointsBandsThroughTheLibraryRegisteredForTheInterface) {
  // Registered by the registration program, as an installation does: this process loads nothing.
  ASSERT_TRUE(qx::test::registerComponents({"qxdatcls", "ZeltValueObjects", "ZeltDict_DomainObjects", "QX_PolarPS"}));
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_BandProp));

  std::unique_ptr<qx::remote::LocalServer> server;
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != kBandsClass) return REGDB_E_CLASSNOTREG;
    return qx::makeObject<Bands>()->QueryInterface(iid, ppv);
  };
  ASSERT_EQ(qx::remote::LocalServer::start({"polar-dao", create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("polar-dao"), 20000, &connection), S_OK);
  qx::ComPtr<IQXPL_PolarView_DAO> dao;
  ASSERT_EQ(connection->createInstance(kBandsClass, IID_IQXPL_PolarView_DAO, dao.put_void()), S_OK);
  // The library loaded the value objects' libraries with it, before anything came back.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_BandProp));
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_ObjidArray));

  qx::ComPtr<IObjidArray> bands;
  qx::ComPtr<IZeltCommon_ObjectRefArray> props;
  ASSERT_EQ(dao->GetBandParams(bands.put(), IID_IZeltCommon_ObjectRefArray, props.put_void()), S_OK);
  ASSERT_TRUE(bands && props);
  ASSERT_EQ(bands->GetCount(), 1u);
  EXPECT_EQ(bands->Ary()[0], kBand);
  ASSERT_EQ(props->GetCount(), 1u);
  qx::ComPtr<IZeltDict_BandProp> band;
  ASSERT_EQ(props->getAt(0, IID_IZeltDict_BandProp, band.put_void()), S_OK);
  LONG order = 0;
  EXPECT_EQ(band->get_OrderNumber(&order), S_OK);
  EXPECT_EQ(order, 3);
  qx::ComPtr<IUnknown> tracks;
  EXPECT_EQ(dao->GetBandTracks(kBand, IID_IZeltCommon_ObjectRefArray, tracks.put_void()), E_INVALIDARG);
  EXPECT_FALSE(tracks);
}

}  // namespace
