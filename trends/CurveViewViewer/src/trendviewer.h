// The trend viewer pages: a page of the plant tree that shows the trends of the selected object
// (a point's calculated bands and phases) in the trend chart control. The page asks the object's
// trend data access objects which objects carry trends, has them build the trend family and loads
// it into the chart; the chart's view settings are kept in the user's registry value
// "TrendViewerCfg" from one run to the next.
#pragma once

#include <QComboBox>
#include <QLabel>

#include <map>
#include <span>
#include <string>

#include "CurveView/CurveView.h"
#include "TrendSets/TrendSets.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/forms.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

struct IObjectContainer;

DEFINE_GUID(CLSID_TrendViewer_Point, 0x1033EF03, 0x11ED, 0x4C22, 0xAA, 0xDD, 0x0F, 0x18, 0xED, 0x3B, 0x71, 0x04);
DEFINE_GUID(CLSID_TrendViewer_CalcParam, 0x5B92CAF7, 0x0CC2, 0x4DC4, 0x91, 0xCE, 0x9D, 0xB0, 0xA0, 0xD8, 0xA7, 0x43);
DEFINE_GUID(CLSID_TrendViewer_Machine, 0xD571DEF5, 0xDFD0, 0x4A8C, 0x97, 0x4D, 0xA2, 0xBD, 0xA1, 0x16, 0xE8, 0x71);
DEFINE_GUID(CLSID_TrendViewer_Param, 0x28EEB8E2, 0x8C35, 0x4596, 0xBD, 0x94, 0xF4, 0x44, 0xE1, 0x3D, 0x5A, 0x5C);

namespace curveviewer {

std::span<const tagFactoryData> classTable();

// The registry value of the chart's view settings (under the work key of HKEY_CURRENT_USER).
inline constexpr char16_t kViewConfigValue[] = u"TrendViewerCfg";
// The action that goes to the measurement under the chart cursor, and its tool-bar panel.
inline constexpr char16_t kGotoSpectrumAction[] = u"TND_GOTO_SPECTRUM";
inline constexpr char16_t kTrendsPanel[] = u"TRENDS_VIEW";
// The frame event that asks the signal pages to show the measurement of a time.
inline constexpr DWORD kGoToTimeEvent = 14;

class TTrendViewer;
class TTrendViewerForm;

// Initialises a chart with the view stored in "TrendViewerCfg" (when there is one: *viewStored
// set) and the given user-settings storage, made on memory when it does not exist yet. Failures
// are reported with the source unit and line; the chart is then left uninitialised.
HRESULT InitChartWithStoredView(ICurveViewX* chart, IUnknown* familyProps, qx::ComPtr<IStorage>& userStorage,
                                const char* unit, bool* viewStored);
// Writes the chart's view settings into "TrendViewerCfg"; true when written.
bool SaveChartView(ICurveViewX* chart, const char* unit);
// The chart's trend font size for a form font size.
inline LONG TrendFontSizeOf(int s) { return static_cast<LONG>(s * 3.5 - 20); }

// The sink of the chart's events: hands them to its form.
class TCurveViewEventHandler final : public qx::fwui::TEventDispatcher<TCurveViewEventHandler> {
 public:
  explicit TCurveViewEventHandler(TTrendViewerForm* owner);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { owner_ = nullptr; }

 private:
  TTrendViewerForm* owner_;
};

// The form of a trend page: the label that tells why no chart is shown and the chart, created
// afresh by each full load.
class TTrendViewerForm : public TBaseViewerForm {
 public:
  // container: the container of the bound object (may be null).
  TTrendViewerForm(QWidget* owner, IObjectContainer* container);
  ~TTrendViewerForm() override;

