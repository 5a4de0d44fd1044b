#include <gtest/gtest.h>

#include "qxfw/containers.h"
#include "qxfw/registry.h"
#include "qxfw/strings.h"

// Key names of up to 255 characters outside ASCII take up to three bytes each in the narrow
// (UTF-8) form; enumeration and recursive deletion must still see them.
TEST(RegKey, LongCyrillicSubkeyNamesAreEnumeratedAndDeleted) {
  const std::u16string longName(200, u'Ж');
  {
    tovik_win32::TRegKey parent(HKEY_CURRENT_USER, u"Software\\QxRegKeyTest", KEY_ALL_ACCESS, true);
    ASSERT_TRUE(parent.IsOpen());
    tovik_win32::TRegKey child(parent.Handle(), longName.c_str(), KEY_ALL_ACCESS, true);
    ASSERT_TRUE(child.IsOpen());
    tovik_win32::TRegKey grandchild(child.Handle(), u"Вложенный", KEY_ALL_ACCESS, true);
    ASSERT_TRUE(grandchild.IsOpen());

    tovik_container::TVector<wstrclass::wstring*> names(4, 4);
    EXPECT_TRUE(parent.EnumSubKeys(names));
    ASSERT_EQ(names.Count(), 1u);
    EXPECT_EQ(names[0]->view(), longName);
    for (ULONG i = 0; i < names.Count(); ++i) delete names[i];
  }
  EXPECT_EQ(tovik_win32::RecursiveDeleteKey(HKEY_CURRENT_USER, "Software\\QxRegKeyTest"), 0);
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\QxRegKeyTest", 0, KEY_READ, &h),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}
