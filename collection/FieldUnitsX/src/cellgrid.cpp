// The collector control's grid: values and conversions, the editors, selection and editing, keys
// and mouse, the row menu, column sizing and painting.
#include "cellgrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <qdrawutil.h>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qx/cnumber.h"
#include "qx/ui/datetime.h"

namespace fieldunitsx {

namespace {

// TextToNumber clamps its result to plus or minus this, so larger input is cut down and not
// refused.
constexpr double kNumberLimit = 10000000000.0;
// Applied while a column edge is dragged; AddColumn takes its width as given.
constexpr int kMinColumnWidth = 20;
// The test in SizingColumnAt is strict, so an edge at x = 100 can be caught at 99, 100 and 101.
constexpr int kSizingZone = 2;
// Day 0 of the VT_DATE count.
const QDate kDateZero(1899, 12, 30);

Qt::Alignment alignOf(LONG a) {
  switch (a) {
    case kAlignCenter:
      return Qt::AlignHCenter;
    case kAlignRight:
      return Qt::AlignRight;
    default:
      return Qt::AlignLeft;
  }
}

// The date and time of a VT_DATE value, as they stand (the value carries no time zone, so they are
// kept apart: the workstation's clock has no such time in the hour it skips in spring).
qx::ui::CalendarTime dateTimeOf(double d) {
  const double days = std::floor(d);
  const double frac = d - days;
  const QDate date = kDateZero.addDays(static_cast<qint64>(days));
  // Rounding can reach a full day: 0.999999999 of a day gives 86400000 ms, which QTime would wrap
  // to midnight of the same date. The min below holds it at 23:59:59.999.
  const int ms = static_cast<int>(std::lround(frac * 86400000.0));
  return {date, QTime(0, 0).addMSecs(std::min(ms, 86399999))};
}
// Whole days with no fraction: 1 January 1900 gives 2.
double dateValue(const QDate& date) { return static_cast<double>(kDateZero.daysTo(date)); }
// The part of the day that has passed, with day 0 as its date: 06:00 gives 0.25.
double timeValue(const QTime& time) { return QTime(0, 0).msecsTo(time) / 86400000.0; }

}  // namespace

// ---- Values ----

QColor ColorOf(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The explicit length keeps embedded null characters, and an empty text still gives a VT_BSTR, not
// VT_EMPTY. EditorChanged relies on that.
CVariant CVariant::String(const QString& s) {
  CVariant v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), static_cast<UINT>(s.size()));
  return v;
}
CVariant CVariant::Double(double d) {
  CVariant v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = d;
  return v;
}
CVariant CVariant::Int(INT i) {
  CVariant v;
  v.v_.vt = VT_INT;
  v.v_.intVal = i;
  return v;
}
CVariant CVariant::Null() {
  CVariant v;
  v.v_.vt = VT_NULL;
  return v;
}

// Converts into a temporary, so the value itself keeps its type. A value that cannot become a
// string gives the same empty text as Empty or Null.
QString CVariant::text() const {
  if (isEmptyOrNull()) return QString();
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v_, 0, VT_BSTR))) return QString();
  QString s = t.bstrVal ? QString::fromUtf16(reinterpret_cast<const char16_t*>(t.bstrVal), SysStringLen(t.bstrVal))
                        : QString();
  // The QString above has its own copy of the characters, so the temporary BSTR can go.
  VariantClear(&t);
  return s;
}

// The types must match before values are compared: a VT_INT 1 and a VT_R8 1 are different here.
// That is why cells and list values are both converted to the column's type before they meet.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR: {
      // Lengths are in bytes, so embedded nulls count. A null BSTR has length 0 and equals an
      // empty one, and memcmp is then not reached with a null pointer.
      const UINT la = SysStringByteLen(a.bstrVal), lb = SysStringByteLen(b.bstrVal);
      return la == lb && (la == 0 || std::memcmp(a.bstrVal, b.bstrVal, la) == 0);
    }
    case VT_R8:
    case VT_DATE:
      return a.dblVal == b.dblVal;
    case VT_R4:
      return a.fltVal == b.fltVal;
    case VT_BOOL:
      return a.boolVal == b.boolVal;
    // Signed and unsigned members share the same storage, so comparing the bits is enough for
    // equality.
    case VT_I1:
    case VT_UI1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
      return a.uiVal == b.uiVal;
    // VT_CY is a scaled 64-bit integer, so it is compared exactly, without going through a double.
    case VT_I8:
    case VT_UI8:
    case VT_CY:
      return a.llVal == b.llVal;
    default:
      return a.ulVal == b.ulVal;
  }
}

// ---- Columns ----

CGridColumn::CGridColumn() = default;
CGridColumn::~CGridColumn() = default;

// Brings a value to the column's type for storage. Empty and Null both become VT_NULL and count as
// success; on false the callers fall back to the column's start value.
bool CGridColumn::Convert(const VARIANT& in, CVariant& out) const {
  out = CVariant();
  if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
    out = CVariant::Null();
    return true;
  }
  return SUCCEEDED(VariantChangeType(out.ptr(), &in, 0, type));
}