  // The chart's fonts for the form's font size (nothing without a chart).
  void SetScaleSize(int fontSize) override;
  // Creates the chart afresh and initialises it with the stored view; true when created.
  virtual bool CreateControl();
  virtual bool ApplyDefaultView() { return true; }
  virtual bool ApplyFonts() { return true; }
  virtual bool HasViewConfig() { return true; }
  // Writes the chart's view settings into "TrendViewerCfg"; true when written.
  virtual bool SaveViewConfig();
  // Builds the family of the viewer's objects; false (with the reason in lblNoData) otherwise.
  virtual bool PrepareFamily();
  // Loads the prepared family into the chart; true when it is there or there is nothing to do.
  bool ShowFamily();
  // The chart's TrendDataChange event: the go-to action follows the trend under the cursor.
  void TrendDataChange(bool trendChanged, BSTR currentTrend, bool timeArgument, double argument, double value);

  // The family caption of an object: the point caption and the object's name in parentheses
  // ("<error>" when it cannot be built).
  std::u16string BuildFamilyCaption(const OBJID& objid);
  std::u16string BuildMultiChannelCaption(const OBJID& objid);

  // The chart's default interface, null without a chart.
  ICurveViewX* Control() const { return chart_.get(); }
  bool HasControl() const { return static_cast<bool>(chart_); }
  ITrendSets* Family() const { return m_pFamily.get(); }
  IIntArray* TagIds() const { return m_pTagIDs.get(); }
  // Another interface of the chart; null without a chart or when it lacks the interface.
  template <class I>
  qx::ComPtr<I> ChartAs() const {
    qx::ComPtr<I> p;
    if (chart_) chart_->QueryInterface(qx::InterfaceId<I>::value, p.put_void());
    return p;
  }

  QLabel* lblNoData;
  TTrendViewer* m_pViewer = nullptr;
  qx::fwui::TOleContainer* m_pControl;
  bool m_bViewStored = false;

 protected:
  // Initialises the chart with the stored view and the module-wide user storage.
  HRESULT InitControl(IUnknown* familyProps);
  void DestroyControl();
  void ShowNoData(const QString& text);

  qx::ComPtr<ITrendSets> m_pFamily;
  qx::ComPtr<IObjectContainer> m_pContainer;
  qx::ComPtr<IIntArray> m_pTagIDs;
  qx::ComPtr<ICurveViewX> chart_;
  qx::ComPtr<TCurveViewEventHandler> sink_;
};

// The point page's form: the trend list with check boxes and a fixed trend palette.
class TTrendPointForm : public TTrendViewerForm {
 public:
  TTrendPointForm(QWidget* owner, IObjectContainer* container);
  bool ApplyDefaultView() override;
  bool ApplyFonts() override;
  // The default view of the screen and the argument zone, shared with the parameter form.
  static bool ApplyDefaultViewOf(TTrendViewerForm& form);
};

// The parameter page's form: the trend list with fixed minimum sizes.
class TTrendParamForm : public TTrendViewerForm {
 public:
  TTrendParamForm(QWidget* owner, IObjectContainer* container);
  bool ApplyDefaultView() override;
  bool ApplyFonts() override;
};

// The machine page's form: the families of the machine's model above the chart of the chosen one.
class TTrendMachineForm : public TTrendViewerForm {
 public:
  TTrendMachineForm(QWidget* owner, IObjectContainer* container);
  ~TTrendMachineForm() override;
  bool ApplyDefaultView() override;
  bool ApplyFonts() override;
  // The family chosen in cmbFamilies, built by the family object; false (with the reason in
  // lblNoData) otherwise.
  bool PrepareFamily() override;
  // The user chose another family: the view is kept and the chart shows the new family.
  void cmbFamiliesChange();

