// The options of the amplitude-phase view (CTV_UIOptions): what the host configured, the current
// diagram, unit and sort, the tool bar and menu images, the screen and printer drawing sets with
// their automation (CTVO_ViewProp, bound to those sets), the Bode, Nyquist and user settings and
// the two storages the host gave for them. One per control, handed to every window of it.
//
// Setters answer 1 when the value is the one stored (nothing changes), else store it and answer
// 0; the height setters answer E_INVALIDARG for a height of 0 or below.
#pragma once

#include <QPixmap>

#include <array>
#include <string>
#include <vector>

#include "dataattr.h"
#include "pictattr.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxchart/uioptions.h"
#include "viewprop.h"

class QWidget;

namespace tvo {

class CTV_DOControllerBase;

// The print form of the print dialog: the charts (with the measure list under them) and the table
// of records in its order.
struct TV_PrintForm {
  bool charts = true;
  bool parameterList = true;
  bool table = false;
  bool ascending = false;
};

// An image strip cut into images of one width (the strip's height), the light grey
// RGB(192, 192, 192) transparent, or painted in the background colour when one is given.
struct TV_ImageList {
  int width = 0;
  std::vector<QPixmap> images;
  bool empty() const { return images.empty(); }
  int count() const { return static_cast<int>(images.size()); }
};
// The bitmap of the library's resources ("BITMAP<number>"); empty when it is missing.
TV_ImageList LoadImageStrip(int number, int width, const QColor* background = nullptr);

// The bitmaps of the nine lists in their order.
inline constexpr std::array<int, 9> kImageListBitmaps = {206, 225, 226, 214, 228, 211, 216, 213, 221};

// The work modes of the options (the control maps WM_DYNAMIC to 1, WM_STATIC to 2).
inline constexpr uint16_t kWorkModeDynamic = 1;
inline constexpr uint16_t kWorkModeStatic = 2;

class CTV_UIOptions : public qx::chart::CUIOptions {
 public:
  CTV_UIOptions();
  ~CTV_UIOptions() override;

  // ---- The framework's slots ----
  // The label options of the current diagram (Bode while it is 1, else Nyquist).
  qx::chart::LabelOptions* GetLabelOptions() override;
  // The cursor options of the user settings.
  qx::chart::ExtremumOptions* GetExtremumOptions() override { return user_.GetCursorOptions(); }
  // The printer set while printing, else the screen set.
  qx::chart::IPictAttr* GetPictAttr() override;
  qx::chart::PageParams* GetPageParams() override { return user_.GetPageSetup(); }
  virtual uint16_t GetWorkMode() const { return workMode_; }
  virtual ULONG GetViewTypes() const { return viewTypes_; }

  // ---- Configuration ----
  int SetWorkMode(uint16_t mode);
  // 0 and values above 3 refused (1); in the static mode 2 is stored whatever is asked.
  int SetViewTypes(ULONG types);
  int SetActions(ULONG actions) { return setValue(actions_, actions); }
  ULONG GetActions() const { return actions_; }
  int SetPanels(ULONG panels) { return setValue(panels_, panels); }
  ULONG GetPanels() const { return panels_; }
  int SetBtnTextStyle(ULONG style) { return setValue(textStyle_, style); }
  ULONG GetBtnTextStyle() const { return textStyle_; }
  int SetLargeImages(bool large) { return setValue(largeImages_, uint8_t{large}); }
  bool LargeImages() const { return largeImages_ != 0; }
  int SetListLocation(ULONG location) { return setValue(listLocation_, location); }
  ULONG GetListLocation() const { return listLocation_; }
  // A default below the minimum lowers the minimum; a minimum above the default raises it.
  HRESULT SetDefListHeight(LONG height);
  HRESULT SetMinListHeight(LONG height);
  HRESULT SetMinGraphHeight(LONG height);
  LONG GetDefListHeight() const { return defListHeight_; }
  LONG GetMinListHeight() const { return minListHeight_; }
  LONG GetMinGraphHeight() const { return minGraphHeight_; }
  int EnablePopupMenu(bool on) { return setValue(popupMenu_, uint8_t{on}); }
  bool PopupMenuEnabled() const { return popupMenu_ != 0; }
  int EnableDragDropAdd(bool on) { return setValue(dragAdd_, uint8_t{on}); }
  bool DragDropAddEnabled() const { return dragAdd_ != 0; }
  int EnableDragDropDelete(bool on) { return setValue(dragDelete_, uint8_t{on}); }
  bool DragDropDeleteEnabled() const { return dragDelete_ != 0; }
  int SetMeasureSort(ULONG sort) { return setValue(sort_, sort); }
  ULONG GetMeasureSort() const { return sort_; }