// Gives the text painted in a cell. A list column shows the text of the matching item, the other
// columns a form that depends on their kind and type.
QString CGridColumn::TextOf(const VARIANT& v) const {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return QString();
  if (!items.empty()) {
    // Searched from the end, so of several items with the same value the one added last supplies
    // the text. SetValue picks the same one for the editor.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (SameValue(it->first.get(), v)) return it->second.text();
    // A value missing from the list stays visible in brackets: 7 shows as [7].
    return QStringLiteral("[%1]").arg(CVariant(v).text());
  }
  if (kind == kEditDate || kind == kEditTime) {
    CVariant d;
    if (FAILED(VariantChangeType(d.ptr(), &v, 0, VT_DATE))) return QString();
    const qx::ui::CalendarTime t = dateTimeOf(d.get().date);
    return kind == kEditDate ? QLocale::system().toString(t.date, QLocale::ShortFormat)
                             : QLocale::system().toString(t.time, QLocale::ShortFormat);
  }
  // Two decimals are for display only: 3.14159 shows as 3.14 in the system's number format, while
  // the cell keeps the full value. SetValue gives a text editor without a list the unrounded text,
  // so an edit does not start from the shortened number.
  if (type == VT_R8) {
    CVariant d;
    if (FAILED(VariantChangeType(d.ptr(), &v, 0, VT_R8))) return QString();
    return QLocale::system().toString(d.get().dblVal, 'f', 2);
  }
  return CVariant(v).text();
}

// ---- Editors ----

class CEditorFilter final : public QObject {
 public:
  explicit CEditorFilter(CGridEditor* editor) : editor_(editor) {}

 protected:
  // Sees events before the editor's widgets do. Returning true swallows the key, returning false
  // lets the widget handle it as usual.
  bool eventFilter(QObject* watched, QEvent* e) override {
    CCellGrid* grid = editor_->grid_;
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      // While the drop-down list is open, Enter and Escape belong to it: they pick or close there
      // and must not end the row's edit.
      const bool popupOpen = editor_->combo_ && editor_->combo_->view()->isVisible();
      switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (popupOpen) return false;
          grid->EndEdit(false);
          return true;
        case Qt::Key_Escape:
          if (popupOpen) return false;
          grid->EndEdit(true);
          return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
          // Tab is swallowed so that the focus stays among the editors of the row and does not
          // follow Qt's own tab order.
          grid->FocusNextEditor(editor_->column_, k->key() == Qt::Key_Backtab);
          return true;
        default:
          return false;
      }
    }
    // Completion runs on release because the line edit already holds the typed character by then.
    // Deleting keys are left out, or the text just removed would be suggested again at once;
    // cursor keys are left out because they type nothing.
    if (e->type() == QEvent::KeyRelease && editor_->combo_ && editor_->column().kind == kEditDropDown) {
      switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
          return false;
        default:
          editor_->Complete();
          return false;
      }
    }
    // A text editor reports its change when it loses the focus, not at each character. The combo
    // box and the pickers report through their signals instead.
    if (e->type() == QEvent::FocusOut && watched == editor_->edit_ && editor_->column().kind == kEditText)
      editor_->changed();
    return false;
  }

 private:
  CGridEditor* editor_;
};

CGridEditor::CGridEditor(CCellGrid* grid, int column) : grid_(grid), column_(column) {}

// Takes the child widgets and the event filter along, since CreateWindow makes the filter a child
// of the window.
CGridEditor::~CGridEditor() { delete window_.data(); }

// Looked up by index at each call. AddColumn appends, so the index an editor was given stays right
// as columns are added.
const CGridColumn& CGridEditor::column() const { return grid_->Column(column_); }

// Builds the widget for the column's kind and leaves it hidden until Move shows it. A column
// without an editor keeps window_ null, which Move and SetValue take as nothing to do.
void CGridEditor::CreateWindow(QWidget* parent, const QFont& font) {
  const CGridColumn& col = column();
  auto* filter = new CEditorFilter(this);
  switch (col.kind) {
    case kEditText: {
      edit_ = new QLineEdit(parent);
      edit_->setAlignment(alignOf(col.align) | Qt::AlignVCenter);
      edit_->installEventFilter(filter);
      window_ = edit_;
      break;
    }
    case kEditDropList:
    case kEditDropDown: {
      combo_ = new QComboBox(parent);
      if (col.kind == kEditDropDown) {
        combo_->setEditable(true);
        // Qt's own completer would compete with Complete() for the text and the selection.
        combo_->setCompleter(nullptr);
        // Item positions must match col.items, because GetValue uses the current index to look up
        // the value. Inserting typed text as a new item would break that.
        combo_->setInsertPolicy(QComboBox::NoInsert);
        combo_->lineEdit()->installEventFilter(filter);
      }
      combo_->installEventFilter(filter);
      // Also fires when the program changes the index; changed() drops those calls while filling_
      // is set.
      QObject::connect(combo_, &QComboBox::currentIndexChanged, combo_, [this] { changed(); });
      window_ = combo_;
      break;
    }
    case kEditDate:
    case kEditTime: {
      auto* box = new QWidget(parent);
      auto* lay = new QHBoxLayout(box);
      lay->setContentsMargins(0, 0, 0, 0);
      lay->setSpacing(0);
      // The box says whether there is a value at all, since a date or time picker cannot be blank.
      // Unticked, GetValue returns an empty value.
      valueBox_ = new QCheckBox(box);
      // The casts give both branches one type; QDateEdit and QTimeEdit pointers do not convert to
      // each other.
      picker_ = col.kind == kEditDate ? static_cast<QDateTimeEdit*>(new QDateEdit(box))
                                      : static_cast<QDateTimeEdit*>(new QTimeEdit(box));
      lay->addWidget(valueBox_);
      lay->addWidget(picker_, 1);
      picker_->installEventFilter(filter);
      valueBox_->installEventFilter(filter);
      QObject::connect(picker_, &QDateTimeEdit::dateTimeChanged, picker_, [this] { changed(); });
      QObject::connect(valueBox_, &QCheckBox::toggled, valueBox_, [this](bool on) {
        picker_->setEnabled(on);
        changed();
      });
      window_ = box;
      break;
    }
    default:
      // No window was made that could own the filter, so it is freed here.
      delete filter;
      return;
  }
  // Done last because the window exists only now; from here on the filter lives exactly as long as
  // it.
  filter->setParent(window_.data());
  window_->setFont(font);
  window_->hide();
}

