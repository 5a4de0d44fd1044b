// The options object of the signal view (one per control): what the host sets through the control's
// user-interface and user methods, the image strips of the tool bar, menus and signal list, the
// data display and user attribute records, the screen and printer view attributes, the two settings
// storages and the working values the panes and dialogs exchange through it.
//
// The control window is reached through CSV_ControlWindow: the notifications the list, menus and
// tool bar give the control are typed calls on it (a plain pointer in a process-wide message would
// reach any control).
#pragma once

#include <QPixmap>
#include <QString>

#include <array>
#include <string_view>
#include <vector>

#include "Zelt_SVO/Zelt_SVO.h"
#include "dataattr.h"
#include "qx/comptr.h"
#include "qxchart/uioptions.h"
#include "sigcompare.h"
#include "viewprop.h"

class QWidget;

namespace svo {

class CSV_DOSignal;
class CSV_DOSignalArray;

// The control as its user interface sees it.
class CSV_ControlWindow {
 public:
  // An enabled row of the signal list was activated ("SET_ACTIVE_SIGNAL").
  virtual void OnSetActiveSignal(QWidget* list, CSV_DOSignal* signal) = 0;
  // The signal of a row was dragged out with a move ("DELETE_SIGNAL").
  virtual void OnDeleteSignal(LONG dataId) = 0;
  // The view attributes were loaded ("REFRESH_VIEW").
  virtual void OnRefreshView() = 0;
  // A command of a menu or of a tool bar button.
  virtual void OnCommand(int command) = 0;
  // The drop-down part of a tool bar button (or a whole drop-down button) was pressed.
  virtual void OnDropDown(int command) = 0;
  // A pane's options dialog chose another unit ("CHANGE_Y_UNIT"); the control switches to it.
  virtual void OnChangeYUnit(int unitIndex) = 0;
  // A run speed was assigned or changed and is to be saved ("RUN_SPEED_VALUE_CHANGED"): the
  // signal's data identifier, the run-speed source and the new value in rpm.
  virtual void OnRunSpeedValueChanged(LONG dataId, LONG runSpeedIdent, float rpm) = 0;
  // The controller's notifications after the order of the signals, the shown signal type or the
  // unit changed ("SIGNAL_SORT_CHANGED", "SIGNAL_TYPE_CHANGED", "UNIT_TYPE_CHANGED").
  virtual void OnSignalSortChanged() = 0;
  virtual void OnSignalTypeChanged() = 0;
  virtual void OnUnitTypeChanged() = 0;

 protected:
  ~CSV_ControlWindow() = default;
};

// An image strip cut into square images of one size; the mask colour RGB(192, 192, 192) is
// transparent in the 4-bit strips.
struct SV_ImageList {
  int size = 0;
  std::vector<QPixmap> images;

  bool empty() const { return images.empty(); }
  int count() const { return static_cast<int>(images.size()); }
  // A null pixmap for an index outside the strip.
  QPixmap at(int index) const;
};
// The strip "BITMAP<number>" of the library's resources; empty when it is missing.
SV_ImageList LoadImageStrip(int number, int size, bool masked);

inline constexpr int kCmdWave = 32771;
inline constexpr int kCmdSpectrum = 32772;
inline constexpr int kCmdEnvelope = 32773;
inline constexpr int kCmdCepstrum = 32774;
inline constexpr int kCmdDisplacement = 32775;
inline constexpr int kCmdVelocity = 32776;
inline constexpr int kCmdAcceleration = 32777;
inline constexpr int kCmdAuto = 32778;
inline constexpr int kCmdPrint = 32784;
inline constexpr int kCmdSave = 32785;

class CSV_UIOptions : public qx::chart::CUIOptions {
 public:
  CSV_UIOptions();
  ~CSV_UIOptions() override;

  // ---- Framework slots ----
  qx::chart::LabelOptions* GetLabelOptions() override;
  qx::chart::ExtremumOptions* GetExtremumOptions() override { return &userAttr_.extremums; }
  qx::chart::IPictAttr* GetPictAttr() override;
  qx::chart::PageParams* GetPageParams() override { return &userAttr_.page; }

  // ---- Image strips of the current size ----
  const SV_ImageList& GetListImages() const { return listImages_; }
  const SV_ImageList& GetToolImages() const { return large_ ? toolLarge_ : toolSmall_; }
  const SV_ImageList& GetToolHotImages() const { return large_ ? toolHotLarge_ : toolHotSmall_; }
  const SV_ImageList& GetMenuImages() const { return large_ ? menuLarge_ : menuSmall_; }
  const SV_ImageList& GetOverflowImages() const { return overflow_; }

  // ---- Setters: 1 when unchanged, else stored and 0 ----
  int SetActions(uint32_t actions);
  int SetPanels(uint32_t panels);
  int SetBtnTextStyle(uint32_t style);
  int SetLargeImages(bool large);
  int SetPopupMenus(bool on);
  int SetAllowAdd(bool on);
  int SetAllowDelete(bool on);
  int SetRunSpeedInHz(bool hz);
  // E_INVALIDARG for h <= 0; the default and the minimum pull each other.
  HRESULT SetListDefaultHeight(int32_t h);
  HRESULT SetListMinHeight(int32_t h);
  HRESULT SetGraphMinHeight(int32_t h);
  int SetOrder(bool byRunSpeed, bool dateAscending, bool runSpeedAscending);
  // Rescales the stored ranges of both spectrum records, the wave and the cepstrum record first.
  int SetSystemOfUnits(int32_t system);

