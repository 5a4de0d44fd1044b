// The rotation frequency editor of an element model: the element's named rotation frequencies in
// a grid under a header control. On an element model itself the user creates, renames, comments
// and deletes frequencies; on an element placed into a machine model (a link) each frequency is
// linked to a measurement point picked from a drop-down tree; on an element of a machine the page
// only shows them.
#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "columns.h"
#include "pages.h"
#include "qxbasecf/objref.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPainter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
struct IODRefDataDescShortSymbol;

inline constexpr GUID CLSID_ModelFreqEditor = {0xB729293E, 0x6CB8, 0x4600, {0x91, 0xF3, 0x16, 0xB2, 0xBC, 0x32, 0x3C, 0x02}};
// Pages of this category serve one object in their lifetime: the object tree editor makes a new
// page for every selected object.
inline constexpr GUID CATID_QxPagePerObject = {0x786BF1DA, 0xDC04, 0x41B3, {0xB9, 0x9F, 0x1C, 0x0F, 0xAF, 0x66, 0x89, 0x05}};

namespace pageviewers {

inline constexpr UINT IDS_FUNDAMENTAL_FREQUENCIES = 3400;
inline constexpr UINT IDS_FREQ_CLEAR = 10005;
inline constexpr UINT IDS_FREQ_CREATE = 10006;
inline constexpr UINT IDS_FREQ_DELETE = 10007;
inline constexpr UINT IDS_COMMENT = 10021;
inline constexpr UINT IDS_BAD_NAME = 10539;
inline constexpr UINT IDS_MEASUREMENT_POINT = 12027;
inline constexpr UINT IDS_LOCATION = 12028;
inline constexpr UINT IDS_LINK_TO = 12029;
inline constexpr UINT IDS_FUNDAMENTAL_FREQUENCY = 14013;
inline constexpr UINT IDS_FREQ_USED = 15056;

// A link's flag of a frequency that follows its source.
inline constexpr DWORD kFollowingLinkFlag = 0x10000;
// The unit group of frequencies.
inline constexpr ULONG kUnitGroupFrequency = 13;

// Cell colours of the frequency grid.
inline const QColor kClBtnFace{0xF0, 0xF0, 0xF0};
inline const QColor kClInfoBk{0xFF, 0xFF, 0xE1};
inline const QColor kClWindow{0xFF, 0xFF, 0xFF};

// A form font's height: negative pixels at 96 dots per inch (8 points give -11).
int FormFontHeight(int fontSize);
// The number of a frequency name read as "N%d" (0 when no number follows the N).
int FrequencyNumberOf(const QString& name);
// Where a cell's text starts: 4 pixels in, and down by half of what row 0 leaves beside the font.
QPoint CellTextOrigin(const QRect& cell, int row0Height, int fontHeight);

class TFreqEditorForm : public TBaseViewerForm {
 public:
  explicit TFreqEditorForm(QWidget* owner = nullptr, bool scale = false);
  ~TFreqEditorForm() override;
  void FormResize();
  void SetScaleSize(int fontSize) override;

  qx::fwui::TPanel* Panel1;
  THeaderControl* HeaderControl1;
  QLineEdit* Edit1;
  QComboBox* ComboBox1;
  QToolButton* DownBtn;
  QMenu* PopupMenu1;
  QAction* miNew;
  QAction* miDelete;
  QAction* miConnect;
  QAction* miDeleteConnection;
  TUserStringGrid* m_pGrid;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// The data of a node of the drop-down tree.
struct tagFreqTreeInfo {
  int nKind = 0;
  OBJID objid{};
};

// The drop-down of the links: the machine model, its elements and their points that measure a
// frequency.
class TLogicFreqConnectForm : public QFrame {
 public:
  explicit TLogicFreqConnectForm(QWidget* parent = nullptr);
  QTreeWidget* TreeView1;
  QFrame* Shape1;
  int nModelKind = 0;
  int nElementKind = 1;
  int nPointKind = 2;
  // The node's data.
  static tagFreqTreeInfo InfoOf(const QTreeWidgetItem* item);
  // A node not yet in the tree.
  QTreeWidgetItem* MakeNode(const QString& name, int kind, const OBJID& objid);
  std::function<void()> onDblClick;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  std::vector<QIcon> images_;
};

// One rotation frequency of the grid.
struct tagVar {
  qx::ComPtr<IModelVariableTemplate> pTemplate;
  qx::ComPtr<IDataStorage> pStorage;
  OBJID objid = INVALID_OBJID;
  qx::ComPtr<IObjectRefCollectionInit> pLinks;
  OBJID objidPoint = INVALID_OBJID;
  QString sPoint;
  QString sLocation;
  bool bChanged = false;
};

class TModelFreqEditor : public TPageBase {
 public:
  explicit TModelFreqEditor(IUnknown* outer = nullptr);
  ~TModelFreqEditor() override;

  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void AfterShow() override;
  HRESULT UnbindFromObject() override;

  TFreqEditorForm* Form() const { return m_pFreqForm; }
  TLogicFreqConnectForm* ConnectForm() const { return m_pConnectForm.data(); }
  int EditMode() const { return m_nEditMode; }
  const std::vector<std::unique_ptr<tagVar>>& Vars() const { return m_aVars; }
  const TColumnManager& Columns() const { return m_Columns; }
  int CurrentCol() const { return m_nCol; }
  int CurrentRow() const { return m_nRow; }

  // ---- handlers ----
  void OnGridDrawCell(QPainter* p, const QRect& rect, int col, int row);
  void OnHeaderSectionResize(int section);
  // The right button selects the clicked cell and sets up the popup items.
  void OnGridMouseDown(Qt::MouseButton button, int row, int col);
  void OnGridSelectCell(int col, int row);
  void OnNewFrequency();
  void OnDeleteFrequency();
  // An editor opens on the cell: it is remembered.
  void OnGridGetEditText(int col, int row);
  void OnGridSetEditText(int col, int row);
  void OnGridKeyPress(int key);
  void ApplyRow();
  QString NextFrequencyName();
  bool IsFrequencyUsed(const OBJID& id);
  // ---- links ----
  void BuildConnectTree();
  int DropDownWidth() const;
  void OnConnectSelectCell(int col, int row);
  void ShowConnectDropDown();
  void HideConnectDropDown();
  void OnTreeDblClick();
  void ConnectSelectedPoint(const OBJID& point);
  void ClearConnection();
  HRESULT SaveConnections();

 protected:
  void DestroyControl() override;

 private:
  void InstallHandlers(TFreqEditorForm* form);
  void ReadLink(tagVar& v);
  // Writes the row's name and comment; the result of the last call made.
  HRESULT WriteRow(int row, HRESULT hr);
  QString CellText(int col, int row) const;
  void SetCellText(int col, int row, const QString& text);
  // Only a page with a form and a container works.
  bool Ready() const { return m_pFreqForm && m_pContainer; }

  int m_nEditMode = 2;
  std::vector<std::unique_ptr<tagVar>> m_aVars;
  qx::ComPtr<IModelTemplate> m_pModelTemplate;
  TColumnManager m_Columns;
  int m_nLastNumber = 0;
  int m_nCol = 0;
  int m_nRow = 0;
  bool m_bDeleting = false;
  bool m_bFilling = false;
  QPointer<TLogicFreqConnectForm> m_pConnectForm;
  TFreqEditorForm* m_pFreqForm = nullptr;
};

}  // namespace pageviewers
