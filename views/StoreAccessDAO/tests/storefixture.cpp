/*
 * Gives the store tests a fake container beside a real test database, plus helpers to fill the one
 * and read the other. SetUp registers the servers, lets the base fixture open the database and
 * only then creates the container under the database's name. Objects added through the fixture get
 * a storage that is kept in creation order, so a test can reach it by index or by id. TearDown
 * undoes this in reverse, with the database last. The SQL helpers report failure through their
 * return value, not by failing the test.
 */
#include "storefixture.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "qx/paths.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace fs = std::filesystem;

namespace storetest {

void RegisterServers() {
  ASSERT_TRUE(qx::test::oncePerHome([] {
    std::vector<std::string> args{"-s"};
    for (const char* n : {"ArvDatabase", "ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls",
                          "ZeltErrorInfo"})
      args.push_back(fs::canonical(qx::test::componentPath(n)).string());
    return qx::test::runRegsvr(args) == 0;
  }));
}

void StoreDbTest::SetUp() {
  RegisterServers();
  DbTest::SetUp();
  // The assertion in RegisterServers returns only from that function, so this check catches a
  // failed registration as well as a skipped or failed database setup.
  if (IsSkipped() || HasFatalFailure()) return;
  container = qx::fakes::FakeContainer::create(name_);
}

void StoreDbTest::TearDown() {
  // Everything that may refer to the container is released before the container itself, and the
  // database goes last.
  kept.clear();
  storages.clear();
  container = nullptr;
  DbTest::TearDown();
}

OBJID StoreDbTest::object(const OBJID& parent, const std::u16string& name, const CLSID& clsid) {
  OBJID id = container->add(parent, name, clsid);
  auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
  s->storeResult(S_OK);
  container->setInstance(id, s->unknown());
  storages.push_back(s);
  return id;
}

OBJID StoreDbTest::object(const OBJID& parent, const std::u16string& name, const CLSID& clsid, REFIID iid,
                          IUnknown* templ) {
  OBJID id = object(parent, name, clsid);
  storage(id)->setTemplate(iid, templ);
  return id;
}

// Compares ids byte by byte. The pointer is borrowed from storages, and an id that was not made
// through object() gives null.
qx::dao::testing::FakeDataStorage* StoreDbTest::storage(const OBJID& id) {
  for (auto& s : storages)
    if (std::memcmp(&s->id(), &id, sizeof(OBJID)) == 0) return s.get();
  return nullptr;
}

LONG StoreDbTest::scalar(const std::u16string& sql) {
  auto ds = query(conn_.get(), sql, false);
  // The query must name its result column v. A query that cannot be made or opened also answers 0.
  if (!ds || ds->Open() != S_OK || ds->EndOfFile() == S_OK) return 0;
  LONG v = 0;
  ds->GetAsLONG(u"v", &v);
  return v;
}

std::vector<std::string> StoreDbTest::texts(const std::u16string& sql, const char16_t* column) {
  std::vector<std::string> out;
  auto ds = query(conn_.get(), sql, false);
  if (!ds || ds->Open() != S_OK) return out;
  // S_FALSE means a row is present, so an error code ends the loop just as the end of the data
  // does.
  while (ds->EndOfFile() == S_FALSE) {
    WSTRING_tag s{};
    HRESULT hr = ds->GetAsString(column, &s);
    out.push_back(hr == S_OK ? qx::toUtf8(qx::wstringText(s)) : "<null>");
    qx::freeWString(&s);
    if (ds->Next() != S_OK) break;
  }
  return out;
}

bool StoreDbTest::tableExists(const std::u16string& table) {
  qx::ComPtr<IARVTransaction> t;
  if (!conn_ || conn_->GetSharedReadOnlyTransaction(t.put()) != S_OK) return false;
  qx::ComPtr<IARVDataSet> ds;
  if (t->NewQuery((u"SELECT count(*) AS v FROM " + table).c_str(), ds.put()) != S_OK) return false;
  const bool exists = ds->Open() == S_OK;
  // A missing table is an expected answer here, so the error object it leaves on the thread is
  // cleared and cannot show up in a later check.
  SetErrorInfo(0, nullptr);
  return exists;
}

void StoreDbTest::setCompatibleVersion(LONG version) {
  // Deleting first leaves a single COMPATIBLE row. Only the major number varies: 13 is stored as
  // 13, 0, 0.
  exec(conn_.get(), u"DELETE FROM tversion_info WHERE version_name = 'COMPATIBLE'");
  exec(conn_.get(), u"INSERT INTO tversion_info (version_name, major_num, minor_num, release_num) VALUES ('COMPATIBLE', " +
                        qx::toUtf16(std::to_string(version)) + u", 0, 0)");
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, and the counter keeps folders within one
  // process apart.
  path_ = fs::temp_directory_path() / ("qx_store_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempFolder::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << text;
}

}  // namespace storetest
