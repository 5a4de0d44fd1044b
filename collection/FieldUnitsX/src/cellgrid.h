// CCellGrid: the editable grid of the collector control's dialogs. A header line of column titles
// above a scrolling body of rows; one row is current at a time, and editing a row shows an editor
// for every editable column of it at once. Cells hold VARIANT values converted to the column's
// cell type; the owner hears of selection, editing and changed values through IGridListener and
// may colour cells through it.
//
// The grid is one QAbstractScrollArea: its viewport is the body (CCellGridBody, which carries the
// editors) and the header is a strip in the viewport margin above it. The vertical scroll bar
// counts whole rows.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "qx/oleauto.h"
#include "qx/types.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QMenu;

namespace fieldunitsx {

// An owned VARIANT.
class CVariant {
 public:
  CVariant() { VariantInit(&v_); }
  CVariant(const VARIANT& v) {  // NOLINT(google-explicit-constructor): copies
    VariantInit(&v_);
    VariantCopy(&v_, &v);
  }
  CVariant(const CVariant& o) : CVariant(o.v_) {}
  CVariant(CVariant&& o) noexcept {
    v_ = o.v_;
    VariantInit(&o.v_);
  }
  CVariant& operator=(CVariant o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~CVariant() { VariantClear(&v_); }

  static CVariant String(const QString& s);
  static CVariant Double(double d);
  static CVariant Int(INT i);
  static CVariant Null();

  VARIANT* operator&() { return &v_; }  // NOLINT(google-runtime-operator)
  const VARIANT& get() const { return v_; }
  VARIANT* ptr() { return &v_; }
  VARTYPE vt() const { return v_.vt; }
  bool isEmptyOrNull() const { return v_.vt == VT_EMPTY || v_.vt == VT_NULL; }
  // Hands the value out (this one becomes empty).
  VARIANT detach() {
    VARIANT r = v_;
    VariantInit(&v_);
    return r;
  }
  // The value as text (C locale numbers); empty for empty and null and unconvertible values.
  QString text() const;

 private:
  VARIANT v_;
};

// A Windows RGB value (red in the low byte) as a colour.
QColor ColorOf(COLORREF c);

// Equal types and equal contents; strings byte for byte.
bool SameValue(const VARIANT& a, const VARIANT& b);

// Style flags.
inline constexpr DWORD kGridRowNumbers = 0x01;  // a row-number column 32 pixels wide
inline constexpr DWORD kGridRowMenu = 0x02;     // the row menu and the Insert and Delete keys
inline constexpr DWORD kGridReadOnly = 0x04;    // editing shows no editors
inline constexpr DWORD kGridVLines = 0x08;
inline constexpr DWORD kGridHLines = 0x10;
inline constexpr DWORD kGridEditOnSelect = 0x20;
inline constexpr int kRowNumberWidth = 32;

// Editor kinds.
enum GridEditorKind : LONG {
  kEditNone = 0,
  kEditText = 1,
  kEditDropList = 2,
  kEditDropDown = 3,
  kEditDate = 4,
  kEditTime = 5,
};
enum GridAlign : LONG { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

// Row menu commands.
inline constexpr int kCmdAddRow = 0x9F01;
inline constexpr int kCmdEditRow = 0x9F02;
inline constexpr int kCmdDeleteRow = 0x9F03;

inline constexpr COLORREF kDefaultCellColor = 0xFFFFFFFF;

// The owner's side of the grid, nine callbacks with defaults; each gets the grid's identifier.
class IGridListener {
 public:
  virtual bool CanSelectRow(int /*id*/, int /*row*/) { return true; }
  virtual void OnRowSelected(int /*id*/, int /*row*/) {}
  virtual void OnEditStarted(int /*id*/, int /*row*/) {}
  virtual bool CanDeleteRow(int /*id*/, int /*row*/) { return true; }
  virtual void OnRowAdded(int /*id*/, int /*row*/) {}
  // The callee owns the value.
  virtual void OnCellChanged(int /*id*/, const QString& /*column*/, VARIANT value) { VariantClear(&value); }
  virtual void OnBeginEdit(int /*id*/, int /*row*/) {}
  virtual COLORREF GetCellColor(int /*id*/, int /*row*/, const QString& /*column*/) { return kDefaultCellColor; }
  virtual bool CanEndEdit(int /*id*/) { return true; }

 protected:
  ~IGridListener() = default;
};

// The listener of a grid that was given none.
class CDefaultGridListener final : public IGridListener {};

class CCellGrid;
class CGridEditor;

class CGridColumn {
 public:
  QString name, title;
  int width = 0;
  LONG kind = kEditNone;
  LONG align = kAlignLeft;
  VARTYPE type = VT_BSTR;
  std::vector<std::pair<CVariant, CVariant>> items;  // (value in the cell type, text)
  std::unique_ptr<CGridEditor> editor;
  CVariant start;