// Places the editor over its cell. When shown, a combo box is refilled from the column, which is
// how items added after CreateWindow get into it.
void CGridEditor::Move(const QRect& r, bool show) {
  if (!window_) return;
  if (show && combo_) {
    // Clearing and refilling emit index changes, which must not reach the owner as edits.
    filling_ = true;
    // An editor that follows a resize or a scroll keeps what it shows.
    const bool keep = grid_->Editing();
    // BeginEdit calls this before it sets editing_, so a new edit starts with nothing chosen and
    // SetValue then picks the item. During an edit the choice is carried over.
    const int index = keep ? combo_->currentIndex() : -1;
    const QString text = keep && combo_->isEditable() ? combo_->currentText() : QString();
    combo_->clear();
    const CGridColumn& col = column();
    for (size_t i = 0; i < col.items.size(); ++i) combo_->addItem(col.items[i].second.text(), int(i));
    combo_->setCurrentIndex(index < combo_->count() ? index : -1);
    // Must follow setCurrentIndex, which overwrites the edit line and would lose what the user has
    // typed.
    if (keep && combo_->isEditable()) combo_->setEditText(text);
    // Limits the list to about 100 pixels beyond the row's own height: with a row of 24 that is
    // 124 / 24 = 5 items. The inner max avoids dividing by zero for an empty rectangle.
    combo_->setMaxVisibleItems(std::max(1, (r.height() + 100) / std::max(1, r.height())));
    filling_ = false;
  }
  window_->setGeometry(r);
  window_->setVisible(show);
}

// Loads a value into the widget without telling the owner: filling_ makes changed() return at
// once.
void CGridEditor::SetValue(const VARIANT& v) {
  if (!window_) return;
  filling_ = true;
  const CGridColumn& col = column();
  if (edit_) {
    edit_->setText(col.items.empty() ? CVariant(v).text() : col.TextOf(v));
  } else if (combo_) {
    int found = -1;
    // There is no break, so the last matching item wins, as in TextOf.
    for (size_t i = 0; i < col.items.size(); ++i)
      if (SameValue(col.items[i].first.get(), v)) found = int(i);
    combo_->setCurrentIndex(found < combo_->count() ? found : -1);
    if (found < 0 && combo_->isEditable()) combo_->setEditText(QString());
  } else if (picker_) {
    CVariant d;
    // Empty, Null and a value that is no date all untick the box. The picker then keeps its old
    // date, which GetValue does not read while the box is unticked.
    const bool has = v.vt != VT_EMPTY && v.vt != VT_NULL && SUCCEEDED(VariantChangeType(d.ptr(), &v, 0, VT_DATE));
    valueBox_->setChecked(has);
    picker_->setEnabled(has);
    if (has) {
      const qx::ui::CalendarTime t = dateTimeOf(d.get().date);
      if (col.kind == kEditDate)
        picker_->setDate(t.date);
      else
        picker_->setTime(t.time);
    }
  }
  filling_ = false;
}

void CGridEditor::TakeFocus() {
  if (edit_) {
    edit_->setFocus();
    // With everything selected, the first key typed replaces the old text.
    edit_->selectAll();
  } else if (combo_) {
    combo_->setFocus();
  } else if (picker_) {
    picker_->setFocus();
  }
}

// Reads the widget back in the column's type. Input that cannot be converted gives the start
// value, so changed() and EndEdit see no difference: "abc" in a VT_R8 column leaves the cell as it
// was.
CVariant CGridEditor::GetValue() const {
  const CGridColumn& col = column();
  CVariant out;
  if (edit_) {
    const QString t = edit_->text();
    if (t.isEmpty()) return CVariant();
    if (!col.Convert(CVariant::String(t).get(), out)) return col.start;
    return out;
  }
  if (combo_) {
    const int i = combo_->currentIndex();
    // Nothing chosen is an empty value. The second test keeps the index inside the column's list.
    if (i < 0 || size_t(i) >= col.items.size()) return CVariant();
    if (!col.Convert(col.items[size_t(i)].first.get(), out)) return col.start;
    return out;
  }
  if (picker_) {
    if (!valueBox_->isChecked()) return CVariant();
    out.ptr()->vt = VT_DATE;
    // Only the part the picker shows is kept: a date becomes whole days, a time becomes a fraction
    // of day 0.
    out.ptr()->date = col.kind == kEditDate ? dateValue(picker_->date()) : timeValue(picker_->time());
    return out;
  }
  return col.start;
}

// Silent while the program fills the widget and outside an edit. The comparison is with the value
// the cell had when the edit began, so choosing that same value is not reported.
void CGridEditor::changed() {
  if (filling_ || !grid_->Editing()) return;
  const CVariant v = GetValue();
  if (!SameValue(v.get(), column().start.get())) grid_->EditorChanged(column_, v);
}

// Completes the typed text with an item and leaves the added part selected, so that the next key
// replaces it. After "Be" the line shows "Berlin" with "rlin" selected; typing "r" makes it "Ber"
// and the search runs again.
void CGridEditor::Complete() {
  if (!combo_ || !combo_->isEditable()) return;
  QLineEdit* line = combo_->lineEdit();
  QString typed = line->text();
  // A selection that reaches the end of the line is taken as an earlier suggestion and cut off, so
  // only the user's own text is matched.
  if (line->hasSelectedText() && line->selectionStart() + line->selectedText().size() == typed.size())
    typed = typed.left(line->selectionStart());
  if (typed.isEmpty()) return;
  const int n = combo_->count();
  // With 3 items the order is 1, 2, 0.
  for (int k = 1; k <= n; ++k) {
    const int i = k % n;  // the first item is tried last
    const QString item = combo_->itemText(i);
    if (!item.startsWith(typed, Qt::CaseInsensitive)) continue;
    // Comes before setText because it puts the item's full text into the line. The next line
    // restores the user's own spelling: "be" becomes "berlin", not "Berlin".
    combo_->setCurrentIndex(i);
    line->setText(typed + item.mid(typed.size()));
    line->setSelection(int(typed.size()), int(item.size() - typed.size()));
    return;
  }
}