  QWidget* Panel1;
  QLabel* lblFamily;
  QComboBox* cmbFamilies;
  // The combo index -> the family's OBJID (filled by the machine page).
  std::map<int, OBJID> m_FamilyTable;
  LONG m_nChosenFamily = 0;
};

// The colour of trend i (0..15) of the point form's palette.
ULONG PointPaletteColor(int i);

// The argument read-out's date and time pictures: the user's short date and short time forms.
void SetUserShortFormats(IArgZoneProp* arg);

// The base of the trend pages.
class TTrendViewer : public TBaseViewer {
 public:
  TTrendViewer(IUnknown* outer, REFCLSID clsid, REFCLSID dataClass);

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT Command(DWORD dwCode) override { return TBaseViewer::Command(dwCode); }
  HRESULT SaveData() override { return S_OK; }
  // The objects whose trends are shown (an IZeltCommon_ObjectRefArray).
  virtual HRESULT GetTrendsSource(IUnknown** ppSource);
  // Goes to the measurement under the chart cursor: makes the frame's signal page current and
  // posts the cursor time to it. E_FAIL without a chart, the frame's code without the panel,
  // S_FALSE when there is no current data or the panel is no tab page.
  HRESULT GoToSpectrum();

  const OBJID& BoundObjid() const { return m_BoundOBJID; }
  const OBJID& DisplayObjid() const { return m_DisplayOBJID; }
  TTrendViewerForm* TrendForm() const { return m_pTrendForm; }
  IObjectContainer* Container() const { return m_pBoundContainer; }
  IUserAction* Actions() const { return m_pActions.get(); }
  const GUID& DataClass() const { return m_DataClass; }

 protected:
  // The point trends source's answer for the bound object.
  HRESULT PointTrendsSource(IUnknown** ppSource);
  // Steps 1 to 5 of a load on the form.
  HRESULT LoadCommon();
  // The form goes (after a failed load).
  void DropForm();

  OBJID m_BoundOBJID = INVALID_OBJID;
  OBJID m_DisplayOBJID = INVALID_OBJID;
  TTrendViewerForm* m_pTrendForm = nullptr;
  GUID clsid_;
};

// The trend page of a point: its calculated bands and phases.
class TTrendViewer_Point final : public TTrendViewer {
 public:
  explicit TTrendViewer_Point(IUnknown* outer = nullptr);

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  HRESULT GetTrendsSource(IUnknown** ppSource) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  void PushActions() override;
  void PopActions() override;
  // The go-to action: the signal pages are made current and shown the measurement at the cursor.
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

  bool IsPoint() const { return m_bIsPoint != 0; }
  LONG GotoActionCookie() const { return m_nGotoActionCookie; }
  bool ReloadPending() const { return m_bReloadPending != 0; }

 private:
  BYTE m_bIsPoint = 0;
  LONG m_nGotoActionCookie = -1;
  BYTE m_bReloadPending = 0;
};

// The trend page of a machine: the chosen family of the machine's model. The chosen family's
// index is kept as the machine's user property (0, 0).
class TTrendViewer_Machine final : public TTrendViewer {
 public:
  explicit TTrendViewer_Machine(IUnknown* outer = nullptr);

  // S_FALSE for an object that is no machine.
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  // Stores the chosen family's index (S_FALSE when the store fails).
  HRESULT SaveData() override;
  HRESULT GetTrendsSource(IUnknown** ppSource) override { return PointTrendsSource(ppSource); }
  TTrendMachineForm* MachineForm() const { return static_cast<TTrendMachineForm*>(m_pTrendForm); }

 private:
  // Fills the form's family list from the first model below the machine.
  void FillFamilyList(TTrendMachineForm& form);
};

// The trend page of a parameter (of the parameter itself, or of the first one below a point).
class TTrendViewer_Param final : public TTrendViewer {
 public:
  explicit TTrendViewer_Param(IUnknown* outer = nullptr);

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  // A new list holding the bound parameter.
  HRESULT GetTrendsSource(IUnknown** ppSource) override;
};

// The trend page of a calculated parameter: offered in the tree, it binds and shows nothing.
class TTrendViewer_CalcParam final : public TTrendViewer {
 public:
  explicit TTrendViewer_CalcParam(IUnknown* outer = nullptr);
  HRESULT BindToObject(IObjectContainer*, const OBJID*, DWORD) override { return S_OK; }
  HRESULT LoadData() override { return S_OK; }
  HRESULT GetTrendsSource(IUnknown** ppSource) override {
    if (ppSource) *ppSource = nullptr;
    return S_OK;
  }
};

}  // namespace curveviewer
