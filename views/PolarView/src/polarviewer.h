// The Nyquist point viewer: the page of a point's set of calculated bands. It lists the point's
// bands (from the point's Nyquist data access object) and shows the measures of the selected
// band in the amplitude-phase view control. The control's view settings are kept per user in the
// registry ("PolarViewerCfg"), its user settings in the user properties of the object the model
// element above the point links to.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "qx/comptr.h"
#include "qxdao/polarview.h"
#include "qxfwui/controls.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

class QLabel;
class QSplitter;
struct IUserPropStorage;
// The amplitude-phase control (Zelt_TVO/Zelt_TVO.h, whose enumerations clash with those of the
// signal view control's header: only the page's source includes it).
struct IZelt_TrackViewObject;
struct IZeltCommon_ObjectRefArray;

DEFINE_GUID(CLSID_PolarViewer_Point, 0xF82FFEB6, 0xF252, 0x490E, 0x9D, 0xAC, 0x6F, 0x5F, 0xEA, 0x6E, 0x01, 0xB0);

namespace polarview {

std::span<const tagFactoryData> classTable();

// The registry value of the view settings (HKEY_CURRENT_USER, the work key).
inline constexpr char16_t kViewSettingsValue[] = u"PolarViewerCfg";
// The keys of the user settings in the property storage.
inline constexpr DWORD kUserSettingsKey1 = 2, kUserSettingsKey2 = 0;

// The control's language code for a resource language: 25 for Russian, 9 for English, 0 (no
// call) for any other.
LONG ControlLanguage(LANGID language);
// The parameter block of a band: 31 zero bytes with the magic 0x5A5A and version 1, on movable
// global memory, as a stream at its start.
HRESULT MakeParameterStream(IStream** stream);

class TPolarViewer_Point;

class TPolarViewerPointForm : public TBaseViewerForm {
 public:
  explicit TPolarViewerPointForm(QWidget* owner = nullptr, bool scale = false);
  ~TPolarViewerPointForm() override;
  // A running control is activated again as its panel changes size.
  void Panel2Resize();
  // Called first when the form goes (the page lets its control go while the form still stands).
  std::function<void()> OnDestroy;

  qx::fwui::TPanel* Panel1;
  QTreeWidget* ListViewBands;
  QLabel* Label1;
  QSplitter* Splitter1;
  qx::fwui::TPanel* Panel2;
  qx::fwui::TOleContainer* ctrOleContainer;
  QLabel* Label2;
  QLabel* Label3;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The sink of the amplitude-phase control's events: none is acted on.
class TNVOEventHandler final : public qx::fwui::TEventDispatcher<TNVOEventHandler> {
 public:
  explicit TNVOEventHandler(TPolarViewer_Point* owner);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { owner_ = nullptr; }

 private:
  TPolarViewer_Point* owner_;
};

class TPolarViewer_Point : public TBaseViewer {
 public:
  explicit TPolarViewer_Point(IUnknown* outer = nullptr);
  ~TPolarViewer_Point() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override { return S_OK; }

  HRESULT LoadBands();
  bool CreateControl(bool formCreated);
  bool LoadSettings();
  bool SaveSettings();
  HRESULT LoadViewSettings();
  HRESULT SaveViewSettings();
  HRESULT LoadUserSettings();
  HRESULT SaveUserSettings();
  void OnFormDestroy();
  void OnBandSelectItem(QTreeWidgetItem* item, bool selected);
  HRESULT OnControlEvent(DISPID id, VARIANT* args, UINT count);

  // For tests.
  TPolarViewerPointForm* Form() const { return form_; }
  IZelt_TrackViewObject* Control() const { return control_.get(); }
  IUnknown* ControlUnknown() const;
  // The number of measures the control's data interface holds, -1 without a control.
  LONG MeasureCount() const;
  const OBJID& PointObjid() const { return point_; }
  bool HasPropertyStorage() const { return static_cast<bool>(props_); }
  // How many times a band's measures were loaded into the control.
  int LoadCount() const { return loads_; }

 private:
  // The loading steps of LoadData; may throw.
  void LoadPage();
  // The sink connected, the control's mode, language and list heights set.
  bool InitControl();
  void HookForm();

  OBJID point_{};
  OBJID other1_{}, other2_{};
  qx::ComPtr<TNVOEventHandler> sink_;
  qx::ComPtr<IQXPL_PolarView_DAO> dao_;
  std::vector<OBJID> bandKeys_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> bands_;
  qx::ComPtr<IZelt_TrackViewObject> control_;
  qx::ComPtr<IUserPropStorage> props_;
  bool reload_ = true;
  bool selectionGuard_ = false;
  int loads_ = 0;
  TPolarViewerPointForm* form_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace polarview