// ---- Body and header ----

class CCellGridBody final : public QWidget {
 public:
  explicit CCellGridBody(QWidget* parent) : QWidget(parent) {}
};

class CCellGridHeader final : public QWidget {
 public:
  // Without tracking, moves arrive only while a button is held, and the sizing cursor could not
  // appear over a column edge.
  explicit CCellGridHeader(CCellGrid* grid) : QWidget(grid), grid_(grid) { setMouseTracking(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    grid_->paintHeader(p);
  }
  void mousePressEvent(QMouseEvent* e) override { grid_->headerMouse(e); }
  void mouseMoveEvent(QMouseEvent* e) override { grid_->headerMouse(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { grid_->headerMouse(e); }

 private:
  CCellGrid* grid_;
};

// ---- The grid ----

CCellGrid::CCellGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setViewport(new CCellGridBody(this));
  setFocusPolicy(Qt::StrongFocus);
  font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  bold_ = font_;
  bold_.setWeight(QFont::Bold);
  setFont(font_);
  {
    // A combo box is measured to set the row height, so that this kind of editor fits into a cell.
    QComboBox probe;
    probe.setFont(font_);
    rowHeight_ = std::max(1, probe.sizeHint().height());
  }
  // Must exist before updateScroll runs, which positions it.
  header_ = new CCellGridHeader(this);
  // Leaves a strip one row high above the body, where updateScroll puts the header.
  setViewportMargins(0, rowHeight_, 0, 0);
  // The vertical bar counts rows, so one step is one row.
  verticalScrollBar()->setSingleStep(1);
  updateScroll();
}

CCellGrid::~CCellGrid() {
  // Nothing reaches the owner while the grid goes (an editor losing the focus, for one); the
  // editor windows are children of the body, and the editors delete them first.
  listener_ = nullptr;
  editing_ = false;
  for (auto& c : columns_) c->editor.reset();
}

void CCellGrid::Create(QWidget* parent, const QRect& rect, int id) {
  // Passed to the listener with each callback, so one listener can tell several grids apart.
  id_ = id;
  setParent(parent);
  setGeometry(rect);
  show();
}

void CCellGrid::SetStyle(DWORD style) {
  style_ = style;
  updateScroll();
  viewport()->update();
  header_->update();
}

// While off, both paint methods return at once and AddRow leaves the scroll range alone. Switching
// on makes up for it, so a bulk fill costs one update.
void CCellGrid::SetRedraw(bool on) {
  redraw_ = on;
  if (!on) return;
  updateScroll();
  viewport()->update();
  header_->update();
}

QWidget* CCellGrid::Body() const { return viewport(); }
QWidget* CCellGrid::Header() const { return header_; }

// Add the columns before the rows: a row gets its cells in AddRow, one for each column there is at
// that moment.
int CCellGrid::AddColumn(const QString& title, int width, LONG kind, LONG align, VARTYPE type, const QString& name) {
  auto col = std::make_unique<CGridColumn>();
  col->title = title;
  col->name = name.isEmpty() ? title : name;
  col->width = width;
  col->kind = kind;
  col->align = align;
  // Date and time columns store VT_DATE whatever the caller asked for, because their editors
  // return that type and SameValue needs equal types.
  col->type = (kind == kEditDate || kind == kEditTime) ? VARTYPE(VT_DATE) : type;
  const int index = ColumnCount();
  // The column must be in the list before CreateWindow, which looks it up by index.
  columns_.push_back(std::move(col));
  columns_.back()->editor = std::make_unique<CGridEditor>(this, index);
  columns_.back()->editor->CreateWindow(viewport(), font_);
  updateScroll();
  viewport()->update();
  header_->update();
  return index;
}

// Ignores case and searches from the end, so of two columns with the same name the later one is
// found; -1 if there is none.
int CCellGrid::FindColumn(const QString& name) const {
  for (int i = ColumnCount() - 1; i >= 0; --i)
    if (columns_[size_t(i)]->name.compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

HRESULT CCellGrid::AddListItem(int column, const VARIANT& value, const VARIANT& text) {
  if (column < 0 || column >= ColumnCount()) return E_INVALIDARG;
  CGridColumn& col = Column(column);
  CVariant v;
  // The value takes the column's type, or no cell would ever match it in SameValue. The text is
  // kept as given.
  const HRESULT hr = VariantChangeType(v.ptr(), &value, 0, col.type);
  if (FAILED(hr)) return hr;
  col.items.emplace_back(std::move(v), CVariant(text));
  return S_OK;
}

int CCellGrid::AddRow() {
  // A grid without columns takes no rows, and -1 tells the caller so.
  if (columns_.empty()) return -1;
  rows_.push_back(std::make_unique<CGridRow>(columns_.size()));
  if (redraw_) {
    updateScroll();
    viewport()->update();
  }
  return RowCount() - 1;
}

void CCellGrid::DeleteAllRows() {
  // Cancelling cannot be refused by the listener, so the edit is over before its row disappears.
  EndEdit(true);
  rows_.clear();
  current_ = -1;
  editRow_ = -1;
  verticalScrollBar()->setValue(0);
  updateScroll();
  viewport()->update();
}

HRESULT CCellGrid::DeleteRow(int row) {
  if (row < 0 || row >= RowCount()) return E_INVALIDARG;
  // An edit in the deleted row is dropped; an edit in another row goes on.
  if (editing_ && editRow_ == row) EndEdit(true);
  // The rows after it move up by one, so the indexes below follow: deleting row 2 turns a current
  // or edited row 5 into row 4.
  rows_.erase(rows_.begin() + row);
  if (current_ == row)
    current_ = -1;
  else if (current_ > row)
    --current_;
  if (editRow_ > row) --editRow_;
  updateScroll();
  viewport()->update();
  return S_OK;
}

// For values from the owner: the listener is not called and the row is not marked modified.
// EndEdit does the marking for the user's changes.
HRESULT CCellGrid::SetCell(int row, int column, const VARIANT& value) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return E_INVALIDARG;
  const CGridColumn& col = Column(column);
  CVariant v;
  if (!col.Convert(value, v)) v = col.start;
  // The editor of a row being edited shows what the owner put into its cell.
  if (editing_ && row == editRow_ && col.kind != kEditNone) col.editor->SetValue(v.get());
  rows_[size_t(row)]->cells[size_t(column)] = std::move(v);
  if (redraw_) viewport()->update(CellRect(row, column));
  return S_OK;
}

HRESULT CCellGrid::GetCell(int row, int column, VARIANT* value) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return E_INVALIDARG;
  if (!value) return E_POINTER;
  // The old content is overwritten, not freed, so the caller must pass a variant that owns
  // nothing. The result is a copy that the caller has to clear.
  VariantInit(value);
  return VariantCopy(value, &rows_[size_t(row)]->cells[size_t(column)].get());
}

// The owner may refuse first, then an open edit must end, and only then does the selection move;
// on false it stays where it was. A row outside the grid, such as -1, clears the selection.
bool CCellGrid::SelectRow(int row) {
  if (!listener()->CanSelectRow(id_, row)) return false;
  if (!EndEdit(false)) return false;
  current_ = (row >= 0 && row < RowCount()) ? row : -1;
  EnsureVisible(current_);
  viewport()->update();
  listener()->OnRowSelected(id_, current_);
  if ((style_ & kGridEditOnSelect) && current_ >= 0) BeginEdit(current_, 0);
  return true;
}

// A negative row means the current one, a negative column the first. Returns false if an edit is
// already open, if there is no such row or if the grid is read-only.
bool CCellGrid::BeginEdit(int row, int column) {
  if (editing_) return false;
  const int r = row < 0 ? current_ : row;
  if (r < 0 || r >= RowCount()) return false;
  // Called before the read-only test, so the owner hears of the attempt in a read-only grid too.
  listener()->OnBeginEdit(id_, r);
  if (style_ & kGridReadOnly) return false;
  editRow_ = r;
  // Comes before SetValue because Move empties and refills the combo boxes, and before editing_ is
  // set so that Move does not carry over the last edit's choice.
  placeEditors(true);
  const int from = column < 0 ? 0 : column;
  CGridEditor* focus = nullptr;
  for (int c = 0; c < ColumnCount(); ++c) {
    CGridColumn& col = Column(c);
    if (col.kind == kEditNone) continue;
    // The reference for changed() and EndEdit, and what GetValue falls back to on unusable input.
    col.start = rows_[size_t(r)]->cells[size_t(c)];
    col.editor->SetValue(col.start.get());
    // The first editable column at or after the wanted one gets the focus: a double click on a
    // fixed column 3 goes to column 4 if that has an editor.
    if (!focus && c >= from) focus = col.editor.get();
  }
  editing_ = true;
  if (focus) focus->TakeFocus();
  listener()->OnEditStarted(id_, r);
  return true;
}

// Returns false only when the listener refuses to end the edit; the editors then stay open with
// their content. Cancelling does not ask and writes nothing.
bool CCellGrid::EndEdit(bool cancel) {
  if (!editing_) return true;
  if (!cancel) {
    if (!listener()->CanEndEdit(id_)) return false;
    for (int c = 0; c < ColumnCount(); ++c) {
      CGridColumn& col = Column(c);
      if (col.kind == kEditNone) continue;
      CVariant v = col.editor->GetValue();
      // Unchanged columns are skipped, so a row is marked modified only when some editor's value
      // differs from its start value.
      if (SameValue(v.get(), col.start.get())) continue;
      CVariant stored;
      // Also turns the empty value of a cleared editor into the VT_NULL that cells store.
      if (!col.Convert(v.get(), stored)) stored = col.start;
      rows_[size_t(editRow_)]->cells[size_t(c)] = std::move(stored);
      rows_[size_t(editRow_)]->modified = true;
    }
  }
  // Cleared before setFocus, because taking the focus from a text editor runs changed(), which
  // would otherwise report an edit that is already over or cancelled.
  editing_ = false;
  // Moves the focus to the grid before the editors are hidden, so the arrow keys go on working
  // there and Qt does not pick another widget.
  setFocus();
  placeEditors(false);
  viewport()->update();
  return true;
}

// Tells the owner about a change in progress; the cell is not written until EndEdit. A cleared
// editor is reported as an empty string.
void CCellGrid::EditorChanged(int column, const CVariant& value) {
  CVariant v = value.isEmptyOrNull() ? CVariant::String(QString()) : value;
  listener()->OnCellChanged(id_, Column(column).name, v.detach());
}

void CCellGrid::FocusNextEditor(int column, bool back) {
  const int n = ColumnCount();
  for (int k = 1; k <= n; ++k) {
    // Wraps at both ends. The extra + n handles a negative remainder: with 4 columns, going back
    // from 0 gives -1, then 3. The last step returns to the starting column, so a lone editor
    // keeps the focus.
    const int c = ((back ? column - k : column + k) % n + n) % n;
    if (Column(c).kind != kEditNone) {
      Column(c).editor->TakeFocus();
      return;
    }
  }
}

void CCellGrid::placeEditors(bool show) {
  for (int c = 0; c < ColumnCount(); ++c) {
    CGridColumn& col = Column(c);
    if (col.kind == kEditNone) continue;
    // A row scrolled out of view gets a rectangle outside the body, which clips its children, so
    // the editors need not be hidden.
    col.editor->Move(editRow_ >= 0 ? CellRect(editRow_, c) : QRect(), show);
  }
}

// Scrolls as little as needed: with rows 0 to 9 in view, row 12 sets the bar to 3 and becomes the
// last full row.
void CCellGrid::EnsureVisible(int row) {
  if (row < 0 || row >= RowCount()) return;
  const int top = TopRow();
  const int vis = std::max(1, VisibleRows());
  if (row < top)
    verticalScrollBar()->setValue(row);
  else if (row >= top + vis)
    verticalScrollBar()->setValue(row - vis + 1);
}

int CCellGrid::TopRow() const { return verticalScrollBar()->value(); }
// Counts full rows only; paintBody adds one for the row cut off at the bottom.
int CCellGrid::VisibleRows() const { return viewport()->height() / rowHeight_; }
int CCellGrid::scrollX() const { return horizontalScrollBar()->value(); }

int CCellGrid::totalWidth() const {
  int w = (style_ & kGridRowNumbers) ? kRowNumberWidth : 0;
  for (const auto& c : columns_) w += c->width;
  return w;
}

// In viewport coordinates, so the result is negative for a column scrolled off to the left.
int CCellGrid::ColumnLeft(int column) const {
  int x = ((style_ & kGridRowNumbers) ? kRowNumberWidth : 0) - scrollX();
  for (int c = 0; c < column && c < ColumnCount(); ++c) x += Column(c).width;
  return x;
}

// The row is not checked: one above the top row gives a negative y. With a row height of 24 and
// top row 3, row 5 starts at 48.
QRect CCellGrid::CellRect(int row, int column) const {
  if (column < 0 || column >= ColumnCount()) return QRect();
  return QRect(ColumnLeft(column), (row - TopRow()) * rowHeight_, Column(column).width, rowHeight_);
}

// Returns -1 for the empty area below the last row, which bodyMouse uses to clear the selection.
int CCellGrid::RowAt(int y) const {
  if (y < 0) return -1;
  const int row = (TopRow() * rowHeight_ + y) / rowHeight_;
  return row < RowCount() ? row : -1;
}

int CCellGrid::ColumnAt(int x) const {
  for (int c = 0; c < ColumnCount(); ++c) {
    const int left = ColumnLeft(c);
    if (x >= left && x < left + Column(c).width) return c;
  }
  return -1;
}

void CCellGrid::updateScroll() {
  const int vis = VisibleRows();
  // Ends where the last page is full: 30 rows with 10 in view give a maximum of 20.
  verticalScrollBar()->setRange(0, std::max(0, RowCount() - std::max(1, vis)));
  verticalScrollBar()->setPageStep(std::max(1, vis));
  horizontalScrollBar()->setRange(0, std::max(0, totalWidth() - viewport()->width()));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  const QRect vp = viewport()->geometry();
  // The header is a child of the grid, not of the body, so it is placed by hand in the margin
  // above the viewport. It does not scroll up and down with the rows.
  header_->setGeometry(vp.x(), vp.y() - rowHeight_, vp.width(), rowHeight_);
}

void CCellGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScroll();
  // After updateScroll, since a new range can move the scroll position the cells are placed by.
  if (editing_) placeEditors(true);
}

// The distances are not used: everything is repainted from the bar values, and the vertical one
// counts rows, not pixels.
void CCellGrid::scrollContentsBy(int, int) {
  viewport()->update();
  header_->update();
  if (editing_) placeEditors(true);
}

// The body has no handlers of its own; its paint and mouse events arrive here. The rest goes to
// the base class.
bool CCellGrid::viewportEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Paint: {
      QPainter p(viewport());
      paintBody(p);
      return true;
    }
    case QEvent::MouseButtonPress:
      bodyMouse(static_cast<QMouseEvent*>(e), false);
      return true;
    case QEvent::MouseButtonDblClick:
      bodyMouse(static_cast<QMouseEvent*>(e), true);
      return true;
    default:
      return QAbstractScrollArea::viewportEvent(e);
  }
}

