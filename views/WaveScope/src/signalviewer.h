// The signal viewer pages of a measurement point: the waveform, spectrum and envelope-spectrum
// pages of the plant tree. Bound to a data object of a point, a page lists the point's
// inspections (through the point's signal list access object, or the data object's own latest
// archive record when the point stands below no model element) and shows the selected ones in
// the signal view control, keeping the control's signals equal to the selection.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <span>
#include <vector>

#include "WaveScopeDO/WaveScopeDO.h"
#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/comptr.h"
#include "qxdao/wavescope.h"
#include "qxfwui/controls.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/reflist.h"
#include "qxfwui/viewer.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
struct IUserPropStorage;

DEFINE_GUID(CLSID_SignalViewer_Wave, 0xE2A9CC39, 0x7AD1, 0x4727, 0x96, 0x25, 0x4D, 0x19, 0xDF, 0xEE, 0x7D, 0x0F);
DEFINE_GUID(CLSID_SignalViewer_Spectrum, 0xDB3E5B3B, 0x98F2, 0x4BD1, 0xA3, 0xAA, 0xAE, 0x41, 0x95, 0x43, 0x14, 0x9B);
DEFINE_GUID(CLSID_SignalViewer_EnvSpectrum, 0xCD8A1E83, 0x8134, 0x490F, 0x8E, 0xD7, 0x54, 0x27, 0x1C, 0x31, 0xBE,
            0x3D);

namespace wavescope {

std::span<const tagFactoryData> classTable();

// Registry values of the work key (HKEY_CURRENT_USER).
inline constexpr char16_t kMaxSelectionValue[] = u"SignalViewerMax";
inline constexpr char16_t kOrderValue[] = u"SignalOrderAscend";
inline constexpr DWORD kMinMaxSelection = 50;

// Event of the frame: go to the inspection of a time (the payload answers ITimeScalar).
inline constexpr DWORD kGoToTimeEvent = 14;
// Events of the signal view control.
inline constexpr DISPID kActiveSignalChanged = 1025;
inline constexpr DISPID kRunSpeedValueChanged = 1026;
inline constexpr DISPID kSignalSortChanged = 1027;

// Icons of the list, in the order they are loaded.
enum ListIcon { kIconWave, kIconSpectrum, kIconSortUp, kIconSortDown, kIconAlarm1, kIconAlarm0, kIconCount };

class TSignalViewer;

// The inspections list: one item per inspection; each item holds one reference to the
// inspection's attributes (released when the item goes) and is drawn by the page.
using TSignalList = qx::fwui::TRefItemList<IZeltDict_DataAttributes>;

class TSignalViewerForm : public TBaseViewerForm {
 public:
  explicit TSignalViewerForm(QWidget* owner = nullptr, bool scale = false);
  ~TSignalViewerForm() override;

  void SetScaleSize(int fontSize) override;
  // The control follows the form's size: a running control is activated again.
  void FormResize();
  void SplitterMoved();
  // The list's width fitted to its items.
  void FitSignalListWidth();
  const QIcon& Icon(ListIcon i) const { return icons_[i]; }
  // Called first when the form goes (the page releases its control while the form still stands).
  std::function<void()> OnDestroy;
  bool HasIcon(ListIcon i) const { return iconIndex_[i] >= 0; }

  QLabel* lblNoData;
  qx::fwui::TPanel* pnlAll;
  qx::fwui::TPanel* pnlSignalList;
  TSignalList* lvSignals;
  QSplitter* Splitter;
  qx::fwui::TPanel* pnlSVO;
  qx::fwui::TOleContainer* ctrOleContainer;
  QMenu* PopupMenu1;
  QAction* miDataComment;
  QAction* miInspComment;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QIcon icons_[kIconCount];
  int iconIndex_[kIconCount] = {-1, -1, -1, -1, -1, -1};
};

// The comment dialog the library carries (nothing opens it).
class TFormComment : public QDialog {
 public:
  explicit TFormComment(QWidget* parent = nullptr);
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;
  QPushButton* Button2;
};

// The sink of the signal view control's events: hands them to its viewer.
class TSVOEventHandler final : public qx::fwui::TEventDispatcher<TSVOEventHandler> {
 public:
  explicit TSVOEventHandler(TSignalViewer* owner);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { owner_ = nullptr; }

