// The collector library as the system registers it: the rows of its class table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/testing.h"
#include "qx/text.h"

namespace {

// Registers the collector library, then reads each class's keys back from the registry and
// compares them with a table of literals. Nothing is taken from the library's own class table, so
// a changed name, icon, name id or viewer has to be changed here as well.
TEST(CollectorClasses, RegistrationWritesTheRows) {
  // Fatal on failure, because the reads below mean nothing unless registration has written the
  // keys.
  ASSERT_TRUE(qx::test::registerComponents({"qxcollectors"}));
  const struct {
    const char* clsid;
    const char16_t* name;
    const char16_t* icon;
    DWORD nameId;
    std::vector<std::string> viewers;
  } rows[] = {
      {"{84AD6772-DD32-11D3-B518-008048D9EE54}", u"Sockets", u",ICON_SRC_SOCK", 2020,
       {"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
        "{7C7E8B28-BFC0-4052-B30A-923604DB6550}", "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"}},
      {"{84AD6773-DD32-11D3-B518-008048D9EE54}", u"PCX45", u",ICON_PCX45", 2021,
       {"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
        "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"}},
      {"{84AD6774-DD32-11D3-B518-008048D9EE54}", u"PCX25", u",ICON_PCX25", 2022,
       {"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
        "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"}},
      {"{418775D6-EE0A-4967-A982-7DB8E65E9103}", u"Stationary Device", u",ICON_STATDEVICE", 2041,
       {"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
        "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"}},
      {"{DF222BCA-AE9E-48F6-93F1-9751B6985A1E}", u"XML", u",ICON_XML", 2042,
       {"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
        "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"}},
  };
  for (const auto& r : rows) {
    // The checks in the loop don't stop the test, so the trace tells which class a failure belongs
    // to.
    SCOPED_TRACE(r.clsid);
    const std::u16string k = u"CLSID\\" + qx::toUtf16(r.clsid);
    EXPECT_EQ(qx::test::readClassesString(k), r.name);
    EXPECT_EQ(qx::test::readClassesDword(k, u"LocaleNameId"), r.nameId);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\DefaultIcon"), r.icon);
    // Vector equality covers count and order: a missing, additional or differently ordered subkey
    // fails. The expected lists are therefore in ascending order, as with the viewers {4ECB...},
    // {5114...}, {7C7E...}, {C6EB...} of "Sockets".
    const std::vector<std::string> cats{"{10D23840-48D6-11D3-AD1E-004095E1FB18}",
                                        "{1E74B900-4A41-11D3-AD20-004095E1FB18}"};
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\Implemented Categories"), cats);
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\DefaultViewer"), r.viewers);
  }
}

}  // namespace