void CCellGrid::bodyMouse(QMouseEvent* e, bool dbl) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint pos = e->position().toPoint();
  const int row = RowAt(pos.y());
  // Taking the focus makes an open text editor report its change before SelectRow ends the edit.
  setFocus();
  // The right button selects too, so that the row menu acts on the row under the mouse. If the
  // owner refuses the new row, a double click does not start an edit.
  if (row != current_ && !SelectRow(row)) return;
  if (dbl && e->button() == Qt::LeftButton && row >= 0) BeginEdit(row, ColumnAt(pos.x()));
}

void CCellGrid::keyPressEvent(QKeyEvent* e) {
  const int rows = RowCount();
  QScrollBar* v = verticalScrollBar();
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      BeginEdit(-1, -1);
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // Scrolls first and then selects whichever row is now on top. The test below keeps an empty
      // grid from selecting row 0.
      v->setValue(v->value() + (e->key() == Qt::Key_PageUp ? -1 : 1) * v->pageStep());
      if (TopRow() < rows) SelectRow(TopRow());
      return;
    case Qt::Key_Home:
      v->setValue(0);
      if (rows > 0) SelectRow(0);
      return;
    case Qt::Key_End:
      v->setValue(v->maximum());
      if (rows > 0) SelectRow(rows - 1);
      return;
    case Qt::Key_Up:
      if (rows == 0) return;
      // With nothing selected, Up starts at the last row and Down at the first.
      if (current_ < 0)
        SelectRow(rows - 1);
      else if (current_ > 0)
        SelectRow(current_ - 1);
      return;
    case Qt::Key_Down:
      if (rows == 0) return;
      if (current_ < 0)
        SelectRow(0);
      else if (current_ + 1 < rows)
        SelectRow(current_ + 1);
      return;
    case Qt::Key_Insert:
      // The keys work only where the row menu is switched on, and they run the same commands.
      if (style_ & kGridRowMenu) RowCommand(kCmdAddRow);
      return;
    case Qt::Key_Delete:
      if (style_ & kGridRowMenu) RowCommand(kCmdDeleteRow);
      return;
    default:
      QAbstractScrollArea::keyPressEvent(e);
  }
}

