// The class-information service against a counting class enumerator and the installation's
// resource libraries: class records, icons by location, the shared image lists, display names.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "classesinfo.h"
#include "fakeclassenum.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxfw/registry.h"

namespace {

using qx::editctl::TClassesInfo;
using qx::editctl::test::FakeClass;
using qx::editctl::test::FakeClassEnumerator;

constexpr GUID kTree = {0x0A80F606, 0x870A, 0x473E, {0x90, 0xAF, 0xA0, 0x67, 0xE6, 0x2E, 0x52, 0x9C}};
constexpr GUID kPages = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kNoIcon = {0x44444444, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Not added to the enumerator by any test here, so it plays the class that nobody knows. kNoIcon,
// in contrast, is a known class with empty texts.
constexpr GUID kUnknown = {0x55555555, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// ",ICON_TREF" followed by two characters chosen so that its CRC-32 equals that of ",ICON_TREE";
// "PlantNodf" likewise for "PlantNode".
const std::u16string kTreeLocationTwin = u",ICON_TREF\u2D6F\u09E9";
const std::u16string kPlantNameTwin = u"PlantNodf\uD135\u29C7";

// Stores the language in the registry and has the resource settings read again, so that a test can
// switch language while it runs. The value is not put back afterwards, so a test that expects a
// localized text has to set its language first. A failed ASSERT_EQ leaves only this helper, not
// the calling test.
void setConfiguredLanguage(LANGID lang) {
  HKEY key = nullptr;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const DWORD v = lang;
  RegSetValueExW(key, u"LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  qx::fw::InitResourceDllSettings();
}

class ClassesInfo : public ::testing::Test {
 protected:
  // Every test gets a new service with empty lists and caches, which is why the expected image
  // indexes start at 0. The three classes differ on purpose: kTree has an icon and a name id,
  // kPages has an icon but no name id, and kNoIcon has neither.
  void SetUp() override {
    enumerator_ = qx::makeObject<FakeClassEnumerator>();
    enumerator_->add(kTree, FakeClass{u"PlantNode", u",ICON_TREE", 2101, u""});
    enumerator_->add(kPages, FakeClass{u"Pages", u"shell32,167", 0, u""});
    enumerator_->add(kNoIcon, FakeClass{u"", u"", 0, u""});
    info_ = qx::ComPtr<TClassesInfo>::attach(new TClassesInfo());
    ASSERT_EQ(info_->CreateObject(enumerator_.get()), S_OK);
  }
  IClassesInfo* info() { return info_.get(); }
  IClassesInfoInit* init() { return info_.get(); }

  // Kept beside the service so that tests can count the requests that reach the enumerator and
  // change its answers later.
  qx::ComPtr<FakeClassEnumerator> enumerator_;
  qx::ComPtr<TClassesInfo> info_;
};

TEST_F(ClassesInfo, ClassIconIsLoadedOncePerSizeIntoTheSharedLists) {
  HIMAGELIST small = info()->GetImageList(16);
  HIMAGELIST large = info()->GetImageList(32);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(info()->GetImageList(24), nullptr);
  EXPECT_EQ(small->ImageSize(), 16);
  EXPECT_EQ(large->ImageSize(), 32);

  EXPECT_EQ(info()->GetClassImageIndex(kTree, 16), 0);
  EXPECT_EQ(info()->GetClassImageIndex(kTree, 16), 0);
  EXPECT_EQ(info()->GetClassImageIndex(kPages, 16), 1);
  // Indexes are counted separately for each size: kTree is also 0 here, although the small list
  // already holds two images.
  EXPECT_EQ(info()->GetClassImageIndex(kTree, 32), 0);
  EXPECT_EQ(small->Count(), 2) << "the second request for a class adds nothing";
  EXPECT_EQ(large->Count(), 1);
  ASSERT_NE(small->Image(0), nullptr);
  EXPECT_EQ(small->Image(0)->size(), QSize(16, 16));
  EXPECT_EQ(large->Image(0)->size(), QSize(32, 32));
  EXPECT_EQ(small->Image(2), nullptr);
  EXPECT_EQ(info()->GetClassImageIndex(kTree, 24), -1);
  // Two small images and one large one: the request for size 24 added nothing to either list.
  EXPECT_EQ(small->Count() + large->Count(), 3);

  // One request for each class, with the mask of identity, name, icon and locale name.
  EXPECT_EQ(enumerator_->infoRequests(), 2);
  EXPECT_EQ(enumerator_->lastMask(), 15u);

  // A class without an icon gets -1 once and keeps it; an unknown class is not cached.
  EXPECT_EQ(info()->GetClassImageIndex(kNoIcon, 16), -1);
  EXPECT_EQ(info()->GetClassImageIndex(kNoIcon, 16), -1);
  EXPECT_EQ(info()->GetClassImageIndex(kUnknown, 16), -1);
  EXPECT_EQ(info()->GetClassImageIndex(kUnknown, 16), -1);
  // The 2 requests so far, plus 1 for kNoIcon, whose second -1 comes from the cache, plus 2 for
  // kUnknown, which is asked for again each time.
  EXPECT_EQ(enumerator_->infoRequests(), 5);
  EXPECT_EQ(small->Count(), 2);
}

TEST_F(ClassesInfo, ThePointIconsByTheKindOfDataTheyHoldAreInTheDefaultLibrary) {
  for (const char16_t* location :
       {u",ICON_POINT_PARAM", u",ICON_POINT_SPECTRUM", u",ICON_POINT_WAVE", u",ICON_2CHANEL_POINT_ORBIT"}) {
    // Nothing stands before the comma in these locations, which selects the default library.
    HICON icon = info()->LoadIconFromLocation(location, 16);
    ASSERT_NE(icon, nullptr) << qx::toUtf8(location);
    EXPECT_EQ(icon->size(), QSize(16, 16)) << qx::toUtf8(location);
  }
}

TEST_F(ClassesInfo, IconsByLocationNameOrNumber) {
  HICON tree = info()->LoadIconFromLocation(u",ICON_TREE", 32);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->size(), QSize(32, 32));
  // The pointers themselves are compared: the same location and size must give the same icon
  // object, not an equal copy.
  EXPECT_EQ(info()->LoadIconFromLocation(u",ICON_TREE", 32), tree) << "icons are shared";
  HICON shell = info()->LoadIconFromLocation(u"shell32,167", 16);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->size(), QSize(16, 16));
  // The library name is matched without regard to case, and "0167" is read as the number 167, so
  // this is the icon loaded above.
  EXPECT_EQ(info()->LoadIconFromLocation(u"SHELL32,0167", 16), shell) << "a number names the image by its id";
  EXPECT_NE(info()->LoadIconFromLocation(u"shell32,1", 16), nullptr);
  // A single icon can be loaded at size 24 although no image list of that size exists; the index
  // requests for 24 below give -1.
  EXPECT_NE(info()->LoadIconFromLocation(u"zeltrsrc.dll,ICON_TREE", 24), nullptr);

  // Index 0 shows that the icons loaded above did not enter the image list; loading and listing
  // are separate steps.
  EXPECT_EQ(info()->GetLocationImageIndex(u"shell32,167", 16), 0);
  EXPECT_EQ(info()->GetLocationImageIndex(u"shell32,167", 16), 0);
  EXPECT_EQ(info()->GetLocationImageIndex(u",ICON_EVENTLOG", 16), 1);
  EXPECT_EQ(info()->GetLocationImageIndex(u",ICON_EVENTLOG", 32), 0);
  EXPECT_EQ(info()->GetLocationImageIndex(u",ICON_EVENTLOG", 24), -1);

  // The small list already holds the shell32 and event log images, so the next free index is 2.
  // The icon was loaded at 32 pixels, yet the 16 pixel list takes it.
  EXPECT_EQ(info()->AddIcon(tree, 16), 2);
  EXPECT_EQ(info()->AddIcon(tree, 24), -1);
  EXPECT_EQ(info()->AddIcon(nullptr, 16), -1);
  EXPECT_EQ(info()->GetImageList(16)->Count(), 3);
}

TEST_F(ClassesInfo, BadLocationsGiveNoIconAndACachedMinusOne) {
  const char16_t* bad[] = {
      u"ICON_TREE",                // no comma
      u",",                        // no resource
      u"shell32,",                 //
      u",NO_SUCH_IMAGE",           // naming no image
      u"shell32,99",               //
      u"nosuchlib,1",              // no such resource library
      u"/usr/lib/libc.so.6,1",     // a path: only plain names of the resource folder
      u"../shell32,1",             //
      u"sub\\shell32,1",           //
      u"..,1",                     //
  };
  HIMAGELIST small = info()->GetImageList(16);
  for (const char16_t* location : bad) {
    // Copying char16_t to char one by one is enough for the trace because all these locations are
    // plain ASCII.
    SCOPED_TRACE(std::string(location, location + std::char_traits<char16_t>::length(location)));
    EXPECT_EQ(info()->LoadIconFromLocation(location, 16), nullptr);
    EXPECT_EQ(info()->GetLocationImageIndex(location, 16), -1);
    // The same question again, so that the repeated answer is checked as well as the first one.
    EXPECT_EQ(info()->GetLocationImageIndex(location, 16), -1);
  }
  EXPECT_EQ(info()->LoadIconFromLocation(nullptr, 16), nullptr);
  EXPECT_EQ(info()->GetLocationImageIndex(nullptr, 16), -1);
  // This location does load at size 16, so the null result here is due to the size 0.
  EXPECT_EQ(info()->LoadIconFromLocation(u"shell32,1", 0), nullptr);
  // None of the failed requests may leave an image behind in the list.
  EXPECT_EQ(small->Count(), 0);
}

TEST_F(ClassesInfo, TextsWithOneChecksumNeverShareAnEntry) {
  ASSERT_EQ(info()->GetLocationImageIndex(u",ICON_TREE", 16), 0);
  // The twin names no image. A cache that compared checksums alone would find the entry made just
  // before and answer 0.
  EXPECT_EQ(info()->GetLocationImageIndex(kTreeLocationTwin.c_str(), 16), -1);
  // Asked once more to show that the -1 kept for the twin did not replace the entry of the real
  // location.
  EXPECT_EQ(info()->GetLocationImageIndex(u",ICON_TREE", 16), 0);

  // The icon request above used a location and not a class, so no class record is known yet; the
  // GetClassName call below brings it in.
  EXPECT_EQ(info()->FindClassByName(u"PlantNode"), nullptr) << "only classes already asked for are searched";
  ASSERT_NE(info()->GetClassName(kTree), nullptr);
  const CLSID* found = info()->FindClassByName(u"PlantNode");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, kTree);
  EXPECT_EQ(info()->FindClassByName(kPlantNameTwin.c_str()), nullptr);
  // Class names are matched with case, unlike the library names in icon locations.
  EXPECT_EQ(info()->FindClassByName(u"plantnode"), nullptr);
  EXPECT_EQ(info()->FindClassByName(nullptr), nullptr);
}

TEST_F(ClassesInfo, NamesLocationsAndDisplayNames) {
  EXPECT_EQ(std::u16string(info()->GetClassName(kTree)), u"PlantNode");
  EXPECT_EQ(std::u16string(info()->GetClassIconLocation(kTree)), u",ICON_TREE");
  // An empty text means a known class without that property, while null, as for kUnknown below,
  // means that the class itself is unknown. Callers can tell the two apart.
  EXPECT_EQ(std::u16string(info()->GetClassName(kNoIcon)), u"");
  EXPECT_EQ(std::u16string(info()->GetClassIconLocation(kNoIcon)), u"");
  EXPECT_EQ(info()->GetClassName(kUnknown), nullptr);
  EXPECT_EQ(info()->GetClassIconLocation(kUnknown), nullptr);
  EXPECT_EQ(info()->GetClassDisplayName(kUnknown), nullptr);
  EXPECT_EQ(info()->LoadClassIcon(kUnknown, 16), nullptr);
  EXPECT_NE(info()->LoadClassIcon(kTree, 16), nullptr);
  EXPECT_EQ(info()->LoadClassIcon(kNoIcon, 16), nullptr);

  // 1033 is the language id of English (United States) and 1049 that of Russian. The service is
  // not reset between the two, so a display name kept from the first call would fail the second
  // check.
  setConfiguredLanguage(1033);
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(kTree)), u"Container tree");
  setConfiguredLanguage(1049);
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(kTree)), u"Дерево контейнера")
      << "the string is loaded again on every call";
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(kPages)), u"Pages") << "without a name id: the name";
}

