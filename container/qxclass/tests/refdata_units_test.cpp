// The unit-type table of the real reference-data object read by its callers outside the container:
// the framework's name lists and the table itself as the views and pages read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/namelist.h"
#include "qxfw/registry.h"

namespace qxclass_test {
namespace {

// Seeds the archive with three unit types in the resource loader's language, then reads them back
// through the container's reference-data object by two routes. One route is the framework's name
// list, loaded straight from the container; the other is a direct query for one unit group. SetUp
// must have added the reference-data object and inserted the rows before either route is used, and
// the expected values in the tests are those literals.
class RefDataUnitsTest : public ArchiveRowsTest {
 protected:
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the inserts would run with no usable archive.
    if (IsSkipped() || HasFatalFailure()) return;
    add(root(), u"Reference data", CLSID_RefData);
    // The rows carry the same language number that the group query passes later; a fixed number
    // here could leave that query without matching texts.
    const std::u16string lang = qx::toUtf16(std::to_string(TResLoader().Language()));
    struct Unit {
      const char16_t* id;
      const char16_t* group;
      const char16_t* name;
      const char16_t* abbrev;
    };
    for (const Unit& u : {Unit{u"102", u"22", u"Velocity", u"mm/s"}, Unit{u"104", u"24", u"Voltage", u"mV"},
                          Unit{u"201", u"13", u"Frequency", u"Hz"}}) {
      // The texts are pasted between single quotes unescaped, so a unit name or abbreviation added
      // here must not contain a quote.
      execute(std::u16string(u"INSERT INTO tunit_types (unit_type_id, locale_id, unit_type_name, unit_type_abbrev) "
                             u"VALUES (") +
              u.id + u", " + lang + u", '" + u.name + u"', '" + u.abbrev + u"')");
      execute(std::u16string(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (") + u.id +
              u", " + u.group + u")");
      execute(std::u16string(u"INSERT INTO tunit_type_notation_links (unit_type_id, notation_type_id) VALUES (") +
              u.id + u", 1)");
    }
    execute(u"INSERT INTO tunit_group_types (unit_group_type_id, locale_id, unit_group_type_name, "
            u"unit_group_type_symbol) VALUES (13, " +
            lang + u", 'Frequency', 'f')");
  }

  // Null when the container has no such interface or the object does not open, so callers assert
  // the result before using it.
  qx::ComPtr<IQueryRefData> refData() {
    qx::ComPtr<IObjectContainerGlobals> globals;
    qx::ComPtr<IQueryRefData> q;
    EXPECT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
    if (globals) {
      EXPECT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, q.put_void()), S_OK);
    }
    return q;
  }
};

std::vector<std::pair<LONG, std::u16string>> unitEntries(const TNameList& list) {
  std::vector<std::pair<LONG, std::u16string>> out;
  for (int i = 0; i < static_cast<int>(list.Count()); ++i) {
    const LONG id = list.IdAt(i);
    out.emplace_back(id, std::u16string(list.Find(id).name.view()));
  }
  return out;
}

TEST_P(RefDataUnitsTest, TheNameListShowsTheShortNamesOfTheRealTable) {
  TNameList list;
  ASSERT_EQ(list.LoadUnits104and201(c_.get()), S_OK);
  EXPECT_EQ(unitEntries(list), (std::vector<std::pair<LONG, std::u16string>>{{104, u"mV"}, {201, u"Hz"}}));
  // Codes the table lacks are skipped.
  ASSERT_EQ(list.LoadUnits101to104(c_.get()), S_OK);
  // The same list object is loaded a second time: 201 from the first load is gone, so a load
  // replaces the entries instead of appending.
  EXPECT_EQ(unitEntries(list), (std::vector<std::pair<LONG, std::u16string>>{{102, u"mm/s"}, {104, u"mV"}}));
}

TEST_P(RefDataUnitsTest, TheFrequencyGroupAsTheViewsAskForIt) {
  auto q = refData();
  ASSERT_TRUE(q);
  qx::ComPtr<IIntArray> groups;
  ASSERT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, groups.put_void()), S_OK);
  ASSERT_EQ(groups->Add(13), S_OK);
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  ASSERT_EQ(q->QueryRefData(TResLoader().Language(), 1, groups.get(), REFDATA_UNIT_TYPES, units.put_void()), S_OK);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->GetCount(), 1u);
  EXPECT_EQ(units->FindId(201), 0u);
  // Unit 102 is linked to group 22, not 13, so it is filtered out; a missing id gives an index at
  // or past the count.
  EXPECT_GE(units->FindId(102), units->GetCount());
  EXPECT_EQ(std::u16string(units->GetDesc(0)), u"Frequency");
  EXPECT_EQ(std::u16string(units->GetShort(0)), u"Hz");
  // The symbol comes from the group's row, whereas "Hz" above is the unit's own abbreviation.
  EXPECT_EQ(std::u16string(units->GetSymbol(0)), u"f");
}

QXCLASS_BACKENDS(RefDataUnitsTest);

}  // namespace
}  // namespace qxclass_test