void CCellGrid::wheelEvent(QWheelEvent* e) {
  const int notches = e->angleDelta().y() / 120;
  // One notch is 120 units. At 3 lines a notch, a turn towards the user gives -1 and moves the bar
  // 3 rows down.
  verticalScrollBar()->setValue(verticalScrollBar()->value() - notches * QApplication::wheelScrollLines());
  e->accept();
}

std::unique_ptr<QMenu> CCellGrid::CreateRowMenu() {
  auto menu = std::make_unique<QMenu>(this);
  // Delete and Edit need a selected row; Add does not.
  const bool row = current_ >= 0;
  // The text after the tab is shown as the shortcut; the key itself is handled in keyPressEvent.
  menu->addAction(QStringLiteral("Add Row\tIns"))->setData(kCmdAddRow);
  QAction* del = menu->addAction(QStringLiteral("Delete Row\tDel"));
  del->setData(kCmdDeleteRow);
  del->setEnabled(row);
  QAction* edit = menu->addAction(QStringLiteral("Edit Row\tEnter"));
  edit->setData(kCmdEditRow);
  edit->setEnabled(row);
  return menu;
}

QPoint CCellGrid::MenuKeyPoint() const { return mapToGlobal(QPoint(10, 10)); }

void CCellGrid::contextMenuEvent(QContextMenuEvent* e) {
  if (!(style_ & kGridRowMenu)) return;
  auto menu = CreateRowMenu();
  // A menu opened by key has no useful mouse position, so it appears near the grid's corner.
  const QPoint at = e->reason() == QContextMenuEvent::Keyboard ? MenuKeyPoint() : e->globalPos();
  if (QAction* chosen = menu->exec(at)) RowCommand(chosen->data().toInt());
}

