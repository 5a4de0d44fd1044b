// The options: defaults, setters and their rules (view types, list heights, diagram type), the
// current attribute set and label options, the image lists, and the storage operations with their
// answers, InitStorage twice with the same storages and the one "REFRESH_VIEW" of a load.
#include "uioptions.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "module.h"
#include "qx/ui/color.h"
#include "qx/ui/window.h"
#include "tvohost.h"
#include "tvotest.h"

namespace {

using namespace tvo;
using namespace tvotest;

TEST(TvoUIOptions, Defaults) {
  CTV_UIOptions o;
  EXPECT_EQ(o.GetViewTypes(), 3u);
  EXPECT_EQ(o.GetPanels(), 15u);
  EXPECT_EQ(o.GetActions(), 0xFFFu);
  EXPECT_EQ(o.GetListLocation(), 1u);
  EXPECT_EQ(o.GetDefListHeight(), 75);
  EXPECT_EQ(o.GetMinListHeight(), 50);
  EXPECT_EQ(o.GetMinGraphHeight(), 300);
  EXPECT_EQ(o.GetBtnTextStyle(), 1u);
  EXPECT_EQ(o.GetDiagramType(), 1u);
  EXPECT_EQ(o.GetFreqUnit(), 0u);
  EXPECT_EQ(o.GetMeasureSort(), 1u);
  EXPECT_EQ(o.GetWorkMode(), kWorkModeDynamic);
  EXPECT_FALSE(o.LargeImages());
  EXPECT_TRUE(o.PopupMenuEnabled());
  EXPECT_TRUE(o.DragDropAddEnabled());
  EXPECT_TRUE(o.DragDropDeleteEnabled());
  EXPECT_EQ(o.Screen().GetKind(), 1107);
  EXPECT_EQ(o.Printer().GetKind(), 1108);
  EXPECT_EQ(o.Bode().GetStreamName(), u"BodeAttr");
  EXPECT_EQ(o.User().GetKind(), 1178);
  EXPECT_TRUE(o.parameterText.empty());
}

TEST(TvoUIOptions, SettersAnswerOneWhenUnchanged) {
  CTV_UIOptions o;
  EXPECT_EQ(o.SetActions(0xFFF), 1);
  EXPECT_EQ(o.SetActions(0x3), 0);
  EXPECT_EQ(o.GetActions(), 3u);
  EXPECT_EQ(o.SetPanels(15), 1);
  EXPECT_EQ(o.SetPanels(5), 0);
  EXPECT_EQ(o.SetLargeImages(false), 1);
  EXPECT_EQ(o.SetLargeImages(true), 0);
  EXPECT_EQ(o.SetListLocation(0), 0);
  EXPECT_EQ(o.SetListLocation(0), 1);
  EXPECT_EQ(o.EnablePopupMenu(true), 1);
  EXPECT_EQ(o.EnableDragDropDelete(false), 0);
  EXPECT_EQ(o.SetMeasureSort(1), 1);
  EXPECT_EQ(o.SetBtnTextStyle(2), 0);
  EXPECT_EQ(o.SetLanguage(1049), 0);
  EXPECT_EQ(o.SetLanguage(1049), 1);
}

TEST(TvoUIOptions, ViewTypesAndDiagramType) {
  CTV_UIOptions o;
  EXPECT_EQ(o.SetViewTypes(0), 1);
  EXPECT_EQ(o.SetViewTypes(4), 1);
  EXPECT_EQ(o.GetViewTypes(), 3u);
  EXPECT_EQ(o.SetDiagramType(2), 2u);
  EXPECT_EQ(o.SetDiagramType(15), 2u);  // not a diagram: unchanged
  EXPECT_EQ(o.SetViewTypes(1), 0);
  EXPECT_EQ(o.SetDiagramType(2), 1u);  // only Bode enabled
  EXPECT_EQ(o.SetViewTypes(2), 0);
  EXPECT_EQ(o.SetDiagramType(1), 2u);  // only Nyquist enabled
  // The static mode keeps Nyquist alone.
  EXPECT_EQ(o.SetViewTypes(3), 0);
  EXPECT_EQ(o.SetWorkMode(kWorkModeStatic), 0);
  EXPECT_EQ(o.SetViewTypes(1), 0);
  EXPECT_EQ(o.GetViewTypes(), 2u);
  EXPECT_EQ(o.SetViewTypes(3), 1);
}

TEST(TvoUIOptions, ListHeightsAreCoupled) {
  CTV_UIOptions o;
  for (LONG bad : {0, -5}) {
    EXPECT_EQ(o.SetDefListHeight(bad), E_INVALIDARG);
    EXPECT_EQ(o.SetMinListHeight(bad), E_INVALIDARG);
    EXPECT_EQ(o.SetMinGraphHeight(bad), E_INVALIDARG);
  }
  EXPECT_EQ(o.GetDefListHeight(), 75);
  EXPECT_EQ(o.SetDefListHeight(40), 0);  // below the minimum: the minimum follows
  EXPECT_EQ(o.GetMinListHeight(), 40);
  EXPECT_EQ(o.SetMinListHeight(90), 0);  // above the default: the default follows
  EXPECT_EQ(o.GetDefListHeight(), 90);
  EXPECT_EQ(o.SetMinListHeight(90), 1);
  EXPECT_EQ(o.SetMinGraphHeight(300), 1);
  EXPECT_EQ(o.SetMinGraphHeight(200), 0);
}

TEST(TvoUIOptions, CurrentSetLabelsAndRecords) {
  CTV_UIOptions o;
  EXPECT_EQ(o.GetPictAttr(), &o.Screen());
  o.SetOutputMode(1);
  EXPECT_EQ(o.GetPictAttr(), &o.Printer());
  o.SetOutputMode(0);
  EXPECT_EQ(o.GetLabelOptions(), &o.User().bodeLabels.options);
  o.SetDiagramType(2);
  EXPECT_EQ(o.GetLabelOptions(), &o.User().nyquistLabels.options);
  EXPECT_EQ(o.GetExtremumOptions()->count, 10);
  EXPECT_EQ(o.GetPageParams()->paperSize, 9);
  EXPECT_EQ(o.GetPageParams(), o.User().GetPageSetup());
}

TEST(TvoUIOptions, ImageListsWithTheGreyTransparent) {
  CTV_UIOptions o;
  const int widths[] = {38, 16, 16, 24, 24, 16, 24, 20, 16};
  for (size_t i = 0; i < kImageListBitmaps.size(); ++i) {
    const TV_ImageList* list = o.ImageListOf(kImageListBitmaps[i]);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->width, widths[i]) << kImageListBitmaps[i];
    ASSERT_FALSE(list->empty()) << kImageListBitmaps[i];
    const QImage first = list->images[0].toImage();
    EXPECT_EQ(first.width(), widths[i]);
    // The corner is background: transparent, or the button face in list 213.
    const QRgb corner = first.pixel(0, 0);
    if (kImageListBitmaps[i] == 213) {
      const COLORREF face = GetSysColor(COLOR_BTNFACE);
      EXPECT_EQ(qRed(corner), static_cast<int>(face & 0xFF));
      EXPECT_EQ(qAlpha(corner), 255);
    } else {
      EXPECT_EQ(qAlpha(corner), 0) << kImageListBitmaps[i];
    }
  }
  EXPECT_EQ(o.ImageListOf(100), nullptr);
  EXPECT_EQ(&o.ToolImages(), o.ImageListOf(225));
  EXPECT_EQ(&o.MenuImages(), o.ImageListOf(211));
  o.SetLargeImages(true);
  EXPECT_EQ(&o.ToolImages(), o.ImageListOf(214));
  EXPECT_EQ(&o.ToolImages2(), o.ImageListOf(228));
  EXPECT_EQ(&o.MenuImages(), o.ImageListOf(216));
  EXPECT_EQ(&o.FixedImages(), o.ImageListOf(213));
}