  CGridColumn();
  ~CGridColumn();
  // What a cell of this column shows for the value.
  QString TextOf(const VARIANT& v) const;
  // The value converted to the cell type; false when it cannot be.
  bool Convert(const VARIANT& in, CVariant& out) const;
};

class CGridRow {
 public:
  explicit CGridRow(size_t columns) : cells(columns) {}
  std::vector<CVariant> cells;
  CVariant value = CVariant::Int(0);
  bool modified = false;
};

// The editor of one column: a child window of the body, hidden except while a row is edited.
class CGridEditor {
 public:
  CGridEditor(CCellGrid* grid, int column);
  ~CGridEditor();
  void CreateWindow(QWidget* parent, const QFont& font);
  QWidget* Window() const { return window_.data(); }
  // Shows or hides the window at the rectangle; the drop-downs rebuild their lists when shown.
  void Move(const QRect& r, bool show);
  void SetValue(const VARIANT& v);
  void TakeFocus();
  CVariant GetValue() const;
  // The text box, drop-down and picker (null for other kinds).
  QLineEdit* Edit() const { return edit_; }
  QComboBox* Combo() const { return combo_; }
  QDateTimeEdit* Picker() const { return picker_; }
  // The pickers' box: ticked while a date or time is picked, cleared for no value.
  QCheckBox* ValueBox() const { return valueBox_; }
  // Completes the text of a drop-down with typing from its list.
  void Complete();

 private:
  friend class CEditorFilter;
  const CGridColumn& column() const;
  void changed();

  CCellGrid* grid_;
  int column_;
  QPointer<QWidget> window_;
  QLineEdit* edit_ = nullptr;
  QComboBox* combo_ = nullptr;
  QDateTimeEdit* picker_ = nullptr;
  QCheckBox* valueBox_ = nullptr;
  bool filling_ = false;
};

class CCellGridBody;
class CCellGridHeader;

class CCellGrid : public QAbstractScrollArea {
 public:
  explicit CCellGrid(QWidget* parent = nullptr);
  ~CCellGrid() override;

  // Places the grid in parent at the rectangle and shows it. id: the identifier the listener gets.
  void Create(QWidget* parent, const QRect& rect, int id = 0);
  void SetStyle(DWORD style);
  DWORD Style() const { return style_; }
  void SetListener(IGridListener* listener) { listener_ = listener; }
  int Id() const { return id_; }
  // Switches painting and scroll range updates off and on.
  void SetRedraw(bool on);
  bool Redraw() const { return redraw_; }

  int AddColumn(const QString& title, int width, LONG kind, LONG align, VARTYPE type, const QString& name = QString());
  int FindColumn(const QString& name) const;
  HRESULT AddListItem(int column, const VARIANT& value, const VARIANT& text);
  int AddRow();
  void DeleteAllRows();
  HRESULT DeleteRow(int row);
  HRESULT SetCell(int row, int column, const VARIANT& value);
  HRESULT GetCell(int row, int column, VARIANT* value) const;
  bool SelectRow(int row);
  int GetSelectedRow() const { return current_; }
  bool BeginEdit(int row = -1, int column = -1);
  bool EndEdit(bool cancel);
  void EnsureVisible(int row);

  // The text-to-number rule: S_FALSE for blank text, E_FAIL for text that is not wholly a number,
  // else S_OK and the number clamped to [-1e10, 1e10].
  static HRESULT TextToNumber(const VARIANT& cell, double* number);
  // Text cut with "..." until it fits the width or three characters are left.
  static QString CutText(const QFontMetrics& fm, const QString& text, int width);

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const CGridColumn& Column(int i) const { return *columns_[size_t(i)]; }
  CGridColumn& Column(int i) { return *columns_[size_t(i)]; }
  const CGridRow& Row(int i) const { return *rows_[size_t(i)]; }
  bool Editing() const { return editing_; }
  int RowHeight() const { return rowHeight_; }
  int TopRow() const;
  int VisibleRows() const;
  // The row under a body position (-1 past the rows), the column under it (-1 none).
  int RowAt(int y) const;
  int ColumnAt(int x) const;
  // A cell's rectangle in body coordinates.
  QRect CellRect(int row, int column) const;
  // The x of a column's left edge in body coordinates.
  int ColumnLeft(int column) const;

  // The row menu with its three commands (the last two greyed without a current row) and the
  // place the context-menu key opens it at (global coordinates).
  std::unique_ptr<QMenu> CreateRowMenu();
  QPoint MenuKeyPoint() const;
  void RowCommand(int command);

  QWidget* Body() const;
  QWidget* Header() const;
  const QFont& GridFont() const { return font_; }
  const QFont& BoldFont() const { return bold_; }

  // Column sizing in header coordinates: the column whose right border is within 2 pixels.
  int SizingColumnAt(int x) const;
  // The line position while sizing (never closer than 20 pixels to the column's left edge).
  int SizingLine() const { return sizingLine_; }

  // Called by the editors when their value changes.
  void EditorChanged(int column, const CVariant& value);
  // Moves the focus to the next editor of the row after column (Tab).
  void FocusNextEditor(int column, bool back);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  friend class CCellGridBody;
  friend class CCellGridHeader;
  void updateScroll();
  void placeEditors(bool show);
  void paintBody(QPainter& p);
  void paintHeader(QPainter& p);
  void bodyMouse(QMouseEvent* e, bool dbl);
  void headerMouse(QMouseEvent* e);
  int scrollX() const;
  int totalWidth() const;

  std::vector<std::unique_ptr<CGridColumn>> columns_;
  std::vector<std::unique_ptr<CGridRow>> rows_;
  int current_ = -1;
  int editRow_ = -1;
  bool editing_ = false;
  int rowHeight_ = 20;
  QFont font_, bold_;
  DWORD style_ = 0;
  IGridListener* listener_ = nullptr;
  CDefaultGridListener defaults_;
  IGridListener* listener() { return listener_ ? listener_ : &defaults_; }
  bool redraw_ = true;
  int sizing_ = -1;
  int sizingLeft_ = 0;
  int sizingLine_ = -1;
  int id_ = 0;
  CCellGridHeader* header_ = nullptr;
};

}  // namespace fieldunitsx