void CCellGrid::RowCommand(int command) {
  switch (command) {
    case kCmdAddRow: {
      const int row = AddRow();
      if (row < 0) return;
      // Comes before the selection and the edit, so that values the owner sets here are already in
      // the cells when the editors load them.
      listener()->OnRowAdded(id_, row);
      SelectRow(row);
      EnsureVisible(row);
      // With kGridEditOnSelect the selection has already started the edit, and this call simply
      // returns false.
      BeginEdit(row, -1);
      return;
    }
    case kCmdDeleteRow: {
      // Kept in a local because SelectRow(-1) resets current_.
      const int row = current_;
      if (row < 0 || !listener()->CanDeleteRow(id_, row)) return;
      // Ends an open edit and tells the owner that nothing is selected before the row goes. If
      // either is refused, the row stays.
      if (!SelectRow(-1)) return;
      DeleteRow(row);
      return;
    }
    case kCmdEditRow:
      BeginEdit(-1, -1);
      return;
    default:
      return;
  }
}

// ---- Column sizing ----

int CCellGrid::SizingColumnAt(int x) const {
  // From the right, so that when a column of width 0 shares its edge with the one before it, the
  // narrow one is caught and can be widened again.
  for (int c = ColumnCount() - 1; c >= 0; --c) {
    const int right = ColumnLeft(c) + Column(c).width;
    if (std::abs(x - right) < kSizingZone) return c;
  }
  return -1;
}

// sizing_ holds the dragged column, or -1 between drags. A press on an edge sets it, moves shift
// only the line, and the release writes the new width.
void CCellGrid::headerMouse(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  if (e->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
    const int c = SizingColumnAt(x);
    if (c < 0) return;
    sizing_ = c;
    sizingLeft_ = ColumnLeft(c);
    // Stops the line at the minimum width: with the column's left edge at 50 it does not go below
    // 70.
    sizingLine_ = std::max(x, sizingLeft_ + kMinColumnWidth);
    // Keeps moves and the release coming here when the mouse leaves the thin header during the
    // drag.
    header_->grabMouse();
    viewport()->update();
    header_->update();
    return;
  }
  if (e->type() == QEvent::MouseMove) {
    if (sizing_ < 0) {
      if (SizingColumnAt(x) >= 0)
        header_->setCursor(Qt::SizeHorCursor);
      else
        header_->unsetCursor();
      return;
    }
    sizingLine_ = std::max(x, sizingLeft_ + kMinColumnWidth);
    viewport()->update();
    header_->update();
    return;
  }
  if (e->type() == QEvent::MouseButtonRelease && sizing_ >= 0) {
    sizingLine_ = std::max(x, sizingLeft_ + kMinColumnWidth);
    // At least kMinColumnWidth because of the max above: a line at 130 with the left edge at 50
    // gives 80.
    Column(sizing_).width = sizingLine_ - sizingLeft_;
    sizing_ = -1;
    sizingLine_ = -1;
    header_->releaseMouse();
    if (editing_) placeEditors(true);
    updateScroll();
    viewport()->update();
    header_->update();
  }
}

// ---- Painting ----

