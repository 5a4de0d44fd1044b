// The settings behind the editor's pages: the size choice at each screen density, the stored
// view-interval record byte for byte, the unit lists, and the default device store.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qxclass/classids.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/registry.h"
#include "settings.h"
#include "sizesetupform.h"
#include "textlanguage.h"
#include "treofakes.h"

namespace {

using treedesk::SizeChoice;

// The rows sit on the limits of the choice: 149 percent is still Big and 150 is Biggest, 76 is
// Normal even on a dense screen, and 75 is Small there but Normal at 96 dots per inch, where the
// small size is not allowed.
TEST(TreoSizeSettings, ChoiceAndFontFollowThePercentAndTheScreen) {
  const struct {
    int percent;
    int dpi;
    SizeChoice choice;
  } cases[] = {
      {150, 96, SizeChoice::Biggest}, {200, 120, SizeChoice::Biggest}, {125, 96, SizeChoice::Big},
      {149, 120, SizeChoice::Big},    {100, 96, SizeChoice::Normal},   {76, 120, SizeChoice::Normal},
      {75, 96, SizeChoice::Normal},   {75, 120, SizeChoice::Small},    {50, 97, SizeChoice::Small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(treedesk::SizeChoiceFor(c.percent, c.dpi), c.choice);
  }
  EXPECT_FALSE(treedesk::SmallSizeAllowed(96));
  EXPECT_TRUE(treedesk::SmallSizeAllowed(97));

  // Form round trip: the checked button gives the percent, the font size is base * percent / 100.
  auto pages = qx::makeObject<treotest::Pages>();
  auto page = qx::makeObject<treotest::PageItem>(u"Size");
  treedesk::TSizeConfigPro size;
  // Without a page list the call returns 1, not an error code. The valid call logs a state ending
  // in 0, which the click further down turns into 1.
  EXPECT_EQ(size.Attach(nullptr), 1);
  EXPECT_EQ(size.Attach(pages.get()), S_OK);
  EXPECT_EQ(pages->log, std::vector<std::string>{"state 1 0"});
  ASSERT_EQ(size.MakePage(page.get()), S_OK);
  // The font sizes follow from a base of 8: 150 percent gives 12, 125 gives 10, 100 gives 8 and 75
  // gives 6. Only the last row has a density above 96, so only there is the small button enabled.
  for (const auto& [percent, dpi, font, smallEnabled] :
       {std::tuple{150, 96, 12, false}, std::tuple{125, 96, 10, false}, std::tuple{100, 96, 8, false},
        std::tuple{75, 120, 6, true}}) {
    SCOPED_TRACE(percent);
    size.SetDpi(dpi);
    size.SetPercent(percent);
    size.Show();
    EXPECT_EQ(size.Form()->rbSizeSmall->isEnabled(), smallEnabled);
    // Overwrites the percent just set, so that the value read afterwards can come only from the
    // checked button.
    size.SetPercent(1);
    size.TakeFromForm();
    EXPECT_EQ(size.Percent(), percent);
    EXPECT_EQ(size.FontSize(), font);
  }
  // A click takes the values and marks the page changed.
  pages->log.clear();
  size.Form()->rbSizeBig->click();
  EXPECT_EQ(size.Percent(), 125);
  EXPECT_EQ(pages->log, std::vector<std::string>{"state 1 1"});
  EXPECT_EQ(size.Form()->SampleFontSize(), size.Form()->font().pointSize() * 125 / 100);
  // Stored and read back.
  ASSERT_EQ(size.Store(), S_OK);
  // A fresh object, so that the 125 percent can come only from the store.
  treedesk::TSizeConfigPro again;
  ASSERT_EQ(again.Load(), S_OK);
  EXPECT_EQ(again.Percent(), 125);
  EXPECT_EQ(again.FontSize(), 10);
}

using ScreenshotTreoSizePage = ::testing::Test;

TEST_F(ScreenshotTreoSizePage, SizePage) {
  const treotest::TextLanguage english(1033);
  auto page = qx::makeObject<treotest::PageItem>(u"Size");
  treedesk::TSizeConfigPro size;
  ASSERT_EQ(size.MakePage(page.get()), S_OK);
  size.SetPercent(125);
  size.SetDpi(120);
  size.Show();
  page->control->resize(241, 325);
  page->control->show();
  QWidget* root = page->control.get();
  const QImage image = qx::test::screenshot(root, "treedesk_size_page");
  treedesk::TSizeSetupForm* form = size.Form();
  EXPECT_EQ(root->windowTitle().toStdString(), "Screen");
  // The group with its four sizes from the largest down, the sample below it, then the screen.
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // Built from the actual primary screen, since its size depends on where the test runs.
  const std::string resolution =
      "Screen resolution: " + std::to_string(screen.width()) + "*" + std::to_string(screen.height());
  EXPECT_EQ(qx::test::shownTexts(root),
            (std::vector<std::string>{" Program Interface Size: ", "Largest", "Large", "System", "Small",
                                      "Text Example", resolution, "System font size: Large"}));
  for (QRadioButton* b : {form->rbSizeBiggest, form->rbSizeBig, form->rbSizeNormal, form->rbSizeSmall}) {
    // Qt makes radio buttons with the same parent exclusive by default, so the shared group is
    // what keeps a single size checked.
    EXPECT_EQ(b->parentWidget(), form->rgSizes) << b->text().toStdString();
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString() << ": a screen above 96 pixels per inch offers all four";
    EXPECT_EQ(b->isChecked(), b == form->rbSizeBig) << b->text().toStdString();
  }
  // The sample in the chosen size, its text drawn in the middle of its panel.
  EXPECT_EQ(form->SampleFontSize(), form->font().pointSize() * 125 / 100);
  const QRect panel = qx::test::rectIn(root, form->pnlTextLayout);
  // Three pixels are left out on each side so that the panel's frame is not measured as text; with
  // the frame counted in, the result would look centred wherever the text stood.
  const QRect text = qx::test::inkRect(image, panel.adjusted(3, 3, -3, -3));
  ASSERT_FALSE(text.isEmpty());
  EXPECT_LE(std::abs(text.center().x() - panel.center().x()), 3);
  EXPECT_LE(std::abs(text.center().y() - panel.center().y()), 3);
  // A screen of 96 pixels per inch greys the smallest size and names its fonts small.
  size.SetDpi(96);
  size.Show();
  EXPECT_FALSE(form->rbSizeSmall->isEnabled());
  EXPECT_EQ(qx::test::shownText(form->lblFontSize), "System font size: Small");
}

// Gives the interval tests a fake container whose Plants node carries a fake property storage,
// where Store puts its record. The qxdatcls library is registered for the profile class, and
// storedBytes reads the record straight from the storage, without going through Load.
class TreoIntervSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::oncePerHome([] {
      return qx::test::runRegsvr({"-s", std::filesystem::canonical(qx::test::componentPath("qxdatcls")).string()}) == 0;
    }));
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    container = qx::fakes::FakeContainer::create();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    storage = qx::fakes::FakeUserPropStorage::create();
    container->setInstance(plants, storage.get());
  }
  void TearDown() override { CoUninitialize(); }

  std::vector<uint8_t> storedBytes() {
    qx::ComPtr<IIntervConfigProfile> p;
    // A success code could still come with a null pointer, so both are tested; an empty vector
    // means that no record was found.
    if (FAILED(storage->GetUserProp(0, 0, CLSID_IntervConfigProfile, IID_IIntervConfigProfile, p.put_void())) || !p)
      return {};
    const auto* b = static_cast<const uint8_t*>(p->GetPtr());
    return std::vector<uint8_t>(b, b + 32);
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID plants{};
  qx::ComPtr<qx::fakes::FakeUserPropStorage> storage;
};

