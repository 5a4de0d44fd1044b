// The property page of a stationary device object: its name and type and the points its 16
// vibration channels feed, chosen from the points below the device's parent; for a device that
// is a link of another (an installed device) also its serial number and its ID code on the
// monitoring network. The editor class edits; the viewer class shows the same page.
#pragma once

#include <QPointer>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qx/guid.h"
#include "qxdatcls/templates_devices.h"
#include "qxfw/namelist.h"
#include "qxfwui/viewer.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class QTreeWidget;

DEFINE_GUID(CLSID_StatDevicePropEditor, 0x4465F904, 0xBF54, 0x4DA4, 0x8A, 0x51, 0xB3, 0xB4, 0x5C, 0xB1, 0x34, 0xE2);
DEFINE_GUID(CLSID_StatDevicePropViewer, 0x63879E0F, 0x99BF, 0x462C, 0x85, 0x84, 0xD8, 0x64, 0x32, 0x4E, 0x9F, 0x62);

namespace livepageviewers {

class TStatDevicePropEditorForm : public TBaseViewerForm {
 public:
  explicit TStatDevicePropEditorForm(QWidget* owner = nullptr);

  // Fits the list's columns: each but the last to its title (× 3 / 2 + 10), the last the rest.
  void ListViewOnResize();

  QLabel* lblNameDevice;
  QLabel* lblDataDeviceName;
  QLabel* lblNameType;
  QLabel* lblDataType;
  QLabel* lblNameNumInZELT;
  QSpinBox* seDataNumInZELT;
  QLabel* lblDataNumInZELT;
  QLabel* lblNameSerialNumber;
  QLineEdit* edDataSerialNumber;
  QFrame* pnTablesMain;
  QLabel* lblVibroChannels;
  QTreeWidget* lvVibroChannels;
  QMenu* mnPoints;
  // The list's key handler as the page sets it; true when the key was taken.
  std::function<bool(int key, Qt::KeyboardModifiers)> onListKey;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool fitting_ = false;
};

class TStatDevicePropEditor : public TBaseViewer {
 public:
  TStatDevicePropEditor(IUnknown* outer, REFCLSID clsid);

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;

  // ---- the list's and the menu's handlers ----
  void AdjustPointUse(const OBJID& point, int delta, bool updateMenu);
  void StatPointMenuClick(QAction* item);
  // True when the key was taken.
  bool ChannelListKeyDown(int key, Qt::KeyboardModifiers shift);
  void ChannelListDblClick();
  // Where Enter pops the points menu up, in the list's coordinates.
  QPoint MenuPopupPoint() const;

  // ---- for the tests ----
  const GUID& ClassId() const { return clsid_; }
  bool IsViewer() const { return clsid_ == CLSID_StatDevicePropViewer; }
  bool IsLink() const { return link_; }
  bool IsPageModified() const { return modified_; }
  TStatDevicePropEditorForm* Form() const { return form_; }
  const TSTATDEVICE& DeviceRecord() const { return record_; }
  const std::vector<OBJID>& MenuPoints() const { return points_; }
  const std::vector<int>& UseCounts() const { return useCounts_; }
  // The menu pops up here (global position); by default the menu's own popup.
  std::function<void(const QPoint&)> popupMenu;

 private:
  void SetupControls();
  void FillTable(IStatDeviceTemplate* tmpl);
  QString MenuPointCaption(const OBJID& point) const;
  int PointIndex(const OBJID& point) const;

  GUID clsid_;
  TSTATDEVICE record_{};
  TNameList deviceKinds_;
  bool modified_ = false;
  bool link_ = false;
  QString shownSerial_;  // the link's serial number as its edit took it at load
  QPointer<TStatDevicePropEditorForm> form_;
  std::vector<OBJID> points_;
  std::vector<int> useCounts_;
  QPointer<TStatDevicePropEditorForm> handlersForm_;  // the form whose widgets have the handlers
};

}  // namespace livepageviewers