QString CCellGrid::CutText(const QFontMetrics& fm, const QString& text, int width) {
  // Text that fits is returned as it is. Otherwise characters go from the end until it fits with
  // the dots, but three are kept, so the result can still be wider than a very narrow column.
  if (fm.horizontalAdvance(text) <= width) return text;
  QString s = text;
  while (s.size() > 3 && fm.horizontalAdvance(s + QStringLiteral("...")) > width) s.chop(1);
  return s + QStringLiteral("...");
}

void CCellGrid::paintHeader(QPainter& p) {
  if (!redraw_) return;
  const QPalette& pal = palette();
  p.fillRect(header_->rect(), pal.color(QPalette::Button));
  p.setFont(bold_);
  const QFontMetrics fm(bold_);
  if (style_ & kGridRowNumbers)
    qDrawShadePanel(&p, QRect(-scrollX(), 0, kRowNumberWidth, rowHeight_), pal, false, 1, nullptr);
  for (int c = 0; c < ColumnCount(); ++c) {
    const CGridColumn& col = Column(c);
    const QRect box(ColumnLeft(c), 0, col.width, rowHeight_);
    qDrawShadePanel(&p, box, pal, false, 1, nullptr);
    const QRect text = box.adjusted(2, 1, -2, -1);
    p.setPen(pal.color(QPalette::ButtonText));
    p.drawText(text, int(alignOf(col.align) | Qt::AlignVCenter), CutText(fm, col.title, text.width()));
  }
  if (sizing_ >= 0) {
    // XOR with white inverts what lies beneath, so the line shows on any colour. paintBody draws
    // it at the same x, and the two look like one line.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::white);
    p.drawLine(sizingLine_, 0, sizingLine_, rowHeight_);
  }
}

void CCellGrid::paintBody(QPainter& p) {
  if (!redraw_) return;
  const QPalette& pal = palette();
  const QRect all = viewport()->rect();
  p.fillRect(all, pal.color(QPalette::Base));
  p.setFont(font_);
  const QFontMetrics fm(font_);
  const int top = TopRow();
  // One row more than fits completely, for the part of a row visible at the bottom.
  const int last = std::min(RowCount(), top + VisibleRows() + 1);
  const int right = totalWidth() - scrollX();
  const bool numbers = style_ & kGridRowNumbers;
  for (int r = top; r < last; ++r) {
    const int y = (r - top) * rowHeight_;
    const bool cur = r == current_;
    if (cur) p.fillRect(QRect(numbers ? kRowNumberWidth - scrollX() : -scrollX(), y, right, rowHeight_),
                        pal.color(QPalette::Highlight));
    if (numbers) {
      const QRect box(-scrollX(), y, kRowNumberWidth, rowHeight_);
      p.fillRect(box, pal.color(QPalette::Button));
      qDrawShadePanel(&p, box, pal, cur, 1, nullptr);
      p.setPen(pal.color(QPalette::ButtonText));
      p.drawText(box.adjusted(2, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, QString::number(r + 1));
    }
    for (int c = 0; c < ColumnCount(); ++c) {
      const CGridColumn& col = Column(c);
      const QRect cell = CellRect(r, c);
      // The current row keeps its highlight, so the owner's colours are not asked for there.
      // Elsewhere the listener is called for each cell of the painted rows at every repaint, so
      // its answer has to be quick.
      if (!cur) {
        const COLORREF colour = listener()->GetCellColor(id_, r, col.name);
        if (colour != kDefaultCellColor) p.fillRect(cell, ColorOf(colour));
      }
      p.setPen(pal.color(cur ? QPalette::HighlightedText : QPalette::Text));
      const QRect text = cell.adjusted(2, 0, -2, 0);
      p.drawText(text, int(alignOf(col.align) | Qt::AlignVCenter),
                 CutText(fm, col.TextOf(rows_[size_t(r)]->cells[size_t(c)].get()), text.width()));
    }
  }
  // Column lines stop at the last row, and an empty grid gets none.
  const int bottom = std::min(all.height(), (RowCount() - top) * rowHeight_);
  p.setPen(pal.color(QPalette::Dark));
  if ((style_ & kGridVLines) && bottom > 0)
    for (int c = 0; c < ColumnCount(); ++c) {
      // The last pixel inside the column, so the next cell's fill does not cover it.
      const int x = ColumnLeft(c) + Column(c).width - 1;
      p.drawLine(x, 0, x, bottom - 1);
    }
  if (style_ & kGridHLines)
    for (int r = top; r < last; ++r) {
      const int y = (r - top + 1) * rowHeight_ - 1;
      p.drawLine(numbers ? kRowNumberWidth - scrollX() : -scrollX(), y, right - 1, y);
    }
  if (sizing_ >= 0) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::white);
    p.drawLine(sizingLine_, 0, sizingLine_, all.height());
  }
}

// ---- Text to number ----

HRESULT CCellGrid::TextToNumber(const VARIANT& cell, double* number) {
  if (!number) return E_POINTER;
  const QString text = CVariant(cell).text().trimmed();
  // S_FALSE means no text, and *number is left untouched. It passes SUCCEEDED, so callers must
  // test for S_OK before using the number.
  if (text.isEmpty()) return S_FALSE;
  // Accepts "12.", ".5" and "-1e3", with the point as the only decimal sign; "1,5", "0x10" and
  // "inf" fail.
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  if (!kNumber.match(text).hasMatch()) return E_FAIL;
  // The pattern lets only ASCII through, so nothing is lost here.
  const QByteArray bytes = text.toLatin1();
  double d = qx::strtodC(bytes.constData(), nullptr);
  if (std::isnan(d)) return E_FAIL;
  *number = std::clamp(d, -kNumberLimit, kNumberLimit);
  return S_OK;
}

}  // namespace fieldunitsx
