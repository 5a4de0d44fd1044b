// The daily trend archive control ArchCurve24View on the framework's control frame: the control
// object (its interfaces, the error connection point, the dispatch interface), the data logic
// over the data provider, and the panel with the embedded trend chart CurveViewX.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <atomic>
#include <span>

#include "ArchCurve24View/ArchCurve24View.h"
#include "CurveView/CurveView.h"
#include "provider.h"
#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qx/server.h"
#include "qxfwui/controlframe.h"
#include "qxfwui/olecontainer.h"

namespace ac24 {

// Recompose on resize, inside-out, activate when visible, set client site first.
inline constexpr DWORD kAC24MiscStatus = 131473;
inline constexpr int kToolStripHeight = 29;
// The trend colours by position (0x00BBGGRR).
extern const ULONG kTrendPalette[32];

// The control's language: "AC24Viewer.Encoding" in decimal, else the user's default locale.
LANGID controlLanguage();
// A text of the control's string table in its language (empty when missing).
std::u16string controlText(UINT id);

class CAC24ViewerCtrl_Impl;

// Holds the machine id, the environment definition, the user-settings storage and the provider.
class CAC24VFormDataLogic {
 public:
  explicit CAC24VFormDataLogic(CAC24ViewerCtrl_Impl& owner);
  int32_t m_MachineId = -1;
  std::u16string m_EnvDef;
  qx::ComPtr<IStorage> m_UserStorage;
  CTrendDataProvider m_Provider;
};

class CAC24VFormPanel final : public QWidget {
 public:
  CAC24VFormPanel(QWidget* parent, CAC24VFormDataLogic& logic);
  ~CAC24VFormPanel() override;

  // Arms the one-shot refresh keyed by the machine id.
  void armRefresh();
  // The refresh: the trend list (for a new machine id), then the shown family.
  void refresh();
  // Initialises the chart (Initialize of the control).
  void initChart();
  // Saves the chart's user settings into the user storage (on close).
  void saveChartUserProp();
  template <class I>
  qx::ComPtr<I> chart() const {
    qx::ComPtr<I> i;
    if (chartHost_->HasObject()) chartHost_->QueryControl(QX_UUIDOF(I), i.put_void());
    return i;
  }

  QComboBox* cbxTrends = nullptr;
  QComboBox* cbxFamilies = nullptr;
  QToolButton* btnRefresh = nullptr;
  QToolButton* btnConfigFamilies = nullptr;
  QLabel* lblNoData = nullptr;
  QTimer* refreshTimer = nullptr;
  int32_t m_LastShownMachineId = -1;
  GUID m_LastLoadedFamily{};
  bool m_HasLastLoaded = false;
  int m_ArmedTimerId = -1;

  bool chartShown() const { return stack_->currentWidget() == chartHost_; }
  void onRefreshButton();
  // The families dialog on the selected trend; Save reruns the trend choice and writes the settings.
  void onConfigFamilies();
  void chooseTrendAt(int index);
  void chooseFamilyAt(int index);

 private:
  void setupChart();
  void showFamily();
  void showNoData();

  CAC24VFormDataLogic& logic_;
  QToolBar* strip_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  qx::fwui::TOleContainer* chartHost_ = nullptr;
  bool filling_ = false;
};

class CAC24ViewerCtrl_Impl final : public qx::DispatchImpl<CAC24ViewerCtrl_Impl, _DArchCurve24View, CAC24ViewerCtrl_Impl>,
                                   public IAC24ViewerControl,
                                   public IAC24ViewProp,
                                   public qx::fwui::TControlFrame {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CAC24ViewerCtrl_Impl> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IAC24ViewerControl ----
  void SetMachineId(int iMachineId) override;
  void SetServerName(BSTR bsServerName) override;
  void SetDataSource(BSTR bsDataSource) override;
  void SetEnvDef(BSTR bsEnvDef) override;
  void Refresh(ULONG dwFlags, BSTR bsRefreshData) override;
  void Initialize(ULONG lcid, IUnknown* pUserPropStorage) override;
  // ---- IAC24ViewProp ----
  HRESULT SaveProp(IUnknown* pViewPropStorage) override;
  HRESULT LoadProp(IUnknown* pViewPropStorage) override;

  // ---- _DArchCurve24View ----
  HRESULT dAboutBox() { return S_OK; }
  HRESULT dChangeMachineId(LONG id);
  HRESULT dChangeServerName(BSTR name);
  HRESULT dChangeDataSource(BSTR source);
  HRESULT dChangeEnvDef(BSTR env);
  HRESULT dChangeImage(LONG flags, BSTR data);
  HRESULT dInitialize(LONG lcid, IUnknown* storage);

  // Every error of the data side, to every advised sink in order.
  void registerError(const std::u16string& text, DWORD code);
  CAC24VFormPanel* Panel() const;
  CAC24VFormDataLogic& Logic() { return logic_; }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

 private:
  CAC24ViewerCtrl_Impl();
  ~CAC24ViewerCtrl_Impl() override;

  std::atomic<ULONG> refs_{1};
  qx::ConnectionPoint* errors_ = nullptr;
  CAC24VFormDataLogic logic_;
  bool initialized_ = false;
};

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
LONG liveObjects() noexcept;

}  // namespace ac24
