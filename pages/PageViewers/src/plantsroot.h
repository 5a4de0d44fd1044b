// The plants root's recommendations pages (the container's numbered recommendation texts) and
// scheduled-tasks pages (the daily automatic acquisition of inspections), each an editor and a
// viewer.
#pragma once

#include <QString>
#include <QTime>

#include "pages.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_recom.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimeEdit;

// Page classes.
inline constexpr GUID CLSID_PlantsRecomEditor = {0x02B6A31D, 0x9466, 0x4AA5, {0x81, 0x5A, 0x30, 0x36, 0xA1, 0x80, 0x09, 0x2B}};
inline constexpr GUID CLSID_PlantsRecomViewer = {0xE2D59962, 0x8F33, 0x4E15, {0x95, 0x7F, 0x98, 0x94, 0x8D, 0x4B, 0x4A, 0x0A}};
inline constexpr GUID CLSID_PlantsSchdTasksEditor = {0x6684DCC5, 0x8F21, 0x452B, {0x99, 0x87, 0x51, 0x44, 0x8C, 0xD7, 0xD6, 0x46}};
inline constexpr GUID CLSID_PlantsSchdTasksViewer = {0x68A58EBF, 0x75A8, 0x4A13, {0xBB, 0x76, 0x5A, 0xAB, 0xE4, 0xB8, 0xB5, 0xE2}};

namespace pageviewers {

inline constexpr UINT IDS_RECOMMENDATIONS = 3830;
inline constexpr UINT IDS_RECOM_ADD = 17000;
inline constexpr UINT IDS_RECOM_DELETE = 17001;
inline constexpr UINT IDS_RECOM_ID = 17002;
inline constexpr UINT IDS_RECOM_TEXT = 17003;
inline constexpr UINT IDS_RECOM_DUP_ID = 17004;
inline constexpr UINT IDS_RECOM_NO_ID = 17005;
inline constexpr UINT IDS_RECOM_TOO_LONG = 17011;
inline constexpr UINT IDS_SCHED_TASKS = 17721;
inline constexpr UINT IDS_SCHED_TASK = 17722;
inline constexpr UINT IDS_SCHED_OFF = 17723;
inline constexpr UINT IDS_SCHED_ON = 17724;
inline constexpr UINT IDS_SCHED_COUNT = 17725;
inline constexpr UINT IDS_SCHED_FIRST = 17726;
inline constexpr UINT IDS_SCHED_SECOND = 17727;
inline constexpr UINT IDS_SCHED_THIRD = 17728;
inline constexpr UINT IDS_SCHED_FOURTH = 17729;
inline constexpr UINT IDS_SCHED_READ_FAILED = 17730;
inline constexpr UINT IDS_SCHED_SAVE_FAILED = 17731;

// The locale's time of day as the system's time-to-text conversion writes it.
QString LocaleTimeText(const QTime& t);

// ---- recommendations ----

// A text read as a whole number; -1 when it is not one.
long RecomIdOf(const QString& text);

class TPlantsRecomForm : public TBaseViewerForm {
 public:
  explicit TPlantsRecomForm(QWidget* owner = nullptr, bool scale = false);

  QTableWidget* StringGridRecom;
  QPushButton* AddBtn;
  QPushButton* DeleteBtn;
  long m_nNextId = 0;
  bool m_bIdAscending = true;
  bool m_bTextAscending = true;
  bool m_bEditorMode = false;

  void AddRecom2Grid(long id, const QString& text);
  bool GetRow(int row, long& id, QString& text);
  int RowCount() const;
  bool CheckDupCode(int row, long id);
  long FindMaxCode() const;
  void Sort(int col);
  void Change(int a, int b);
  static bool NeedChange(long upper, long lower, bool ascending);
  static bool NeedChange(const QString& upper, const QString& lower, bool ascending);
  void DeleteRow(int row);
  void FormResize();
  void AddBtnClick();
  void DeleteBtnClick();
  // A click on the header row: flips the column's direction, rewrites its caption and sorts.
  void HeaderClick(int col);
  // The ID column takes digits only while typing: returns the text the cell keeps.
  QString StringGridRecomSetEditText(int col, int row, const QString& text);
  void SelectRow(int row);
  QString Cell(int col, int row) const;
  void SetCell(int col, int row, const QString& text);
  bool IsEmptyGrid() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// What the recommendations editor and viewer share: the form, the template and the storage of
// the recommendations object.
class TPlantsRecomPage : public TPageBase {
 public:
  HRESULT LoadData() override;
  HRESULT UnbindFromObject() override;
  TPlantsRecomForm* Form() const { return m_pRecomForm; }
  bool LoadFailed() const { return m_bLoadFailed; }