TEST_F(TreoIntervSettings, RecordIsStoredByteForByte) {
  treedesk::TIntervConfigPro interv;
  // No record: the defaults.
  EXPECT_NE(interv.Load(container.get()), S_OK);
  EXPECT_EQ(interv.Record().size, 32u);
  EXPECT_EQ(interv.Record().mode, 1u);

  tagIntervProfile& r = interv.Record();
  r.size = 7;  // written as 32 whatever the record holds
  r.mode = 2;
  r.from = FILETIME{0x04030201u, 0x08070605u};
  r.to = FILETIME{0x0C0B0A09u, 0x100F0E0Du};
  r.unit = 0x200;
  r.count = 99;
  ASSERT_EQ(interv.Store(container.get()), S_OK);
  // Little-endian, in the order size, mode, from, to, unit, count: 4 + 4 + 8 + 8 + 4 + 4 = 32
  // bytes. The bytes of the two times run from 01 to 10 hex, so swapped halves would show; unit
  // 0x200 becomes 00 02 00 00.
  const std::vector<uint8_t> want = {0x20, 0, 0, 0,  0x02, 0, 0, 0,  0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x00, 0x02, 0, 0,  99, 0, 0, 0};
  EXPECT_EQ(storedBytes(), want);

  treedesk::TIntervConfigPro back;
  ASSERT_EQ(back.Load(container.get()), S_OK);
  EXPECT_EQ(back.Record().mode, 2u);
  EXPECT_EQ(back.Record().unit, 0x200u);
  EXPECT_EQ(back.Record().count, 99);

  // A record of another size loads the defaults.
  auto odd = qx::fakes::FakeIntervConfigProfile::create({0x10, 0, 0, 0, 2, 0, 0, 0});
  // This record has only 8 bytes, gives its size as 16 and holds mode 2. As back still holds mode
  // 2 from the load before, the mode 1 checked below can come only from the defaults.
  storage->SetUserProp(0, 0, CLSID_IntervConfigProfile, odd.get());
  EXPECT_EQ(back.Load(container.get()), S_FALSE);
  EXPECT_EQ(back.Record().mode, 1u);
  EXPECT_EQ(back.Record().from.dwLowDateTime | (uint64_t{back.Record().from.dwHighDateTime} << 32), kIntervDefaultFrom);

  // Without a container or a plants root nothing is stored.
  EXPECT_EQ(back.Store(nullptr), E_INVALIDARG);
  auto bare = qx::fakes::FakeContainer::create();
  EXPECT_EQ(back.Store(bare.get()), E_INTERV_NO_PLANTS_ROOT);
}

