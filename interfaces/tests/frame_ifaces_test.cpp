// Method numbers of the shell, shell-module, action-module, host-frame and drag-and-drop
// interfaces, as their callers number them.
#include <gtest/gtest.h>

#include "TreeDesk/TreeDesk.h"
#include "qxeditctl/qxeditctl.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/qxshell.h"
#include "slots.h"

namespace {

using qx::test::methodNumber;

// Checks each listed method's place in its interface: methodNumber turns the member-function
// pointer into a vtable slot and takes off 2. IUserModuleInteraction::GetModuleData, for example,
// lies in slot 4, after IUnknown's slots 0 to 2 and GetModuleInterface in slot 3, and so gives 2.
// A virtual method inserted, removed or moved in an interface shifts the ones declared after it,
// and a caller that goes by the number would then land in a different method.
TEST(FrameInterfaces, MethodNumbersCallersUse) {
  struct Case {
    size_t actual;
    size_t expected;
    // Printed when a row fails, because two bare numbers do not tell which method moved. Names
    // listed for more than one interface, such as GetName, SetHandler and GetParam, carry the
    // interface's name with them.
    const char* what;
  };
  // A row fixes how many virtual methods come ahead of the named one, not which they are: with
  // IUserControlCreator::GetName at 1 and CreateControl at 10, eight methods lie between them, and
  // exchanging two of those leaves both rows true. A caller that depends on one of them needs a
  // row of its own. A listed method must also have no overloads, since its address goes to a
  // template that deduces the pointer's type.
  const Case cases[] = {
      {methodNumber(&IUserModuleInteraction::GetModuleInterface), 1, "GetModuleInterface"},
      {methodNumber(&IUserModuleInteraction::GetModuleData), 2, "GetModuleData"},
      {methodNumber(&IUserModuleInteraction::SetModuleData), 3, "SetModuleData"},
      {methodNumber(&IUserModuleInteraction::UnloadModule), 4, "UnloadModule"},
      {methodNumber(&IUserModule::AfterCreate), 1, "AfterCreate"},
      {methodNumber(&IUserModule::CanUnload), 2, "CanUnload"},
      {methodNumber(&IUserModule::BeforeDestroy), 3, "BeforeDestroy"},
      {methodNumber(&IUserLogin::GetUserName), 1, "GetUserName"},
      {methodNumber(&IUserLogin::GetUserGroup), 2, "GetUserGroup"},
      {methodNumber(&IUserEventHandler::OnEvent), 1, "OnEvent"},
      {methodNumber(&IUserControlCreator::GetName), 1, "IUserControlCreator::GetName"},
      {methodNumber(&IUserControlCreator::CreateControl), 10, "CreateControl"},
      {methodNumber(&IUserButton::GetName), 1, "IUserButton::GetName"},
      {methodNumber(&IUserButton::DoEvent), 11, "IUserButton::DoEvent"},
      {methodNumber(&IUserButton::GetToolBar), 15, "GetToolBar"},
      {methodNumber(&IUserMenuItem::GetName), 1, "IUserMenuItem::GetName"},
      {methodNumber(&IUserMenuItem::GetParentItem), 18, "GetParentItem"},
      {methodNumber(&IUserMenuItem::CopySubMenu), 19, "CopySubMenu"},
      {methodNumber(&IUserItemsParent::Insert), 5, "IUserItemsParent::Insert"},
      {methodNumber(&IUserItemsParent::SetState), 7, "IUserItemsParent::SetState"},
      {methodNumber(&IUserLoadParams::SetHandler), 3, "IUserLoadParams::SetHandler"},
      {methodNumber(&IUserContextHelpSupport::Reserved), 5, "IUserContextHelpSupport::Reserved"},
      {methodNumber(&IUserCreateVCLComponent::Create), 1, "IUserCreateVCLComponent::Create"},
      {methodNumber(&IUserPropPageItem::SetHandler), 5, "IUserPropPageItem::SetHandler"},
      {methodNumber(&IUserModuleReferenses::Lock), 1, "Lock"},
      {methodNumber(&IUserModuleReferenses::ReleaseReference), 2, "ReleaseReference"},
      {methodNumber(&IUserCommonVisualObjects::GetCommonObjectIface), 1, "GetCommonObjectIface"},
      {methodNumber(&IUserCommonVisualObjects::GetCommonObjectKind), 3, "GetCommonObjectKind"},
      {methodNumber(&IUserStatusBarProgressItem::SetStep), 12, "SetStep"},
      {methodNumber(&IUserStatusBarProgressItem::SetPosition), 15, "SetPosition"},
      {methodNumber(&IUserStatusBarProgressItem::SetMin), 18, "SetMin"},
      {methodNumber(&IUserStatusBarProgressItem::SetMax), 20, "SetMax"},
      {methodNumber(&IUserStatusBarTextItem::SetCaption), 3, "IUserStatusBarTextItem::SetCaption"},
      {methodNumber(&IUserStatusBarTextItem::GetParam), 17, "IUserStatusBarTextItem::GetParam"},
      {methodNumber(&IUserStatusBarProgressItem::GetParam), 24, "IUserStatusBarProgressItem::GetParam"},
      {methodNumber(&IUserMenu::GetMainItem), 1, "GetMainItem"},
      {methodNumber(&IUserStatusBar::SetState), 7, "IUserStatusBar::SetState"},
      {methodNumber(&IUserAction::PushAction), 2, "PushAction"},
      {methodNumber(&IUserAction::PopAction), 3, "PopAction"},
      {methodNumber(&IUserAction::EnableAction), 4, "EnableAction"},
      {methodNumber(&IUserAction::DisableAction), 5, "DisableAction"},
      {methodNumber(&IUserAction::AddAction), 1, "AddAction"},
      {methodNumber(&IUserAction::ShowAction), 6, "ShowAction"},
      {methodNumber(&IUserAction::HideAction), 7, "HideAction"},
      {methodNumber(&IUserAction::ShowPanel), 8, "ShowPanel"},
      {methodNumber(&IUserAction::HidePanel), 9, "HidePanel"},
      {methodNumber(&IUserAction::GetActionItem), 10, "GetActionItem"},
      {methodNumber(&IUserAction::SetActionDropDown), 11, "SetActionDropDown"},
      {methodNumber(&IUserAction::ClickAction), 12, "ClickAction"},
      {methodNumber(&IUserAction::CopyActionGlyph), 13, "CopyActionGlyph"},
      {methodNumber(&IUserToolBar::SetCurrentPanel), 8, "SetCurrentPanel"},
      {methodNumber(&IUserToolBar::GetCurrentPanel), 9, "GetCurrentPanel"},
      {methodNumber(&IUserPanels::CreatePanel), 1, "CreatePanel"},
      {methodNumber(&IUserPanels::HideCaptions), 8, "HideCaptions"},
      {methodNumber(&IUserPanels::SetPanelAlign), 14, "SetPanelAlign"},
      {methodNumber(&IEditObjectFrame::QueryObject), 1, "QueryObject"},
      {methodNumber(&IEditObjectFrame::FindPanelObject), 2, "FindPanelObject"},
      {methodNumber(&IEditObjectFrame::FindPanelControl), 3, "FindPanelControl"},
      {methodNumber(&IEditObject::BindToObject), 1, "BindToObject"},
      {methodNumber(&IEditObject::Command), 3, "Command"},
      {methodNumber(&IEditObject::IsModified), 5, "IsModified"},
      {methodNumber(&IEditObject::SetPanelControlData), 7, "SetPanelControlData"},
      {methodNumber(&IEditObject::Reserved), 9, "Reserved"},
      {methodNumber(&IDragOBJID::GetCount), 1, "GetCount"},
      {methodNumber(&IDragOBJID::GetClass), 3, "GetClass"},
      {methodNumber(&IDragOBJIDInit::SetInitInfo), 1, "SetInitInfo"},
      {methodNumber(&IDragOBJIDInit::Clear), 2, "Clear"},
      {methodNumber(&IEditObjectDragDrop::SetData), 1, "SetData"},
      {methodNumber(&IEditObjectDragDrop::QueryData), 2, "QueryData"},
      {methodNumber(&IEditObjectDragDrop::SetObjid), 3, "SetObjid"},
  };
  // EXPECT lets the loop run on after a mismatch, so one run shows each listed method that a
  // shifted slot has displaced; the lowest wrong number of an interface is the nearest to the
  // change.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// These constants are held to literal numbers because a caller built with the old values would go
// on sending them after a renumbering.
TEST(FrameInterfaces, CommandCodesAndServiceIds) {
  EXPECT_EQ(F_EO_OK, 1u);
  EXPECT_EQ(F_EO_APPLYCONTROL, 7u);
  EXPECT_EQ(F_EO_UPDATECONTROL, 8u);
  EXPECT_EQ(F_EO_CLOSE, 13u);
  EXPECT_EQ(F_EO_SETFOCUS, 14u);
  // The drag-and-drop slot is served under its own class id.
  EXPECT_EQ(CLSID_EditObjectDragDrop.Data1, 0x82275BF4u);
  // Only Data1, the first eight hexadecimal digits of the text form, is compared for these ids; a
  // change in the remaining twelve bytes would pass here.
  EXPECT_EQ(SID_ClassesInfo.Data1, 0x39161853u);
  // The service id is not the interface id: this one begins with 349D6954, while
  // IID_IUserModuleInteraction in the table below begins with 3EFFD622, so neither can stand in
  // for the other.
  EXPECT_EQ(SID_UserModuleInteraction.Data1, 0x349D6954u);
}

}  // namespace

namespace {

// Compares the complete ids, unlike the Data1 checks above, by turning each into text with
// guidToStringUtf8. The expected form has braces, hyphens and capital hexadecimal digits.
TEST(ModuleContract, InterfaceIdsAndAboutMessage) {
  struct Case {
    const IID* iid;
    const char* text;
  };
  // Several ids differ by a single digit of the first group, such as C26BDCC1 and C26BDCC2, or
  // 349D6951, 349D6952 and 349D6955, so a mix-up between two interfaces shows only in that digit.
  const Case cases[] = {
      {&IID_IUserModule, "{99583B71-BCC3-4E09-B750-FA29D9268A4F}"},
      {&IID_IUserModuleReferenses, "{C26BDCC1-D2FB-11D3-BD66-008048C39147}"},
      {&IID_IUserModuleInteraction, "{3EFFD622-CF0A-11D3-BD62-008048C39147}"},
      {&IID_IUserLogin, "{C26BDCC2-D2FB-11D3-BD66-008048C39147}"},
      {&IID_IUserEventHandler, "{349D6952-B9DF-11D3-AD99-008048DD7548}"},
      {&IID_IUserControlCreator, "{349D6955-B9DF-11D3-AD99-008048DD7548}"},
      {&IID_IUserButton, "{349D6951-B9DF-11D3-AD99-008048DD7548}"},
      {&IID_IUserMenuItem, "{D3516BE2-CE5D-11D3-BD61-008048C39147}"},
      {&IID_IUserItemsParent, "{43350481-CFD3-11D3-BD64-008048C39147}"},
      {&IID_IActionConfig, "{866F3141-9885-11D6-9CDE-00C0DF0B8584}"},
      {&IID_IUserCreateVCLComponent, "{D3516BE3-CE5D-11D3-BD61-008048C39147}"},
      {&IID_IUserLoadParams, "{5AB7B391-FFCF-11D3-BEC7-008048C39147}"},
      {&IID_IUserContextHelpSupport, "{F244BFC1-F5AB-11D3-BEBD-008048C39147}"},
      {&IID_IUserPropPageItem, "{80E67086-D23B-11D3-BD65-008048C39147}"},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::guidToStringUtf8(*c.iid), c.text);
  // The message name is written without braces, unlike the ids above. Building a u16string makes
  // this a comparison of characters and length.
  EXPECT_EQ(std::u16string(qx::kAboutRequestMessageName), u"90DA1F75-E517-4B8D-9A0B-E549C762A2A7");
}

}  // namespace