// A window that counts the "REFRESH_VIEW" messages it gets.
class RefreshCounter : public QWidget, public qx::ui::MessageTarget {
 public:
  RefreshCounter() : MessageTarget(this) {}
  LRESULT onWindowMessage(UINT msg, WPARAM, LPARAM, bool&) override {
    if (msg == tvoMessages().refreshView) ++refreshes;
    return 1;
  }
  int refreshes = 0;
};

TEST(TvoUIOptions, StorageOperationsAndTheirAnswers) {
  RefreshCounter window;
  CTV_UIOptions o;
  o.SetControlWindow(&window);
  auto user = memoryStorage();
  auto view = memoryStorage();
  // Empty storages: the settings are missing, the loads reset them; the user settings' S_FALSE
  // counts as 0 and is the smallest answer.
  o.Bode().xUnit = 1;
  EXPECT_EQ(o.LoadUserProp(user.get()), S_OK);
  EXPECT_EQ(o.Bode().xUnit, 0);
  EXPECT_EQ(o.LoadViewProp(view.get()), S_FALSE);
  EXPECT_EQ(window.refreshes, 1);
  // Saved and loaded back.
  o.Bode().xUnit = 1;
  o.User().listExtent = 99;
  o.Printer().axis.v.textHeight = 30;
  EXPECT_EQ(o.SaveUserProp(user.get()), S_OK);
  EXPECT_EQ(o.SaveViewProp(view.get()), S_OK);
  CTV_UIOptions back;
  back.SetControlWindow(&window);
  EXPECT_EQ(back.LoadUserProp(user.get()), S_OK);
  EXPECT_EQ(back.LoadViewProp(view.get()), S_OK);
  EXPECT_EQ(window.refreshes, 2);
  EXPECT_EQ(back.Bode().xUnit, 1);
  EXPECT_EQ(back.User().listExtent, 99);
  EXPECT_EQ(back.Printer().axis.v.textHeight, 30);
  // A user stream missing alone counts as loaded; a foreign Bode stream is its error.
  ASSERT_EQ(user->DestroyElement(kUserAttr), S_OK);
  EXPECT_EQ(back.LoadUserProp(user.get()), S_OK);
  putStream(user.get(), kBodeAttr, envelope(1, {1, 2, 3}));
  EXPECT_EQ(back.LoadUserProp(user.get()), TVO_E_STG_READ);
  EXPECT_EQ(back.LoadViewProp(nullptr), S_FALSE);
}

