// The store data access objects over a FakeContainer named after a test database of the real
// layer (SQLite or PostgreSQL) with the container schema applied, and container objects holding
// the landed data templates.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbfixture.h"
#include "qx/fakes/container.h"
#include "qxdao/testing/fakestorage.h"
#include "storeaccess.h"

namespace storetest {

// Registers the value object, dictionary, template, error information and database servers once in each test home.
void RegisterServers();

// A landed data template of a class (qxdatcls), as the interface asked for.
template <class T>
qx::ComPtr<T> NewTemplate(REFCLSID clsid, REFIID iid) {
  qx::ComPtr<T> t;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void()), S_OK);
  return t;
}

class StoreDbTest : public arvtest::DbTest {
 protected:
  StoreDbTest() { schema_ = "qx_tsql.meta"; }  // the database starts migrated
  void SetUp() override;
  void TearDown() override;

  // A container object that answers OpenObject with a storage of its own (stores succeed).
  OBJID object(const OBJID& parent, const std::u16string& name, const CLSID& clsid);
  // The same, its storage handing out this template for iid.
  OBJID object(const OBJID& parent, const std::u16string& name, const CLSID& clsid, REFIID iid, IUnknown* templ);
  qx::dao::testing::FakeDataStorage* storage(const OBJID& id);

  // One number of the test database (0 without a row or for NULL).
  LONG scalar(const std::u16string& sql);
  // The first column of every row as text ("<null>" for NULL), in the order the query gives.
  std::vector<std::string> texts(const std::u16string& sql, const char16_t* column);
  bool tableExists(const std::u16string& table);
  void setCompatibleVersion(LONG version);

  qx::ComPtr<qx::fakes::FakeContainer> container;
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages;
  std::vector<qx::ComPtr<IUnknown>> kept;
};

// A folder of its own below the temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace storetest