// Units are bits: 64 for days, 512 for months, 2048 for years. Mode 4 takes all three, 64 + 512 +
// 2048 = 2624; modes 8 and 16 leave out days, 512 + 2048 = 2560; mode 1 takes no unit.
TEST(TreoIntervUnits, MasksAndStringRanges) {
  EXPECT_EQ(treedesk::IntervUnitMask(4), 2624u);
  EXPECT_EQ(treedesk::IntervUnitMask(8), 2560u);
  EXPECT_EQ(treedesk::IntervUnitMask(16), 2560u);
  EXPECT_EQ(treedesk::IntervUnitMask(1), 0u);
  EXPECT_EQ(treedesk::IntervUnitFirstString(16), 14201u);
  EXPECT_EQ(treedesk::IntervUnitFirstString(8), 14215u);
  EXPECT_EQ(treedesk::IntervUnitFirstString(4), 14243u);
}

// The registry holds a device's code, while the selection is an index into a list. The language is
// fixed first because the expected indexes belong to the English list.
TEST(TreoDeviceSettings, StoresTheKindCodeAndAsksForUnknownCodes) {
  const treotest::TextLanguage english(1033);
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
  {
    treedesk::TDefDeviceConfig device(true);
    EXPECT_TRUE(device.MustAsk());  // nothing stored
    EXPECT_EQ(device.SelectedIndex(), -1);
    EXPECT_EQ(device.Store(), 1);  // no selection: nothing written
    // Opened without creating it: the key itself must still be missing, not just its value.
    EXPECT_FALSE(tovik_win32::TRegKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, false).IsOpen());
    device.SetSelectedIndex(99);
    EXPECT_EQ(device.Store(), E_FAIL);
    device.SetSelectedIndex(1);  // English list: 9, 10, 11, 8, 7, 6, 5
    ASSERT_EQ(device.Store(), S_OK);
  }
  DWORD code = 0;
  // Opened only after a successful Store, since that is what creates the key.
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, false);
  ASSERT_TRUE(key.GetDword(u"DefaultDevice", code));
  EXPECT_EQ(code, 10u);
  // Codes in the list give their position: 10 is at index 1 and 5 at the last, 6. The others,
  // among them 0xFFFFFFFF, which is -1 when read as signed, ask and leave nothing selected.
  const struct {
    DWORD stored;
    bool ask;
    int index;
  } cases[] = {{10, false, 1}, {5, false, 6}, {1, true, -1}, {0xFFFFFFFFu, true, -1}, {3, true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    key.SetDword(u"DefaultDevice", c.stored);
    // A new object for each row, because the stored code is taken up on construction; no load call
    // comes before the checks.
    treedesk::TDefDeviceConfig device(false);
    EXPECT_EQ(device.MustAsk(), c.ask);
    EXPECT_EQ(device.SelectedIndex(), c.index);
  }
}

}  // namespace
