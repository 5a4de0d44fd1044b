// The driver factory served to another process through the remoting layer: its drivers, reached
// through their proxies, read as they do in process.
#include <unistd.h>

#include "fixture.h"
#include "qx/remote.h"

namespace drvtest {
namespace {

class RemoteDrivers : public MonitorFixture {
 protected:
  // The factory of start(), served on a local socket, as a peer reaches it.
  qx::ComPtr<IZeltDev_DriverFactory> served(bool drk411) {
    local = start(drk411);
    IUnknown* object = local.get();
    auto create = [object](REFCLSID, REFIID iid, void** ppv) { return object->QueryInterface(iid, ppv); };
    EXPECT_EQ(qx::remote::LocalServer::start({"drv41x-factory", create, static_cast<uint32_t>(geteuid())}, &host),
              S_OK);
    EXPECT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("drv41x-factory"), 20000, &conn),
              S_OK);
    qx::ComPtr<IZeltDev_DriverFactory> f;
    if (conn) {
      EXPECT_EQ(conn->createInstance(CLSID_ZeltDev_410_DriverFactory_Impl, IID_IZeltDev_DriverFactory, f.put_void()),
                S_OK);
    }
    return f;
  }
  void TearDown() override {
    conn.reset();
    host.reset();
    if (local) local->Finalize();
  }

  qx::ComPtr<IZeltDev_DriverFactory> local;
  std::unique_ptr<qx::remote::LocalServer> host;
  std::unique_ptr<qx::remote::Connection> conn;
};

TEST_F(RemoteDrivers, ALongReadGivesItsExchangesAndProgressWhilePendingAndEndsAsInProcess) {
  auto f = served(false);
  ASSERT_TRUE(f);
  ASSERT_NE(static_cast<void*>(f.get()), static_cast<void*>(local.get())) << "a proxy";
  Bytes block(1668, 0);
  put32(block, 0, 0x464E4F43);
  monitor->setConfiguration(block);
  // The converter belongs to the drivers' process: the driver is initialised there.
  auto* conv = new RecordingConverter;
  conv->hold();
  LONG out = -1;
  ASSERT_EQ(driver(local.get(), ZELTDEV_REQUEST_CONFIG)->Initialize(conv, nullptr, &out), S_OK);
  auto d = driver(f.get(), ZELTDEV_REQUEST_CONFIG);
  ASSERT_TRUE(d);
  // Small batches: most answers are E_PENDING with the exchanges made.
  LONG total = 0;
  ASSERT_EQ(request(d.get(), 2, 100, &total), S_OK);
  EXPECT_EQ(static_cast<size_t>(total), monitor->received().size()) << "every exchange counted";
  // The conversion is held: pending, with its progress.
  EXPECT_EQ(progress(d.get()), 95u);
  conv->release();
  qx::ComPtr<IUnknown> result;
  ASSERT_EQ(data(d.get(), result), S_OK);
  EXPECT_TRUE(result) << "the converter's result";
  ASSERT_EQ(conv->resultRecords().size(), 1u);
  EXPECT_EQ(conv->resultRecords()[0].data, block);
  EXPECT_EQ(d->Finalize(), S_OK);
  d = nullptr;
  result = nullptr;
  conv->Release();
}

}  // namespace
}  // namespace drvtest