 protected:
  TPlantsRecomPage(IUnknown* outer, const GUID& page, bool editor);
  void DestroyControl() override;
  void Fail(const QString& detail);

  bool m_bEditor;
  TPlantsRecomForm* m_pRecomForm = nullptr;
  qx::ComPtr<IRecomTemplate> m_pTemplate;
  qx::ComPtr<IDataStorage> m_pRecomStorage;
  bool m_bLoadFailed = false;
};

class TPlantsRecomEditor : public TPlantsRecomPage {
 public:
  explicit TPlantsRecomEditor(IUnknown* outer = nullptr) : TPlantsRecomPage(outer, CLSID_PlantsRecomEditor, true) {}
  HRESULT Command(DWORD dwCode) override;
  HRESULT SaveData() override;
  // Every failure of saving has shown its own box.
  void ShowSaveError(HRESULT) override {}
};

class TPlantsRecomViewer : public TPlantsRecomPage {
 public:
  explicit TPlantsRecomViewer(IUnknown* outer = nullptr) : TPlantsRecomPage(outer, CLSID_PlantsRecomViewer, false) {}
};

// ---- scheduled tasks ----

// The latest first start of the day for n acquisitions: (24 div n - 1):59:59.
QTime LatestFirstStart(int count);

class TPlantsSchdTasksForm : public TBaseViewerForm {
 public:
  explicit TPlantsSchdTasksForm(QWidget* owner = nullptr, bool scale = false);

  QCheckBox* cbSchedInspTask;
  QLabel* lbSchedInspTask;
  QLabel* lbSchedInspHint;
  qx::fwui::TPanel* pnSchedInsp;
  QLabel* lbSchedInspCount;
  QSpinBox* udSchedInspCount;
  QLabel* lbSchedInspFirst;
  QTimeEdit* tpSchedInspFirst;
  QLabel* lbSchedInsp2;
  QLabel* lbSchedInsp2Time;
  QLabel* lbSchedInsp3;
  QLabel* lbSchedInsp3Time;
  QLabel* lbSchedInsp4;
  QLabel* lbSchedInsp4Time;

  void cbSchedInspTaskClick();
  void lbSchedInspTaskClick();
  void edSchedInspCountChange();
  void tpSchedInspFirstChange();
  bool UpdateFurtherTimes();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool m_bAdjusting = false;
};

class TPlantsSchdTasksViewer : public TPageBase {
 public:
  explicit TPlantsSchdTasksViewer(IUnknown* outer = nullptr, const GUID& page = CLSID_PlantsSchdTasksViewer);
  HRESULT LoadData() override;
  HRESULT UnbindFromObject() override;
  TPlantsSchdTasksForm* Form() const { return m_pSchdForm; }
  IScheduledInspConfig* Config() const { return m_pConfig.get(); }

 protected:
  void DestroyControl() override;
  TPlantsSchdTasksForm* m_pSchdForm = nullptr;
  qx::ComPtr<IScheduledInspConfig> m_pConfig;
};

class TPlantsSchdTasksEditor : public TPlantsSchdTasksViewer {
 public:
  explicit TPlantsSchdTasksEditor(IUnknown* outer = nullptr)
      : TPlantsSchdTasksViewer(outer, CLSID_PlantsSchdTasksEditor) {}
  HRESULT SaveData() override;
  void ShowSaveError(HRESULT hr) override;

 private:
  HRESULT m_hrWarned = S_OK;  // a failure whose box saving has shown already
};

}  // namespace pageviewers