 private:
  TSignalViewer* owner_;
};

class TSignalViewer : public TBaseViewer {
 public:
  TSignalViewer(IUnknown* outer, REFCLSID clsid, REFCLSID dataClass);
  ~TSignalViewer() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT LoadData() override;

  // The events of the control (arguments in declaration order).
  HRESULT OnControlEvent(DISPID id, VARIANT* args, UINT count);
  // Makes the control's signals those of the selected inspections.
  bool SyncSelectedSignals();

  // For the form's handlers and tests.
  TSignalViewerForm* Form() const { return form_; }
  TSignalViewerForm* RequireForm() const;
  IZelt_SignalViewObject* Control() const { return control_.get(); }
  bool HasAccessObject() const { return static_cast<bool>(dao_); }
  DWORD MaxSelection() const { return maxSelection_; }
  bool Ascending() const { return ascending_; }
  LONG PointState() const { return pointState_; }
  bool IsWave() const;
  // The list's handlers.
  // A change of the list's selection: the items it selected, in list order (none when it only
  // deselected).
  void OnSignalListSelect(const std::vector<QTreeWidgetItem*>& selected);
  void OnSignalListColumnClick(int column);
  void OnApplicationIdle();
  // The comment text of an item ("Measurement comment:  '…'"), empty without one.
  static QString ItemCommentText(const QTreeWidgetItem* item);
  // Whether a reload waits for the next idle moment.
  bool ReloadPending() const { return selectionChanged_; }

 private:
  HRESULT LoadInspections();
  HRESULT LoadTrendRecord();
  void BeginLoad();
  bool CreateSignalView();
  bool FillViewStructure(IZeltCommon_ObjectRefArray* runSpeeds, IZeltCommon_ObjectRefArray* bands);
  bool AddSignal(IZeltDict_DataAttributes* attributes, ISgnView_SignalData* data);
  bool AddTrendSignal(DATE time, IOLEFloatArray* values);
  HRESULT WriteRunSpeed(LONG signalIdent, LONG runSpeedIdent, float value);
  void ReleaseSignalView();
  void SelectItem(QTreeWidgetItem* item);
  void HookForm();
  void ScheduleIdle();

  GUID clsid_;
  TSignalViewerForm* form_ = nullptr;
  qx::ComPtr<IUnknown> signalProps_;  // IZeltDict_WaveProp2 or IZeltDict_SpectrumProp
  qx::ComPtr<IZeltDict_PointProp> pointProps_;
  qx::ComPtr<IZeltDict_MachineProp> machineProps_;
  qx::ComPtr<IZeltDict_SegmentProp> segmentProps_;
  qx::ComPtr<IUserPropStorage> settingsStorage_;
  qx::ComPtr<IUserPropStorage> machineStorage_;
  qx::ComPtr<IQXPL_SgnView_PointInspSignalListDAO> dao_;
  std::map<LONG, IZeltDict_DataAttributes*> inspections_;  // not owned: the list items hold them
  qx::ComPtr<IZelt_SignalViewObject> control_;
  qx::ComPtr<ISvo_Point> controlPoint_;
  qx::ComPtr<TSVOEventHandler> sink_;
  LONG pointState_ = 0;
  const QTreeWidgetItem* hovered_ = nullptr;
  bool selectionChanged_ = false;
  bool idleScheduled_ = false;
  bool synchronising_ = false;
  bool selectionGuard_ = false;
  DWORD maxSelection_ = kMinMaxSelection;
  bool ascending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether the "too many signals" warning is still shown (cleared by the user's tick).
bool SelectionWarningShown();
void ResetSelectionWarning();

// An inspection's time as stored (it carries no time zone) in the user's short date and long time
// forms; without timeAtMidnight a time of 00:00:00 shows the date alone.
QString InspectionTimeText(DATE date, bool timeAtMidnight = true);

}  // namespace wavescope