  // ---- Diagram and unit ----
  // The asked type (1 or 2) when both are enabled, 1 when only Bode is, 2 when only Nyquist is;
  // unchanged when none is or another value is asked. Answers the stored type.
  ULONG SetDiagramType(ULONG asked);
  ULONG GetDiagramType() const { return diagramType_; }
  int SetFreqUnit(ULONG unit) { return setValue(freqUnit_, unit); }
  ULONG GetFreqUnit() const { return freqUnit_; }
  // Set before the view options dialog and the menus.
  bool printerViewOptions = false;
  const void* activeCursorState = nullptr;
  ULONG menuDiagramType = 1;
  ULONG dataOptionsPage = 0;
  // The page the view options dialog opens on (0 pane, 1 axes, 2 lines, 3 labels).
  ULONG viewOptionsPage = 0;
  TV_PrintForm printForm;

  // ---- Images ----
  const TV_ImageList& ToolImages() const { return images_[largeImages_ ? 3 : 1]; }
  const TV_ImageList& ToolImages2() const { return images_[largeImages_ ? 4 : 2]; }
  const TV_ImageList& MenuImages() const { return images_[largeImages_ ? 6 : 5]; }
  const TV_ImageList& FixedImages() const { return images_[7]; }
  // The list of a bitmap number of kImageListBitmaps; null for another number.
  const TV_ImageList* ImageListOf(int bitmap) const;

  // ---- Attributes ----
  CTV_PictAttr& Screen() { return screen_; }
  CTV_PictAttr& Printer() { return printer_; }
  CTV_BodeAttr& Bode() { return bode_; }
  CTV_NyquistAttr& Nyquist() { return nyquist_; }
  CTV_UserAttr& User() { return user_; }
  CTVO_ViewProp& ViewProp() { return viewProp_; }

  // ---- Data ----
  // Keeps the controller (not owned) and hands it the Bode and Nyquist settings.
  void SetDataController(CTV_DOControllerBase* controller);
  CTV_DOControllerBase* DataController() const { return dataController_; }
  std::string parameterText;

  // ---- Storages ----
  // The control window that "REFRESH_VIEW" is sent to after the view properties are loaded, and
  // that the view-property Commit refreshes.
  void SetControlWindow(QWidget* window) { controlWindow_ = window; }
  QWidget* ControlWindow() const { return controlWindow_; }
  // Printer set, then screen set; then "REFRESH_VIEW" (0, 0) to the control window. 0 when both
  // answered 0, else the smaller answer.
  HRESULT LoadViewProp(IStorage* storage);
  HRESULT SaveViewProp(IStorage* storage);
  // Bode, Nyquist, user settings: the smallest answer; S_FALSE of the user settings alone is 0.
  HRESULT LoadUserProp(IStorage* storage);
  HRESULT SaveUserProp(IStorage* storage);
  // A user storage other than the held one replaces it and, when not null, the user properties
  // are loaded from it; then the same for the view storage. 0 only when both storages were new
  // and both loads answered 0, else 1.
  HRESULT InitStorage(IStorage* user, IStorage* view);
  IStorage* UserStorage() const { return userStorage_.get(); }
  IStorage* ViewStorage() const { return viewStorage_.get(); }

 private:
  template <class T>
  static int setValue(T& field, T value) {
    if (field == value) return 1;
    field = value;
    return 0;
  }
  void refreshView();

  uint16_t workMode_ = kWorkModeDynamic;
  ULONG viewTypes_ = 3;
  std::array<TV_ImageList, 9> images_;
  ULONG actions_ = 0xFFF;
  ULONG panels_ = 15;
  ULONG textStyle_ = 1;
  uint8_t largeImages_ = 0;
  ULONG listLocation_ = 1;
  LONG defListHeight_ = 75;
  LONG minListHeight_ = 50;
  LONG minGraphHeight_ = 300;
  uint8_t popupMenu_ = 1;
  uint8_t dragAdd_ = 1;
  uint8_t dragDelete_ = 1;
  CTV_PictAttr screen_{0, kScreenPictCaption};
  CTV_PictAttr printer_{1, kPrinterPictCaption};
  CTV_BodeAttr bode_;
  CTV_NyquistAttr nyquist_;
  qx::ComPtr<IStorage> userStorage_;
  qx::ComPtr<IStorage> viewStorage_;
  ULONG sort_ = 1;
  CTV_UserAttr user_;
  ULONG diagramType_ = 1;
  ULONG freqUnit_ = 0;
  CTVO_ViewProp viewProp_;
  CTV_DOControllerBase* dataController_ = nullptr;
  QWidget* controlWindow_ = nullptr;
};

}  // namespace tvo