  uint32_t GetActions() const { return actions_; }
  uint32_t GetPanels() const { return panels_; }
  uint32_t GetBtnTextStyle() const { return textStyle_; }
  bool IsLargeImages() const { return large_; }
  bool IsPopupMenus() const { return popupMenus_; }
  bool IsAllowAdd() const { return allowAdd_; }
  bool IsAllowDelete() const { return allowDelete_; }
  bool IsRunSpeedInHz() const { return runSpeedHz_; }
  int32_t GetListDefaultHeight() const { return listDefault_; }
  int32_t GetListMinHeight() const { return listMin_; }
  int32_t GetGraphMinHeight() const { return graphMin_; }
  int32_t GetSystemOfUnits() const { return system_; }

  // 0 and the signal-type and unit commands always; 32778..32785 by their action bit.
  bool IsCommandAllowed(int command) const;
  bool HasAction(uint32_t bit) const { return (actions_ & bit) != 0; }

  // ---- The signal array ----
  void BindSignalArray(CSV_DOSignalArray* array);
  CSV_DOSignalArray* GetSignalArray() const { return array_; }
  // -1 without envelopes; an index outside the list becomes 0.
  int32_t GetEnvelopeIndex();
  void SetEnvelopeIndex(int32_t index) { envelopeIndex_ = index; }
  GUID GetSelectedEnvelope();
  // The array's unit code when it is not a vibration unit, else 0.
  int GetNonVibrationUnit() const;

  // ---- Records ----
  CSV_SpectrumAttr& SpectrumAttr() { return spectrumAttr_; }
  CSV_SpectrumAttr& EnvSpectrumAttr() { return envSpectrumAttr_; }
  // The record of the current spectrum kind (the envelope spectrum's while the type is 2).
  CSV_SpectrumAttr& CurrentSpectrumAttr() { return signalType_ == 2 ? envSpectrumAttr_ : spectrumAttr_; }
  CSV_WaveAttr& WaveAttr() { return waveAttr_; }
  CSV_DataAttr& CepstrumAttr() { return cepstrumAttr_; }
  CSV_UserAttr& UserAttr() { return userAttr_; }
  CSV_ViewProps& ViewProps() { return viewProps_; }

  // ---- Settings ----
  // 1 when both are kept; never an error.
  HRESULT SetStorages(IStorage* user, IStorage* view);
  HRESULT LoadUserProp(IStorage* storage);
  HRESULT SaveUserProp(IStorage* storage);
  HRESULT LoadViewProp(IStorage* storage);
  HRESULT SaveViewProp(IStorage* storage);
  IStorage* GetUserStorage() const { return userStorage_.get(); }
  IStorage* GetViewStorage() const { return viewStorage_.get(); }

  // ---- Working values ----
  void SetControlWindow(CSV_ControlWindow* control) { control_ = control; }
  CSV_ControlWindow* GetControlWindow() const { return control_; }
  int32_t signalType() const { return signalType_; }
  void setSignalType(int32_t type) { signalType_ = type; }
  int32_t unitIndex() const { return unitIndex_; }
  void setUnitIndex(int32_t index) { unitIndex_ = index; }
  SV_SortKey& SortKey() { return sortKey_; }
  CursorFlags* menuCursorFlags = nullptr;  // not owned
  int32_t menuSignalType = 1;
  bool viewOptionsPrinter = false;
  int32_t optionsStartPage = 0;
  CSV_DOSignal* runSpeedObject = nullptr;  // not owned
  int32_t frequencyDecimals = 2;
  bool runSpeedDialogHz = true;
  double runSpeedDialogValue = 0.0;
  bool runSpeedDialogSave = false;

 private:
  // The ranges of the chosen records (spectrum, envelope spectrum, waveform, cepstrum) multiplied
  // into the other system of units.
  void rescale(const double factors[4], std::array<bool, 4> records = {true, true, true, true});

  SV_ImageList listImages_;
  SV_ImageList toolSmall_, toolHotSmall_, toolLarge_, toolHotLarge_;
  SV_ImageList menuSmall_, menuLarge_;
  SV_ImageList overflow_;
  uint32_t actions_ = 0xFFF;
  uint32_t panels_ = 7;
  uint32_t textStyle_ = BTS_RIGHT;
  bool large_ = false;
  int32_t listDefault_ = 50;
  int32_t listMin_ = 40;
  int32_t graphMin_ = 300;
  bool popupMenus_ = true;
  bool allowAdd_ = true;
  bool allowDelete_ = true;
  CSV_ViewProps viewProps_;
  CSV_SpectrumAttr spectrumAttr_{u"SpectrumAttr", kTitleSpectrumAttr};
  CSV_SpectrumAttr envSpectrumAttr_{u"EnvSpectAttr", kTitleEnvSpectAttr};
  CSV_WaveAttr waveAttr_{u"WaveAttr", kTitleWaveAttr};
  CSV_DataAttr cepstrumAttr_{u"CepstrumAttr", kTitleCepstrumAttr};
  CSV_UserAttr userAttr_{u"UserAttr", kTitleUserAttr};
  qx::ComPtr<IStorage> userStorage_;
  qx::ComPtr<IStorage> viewStorage_;
  CSV_DOSignalArray* array_ = nullptr;
  CSV_ControlWindow* control_ = nullptr;
  SV_SortKey sortKey_{true, false, false, -1};
  int32_t signalType_ = 1;
  int32_t unitIndex_ = 0;
  int32_t envelopeIndex_ = -1;
  int32_t system_ = 1;
  bool runSpeedHz_ = true;
};

}  // namespace svo