TEST(TvoUIOptions, InitStorageLoadsOnlyNewStorages) {
  RefreshCounter window;
  auto user = memoryStorage();
  auto view = memoryStorage();
  {
    CTV_UIOptions writer;
    writer.Nyquist().hysteresis = 4;
    writer.Screen().pane.v.grid = false;
    ASSERT_EQ(writer.SaveUserProp(user.get()), S_OK);
    ASSERT_EQ(writer.SaveViewProp(view.get()), S_OK);
  }
  CTV_UIOptions o;
  o.SetControlWindow(&window);
  EXPECT_EQ(o.InitStorage(user.get(), view.get()), S_OK);
  EXPECT_EQ(o.UserStorage(), user.get());
  EXPECT_EQ(o.ViewStorage(), view.get());
  EXPECT_EQ(o.Nyquist().hysteresis, 4);
  EXPECT_FALSE(o.Screen().pane.v.grid);
  EXPECT_EQ(window.refreshes, 1);
  // The same two again: nothing is loaded.
  o.Nyquist().hysteresis = 8;
  o.Screen().pane.v.grid = true;
  EXPECT_EQ(o.InitStorage(user.get(), view.get()), S_FALSE);
  EXPECT_EQ(o.Nyquist().hysteresis, 8);
  EXPECT_TRUE(o.Screen().pane.v.grid);
  EXPECT_EQ(window.refreshes, 1);
  // New but empty storages load their defaults and answer 1.
  auto emptyUser = memoryStorage();
  auto emptyView = memoryStorage();
  EXPECT_EQ(o.InitStorage(emptyUser.get(), emptyView.get()), S_FALSE);
  EXPECT_EQ(o.Nyquist().hysteresis, 10);
  EXPECT_EQ(o.InitStorage(nullptr, nullptr), S_FALSE);
  EXPECT_EQ(o.UserStorage(), nullptr);
}