TEST_F(ClassesInfo, DisplayNamesComeOnlyFromResourceLibrariesOfTheInstallation) {
  const GUID named = {0x66666666, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const GUID pathed = {0x77777777, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const GUID missing = {0x88888888, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The library is found although its name is written in another case and with the .dll ending.
  enumerator_->add(named, FakeClass{u"N", u"", 2104, u"ZeltRsrc.dll"});
  // Uses the same string id as the class above, so the empty name expected below comes from the
  // library being given as a path.
  enumerator_->add(pathed, FakeClass{u"P", u"", 2104, u"/tmp/ZeltRsrc.qxres"});
  enumerator_->add(missing, FakeClass{u"M", u"", 2113, u""});
  setConfiguredLanguage(1033);
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(named)), u"Viewing event log");
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(pathed)), u"");
  EXPECT_EQ(std::u16string(info()->GetClassDisplayName(missing)), u"") << "a missing string is an empty text";
}

TEST_F(ClassesInfo, ResetEmptiesListsAndCachesButKeepsTheEnumerator) {
  // kPages goes first so that kTree gets index 1. After the reset kTree must get 0, which a
  // leftover cache entry could not give.
  ASSERT_EQ(info()->GetClassImageIndex(kPages, 16), 0);
  ASSERT_EQ(info()->GetClassImageIndex(kTree, 16), 1);
  ASSERT_EQ(info()->GetLocationImageIndex(u",ICON_EVENTLOG", 32), 0);
  const unsigned revision = info()->GetImageList(16)->Revision();
  EXPECT_EQ(init()->Reset(), S_OK);
  EXPECT_EQ(info()->GetImageList(16)->Count(), 0);
  EXPECT_EQ(info()->GetImageList(32)->Count(), 0);
  // The revision has to differ after a reset, so a user of the list can notice that its indexes
  // are out of date.
  EXPECT_NE(info()->GetImageList(16)->Revision(), revision);
  EXPECT_EQ(info()->FindClassByName(u"Pages"), nullptr);
  // Read just before the next request, so that the difference of 1 below belongs to that request
  // alone.
  const int requests = enumerator_->infoRequests();
  EXPECT_EQ(info()->GetClassImageIndex(kTree, 16), 0) << "indexes start again from 0";
  EXPECT_EQ(enumerator_->infoRequests(), requests + 1) << "the class is asked of the enumerator again";
  EXPECT_EQ(info()->GetLocationImageIndex(u",ICON_EVENTLOG", 32), 0);
}

