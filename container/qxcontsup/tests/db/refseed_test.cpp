// The reference tables of a new database are filled all at once or not at all, on both backends.
#include <gtest/gtest.h>

#include <string>

#include "dbfixture.h"
#include "qx/com.h"
#include "qx/text.h"
#include "refseed.h"

namespace qxcontsup::test {
namespace {

class ReferenceTables : public arvtest::DbTest {
 protected:
  ReferenceTables() { schema_ = "qx_tsql.meta"; }
};

// A row in the way of a later table's insert fails the filling: no table keeps rows of it, and
// once the row is gone the next filling writes every table (it is not taken as done).
TEST_P(ReferenceTables, AFailedInsertLeavesEveryTableEmptyAndTheNextFillingWritesThemAll) {
  exec(conn_.get(), u"INSERT INTO tdirection_types (direction_type_id, locale_id, direction_type_name) "
                    u"VALUES (10, 1033, 'in the way')");
  EXPECT_TRUE(FAILED(FillReferenceTables(conn_.get())));
  for (const char16_t* table : {u"tunit_types", u"tunit_type_group_links", u"tunit_group_types"})
    EXPECT_EQ(rows(table), 0) << qx::toUtf8(table);

  exec(conn_.get(), u"DELETE FROM tdirection_types");
  ASSERT_EQ(FillReferenceTables(conn_.get()), S_OK) << lastError();
  EXPECT_GT(rows(u"tunit_types"), 0);
  EXPECT_EQ(rows(u"tdirection_types WHERE locale_id = 1033"), 16);
  EXPECT_GT(rows(u"tnotation_types"), 0);
  EXPECT_EQ(FillReferenceTables(conn_.get()), S_FALSE) << "filled once";
}

ARV_INSTANTIATE(ReferenceTables);

}  // namespace
}  // namespace qxcontsup::test
