// The orbit viewer: the page of a two-channel measurement point. It lists the point's inspections
// that hold orbit data (through the point's orbit access object) and shows the orbit of the
// selected one in the orbit view control, one orbit at a time. The control's view settings are
// kept per user in the registry ("OrbitViewerCfg"), its user settings in the user properties of
// the object the model element above the point links to; the order of the list is the signal
// viewer's ("SignalOrderAscend").
#pragma once

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Zelt_OVO/Zelt_OVO.h"
#include "qx/comptr.h"
#include "qxdao/wavescope.h"
#include "qxfwui/controls.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/reflist.h"
#include "qxfwui/viewer.h"

class QLabel;
class QSplitter;
struct IUserPropStorage;
struct IZeltDict_DataAttributes;
struct IZeltDict_Orbit2;

DEFINE_GUID(CLSID_OrbitViewer, 0x6C5EE3CE, 0x9FC9, 0x4542, 0x8C, 0x86, 0xB1, 0x16, 0x31, 0xCE, 0x1B, 0x90);

namespace shaftpath {

std::span<const tagFactoryData> classTable();

// Registry values of the work key (HKEY_CURRENT_USER).
inline constexpr char16_t kOrderValue[] = u"SignalOrderAscend";
inline constexpr char16_t kViewSettingsValue[] = u"OrbitViewerCfg";
// The keys of the user settings in the property storage.
inline constexpr DWORD kUserSettingsKey1 = 1, kUserSettingsKey2 = 0;

// Direction codes that stay in the first channel.
inline constexpr ULONG kDirectionHorizontal = 9, kDirectionRadialX = 15;

// Icons of the list, in the order they are loaded.
enum ListIcon { kIconOrbit, kIconSortUp, kIconSortDown, kIconAlarm1, kIconAlarm0, kIconCount };

// The orbit hands the horizontal (or radial X) channel first: when the first channel's direction
// is neither, the two direction codes and wave data 1 and 2 are exchanged. S_FALSE (nothing
// changed) for a point without two channels or an orbit without both waves.
HRESULT OrientOrbitChannels(IZeltDict_Orbit2* orbit);
// The orbit point's description gets the text as Name and VisibleName.
HRESULT SetOrbitPointName(IZeltDict_Orbit2* orbit, const char16_t* text);
// The orbit gets a point description of its own (a copy of the one it holds), so that orienting
// and naming it leave the access object's shared description as it is.
HRESULT DetachOrbitPoint(IZeltDict_Orbit2* orbit);

// The inspections list: one item per inspection, each holding one reference to the inspection's
// attributes (released when the item goes).
using TOrbitDataList = qx::fwui::TRefItemList<IZeltDict_DataAttributes>;

class TOrbitViewerForm : public TBaseViewerForm {
 public:
  explicit TOrbitViewerForm(QWidget* owner = nullptr, bool scale = false);
  ~TOrbitViewerForm() override;

  void SetScaleSize(int fontSize) override;
  // lblNoData2 follows the splitter; a running control is activated again.
  void FormResize();
  void SplitterMoved();
  // The list's width fitted to its items.
  void FitDataListWidth();
  const QIcon& Icon(ListIcon i) const { return icons_[i]; }
  bool HasIcon(ListIcon i) const { return !icons_[i].isNull(); }
  // Called first when the form goes (the page lets its control go while the form still stands).
  std::function<void()> OnDestroy;

  QLabel* lblNoData;
  qx::fwui::TPanel* pnlAll;
  QLabel* lblNoData2;
  QSplitter* Splitter;
  qx::fwui::TPanel* pnlSignalList;
  TOrbitDataList* lvDataList;
  qx::fwui::TPanel* pnlSVO;
  qx::fwui::TOleContainer* ctrOleContainer;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QIcon icons_[kIconCount];
};

class TOrbitViewer : public TBaseViewer {
 public:
  explicit TOrbitViewer(IUnknown* outer = nullptr);
  ~TOrbitViewer() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;

  bool CreateOrbitView();
  HRESULT LoadSelectedOrbit();
  HRESULT LoadOrbitSettings();
  HRESULT SaveOrbitSettings();
  void OnDataListSelectionChanged();
  void OnDataListColumnClick(int column);

  // For the form's handlers and tests.
  TOrbitViewerForm* Form() const { return form_; }
  IZelt_OrbitViewObject* Control() const { return control_.get(); }
  bool HasAccessObject() const { return static_cast<bool>(dao_); }
  bool HasSettingsStorage() const { return static_cast<bool>(settingsStorage_); }
  bool Ascending() const { return ascending_; }
  LONG PointState() const { return pointState_; }

 private:
  HRESULT LoadInspections();
  void HookForm();
  void ReleaseOrbitView();
  HRESULT LoadViewSettings(IOrbitVO_Storage* storage);
  HRESULT LoadUserSettings(IOrbitVO_Storage* storage);
  HRESULT SaveViewSettings(IOrbitVO_Storage* storage);
  HRESULT SaveUserSettings(IOrbitVO_Storage* storage);

  TOrbitViewerForm* form_ = nullptr;
  qx::ComPtr<IUserPropStorage> settingsStorage_;
  qx::ComPtr<IUserPropStorage> machineStorage_;
  qx::ComPtr<IQXPL_OrbitSgnView_PointInspDAO> dao_;
  qx::ComPtr<IZelt_OrbitViewObject> control_;
  LONG pointState_ = 0;
  bool ascending_ = false;
  bool selectionGuard_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace shaftpath
