// The archive with the database version and size objects of the database objects library: a
// new archive makes its database from the installed scripts and records the version it made.
// These cases need the DBVersionInfo and DBSizeInfo classes registered by that library.
#include "archive_support.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"

namespace qxclass_test {
namespace {

// The archive runs the scripts on its empty new database here, as it does in use.
class ArchiveVersionTest : public ArchiveTest {
 protected:
  ArchiveVersionTest() { fromTemplate_ = false; }
};

TEST_P(ArchiveVersionTest, ANewArchiveMakesItsDatabaseAndRecordsItsVersion) {
  EXPECT_TRUE(databaseExists());
  auto tp = openObject<ITextProperty>(archive_, IID_ITextProperty);
  ASSERT_TRUE(tp);
  qx::WStringHolder t;
  ASSERT_EQ(tp->GetTextProperty(t.get()), S_OK);
  EXPECT_NE(t.text().find(u"\"DatabaseName\"=\"" + name_ + u"\""), std::u16string::npos) << qx::toUtf8(t.text());

  auto version = openObject<IDBVersionInfo>(archive_, IID_IDBVersionInfo);
  ASSERT_TRUE(version);
  DWORD current[3] = {}, compatible[3] = {};
  ASSERT_EQ(version->ReadVersion(current, compatible), S_OK);
  EXPECT_EQ(std::vector<DWORD>(current, current + 3), (std::vector<DWORD>{3, 2, 53}));
  EXPECT_EQ(std::vector<DWORD>(compatible, compatible + 3), (std::vector<DWORD>{22, 0, 0}));

  auto size = openObject<IDBSizeInfo>(archive_, IID_IDBSizeInfo);
  ULONGLONG bytes = 0;
  EXPECT_EQ(size->GetDataSize(&bytes), S_OK);
  EXPECT_GT(bytes, 0u);

  // A second property change does not make it again.
  EXPECT_EQ(tp->SetTextProperty(u"\"RoleName\"=\"reader\"\r\n"), S_OK);
  EXPECT_TRUE(databaseExists());

  auto run = openObject<IRunObject>(archive_, IID_IRunObject);
  EXPECT_EQ(run->Start(), S_OK);
  EXPECT_EQ(run->Stop(), S_OK);
  EXPECT_EQ(c_->DeleteObject(&archive_), S_OK);
  EXPECT_FALSE(databaseExists());
}

QXCLASS_BACKENDS(ArchiveVersionTest);

}  // namespace
}  // namespace qxclass_test