TEST_F(ClassesInfo, RebindingKeepsTheClassesAlreadyKnown) {
  ASSERT_EQ(info()->GetClassImageIndex(kTree, 16), 0);
  auto other = qx::makeObject<FakeClassEnumerator>();
  ASSERT_EQ(init()->CreateObject(other.get()), S_OK);
  EXPECT_EQ(info()->GetClassImageIndex(kTree, 16), 0);
  EXPECT_EQ(std::u16string(info()->GetClassName(kTree)), u"PlantNode");
  // The new enumerator was not asked: both answers for kTree came from what the service had kept.
  EXPECT_EQ(other->infoRequests(), 0);
  // kPages was known to the first enumerator but had not been requested before the rebinding, so
  // nothing was cached for it and the empty new enumerator is asked.
  EXPECT_EQ(info()->GetClassName(kPages), nullptr) << "new classes come from the new enumerator";
  EXPECT_EQ(other->infoRequests(), 1);

  // An object without a class enumerator leaves the service without one.
  qx::ComPtr<TClassesInfo> plain = qx::ComPtr<TClassesInfo>::attach(new TClassesInfo());
  // A second service serves as the object without a class enumerator, since it does not answer to
  // IID_IClassEnumerator. The failed call also drops the enumerator bound before, as the next
  // lines show.
  EXPECT_EQ(init()->CreateObject(plain->GetNondelegatingUnknown()), E_NOINTERFACE);
  EXPECT_EQ(info()->GetClassName(kPages), nullptr);
  EXPECT_EQ(std::u16string(info()->GetClassName(kTree)), u"PlantNode");
  // The count of 7 is a marker: finding it unchanged after the failure proves that the list was
  // not touched.
  GUID_BUFFER_tag list{7, nullptr};
  EXPECT_EQ(info()->EnumCategories(&list), E_FAIL);
  EXPECT_EQ(list.nCount, 7u);
}