TEST(TvoUIOptions, ViewPropertyWritesReachTheDrawingSets) {
  RefreshCounter window;
  CTV_UIOptions o;
  o.SetControlWindow(&window);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(o.ViewProp().get_Printer(d.put()), S_OK);
  auto device = d.query<ITVO_DeviceViewProp>();
  qx::ComPtr<ITVO_AxisProp> axis;
  ASSERT_EQ(device->get_AxisProp(axis.put()), S_OK);
  ASSERT_EQ(axis->put_TextColor(0x00ABCDEF), S_OK);
  EXPECT_EQ(o.Printer().axis.v.textColor, 0x00ABCDEFu);
  EXPECT_EQ(o.ViewProp().Commit(), S_OK);
  EXPECT_EQ(o.Printer().axis.GetFont()->GetColor(), 0x00ABCDEFu);
  EXPECT_EQ(window.refreshes, 1);
  // Saved with the view properties.
  auto view = memoryStorage();
  ASSERT_EQ(o.SaveViewProp(view.get()), S_OK);
  CTV_UIOptions back;
  ASSERT_EQ(back.LoadViewProp(view.get()), S_OK);
  EXPECT_EQ(back.Printer().axis.v.textColor, 0x00ABCDEFu);
}

using TvoControlOptions = TrackView;

// Through the control: the host's write reaches the drawing set the charts use, Commit applies
// it, and the storages given to the control keep it.
TEST_F(TvoControlOptions, ViewPropertiesAndStoragesReachTheOptions) {
  activate();
  CTV_UIOptions& o = ui().Options();
  auto user = memoryStorage();
  auto view = memoryStorage();
  qx::ComPtr<IZadudAR_Storage> storage;
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  // New storages without view properties: the sets take their defaults and the answer is 1.
  EXPECT_EQ(storage->InitStorage(user.get(), view.get()), S_FALSE);
  EXPECT_EQ(o.ViewStorage(), view.get());
  qx::ComPtr<IZadudAR_ViewProp> viewProp;
  ASSERT_EQ(control_->ViewProp(viewProp.put()), S_OK);
  qx::ComPtr<IDispatch> screen;
  ASSERT_EQ(viewProp->get_Screen(screen.put()), S_OK);
  auto device = screen.query<ITVO_DeviceViewProp>();
  ASSERT_TRUE(device);
  qx::ComPtr<ITVO_PaneProp> pane;
  ASSERT_EQ(device->get_PaneProp(pane.put()), S_OK);
  ASSERT_EQ(pane->put_BackColor(0x00203040), S_OK);
  EXPECT_EQ(o.Screen().pane.v.backColor, 0x00203040u);
  EXPECT_EQ(viewProp->Commit(), S_OK);
  EXPECT_EQ(o.Screen().pane.GetBackBrush()->GetLogBrush().lbColor, 0x00203040u);

  EXPECT_EQ(storage->SaveViewProp(view.get()), S_OK);
  EXPECT_EQ(storage->SaveUserProp(user.get()), S_OK);
  auto sub = qx::ComPtr<IStorage>();
  ASSERT_EQ(view->OpenStorage(kScrPictAttr, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()),
            S_OK);
  const Bytes pane2 = streamBytes(sub.get(), u"ScrPaneAttr");
  ASSERT_EQ(pane2.size(), 24u + kPaneBodyBytes);
  EXPECT_EQ(pane2[24 + 5], 0x40);  // main background, COLORREF little-endian
  EXPECT_EQ(pane2[24 + 6], 0x30);
  EXPECT_EQ(pane2[24 + 7], 0x20);
  EXPECT_FALSE(streamBytes(user.get(), u"BodeAttr").empty());
  // The measures get the options' settings.
  load({1});
  ASSERT_EQ(view_->DataController()->Measures().size(), 1u);
  EXPECT_EQ(view_->DataController()->Measures().at(0)->bodeAttr, &o.Bode());
}

}  // namespace
