// The daily trends viewer: on a machine, the machine's daily trends through the archive control
// ArchCurve24View; on a segment, where its archives lie (the run-down archive folder and the
// daily trends archive folder, the data source the machine page hands to the control), shown by
// the viewer page and edited by the editor page.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <span>

#include "ArchCurve24View/ArchCurve24View.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

struct IUserPropStorage;

DEFINE_GUID(CLSID_TTrend24Viewer_Machine, 0xE1CA844B, 0x4CC0, 0x4488, 0x87, 0xDB, 0xD2, 0x0E, 0xC2, 0x51, 0x2D, 0xB2);
DEFINE_GUID(CLSID_TTrend24DataSourceViewer, 0x9D1BD585, 0x2795, 0x42ED, 0xAF, 0x63, 0xA9, 0x55, 0xAD, 0x07, 0x55,
            0x75);
DEFINE_GUID(CLSID_TTrend24DataSourceEditor, 0x6A0ACC33, 0x79AA, 0x4233, 0x9E, 0x19, 0x38, 0x2C, 0x6E, 0xD9, 0xAA,
            0x4A);

namespace curves24 {

std::span<const tagFactoryData> classTable();

inline constexpr char kEncodingVariable[] = "AC24Viewer.Encoding";
inline constexpr char16_t kViewConfigValue[] = u"TrendViewer24Cfg";
inline constexpr char16_t kArchiveService[] = u"ZeltROHost";
// A control storage image of this size or more is not stored.
inline constexpr uint64_t kMaxStorageImage = 0xFFFFFFFFull;
inline constexpr UINT IDS_DAILY_TRENDS = 17681, IDS_DATA_SOURCE = 17682, IDS_BLACKBOX_PATH = 17686,
                      IDS_TRENDS24_PATH = 17687, IDS_NO_DATA_SOURCE = 17807;

// The two folders of a segment's data source text: split at 0x08 (missing parts empty); a text
// holding 0x07 gives both empty.
struct DataSourcePaths {
  QString blackbox, daily;
};
DataSourcePaths SplitDataSource(const QString& text);
// A folder as it is stored: empty stays empty; otherwise absolute, without control characters,
// "." and ".." resolved, no trailing separator. False when it is refused.
bool NormalizeFolder(const QString& text, QString& folder);
// " %u": blanks, then an unsigned decimal number. E_FAIL without one or for one beyond 32 bits
// (the id is left).
HRESULT ParseMachineId(const char16_t* text, int& id);
// The archive host runs on its own: nothing is started or continued from a page; S_FALSE.
HRESULT EnsureServiceRunning(const char16_t* serviceName);

class TTrend24ViewerMachineForm;

// The sink of the archive control's errors: each is shown in a message box.
class T24VEventHandler final : public qx::ComObject<T24VEventHandler, _IAC24V_ErrorsReceiver> {
 public:
  explicit T24VEventHandler(QWidget* owner) : owner_(owner) {}
  LONG OnRegisterError(BSTR bsError, int iErrorCode) override;
  // The box's text: the framework's text of code & 0xFFFF, two line breaks, the control's text.
  static std::u16string MessageText(BSTR bsError, int iErrorCode);

 private:
  QWidget* owner_;
};

class TTrend24ViewerMachineForm : public TBaseViewerForm {
 public:
  explicit TTrend24ViewerMachineForm(QWidget* owner = nullptr);
  ~TTrend24ViewerMachineForm() override;

  bool CreateArchiveControl();
  bool ConfigureArchiveControl(const std::u16string& serverName, int machineId, const QString& dataSource,
                               IUserPropStorage* segmentProps);
  bool OpenControlStorage(IUserPropStorage* segmentProps);
  void SaveControlStorage();
  void LoadViewConfig();
  void SaveViewConfig();
  bool AdviseErrors();
  void UnadviseErrors();
  void FormDestroy();

  QLabel* Label1 = nullptr;
  qx::fwui::TOleContainer* m_pArchiveControl = nullptr;
  DWORD m_dwErrorsCookie = 0;
  qx::ComPtr<T24VEventHandler> m_pErrorHandler;
  qx::ComPtr<IStorage> m_pControlStorage;
  qx::ComPtr<ILockBytes> m_pControlLockBytes;
  qx::ComPtr<IUserPropStorage> m_pSegmentProps;
  // For tests: the application is terminating (no view settings are written).
  static bool& ApplicationTerminating();

 private:
  bool destroyed_ = false;
};

class TTrend24ViewerSegmentForm : public TBaseViewerForm {
 public:
  explicit TTrend24ViewerSegmentForm(QWidget* owner = nullptr);
  void OpenDirBtn1Click();
  void OpenDirBtn2Click();
  void MakeReadOnly();

  QLabel* BlackboxPathCaption = nullptr;
  QLineEdit* BlackboxPathEdit = nullptr;
  QPushButton* OpenDirBtn1 = nullptr;
  QLabel* Trends24PathCaption = nullptr;
  QLineEdit* Trends24PathEdit = nullptr;
  QPushButton* OpenDirBtn2 = nullptr;
  // The folder dialog (caption, starting folder) → the chosen folder, empty when cancelled.
  static std::function<QString(const QString&, const QString&)>& FolderDialog();
  // Told of a folder chosen into an edit: the choice is the user's edit as typing is.
  std::function<void(QLineEdit*)> OnFolderChosen;

 private:
  void chooseFolder(QLabel* caption, QLineEdit* edit);
};

// The machine page.
class TTrend24Viewer_Machine : public TBaseViewer {
 public:
  explicit TTrend24Viewer_Machine(IUnknown* outer = nullptr);
  ~TTrend24Viewer_Machine() override;
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  HRESULT ReadMachineId(int& id);

  TTrend24ViewerMachineForm* Form() const { return form_; }

 private:
  void LoadPage();
  OBJID bound_{};
  bool hasBound_ = false;
  QPointer<TTrend24ViewerMachineForm> form_;
};

// The segment's data source pages: the viewer shows the folders read-only, the editor edits them.
class TTrend24DataSourceViewer : public TBaseViewer {
 public:
  explicit TTrend24DataSourceViewer(IUnknown* outer = nullptr, bool editor = false);
  ~TTrend24DataSourceViewer() override;
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;

  TTrend24ViewerSegmentForm* Form() const { return form_; }

 protected:
  const bool editor_;
  OBJID bound_{};
  bool hasBound_ = false;
  QPointer<TTrend24ViewerSegmentForm> form_;
};

class TTrend24DataSourceEditor final : public TTrend24DataSourceViewer {
 public:
  explicit TTrend24DataSourceEditor(IUnknown* outer = nullptr) : TTrend24DataSourceViewer(outer, true) {}
};

}  // namespace curves24