TEST_F(ClassesInfo, EnumerationsCopyTheEnumeratorsListsIntoTaskMemory) {
  enumerator_->setList({kTree, kPages});
  const GUID categories[] = {kNoIcon};
  GUID_BUFFER_tag list{};
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    // All four enumerations must return the same two classes in the order given to setList,
    // whatever their arguments.
    HRESULT hr = which == 0   ? info()->EnumClassViewers(kTree, 1, categories, &list)
                 : which == 1 ? info()->EnumCategories(&list)
                 : which == 2 ? info()->EnumCategoryClasses(kNoIcon, &list)
                              : info()->EnumViewers(1, categories, &list);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(list.nCount, 2u);
    EXPECT_EQ(list.aGuids[0], kTree);
    EXPECT_EQ(list.aGuids[1], kPages);
    // The caller owns the array. Freeing it in every round would soon go wrong if the service
    // handed out the enumerator's own memory or one shared block.
    CoTaskMemFree(list.aGuids);
    list = {};
  }
  enumerator_->failLists();
  GUID_BUFFER_tag kept{3, nullptr};
  EXPECT_EQ(info()->EnumViewers(0, nullptr, &kept), E_FAIL);
  EXPECT_EQ(kept.nCount, 3u) << "a failure leaves the list as it was";
}

TEST_F(ClassesInfo, AnswersOnlyItsTwoInterfaces) {
  qx::ComPtr<IUnknown> face;
  EXPECT_EQ(info()->QueryInterface(IID_IClassesInfoInit, face.put_void()), S_OK);
  EXPECT_EQ(info()->QueryInterface(IID_IClassesInfo, face.put_void()), S_OK);
  // The service uses a class enumerator internally but must not pass itself off as one;
  // RebindingKeepsTheClassesAlreadyKnown depends on this refusal.
  EXPECT_EQ(info()->QueryInterface(IID_IClassEnumerator, face.put_void()), E_NOINTERFACE);
}

}  // namespace
