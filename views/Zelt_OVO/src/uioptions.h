// The options object of the orbit view (one per control): what the host configures, the image
// lists of the tool bar and menus, the screen and printer picture attributes, the wave and user
// settings, the two storages the host hands over, the unit system and the orbit unit.
//
// Setters answer 1 when the value is unchanged (nothing changes), else store it, set its modified
// flag and answer 0. Loaders and savers answer 0 when done, 1 when nothing was loaded, negative
// errors; merged results take the smaller value.
#pragma once

#include <QPixmap>

#include <array>
#include <vector>

#include "Zelt_OVO/Zelt_OVO.h"
#include "qx/comptr.h"
#include "qxchart/uioptions.h"
#include "settings.h"

namespace ovo {

class COV_DOControllerBase;

// An image strip cut into square images of one size; the mask colour RGB(192, 192, 192) is
// transparent.
struct OV_ImageList {
  int size = 0;
  std::vector<QPixmap> images;

  bool empty() const { return images.empty(); }
  int count() const { return static_cast<int>(images.size()); }
};
// The strip "BITMAP<number>" of the library's resources; empty when it is missing.
OV_ImageList LoadImageStrip(int number, int size);

inline constexpr ULONG kAllActions = 0x3FF;

class COV_UIOptions : public qx::chart::CUIOptions {
 public:
  COV_UIOptions();
  ~COV_UIOptions() override;

  // ---- CUIOptions ----
  qx::chart::LabelOptions* GetLabelOptions() override { return &user_.labelView; }
  qx::chart::ExtremumOptions* GetExtremumOptions() override { return nullptr; }
  // The printer attributes while printing, else the screen ones.
  qx::chart::IPictAttr* GetPictAttr() override { return CurrentPictAttr(); }
  qx::chart::PageParams* GetPageParams() override { return user_.PageSetup(); }
  COV_PictAttr* CurrentPictAttr() { return GetOutputMode() != 0 ? &printer_ : &screen_; }

  // ---- Host setters ----
  int SetPanels(ULONG panels);
  int SetAllowedActions(ULONG actions);
  int SetLargeImages(bool large);
  int SetButtonTextStyle(ULONG style);
  int SetPopupMenu(bool on);
  int SetDragDropAdd(bool on);
  int SetDragDropDelete(bool on);
  int SetMinWaveWidth(LONG width);
  int SetMinOrbitWidth(LONG width);
  int SetFrequencyInHz(bool hz);
  // The data controller's wave pair removes the DC offset at the next load.
  int SetWavesCentering(bool on);

  // Command 0 always; 1 to 0x8011 by bit ((id - 0x800A) mod 32) of the allowed actions; others never.
  bool IsCommandAllowed(UINT id) const;
  // The data controller; its pair takes the wave settings as its filter settings.
  void SetDataController(COV_DOControllerBase* controller);
  COV_DOControllerBase* DataController() const { return data_; }
  // The loaded unit code when it is no vibration unit, else 0.
  LONG DataUnit() const;
  // Converts the manual and view ranges of displacement, velocity (25.4) and acceleration (9.8);
  // 1 unchanged (the same system, or one that is neither 1 nor 2), else 0.
  int SetUnitSystem(LONG system);
  LONG UnitSystem() const { return unitSystem_; }

  // IOrbitVO_Storage::InitStorage: 1 when nothing new was loaded, 0 when both storages were
  // loaded with 0, or the first failure of a load.
  HRESULT SetStorages(IStorage* user, IStorage* view);
  HRESULT LoadUserProps(IStorage* storage);
  HRESULT SaveUserProps(IStorage* storage);
  HRESULT LoadViewProps(IStorage* storage);
  HRESULT SaveViewProps(IStorage* storage);
  IStorage* UserStorage() const { return userStorage_.get(); }
  IStorage* ViewStorage() const { return viewStorage_.get(); }

  // ---- Values ----
  ULONG Panels() const { return panels_; }
  ULONG AllowedActions() const { return actions_; }
  ULONG ButtonTextStyle() const { return buttonTextStyle_; }
  bool LargeImages() const { return largeImages_ != 0; }
  bool PopupMenu() const { return popupMenu_ != 0; }
  bool DragDropAdd() const { return dragDropAdd_ != 0; }
  bool DragDropDelete() const { return dragDropDelete_ != 0; }
  LONG MinWaveWidth() const { return minWaveWidth_; }
  LONG MinOrbitWidth() const { return minOrbitWidth_; }
  bool FrequencyInHz() const { return frequencyInHz_ != 0; }
  int OrbitUnit() const { return orbitUnit_; }
  void SetOrbitUnit(int unit) { orbitUnit_ = unit; }
  int ViewDialogDevice() const { return viewDialogDevice_; }
  void SetViewDialogDevice(int device) { viewDialogDevice_ = device; }
  int WaveDialogPage() const { return waveDialogPage_; }
  void SetWaveDialogPage(int page) { waveDialogPage_ = page; }

  COV_PictAttr& ScreenAttr() { return screen_; }
  COV_PictAttr& PrinterAttr() { return printer_; }
  COV_WaveAttr& WaveAttr() { return wave_; }
  COV_UserAttr& UserAttr() { return user_; }

  // The modified flags, in order: panels, actions, button text style, large images, minimum wave
  // width, minimum orbit width, pop-up menu, drag-and-drop add, drag-and-drop delete.
  enum Modified { kModPanels, kModActions, kModTextStyle, kModLargeImages, kModMinWave, kModMinOrbit, kModPopup,
                  kModDragAdd, kModDragDelete, kModCount };
  bool IsModified(Modified m) const { return modified_[m] != 0; }
  void ClearModified() { modified_.fill(0); }
  void ClearModified(Modified m) { modified_[m] = 0; }

  // The tool bar's normal and hot images and the further menu images of the current size; the
  // overflow button's images.
  const OV_ImageList& ToolImages() const { return largeImages_ ? images_[2] : images_[0]; }
  const OV_ImageList& ToolHotImages() const { return largeImages_ ? images_[3] : images_[1]; }
  const OV_ImageList& MenuImages() const { return largeImages_ ? images_[5] : images_[4]; }
  const OV_ImageList& OverflowImages() const { return images_[6]; }

 private:
  template <class T>
  int setValue(T& member, T value, Modified flag);

  // 208/16, 209/16, 201/24, 202/24, 210/16, 203/24, 204/20.
  std::array<OV_ImageList, 7> images_;
  ULONG actions_ = kAllActions;
  ULONG panels_ = OVP_ALL_PANELS;
  ULONG buttonTextStyle_ = OV_BTS_RIGHT;
  uint8_t largeImages_ = 0;
  uint8_t popupMenu_ = 1;
  uint8_t dragDropAdd_ = 1;
  uint8_t dragDropDelete_ = 1;
  COV_PictAttr screen_{0};
  COV_PictAttr printer_{1};
  COV_WaveAttr wave_;
  qx::ComPtr<IStorage> userStorage_;
  qx::ComPtr<IStorage> viewStorage_;
  int viewDialogDevice_ = 0;
  COV_DOControllerBase* data_ = nullptr;
  int waveDialogPage_ = 0;
  COV_UserAttr user_;
  int orbitUnit_ = kUnitDisplacement;
  LONG unitSystem_ = 1;
  uint8_t frequencyInHz_ = 1;
  LONG minWaveWidth_ = 0;
  LONG minOrbitWidth_ = 0;
  std::array<uint8_t, kModCount> modified_{};
};

}  // namespace ovo
