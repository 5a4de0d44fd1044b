/*
 * Shows the model's parameters as blocks of grid rows and turns the user's edits back into model
 * calls. A parameter takes one row per variable, at least one; its own columns are spanned over
 * the block, and RowAt maps a row back to parameter and variable indexes through that span and the
 * number cell. Initialize fills the blocks through fillAll, fillParam, fillLevels and
 * fillVariable. An edit passes startEditing, openEdits, endEditing and commit, and FinishEditing
 * closes the model's open edits before rows change. A rejected text stays in refused_, which holds
 * the current cell in place.
 */
#include "formulagrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formulaeditmodel.h"
#include "qx/cnumber.h"
#include "qx/decimals.h"
#include "qx/text.h"
#include "texts.h"

namespace formulas {

using qx::grid::CellStyle;
using qx::grid::GridModel;
using qx::grid::Span;

namespace {

// A refusal the grid has shown itself (a level or days text without a number).
constexpr HRESULT kRefusedShown = 0x00000404;

// The static cell of the formula text: a text too long for the cell ends in an ellipsis.
constexpr int kCellEllipsis = 0x7F01;

class CEllipsisStatic final : public qx::grid::CellControl {
 public:
  void paint(QPainter& painter, const QRect& rect, const CellStyle& style, const qx::grid::GridView&) const override {
    // The text is inset by two pixels on each side, and the elision uses the same narrowed width,
    // so the ellipsis stays inside the cell.
    const QRect text = rect.adjusted(2, 0, -2, 0);
    painter.setPen(Qt::black);
    painter.drawText(text, static_cast<int>(style.alignment) | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(style.value, Qt::ElideRight, text.width()));
  }
};

QString number(const char* format, double v) {
  char buf[64];
  qx::snprintfC(buf, sizeof buf, format, v);  // a point whatever the desktop's locale is
  return QString::fromLatin1(buf);
}
// A negative count is shown as [0]; 3 gives [3].
QString count(LONG n) { return QStringLiteral("[%1]").arg(static_cast<unsigned long>(n < 0 ? 0 : n)); }
QString utf8(const std::string& s) { return QString::fromStdString(s); }

// The order in which the editor's name maps yield their names: 17 buckets of the string hash
// h = h * 33 + c over the signed bytes of the Windows-1251 text, the newest entry of a bucket first.
std::vector<std::pair<QString, LONG>> hashOrder(const std::vector<std::pair<QString, LONG>>& inserted) {
  // For "ab" the bytes are 97 and 98, so h = 97 * 33 + 98 = 3299 and the entry goes to bucket 3299
  // % 17 = 1. Buckets are then read from 0 to 16, and two names in one bucket come out in reverse
  // order of insertion.
  std::vector<std::vector<std::pair<QString, LONG>>> buckets(17);
  for (const auto& e : inserted) {
    const std::u16string w = e.first.toStdU16String();
    std::string ansi(w.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(1251, 0, w.data(), static_cast<int>(w.size()), ansi.data(),
                                      static_cast<int>(ansi.size()), nullptr, nullptr);
    // A failed or empty conversion leaves an empty string, whose hash 0 puts the entry into bucket
    // 0, so no entry is lost.
    ansi.resize(n > 0 ? static_cast<size_t>(n) : 0);
    uint32_t h = 0;
    // Going through signed char extends the sign of bytes from 128 up: the Cyrillic capital A,
    // 0xC0, adds -64 modulo 2^32 and not 192. Unsigned bytes could land in another bucket and so
    // change the order of the choices.
    for (char c : ansi) h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    auto& b = buckets[h % 17];
    b.insert(b.begin(), e);
  }
  std::vector<std::pair<QString, LONG>> out;
  for (const auto& b : buckets) out.insert(out.end(), b.begin(), b.end());
  return out;
}

QString joined(const std::vector<std::pair<QString, LONG>>& map) {
  QStringList names;
  for (const auto& e : map) names << e.first;
  return names.join(QLatin1Char('\n'));
}

// The result points into the map and holds only while the map is unchanged. Null means that the id
// has no name, which fillVariable turns into E_FAIL.
const QString* nameOf(const std::vector<std::pair<QString, LONG>>& map, LONG id) {
  for (const auto& e : map)
    if (e.second == id) return &e.first;
  return nullptr;
}
// The first match wins, so of two entries with the same name the earlier one gives the id.
std::optional<LONG> idOf(const std::vector<std::pair<QString, LONG>>& map, const QString& name) {
  for (const auto& e : map)
    if (e.first == name) return e.second;
  return std::nullopt;
}

// The image of a variable's name cell: with or without a data source.
QString variableImage(const std::string& sourcePath) {
  return sourcePath.empty() ? QStringLiteral("VARIABLEW") : QStringLiteral("VARIABLE");
}

// ICON_TEMP becomes BITMAP_TEMP; a name without ICON_ comes back unchanged.
QString iconName(const std::string& icon) {
  QString name = utf8(icon);
  name.replace(QStringLiteral("ICON_"), QStringLiteral("BITMAP_"));
  return name;
}

}  // namespace

// ---- Number rules ----

std::optional<double> leadingNumber(const QString& text) {
  // The scan finds how much of the text is a number and converts just that part, so " 12,5 bar"
  // gives 12.5 and the rest is ignored. A digit must follow the optional sign: "-", ".5" and "abc"
  // give nothing, and "0x10" stops at the x and gives 0.
  const std::string s = text.toStdString();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  if (j >= s.size() || s[j] < '0' || s[j] > '9') return std::nullopt;
  // Digits, an optional fraction and an optional exponent, decimal only.
  size_t k = j;
  while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  if (k < s.size() && (s[k] == '.' || s[k] == ',')) {  // a typed comma is a decimal sign too
    ++k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
  }
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    // The exponent counts only if it has a digit: "2e3" gives 2000, while "2e" and "2e+" end
    // before the e and give 2.
    size_t e = k + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
      while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
      k = e;
    }
  }
  return qx::strtodTyped(s.substr(i, k - i).c_str(), nullptr);
}

double levelOf(double x) {
  // The negated comparison is also true for NaN, which so ends at the lower bound. The result
  // always lies between -1e10 and 1e10, and 1.2345 becomes 1.234.
  if (!(x >= -1e10)) return -1e10;
  if (x > 1e10) return 1e10;
  return qx::floorThousandths(x);  // a number of three decimals or fewer is kept as it is
}

ULONG daysOf(double x) {
  // The value is cut to tenths first and the final cast drops the rest: 2.75 becomes 2.7 and then
  // 2. Zero, negative numbers and NaN give 0, and a value too large for 32 bits gives the maximum,
  // because casting a double outside the range of ULONG is undefined.
  const double d = std::floor(x * 10.0) / 10.0;
  if (!(d > 0)) return 0;
  if (d >= 4294967295.0) return 0xFFFFFFFF;
  return static_cast<ULONG>(d);
}

// Maps a model error to the column to mark. 0 stands for no column; it cannot clash with a real
// one, as column 0 is hidden, and it makes showError use the error display.
int columnOfError(LONG code) {
  switch (code) {
    case kErrAlarmHigh: return kColAlarmHigh;
    case kErrAlarmLow: return kColAlarmLow;
    case kErrWarningHigh: return kColWarningHigh;
    case kErrWarningLow: return kColWarningLow;
    case kErrAbsChange: return kColAbsChange;
    case kErrRelChange: return kColRelChange;
    case kErrDays: return kColDays;
    case kErrNameEmpty: case kErrNameLong: case kErrNameChars: case kErrNameNotUnique: return kColName;
    case kErrUnit: return kColUnit;
    case kErrFormula: case kErrFormulaLong: return kColFormula;
    case kErrVarNameEmpty: case kErrVarNameLong: case kErrVarNameChars: case kErrVarNameNotUnique: return kColVarName;
    case kErrVarType: return kColVarType;
    case kErrVarDimension: return kColVarDimension;
    case kErrSource: return kColSource;
    default: return 0;
  }
}

// ---- The grid ----

CFormulaGrid::CFormulaGrid(QWidget* parent) : GridView(parent) {
  setObjectName(QStringLiteral("FormulaGrid"));
  grid().setHooks(this);
  registerControl(kCellEllipsis, std::make_unique<CEllipsisStatic>());
  registerControl(kCellPlusMinus, std::make_unique<CPlusMinusCell>(*this));
  registerControl(kCellUnitTree, std::make_unique<CUnitTreeCell>(*this));
  registerControl(kCellRegion, std::make_unique<CBitmapBtnEdit>(*this, false));
  registerControl(kCellParameter, std::make_unique<CBitmapBtnEdit>(*this, true));
  registerControl(kCellVariables, std::make_unique<CBitmapBtnEdit>(*this, false));
  registerControl(kCellVariable, std::make_unique<CBitmapBtnEdit>(*this, true));
  registerControl(kCellComboBox, std::make_unique<CChoiceListCell>(*this));
  registerControl(kCellDataSource, std::make_unique<CBitmapBtnEdit>(*this, false));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Only the grid's own selection kinds select anything.
  setSelectionMode(QAbstractItemView::NoSelection);
  setDragEnabled(false);
  // A selection of more than one cell shows only through its interior.
  selectionColour = QColor::fromRgb(kSelectionInterior);
}

// The hooks point at this object. Clearing them first keeps the grid model from calling into it
// while the base class is being destroyed.
CFormulaGrid::~CFormulaGrid() { grid().setHooks(nullptr); }

// There is no check here: the reference is good only after Initialize has set model_ and until the
// next Reset.
CFormulaEditModel& CFormulaGrid::model() const { return *model_; }

QString CFormulaGrid::text(UINT id) const { return editorText(id, language_); }

void CFormulaGrid::Reset() {
  // Only the grid's own record of open edits is cleared; EndEditVariable and EndEditParam are not
  // called on the model. site_ is kept, so Initialize can run again without another Attach.
  refused_.reset();
  selKind_ = 0;
  paramEdit_ = varEdit_ = false;
  editParam_ = editVar_ = -1;
  errorMark_ = false;
  errorColumn_ = 0;
  typeMap_.clear();
  dimensionMap_.clear();
  dimensionChoices_.clear();
  typeChoices_.clear();
  unitTypes_.reset();
  model_ = nullptr;
  commands_ = nullptr;
  hints_ = nullptr;
  editing_ = false;
  icons_ = nullptr;
  images_.clear();
}

HRESULT CFormulaGrid::Initialize(IUnknown* unitTypeGroups, bool editing, HMODULE icons) {
  Reset();
  // model_ stays null until all unit groups have been read, so after a failure before that point
  // FinishEditing, startEditing and OnCommand have nothing to do and return at once.
  if (!unitTypeGroups || !site_) return E_INVALIDARG;
  // The name maps.
  typeMap_ = hashOrder({{text(125), 0}, {text(126), 1}, {text(127), 2}});
  // The number beside each text is the value that the model stores. The hash order decides only
  // the order in which the choices are listed, not which value belongs to which text.
  dimensionMap_ = hashOrder({{text(123), 0}, {text(124), 1}});
  typeChoices_ = joined(typeMap_);
  dimensionChoices_ = joined(dimensionMap_);
  HRESULT hr = unitTypeGroups->QueryInterface(IID_IFormulaObjectsEdit_UnitTypeGroups, unitTypes_.put_void());
  if (FAILED(hr)) return hr;
  unitMap_.clear();
  groups_.clear();
  LONG groupCount = 0;
  if (FAILED(hr = unitTypes_->GetGroupCount(&groupCount))) return hr;
  for (LONG gi = 0; gi < groupCount; ++gi) {
    LONG id = 0, n = 0;
    LPWSTR name = nullptr;
    LONG* ids = nullptr;
    LPWSTR* names = nullptr;
    // The call hands over the name, both arrays and the strings in names. The strings are freed
    // one by one in the loop below and the arrays after it, all with CoTaskMemFree.
    if (FAILED(hr = unitTypes_->GetGroup(gi, &id, &name, &n, &ids, &names))) return hr;
    UnitGroup group;
    group.name = name ? QString::fromUtf16(name) : QString();
    CoTaskMemFree(name);
    for (LONG u = 0; u < n; ++u) {
      const QString unit = names && names[u] ? QString::fromUtf16(names[u]) : QString();
      if (names) CoTaskMemFree(names[u]);
      group.units.emplace_back(ids ? ids[u] : 0, unit);
      // unitMap_ is the flat list in which commit looks up a unit by its text; groups_ holds the
      // same units under their group names.
      unitMap_.emplace_back(unit, ids ? ids[u] : 0);
    }
    CoTaskMemFree(ids);
    CoTaskMemFree(names);
    groups_.push_back(std::move(group));
  }
  model_ = &site_->GetModel();
  commands_ = site_->GetCommandSink();
  hints_ = site_->GetHintSink();
  editing_ = editing;
  icons_ = icons;
  images_.setModules(controlResources(), icons);

  GridModel& g = grid();
  // lockUpdate returns the former state. Restoring that state, and not simply false, lets a locked
  // section run inside another one without ending the outer lock early.
  const bool wasLocked = g.lockUpdate(true);
  g.setRowCount(1);
  // The extra column is number 0, hidden below, so that the visible columns count from 1 as the
  // kCol constants do.
  g.setColumnCount(kColumnCount + 1);
  g.clearDataRows();
  g.setRowHeight(0, kRowHeight);
  g.setColumnHidden(0, true);
  CellStyle& base = g.baseStyle();
  base.control = qx::grid::kControlStatic;
  for (int c = 1; c <= kColumnCount; ++c) {
    CellStyle* s = g.styleRef(0, c);
    *s = CellStyle{};
    s->control = (c == kColLevels || c == kColVariables) ? kCellPlusMinus : qx::grid::kControlStatic;
    s->alignment = Qt::AlignCenter;
    s->interior = palette().color(QPalette::Button);
    s->border[qx::grid::kRight] = palette().color(QPalette::Dark);
    s->border[qx::grid::kBottom] = palette().color(QPalette::Dark);
    // This attribute is the only record of a group's state: "2" means expanded and GroupCollapsed
    // takes anything else as collapsed.
    if (c == kColLevels || c == kColVariables) s->setAttribute(kAttrImage, QStringLiteral("1"));
    // The header texts have consecutive ids: column c takes text 100 + c, so column 4 takes 104. A
    // column put in between shifts the ids of those after it.
    g.setValue(0, c, text(100 + static_cast<UINT>(c)));
  }
  // The index is the column number, so entry 0 is a filler for the hidden column. -1 stands for
  // the grid's default width.
  static constexpr int kWidths[kColumnCount + 1] = {0, 50, 150, 120, 200, 70, -1, -1, -1, -1, -1, -1, -1, 100, 150,
                                                    -1, -1, -1};
  for (int c = 1; c <= kColumnCount; ++c)
    g.setColumnWidth(c, kWidths[c] < 0 ? g.defaultColumnWidth() : kWidths[c]);
  // Both groups start collapsed. This hides their columns, and the fill that follows gives the
  // second and later rows of a block height 0 through applyVariableGroup.
  SetGroupCollapsed(0, true);
  SetGroupCollapsed(1, true);
  hr = fillAll();
  // A failed fill also comes through here: the lock is put back and the command states are
  // refreshed before its code is returned.
  g.lockUpdate(wasLocked);
  RefreshCommandStates();
  setFocus();
  return hr;
}

HRESULT CFormulaGrid::fillAll() {
  CFormulaEditModel& m = model();
  const LONG n = m.GetParamCount();
  // Every row at once: a block a parameter, one row a variable (at least one).
  int rows = 0;
  // This pass only counts. Parameters with 0, 1 and 3 variables need 1 + 1 + 3 = 5 rows, 6 with
  // the header. If a parameter cannot be selected the counting stops without a message, since
  // fillParam selects it again below and reports the failure.
  for (LONG i = 0; i < n; ++i) {
    if (m.SelectParam(i) != S_OK) break;
    rows += std::max<LONG>(1, m.GetVariableCount());
  }
  grid().setRowCount(1 + rows);
  int top = 1;
  // While this is set, fillParam does not renumber, fillVariable leaves the row heights to
  // fillParam, and startEditing and currentCellChanged do nothing. It has to be cleared on the
  // failure path too.
  filling_ = true;
  for (LONG i = 0; i < n; ++i) {
    const HRESULT hr = fillParam(i, top, false, false, false);
    if (hr != S_OK) {
      filling_ = false;
      return hr;
    }
    // fillParam has spanned the block by now, so RowAt knows its last row: a block with top 2 and
    // three variables ends at 4 and the next one starts at 5.
    top = RowAt(top).bottom + 1;
  }
  filling_ = false;
  return S_OK;
}

HRESULT CFormulaGrid::fillParam(LONG index, int top, bool add, bool select, bool insert) {
  CFormulaEditModel& m = model();
  GridModel& g = grid();
  const bool wasLocked = g.lockUpdate(true);
  // Early returns go through here so that the update lock is restored before the failure is shown.
  auto fail = [&](HRESULT hr) {
    g.lockUpdate(wasLocked);
    showFailure(hr);
    return hr;
  };
  HRESULT hr = S_OK;
  if (add && (hr = m.AddParam(index)) != S_OK) return fail(hr);
  if ((hr = m.SelectParam(index)) != S_OK) return fail(hr);
  // Only the first row of the block is inserted here; fillVariable inserts one more for each
  // variable after the first. Without insert the rows must already exist, as fillAll provides
  // them.
  if (insert) insertRows(top, 1);
  g.setRowHeight(top, kRowHeight);
  // Column 1: the number.
  {
    CellStyle* s = g.styleRef(top, kColNumber);
    *s = CellStyle{};
    s->control = qx::grid::kControlStatic;
    if (editing_) {
      s->interior = palette().color(QPalette::Button);
      s->alignment = Qt::AlignHCenter | Qt::AlignTop;
      s->border[qx::grid::kRight] = palette().color(QPalette::Dark);
      s->border[qx::grid::kBottom] = palette().color(QPalette::Dark);
      s->borderStyle = Qt::DotLine;
    } else {
      s->interior = QColor::fromRgb(kReadOnlyInterior);
      for (QColor& b : s->border) b = palette().color(QPalette::ButtonText);
      s->alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    }
    // This is more than a label: RowAt parses the cell to get the parameter's index back as number
    // minus 1.
    g.setValue(top, kColNumber, QString::number(index + 1));
  }
  std::string value;
  if ((hr = m.GetParamName(value)) != S_OK) return fail(hr);
  {
    CellStyle* s = g.styleRef(top, kColName);
    *s = CellStyle{};
    s->control = kCellParameter;
    g.setValue(top, kColName, utf8(value));
  }
  std::string icon;
  if ((hr = m.GetParamIconName(icon)) != S_OK) return fail(hr);
  if ((hr = setImage(top, kColName, icon)) != S_OK) return fail(hr);
  LONG unit = 0;
  if ((hr = m.GetParamUnit(unit)) != S_OK) return fail(hr);
  {
    LPWSTR name = nullptr;
    if (FAILED(hr = unitTypes_->GetUnitTypeName(unit, &name))) return fail(hr);
    CellStyle* s = g.styleRef(top, kColUnit);
    *s = CellStyle{};
    s->control = editing_ ? kCellUnitTree : qx::grid::kControlStatic;
    g.setValue(top, kColUnit, name ? QString::fromUtf16(name) : QString());
    // GetUnitTypeName hands the string over to the caller. CoTaskMemFree accepts null, so no test
    // is needed.
    CoTaskMemFree(name);
  }
  if ((hr = m.GetParamFormula(value)) != S_OK) return fail(hr);
  {
    CellStyle* s = g.styleRef(top, kColFormula);
    *s = CellStyle{};
    s->control = kCellEllipsis;
    g.setValue(top, kColFormula, utf8(value));
  }
  if ((hr = fillLevels(top)) != S_OK) return fail(hr);
  const LONG vars = m.GetVariableCount();
  {
    CellStyle* s = g.styleRef(top, kColVariables);
    *s = CellStyle{};
    s->control = kCellVariables;
    s->setAttribute(kAttrImage, QStringLiteral("VARIABLES"));
    g.setValue(top, kColVariables, count(vars));
  }
  int bottom = top;
  // A parameter without variables still has its one row, with blank cells that cannot be edited in
  // the variable columns.
  if (vars == 0) clearVariableCells(top);
  for (LONG j = 0; j < vars; ++j) {
    // fillVariable has already shown its failure, so only the lock is restored here; calling fail
    // would show the message twice.
    if ((hr = fillVariable(index, j, top, bottom, false, false, insert)) != S_OK) {
      g.lockUpdate(wasLocked);
      return hr;
    }
  }
  // The last row of the block is known only after all variables are placed, so the spans over the
  // full height are set here.
  recover(top, bottom);
  applyVariableGroup(top, bottom);
  // A full fill writes the numbers in order anyway. After a single insertion the blocks from here
  // down have to be numbered again.
  if (!filling_) renumber(index, top);
  g.lockUpdate(wasLocked);
  if (select) focusCell(top, kColName);
  return S_OK;
}

HRESULT CFormulaGrid::fillLevels(int top) {
  CFormulaEditModel& m = model();
  GridModel& g = grid();
  LONG levels = 0;
  HRESULT hr = m.GetLevelCount(levels);
  if (hr != S_OK) return hr;
  {
    CellStyle* s = g.styleRef(top, kColLevels);
    *s = CellStyle{};
    s->control = kCellRegion;
    s->setAttribute(kAttrImage, QStringLiteral("REGION"));
    g.setValue(top, kColLevels, count(levels));
  }
  using Getter = HRESULT (CFormulaEditModel::*)(float&);
  // The six float levels share one loop through their getters. The days are a ULONG and follow on
  // their own.
  static constexpr std::pair<int, Getter> kLevels[] = {
      {kColWarningHigh, &CFormulaEditModel::GetWarningHigh}, {kColAlarmHigh, &CFormulaEditModel::GetAlarmHigh},
      {kColWarningLow, &CFormulaEditModel::GetWarningLow},   {kColAlarmLow, &CFormulaEditModel::GetAlarmLow},
      {kColAbsChange, &CFormulaEditModel::GetAbsChange},     {kColRelChange, &CFormulaEditModel::GetRelChange}};
  for (int c = kColWarningHigh; c <= kColDays; ++c) {
    CellStyle* s = g.styleRef(top, c);
    *s = CellStyle{};
    s->control = editing_ ? qx::grid::kControlEdit : qx::grid::kControlStatic;
  }
  for (const auto& [column, get] : kLevels) {
    float v = 0;
    hr = (m.*get)(v);
    // S_FALSE is not a failure: it means that the level is not set, shown as "-", and commitLevel
    // reads a typed "-" as clearing the level. That is why FAILED is tested here and not S_OK.
    if (FAILED(hr)) return hr;
    g.setValue(top, column, hr == S_FALSE ? QStringLiteral("-") : number("%.3f", v));
  }
  ULONG days = 0;
  hr = m.GetChangeDays(days);
  if (FAILED(hr)) return hr;
  g.setValue(top, kColDays, hr == S_FALSE ? QStringLiteral("-") : QString::number(days));
  return S_OK;
}

void CFormulaGrid::clearVariableCells(int row) {
  GridModel& g = grid();
  // Only the variable columns are reset; the columns before them carry the parameter's own cells,
  // which must survive.
  for (int c = kColVarName; c <= kColSource; ++c) {
    CellStyle* s = g.styleRef(row, c);
    *s = CellStyle{};
    s->control = qx::grid::kControlStatic;
    g.setValue(row, c, QString());
  }
}

HRESULT CFormulaGrid::fillVariable(LONG index, LONG variable, int top, int& bottom, bool add, bool select,
                                   bool insert) {
  CFormulaEditModel& m = model();
  GridModel& g = grid();
  HRESULT hr = S_OK;
  auto fail = [&](HRESULT r) {
    showFailure(r);
    return r;
  };
  // A variable is added inside BeginEditParam and EndEditParam. It goes to the end: the index
  // passed in is replaced by the current count, and the count cell then shows one more.
  if (add) {
    if ((hr = m.BeginEditParam(index)) != S_OK) return fail(hr);
    variable = m.GetVariableCount();
    if ((hr = m.AddVariable(variable)) != S_OK) {
      // The parameter edit is closed after a failure too, or it would stay open in the model. The
      // code returned remains that of AddVariable.
      m.EndEditParam();
      return fail(hr);
    }
    g.setValue(top, kColVariables, count(variable + 1));
    if ((hr = m.EndEditParam()) != S_OK) return fail(hr);
  }
  // The getters below read the selected parameter and variable, so both are selected again after
  // the edit.
  if ((hr = m.SelectParam(index)) != S_OK || (hr = m.SelectVariable(variable)) != S_OK) return fail(hr);
  const int row = top + variable;
  // Variable 0 uses the first row of the block, which is there already. In a block with top 5,
  // variable 1 goes to row 6 and extends the block to it.
  if (variable > 0) {
    if (insert) insertRows(row, 1);
    bottom = std::max(bottom, row);
    // insertRows does not stretch a span that ends just above the new row, so the block is spanned
    // again over its new height.
    if (insert) recover(top, bottom);
  }
  g.setRowHeight(row, kRowHeight);
  std::string name, path, icon;
  LONG type = 0, dimension = 0;
  if ((hr = m.GetVariableName(name)) != S_OK || (hr = m.GetVariableType(type)) != S_OK ||
      (hr = m.GetVariableDimension(dimension)) != S_OK || (hr = m.GetSourcePath(path)) != S_OK ||
      (hr = m.GetSourceIconName(icon)) != S_OK)
    return fail(hr);
  const QString* typeName = nameOf(typeMap_, type);
  const QString* dimensionName = nameOf(dimensionMap_, dimension);
  if (!typeName || !dimensionName) return fail(E_FAIL);
  CellStyle* s = g.styleRef(row, kColVarName);
  *s = CellStyle{};
  s->control = kCellVariable;
  s->setAttribute(kAttrImage, variableImage(path));
  g.setValue(row, kColVarName, utf8(name));
  s = g.styleRef(row, kColVarType);
  *s = CellStyle{};
  s->control = qx::grid::kControlStatic;
  g.setValue(row, kColVarType, *typeName);
  s = g.styleRef(row, kColVarDimension);
  *s = CellStyle{};
  s->control = editing_ ? kCellComboBox : qx::grid::kControlStatic;
  if (editing_) s->choiceList = dimensionChoices_;
  g.setValue(row, kColVarDimension, *dimensionName);
  s = g.styleRef(row, kColSource);
  *s = CellStyle{};
  s->control = kCellDataSource;
  g.setValue(row, kColSource, utf8(path));
  if ((hr = setImage(row, kColSource, icon)) != S_OK) return fail(hr);
  if (!filling_) applyVariableGroup(top, bottom);
  if (select) focusCell(row, kColVarName);
  return S_OK;
}

HRESULT CFormulaGrid::setImage(int row, int column, const std::string& icon) {
  CellStyle* s = grid().styleRef(row, column);
  if (!s) return E_FAIL;
  // A source or parameter without an icon is a normal case: the image is removed and the call
  // succeeds.
  if (icon.empty()) {
    s->setAttribute(kAttrImage, QString());
    return S_OK;
  }
  // The bitmap of an icon is "BITMAP_..." for "ICON_..."; a library that keeps one image under the
  // icon's own name serves that one.
  QString name = iconName(icon);
  if (!images_.ensure(name)) {
    name = utf8(icon);
    if (!images_.ensure(name)) return E_FAIL;
  }
  s->setAttribute(kAttrImage, name);
  return S_OK;
}

void CFormulaGrid::focusCell(int row, int column) {
  setCurrentCell(row, column);
  Select(row, 0);
  scrollTo(grid().index(row, column));
}

void CFormulaGrid::recover(int top, int bottom) {
  GridModel& g = grid();
  // The level columns are spanned as well, since levels belong to the parameter. From kColVarName
  // on, each row keeps its own cells. A block from row 4 to 6 gets spans of three rows.
  for (int c = kColNumber; c <= kColVariables; ++c) g.setSpan(top, c, bottom - top + 1, 1);
}

void CFormulaGrid::applyVariableGroup(int top, int bottom) {
  const bool collapsed = GroupCollapsed(1);
  // The first row is left out so that a collapsed block remains visible as one line with the
  // parameter's cells.
  for (int r = top + 1; r <= bottom; ++r) grid().setRowHeight(r, collapsed ? 0 : kRowHeight);
}

void CFormulaGrid::renumber(LONG index, int top) {
  GridModel& g = grid();
  // Walks from block to block, writing index + 1 at top and counting on. After parameter 1 is
  // deleted, renumber(1, top) turns the following "3" into "2", "4" into "3" and so on. An empty
  // or "0" number ends the walk, as no block starts there.
  while (top < g.rows()) {
    const QString v = g.value(top, kColNumber);
    if (v.isEmpty() || v == QLatin1String("0")) break;
    g.setValue(top, kColNumber, QString::number(++index));
    const std::optional<Span> s = g.spanAt(top, kColNumber);
    top = s ? s->lastRow() + 1 : top + 1;
  }
}

RowInfo CFormulaGrid::RowAt(int row) const {
  RowInfo info;
  const GridModel& g = grid();
  // With a block on rows 4 to 6 numbered "2", row 5 gives top 4, bottom 6, param 1 and variable 1.
  // The header, rows outside the grid and blocks without a positive number give an info that is
  // not valid, so callers test valid() first.
  if (row < 1 || row >= g.rows()) return info;
  const std::optional<Span> s = g.spanAt(row, kColNumber);
  info.top = s ? s->row : row;
  info.bottom = s ? s->lastRow() : row;
  bool ok = false;
  const int n = g.value(info.top, kColNumber).toInt(&ok);
  if (!ok || n <= 0) return RowInfo{};
  info.param = n - 1;
  // This is 0 for the only row of a parameter without variables too, so whoever needs a real
  // variable also checks GetVariableCount.
  info.variable = row - info.top;
  return info;
}

void CFormulaGrid::insertRows(int at, int count) {
  GridModel& g = grid();
  const int old = g.rows();
  // With one row inserted at 5, a span over rows 3 to 4 stays, one over 4 to 6 grows to 4 to 7,
  // and one over 5 to 6 moves to 6 to 7. The three lists are built before the spans are cleared
  // and set again once the cells have moved.
  std::vector<Span> above, below, crossing;
  for (const auto& [anchor, s] : g.spans()) {
    if (s.row >= at)
      below.push_back(s);
    else if (s.lastRow() >= at)
      crossing.push_back(s);
    else
      above.push_back(s);
  }
  g.clearSpans(0, old - 1);
  g.setRowCount(old + count);
  // The copy runs from the bottom up, so a row is moved on before another one overwrites it. The
  // text of a cell travels with its style.
  for (int r = old - 1; r >= at; --r) {
    for (int c = 0; c < g.columns(); ++c) *g.styleRef(r + count, c) = g.style(r, c);
    g.setRowHeight(r + count, g.rowHeight(r));
  }
  // The rows at the gap still hold the cells that were copied down, so they have to be emptied.
  g.clearRows(at, at + count - 1);
  for (int r = at; r < at + count; ++r) g.setRowHeight(r, kRowHeight);
  for (const Span& s : above) g.setSpan(s.row, s.column, s.rows, s.columns);
  for (const Span& s : below) g.setSpan(s.row + count, s.column, s.rows, s.columns);
  for (const Span& s : crossing) g.setSpan(s.row, s.column, s.rows + count, s.columns);
  g.redraw();
}

void CFormulaGrid::removeRows(int at, int count) {
  GridModel& g = grid();
  const int old = g.rows();
  std::vector<Span> spans;
  for (const auto& [anchor, s] : g.spans()) spans.push_back(s);
  g.clearSpans(0, old - 1);
  // Rows move up here, so the copy runs from the top down for the same reason that insertRows goes
  // the other way.
  for (int r = at + count; r < old; ++r) {
    for (int c = 0; c < g.columns(); ++c) *g.styleRef(r - count, c) = g.style(r, c);
    g.setRowHeight(r - count, g.rowHeight(r));
  }
  g.setRowCount(old - count);
  const int last = at + count - 1;
  for (Span s : spans) {
    if (s.row > last) {
      s.row -= count;
    } else if (s.row >= at) {
      continue;  // anchored in the removed rows: the caller re-covers
    } else if (s.lastRow() >= at) {
      // A span that starts above loses just the removed rows it covered: rows 3 to 7 without rows
      // 5 and 6 leave 5 - (min(7, 6) - 5 + 1) = 3 rows.
      s.rows -= std::min(s.lastRow(), last) - at + 1;
    }
    if (s.rows > 1 || s.columns > 1) g.setSpan(s.row, s.column, s.rows, s.columns);
  }
  g.redraw();
}

// ---- Groups and selection ----

bool CFormulaGrid::GroupCollapsed(int group) const {
  const int header = group == 0 ? kColLevels : kColVariables;
  return grid().style(0, header).attribute(kAttrImage).toString() != QLatin1String("2");
}

void CFormulaGrid::SetGroupCollapsed(int group, bool collapsed) {
  GridModel& g = grid();
  const int header = group == 0 ? kColLevels : kColVariables;
  const int first = group == 0 ? kColWarningHigh : kColVarName, last = group == 0 ? kColDays : kColSource;
  // Without the columns, that is before Initialize has created them, there is nothing to hide.
  if (g.columns() <= last) return;
  const bool wasLocked = g.lockUpdate(true);
  for (int c = first; c <= last; ++c) g.setColumnHidden(c, collapsed);
  if (CellStyle* s = g.styleRef(0, header)) s->setAttribute(kAttrImage, collapsed ? QStringLiteral("1") : QStringLiteral("2"));
  g.setValue(0, header, g.value(0, header));
  // The variables also decide the height of rows, so each block is visited, stepping by its span.
  // The levels are one set per parameter and need only their columns hidden.
  if (group == 1) {
    for (int top = 1; top < g.rows();) {
      const std::optional<Span> s = g.spanAt(top, kColNumber);
      const int bottom = s ? s->lastRow() : top;
      applyVariableGroup(top, bottom);
      if (CellStyle* st = g.styleRef(top, kColVarName)) {
        st->border[qx::grid::kBottom] = palette().color(QPalette::Dark);
        st->borderStyle = Qt::DotLine;
      }
      top = bottom + 1;
    }
  }
  g.lockUpdate(wasLocked);
}

void CFormulaGrid::Select(int row, int kind) {
  // Kind 1 is a whole parameter from its name to the last source, 2 the cells of one variable, 3
  // all variables of a parameter with their count, and 0 no selection. An unsuitable row or an
  // unknown kind leaves the former selection as it was.
  Span range;
  if (kind == 1) {
    const RowInfo info = RowAt(row);
    if (!info.valid()) return;
    range = {info.top, kColName, info.bottom - info.top + 1, kColSource - kColName + 1};
  } else if (kind == 2) {
    if (!RowAt(row).valid()) return;
    range = {row, kColVarName, 1, kColSource - kColVarName + 1};
  } else if (kind == 3) {
    const RowInfo info = RowAt(row);
    // Kind 3 needs at least one variable, since the delete command for it works through the
    // variables.
    if (!info.valid() || model().SelectParam(info.param) != S_OK || model().GetVariableCount() == 0) return;
    range = {info.top, kColVariables, info.bottom - info.top + 1, kColSource - kColVariables + 1};
  } else if (kind != 0) {
    return;
  }
  // The kind is stored before RefreshCommandStates runs, because CommandEnabled derives the delete
  // and duplicate states from it.
  selKind_ = kind;
  GridModel& g = grid();
  const bool wasLocked = g.lockUpdate(true);
  clearSelection();
  if (kind != 0) selectRange(range.row, range.column, range.lastRow(), range.lastColumn());
  RefreshCommandStates();
  g.redraw();
  g.lockUpdate(wasLocked);
  viewport()->update();
}

void CFormulaGrid::Toggle(int row, int column) {
  if (row == 0) {
    if (column == kColLevels || column == kColVariables) {
      Select(row, 0);
      SetGroupCollapsed(column == kColLevels ? 0 : 1, GroupCollapsed(column == kColLevels ? 0 : 1));
    }
    return;
  }
  if (!RowAt(row).valid()) return;
  int kind = 0;
  if (column == kColName) kind = 1;
  else if (column == kColVariables) kind = 3;
  else if (column == kColVarName) kind = 2;
  else return;
  // If a value is refused, the user stays in its cell and the selection does not change.
  if (!FinishEditing()) return;
  // Asking for the kind that is already selected takes the selection away.
  Select(row, selKind_ == kind ? 0 : kind);
}

void CFormulaGrid::GroupButtonClicked(int column) {
  Select(0, 0);
  const int group = column == kColLevels ? 0 : 1;
  // The header's state was flipped: apply it.
  SetGroupCollapsed(group, GroupCollapsed(group));
}

void CFormulaGrid::ImageClicked(int row, int column) { Toggle(row, column); }

// ---- Colours ----

void CFormulaGrid::composeStyle(int row, int column, CellStyle& style) const {
  // The header and the number column keep the interior stored in their styles. For the other cells
  // the colour is computed at each drawing, so it follows the mode and the error mark without
  // being stored.
  if (row == 0 || column <= kColNumber) return;
  // (A selection of more than one cell is drawn by the kit in the selection colour.)
  style.interior = editing_ ? QColor(Qt::white) : QColor::fromRgb(kReadOnlyInterior);
  // An error in a variable column marks one row: with editTop_ 4 and editVar_ 1 that is row 5. An
  // error in a parameter column marks all rows of the block, because that cell is spanned over
  // them.
  if (errorMark_ && paramEdit_ && column == errorColumn_) {
    const bool hit = errorColumn_ > kColDays ? row == editTop_ + std::max<LONG>(0, editVar_)
                                             : row >= editTop_ && row <= editBottom_;
    if (hit) style.interior = QColor::fromRgb(kErrorInterior);
  }
}

// ---- Edits ----

bool CFormulaGrid::openEdits(int row, int column) {
  // Brings the model's open edits in line with the cell about to be edited: first it ends what
  // belongs elsewhere, then it begins what is missing. Variable edits lie inside the parameter
  // edit and so end first. Going from variable 0 to variable 2 of one parameter ends and begins a
  // variable edit but keeps the parameter open. After a refusal the flags still describe the edit
  // that remains open.
  if (!editing_) return false;
  const RowInfo info = RowAt(row);
  if (!info.valid()) return false;
  CFormulaEditModel& m = model();
  HRESULT hr = S_OK;
  auto refuse = [&]() {
    showModelError(true);
    return false;
  };
  if (paramEdit_ && editParam_ != info.param) {
    if (varEdit_ && (hr = m.EndEditVariable()) != S_OK) return refuse();
    varEdit_ = false;
    if ((hr = m.EndEditParam()) != S_OK) return refuse();
    paramEdit_ = false;
    // Needs editParam_ and editTop_ of the parameter just closed, so it comes before editParam_ is
    // reset.
    refillLevels(editParam_, editTop_);
    editParam_ = editVar_ = -1;
  }
  if (paramEdit_ && varEdit_ && (column < kColVarName || editVar_ != info.variable)) {
    if ((hr = m.EndEditVariable()) != S_OK) return refuse();
    varEdit_ = false;
    editVar_ = -1;
  }
  if (!paramEdit_) {
    if ((hr = m.BeginEditParam(info.param)) != S_OK) return refuse();
    paramEdit_ = true;
    editParam_ = info.param;
    editTop_ = info.top;
    editBottom_ = info.bottom;
  }
  // A parameter without variables has only blank cells here, and then the parameter edit alone is
  // opened.
  if (column >= kColVarName && !varEdit_ && m.GetVariableCount() != 0) {
    if ((hr = m.BeginEditVariable(info.variable)) != S_OK) return refuse();
    varEdit_ = true;
    editVar_ = info.variable;
  }
  return true;
}

void CFormulaGrid::refillLevels(LONG param, int top) {
  if (model().SelectParam(param) != S_OK) return;
  const RowInfo info = RowAt(top);
  // The rows may have changed since the edit was opened. The check keeps the levels of this
  // parameter out of another one's block.
  if (!info.valid() || info.param != param) return;
  fillLevels(top);
}

bool CFormulaGrid::closeEdits() {
  CFormulaEditModel& m = model();
  // The variable edit ends before the parameter edit that encloses it. On a refusal the flags stay
  // set, which showError needs to find the row to mark.
  if (varEdit_) {
    if (m.EndEditVariable() != S_OK) {
      showModelError(true);
      return false;
    }
    varEdit_ = false;
    editVar_ = -1;
  }
  if (paramEdit_) {
    if (m.EndEditParam() != S_OK) {
      showModelError(true);
      return false;
    }
    paramEdit_ = false;
    refillLevels(editParam_, editTop_);
    editParam_ = -1;
  }
  return true;
}

bool CFormulaGrid::FinishEditing() {
  if (!model_) return true;
  // endEdit leads to endEditing, which reports a refusal through refused_ and not by its result,
  // so that is what is tested afterwards. When this method returns true, no edit is open in the
  // model and rows may be added or removed.
  if (isEditing()) {
    endEdit();
    if (refused_) {
      reopenRefused();
      return false;
    }
  }
  // A refused text can be pending with no editor open, because closeEditor only queues its
  // reopening.
  if (refused_) return false;
  return closeEdits();
}

bool CFormulaGrid::startEditing(int row, int column) {
  if (!editing_ || !model_ || filling_) return false;
  // The two count cells are derived from the model, and the data source is chosen in a dialog and
  // arrives through SetDataSource, so none of them is typed.
  if (column == kColLevels || column == kColVariables || column == kColSource) return false;
  if (!openEdits(row, column)) return false;
  // When a refused cell is opened again, the selection is left alone.
  if (!refused_) Select(row, 0);
  return true;
}

bool CFormulaGrid::endEditing(int row, int column, const QString& text) {
  if (!editing_ || !model_) return false;
  // commit may replace this with what was really stored: a level typed as 1.23456 is shown as
  // 1.234.
  QString shown = text;
  const HRESULT hr = commit(row, column, text, shown);
  if (hr == S_OK) {
    refused_.reset();
    if (errorMark_) {
      errorMark_ = false;
      viewport()->update();
    }
    grid().setValue(row, column, shown);
    return false;  // the cell shows what the commit left
  }
  // The typed text is kept so that reopenRefused can put it back. Until it is accepted,
  // currentCellChanging holds the user in this cell.
  refused_ = Refused{row, column, text};
  if (hr != kRefusedShown) showModelError(false);
  return false;
}

void CFormulaGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Escape does not cancel an edit: the text typed so far stays, still being edited.
  if (hint == QAbstractItemDelegate::RevertModelCache && editor == this->editor()) return;
  GridView::closeEditor(editor, hint);
  // The reopening is queued because the old editor is still being closed at this point.
  if (refused_) QTimer::singleShot(0, this, [this] { reopenRefused(); });
}

void CFormulaGrid::reopenRefused() {
  // This also runs from the queued call, by which time the refusal may be gone or an editor may be
  // open again.
  if (!refused_ || isEditing()) return;
  const Refused r = *refused_;
  if (r.row >= grid().rows()) {
    refused_.reset();
    return;
  }
  placeCurrent(r.row, r.column);
  if (startEdit(r.row, r.column))
    if (auto* e = qobject_cast<QLineEdit*>(editor())) {
      e->setText(r.text);
      // QLineEdit::setText clears the modified flag. It is set again so that the restored text
      // counts as typed by the user.
      e->setModified(true);
    }
}

HRESULT CFormulaGrid::commit(int row, int column, const QString& text, QString& shown) {
  const RowInfo info = RowAt(row);
  if (!info.valid()) return S_OK;
  // A level or days cell left as it shows keeps the stored value, which its three decimals or
  // whole days may not show (0.0004 is shown 0.000).
  if (column >= kColWarningHigh && column <= kColDays && text == grid().value(row, column)) return S_OK;
  CFormulaEditModel& m = model();
  const std::string s = text.toStdString();
  // Names and the formula go to the model as they are, for it to judge. Unit, type and dimension
  // texts are first turned into their ids, and a text that no map holds is E_FAIL.
  switch (column) {
    case kColName: return m.SetParamName(s);
    case kColUnit: {
      const std::optional<LONG> id = idOf(unitMap_, text);
      return id ? m.SetParamUnit(*id) : E_FAIL;
    }
    case kColFormula: return m.SetParamFormula(s);
    case kColWarningHigh: case kColAlarmHigh: case kColWarningLow: case kColAlarmLow: case kColAbsChange:
    case kColRelChange:
      return commitLevel(column, text, shown);
    case kColDays: return commitDays(text, shown);
    case kColVarName: return m.SetVariableName(s);
    case kColVarType: {
      const std::optional<LONG> id = idOf(typeMap_, text);
      return id ? m.SetVariableType(*id) : E_FAIL;
    }
    case kColVarDimension: {
      const std::optional<LONG> id = idOf(dimensionMap_, text);
      return id ? m.SetVariableDimension(*id) : E_FAIL;
    }
    default: return S_OK;
  }
}

HRESULT CFormulaGrid::commitLevel(int column, const QString& text, QString& shown) {
  CFormulaEditModel& m = model();
  using Set = HRESULT (CFormulaEditModel::*)(float);
  using Clear = HRESULT (CFormulaEditModel::*)();
  struct Ops {
    Set set;
    Clear clear;
    LONG code;
  };
  static const Ops kOps[] = {
      {&CFormulaEditModel::SetWarningHigh, &CFormulaEditModel::ClearWarningHigh, kErrWarningHigh},
      {&CFormulaEditModel::SetAlarmHigh, &CFormulaEditModel::ClearAlarmHigh, kErrAlarmHigh},
      {&CFormulaEditModel::SetWarningLow, &CFormulaEditModel::ClearWarningLow, kErrWarningLow},
      {&CFormulaEditModel::SetAlarmLow, &CFormulaEditModel::ClearAlarmLow, kErrAlarmLow},
      {&CFormulaEditModel::SetAbsChange, &CFormulaEditModel::ClearAbsChange, kErrAbsChange},
      {&CFormulaEditModel::SetRelChange, &CFormulaEditModel::ClearRelChange, kErrRelChange}};
  // The column is the index into the table, so its rows must keep the order of the columns from
  // kColWarningHigh to kColRelChange: kColWarningLow is two columns on and takes row 2.
  const Ops& op = kOps[column - kColWarningHigh];
  const std::optional<double> x = leadingNumber(text);
  HRESULT hr = S_OK;
  if (!x) {
    if (refuseNumberless(text, op.code, column)) return kRefusedShown;
    hr = (m.*op.clear)();
    if (hr == S_OK) shown = QStringLiteral("-");
  } else {
    // The model keeps a float: the cell shows the level kept, as a fill shows it.
    const float v = static_cast<float>(levelOf(*x));
    hr = (m.*op.set)(v);
    if (hr == S_OK) shown = number("%.3f", v);
  }
  // Setting or clearing a level can change how many there are. The count goes to editTop_, where
  // the spanned cell of the block is anchored.
  if (hr == S_OK && paramEdit_) {
    LONG levels = 0;
    if (m.GetLevelCount(levels) == S_OK) grid().setValue(editTop_, kColLevels, count(levels));
  }
  return hr;
}

bool CFormulaGrid::refuseNumberless(const QString& text, LONG code, int column) {
  // Only an empty text or "-" clears the cell; anything else without a number is refused.
  const QString t = text.trimmed();
  if (t.isEmpty() || t == QLatin1String("-")) return false;
  // The title of the column takes the place of %s in the message, so the user sees which value
  // lacks a number.
  showError(code, editorText(150, language_).replace(QStringLiteral("%s"), grid().value(0, column)), false);
  return true;
}

HRESULT CFormulaGrid::commitDays(const QString& text, QString& shown) {
  CFormulaEditModel& m = model();
  const std::optional<double> x = leadingNumber(text);
  if (!x) {
    if (refuseNumberless(text, kErrDays, kColDays)) return kRefusedShown;
    const HRESULT hr = m.ClearChangeDays();
    if (hr == S_OK) shown = QStringLiteral("-");
    return hr;
  }
  // Only whole days are stored and shown: "2.9" ends as 2.
  const ULONG days = daysOf(*x);
  const HRESULT hr = m.SetChangeDays(days);
  if (hr == S_OK) shown = QString::number(days);
  return hr;
}

// ---- Error display ----

void CFormulaGrid::showModelError(bool move) {
  LONG code = 0;
  std::string message;
  // The model is asked for its last error, so this method has to run straight after the refused
  // call, before another model call.
  model().GetLastError(code, message);
  showError(code, utf8(message), move);
}

void CFormulaGrid::showError(LONG code, const QString& message, bool move) {
  if (!site_) return;
  const int column = columnOfError(code);
  // There are two ways out. An error that belongs to a column while a parameter edit is open is
  // marked in the grid and shown in the message dialog (kind 1). Any other goes to the error
  // display in place of the editor (kind 0).
  if (column == 0 || !paramEdit_) {
    site_->ShowMessage(0, message);
    return;
  }
  const int row = editTop_ + std::max<LONG>(0, varEdit_ ? editVar_ : 0);
  // move is set when opening or closing an edit failed, as the faulty cell may then be another one
  // than the current. endEditing passes false because reopenRefused brings its own cell back.
  if (move && row < grid().rows()) placeCurrent(row, column);
  // The mark is set before the message is shown, so the colour can already point at the cell while
  // the dialog is open.
  errorMark_ = true;
  errorColumn_ = column;
  viewport()->update();
  site_->ShowMessage(1, message);
  if (move && row < grid().rows() && !isEditing() &&
      (column == kColName || (column >= kColWarningHigh && column <= kColDays) || column == kColVarName))
    startEdit(row, column);
}

void CFormulaGrid::showFailure(HRESULT hr) {
  if (!site_ || !model_) return;
  LONG code = 0;
  std::string message;
  model().GetLastError(code, message);
  QString system;
  site_->GetErrorText(hr, system);
  char hex[16];
  // The text shown is the model's message, a new line, then code and system text, such as
  // "0x80004005 - " and the description for E_FAIL.
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(hr));
  site_->ShowMessage(0, utf8(message) + QLatin1Char('\n') + QLatin1String(hex) + QStringLiteral(" - ") + system);
}

// ---- Current cell, hints ----

bool CFormulaGrid::currentCellChanging(int, int, int, int) {
  // A refused commit keeps its cell current.
  return !refused_;
}

void CFormulaGrid::currentCellChanged(int, int, int row, int column) {
  if (filling_) return;
  // Moving the current cell drops the selection. Code that wants both, like deleteSelection, must
  // therefore set the current cell first and call Select after it.
  if (selKind_ != 0) Select(row, 0);
  RefreshCommandStates();
  sendHint(row, column);
}

void CFormulaGrid::sendHint(int row, int column) {
  if (!hints_ || !model_) return;
  QString out;
  const RowInfo info = RowAt(row);
  if (info.valid() && column > kColNumber && model().SelectParam(info.param) == S_OK) {
    CFormulaEditModel& m = model();
    // The hints of the variable columns describe the selected variable, so the one of this row is
    // selected first.
    if (m.GetVariableCount() != 0) m.SelectVariable(info.variable);
    using Hint = HRESULT (CFormulaEditModel::*)(std::string&);
    // The column is the index, so the order must match the kCol constants. The two null entries
    // are the hidden column 0 and the number; they leave the text empty, which removes the hint of
    // the cell before.
    static constexpr Hint kHints[kColumnCount + 1] = {
        nullptr,
        nullptr,
        &CFormulaEditModel::GetParamNameHint,
        &CFormulaEditModel::GetParamUnitHint,
        &CFormulaEditModel::GetParamFormulaHint,
        &CFormulaEditModel::GetLevelsHint,
        &CFormulaEditModel::GetWarningHighHint,
        &CFormulaEditModel::GetAlarmHighHint,
        &CFormulaEditModel::GetWarningLowHint,
        &CFormulaEditModel::GetAlarmLowHint,
        &CFormulaEditModel::GetAbsChangeHint,
        &CFormulaEditModel::GetRelChangeHint,
        &CFormulaEditModel::GetChangeDaysHint,
        &CFormulaEditModel::GetVariablesHint,
        &CFormulaEditModel::GetVariableNameHint,
        &CFormulaEditModel::GetVariableTypeHint,
        &CFormulaEditModel::GetVariableDimensionHint,
        &CFormulaEditModel::GetSourcePathHint};
    std::string t;
    if (column <= kColumnCount && kHints[column] && SUCCEEDED((m.*kHints[column])(t))) out = utf8(t);
  }
  hints_->SetText(out);
}

// ---- Commands ----

bool CFormulaGrid::CommandEnabled(int command) {
  if (!model_) return false;
  const int row = currentRow(), column = currentColumn();
  switch (command) {
    case ID_ADD_FORMULA_OBJECT: return editing_;
    case ID_DUPLICATE_FORMULA_OBJECT: return editing_ && selKind_ == 1;
    case ID_EDIT_FORMULA: return column == kColFormula && row > 0;
    case ID_ADD_VARIABLE: return row > 0 && column > kColVariables && editing_ && RowAt(row).valid();
    case ID_SELECT_SOURCE: {
      const RowInfo info = RowAt(row);
      if (!info.valid() || (editing_ && column != kColSource)) return false;
      // A source can only be bound to a variable, so a parameter without one keeps the command
      // off.
      return model().SelectParam(info.param) == S_OK && model().GetVariableCount() != 0;
    }
    case ID_DELETE: return editing_ && selKind_ != 0;
    default: return false;
  }
}

void CFormulaGrid::RefreshCommandStates() {
  if (!commands_) return;
  // The loop relies on consecutive ids. The two move commands come after ID_CHECK and are not
  // reported to the sink.
  for (int id = ID_ADD_FORMULA_OBJECT; id <= ID_CHECK; ++id) commands_->EnableCommand(id, CommandEnabled(id));
}

void CFormulaGrid::OnCommand(int command) {
  if (!model_) return;
  switch (command) {
    case ID_ADD_FORMULA_OBJECT: addParam(); break;
    case ID_DUPLICATE_FORMULA_OBJECT: duplicateParam(); break;
    case ID_EDIT_FORMULA: editFormula(); break;
    case ID_ADD_VARIABLE: addVariable(); break;
    case ID_SELECT_SOURCE: selectSource(); break;
    case ID_DELETE: deleteSelection(); break;
    default: break;  // copy, paste, verify and the moves are never available
  }
  RefreshCommandStates();
}

void CFormulaGrid::addParam() {
  if (!editing_ || !FinishEditing()) return;
  const LONG n = model().GetParamCount();
  // The present count is the index of the new parameter, and the first row past the grid is where
  // its block is appended.
  fillParam(n, grid().rows(), true, true, true);
}

void CFormulaGrid::duplicateParam() {
  if (!editing_ || selKind_ != 1) return;
  const RowInfo info = RowAt(currentRow());
  if (!info.valid() || !FinishEditing()) return;
  const HRESULT hr = model().DuplicateParam(info.param);
  if (hr != S_OK) {
    showFailure(hr);
    return;
  }
  const int row = currentRow(), column = currentColumn();
  // The model puts the copy at the end, so its index is the new count minus 1 and its block goes
  // below the others.
  fillParam(model().GetParamCount() - 1, grid().rows(), false, false, true);
  // New rows reset the view's current cell and selection: both stay where they were.
  placeCurrent(row, column);
  Select(row, 1);
}

void CFormulaGrid::editFormula() {
  const int row = currentRow(), column = currentColumn();
  if (column != kColFormula || row <= 0 || !RowAt(row).valid() || !site_) return;
  // In editing mode the parameter edit is opened before the dialog, so a formula that the model
  // will not open for editing is refused before the user types.
  if (editing_ && !openEdits(row, column)) return;
  // A widget that holds the mouse grab gets all mouse events, which would keep them from the modal
  // dialog.
  if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
  // The cell is spanned over the block, so its text stands in the block's first row whichever row
  // is current.
  site_->EditFormulaText(grid().value(RowAt(row).top, kColFormula));
}

bool CFormulaGrid::CommitCellText(const QString& text) {
  if (!editing_) return true;
  const int row = currentRow(), column = currentColumn();
  const RowInfo info = RowAt(row);
  if (!info.valid()) return true;
  // Columns up to kColVariables are spanned and show the text of the block's first row, so it is
  // written there. A variable's text goes to its own row.
  if (!openEdits(row, column) || !commitShown(row, column, text, column <= kColVariables ? info.top : row)) return false;
  viewport()->update();
  return true;
}

bool CFormulaGrid::commitShown(int row, int column, const QString& text, int shownRow) {
  // Commits as endEditing does but leaves refused_ alone: there is no cell editor to reopen, so
  // the caller gets false and decides what follows.
  QString shown = text;
  const HRESULT hr = commit(row, column, text, shown);
  if (hr != S_OK) {
    if (hr != kRefusedShown) showModelError(false);
    return false;
  }
  errorMark_ = false;
  grid().setValue(shownRow, column, shown);
  return true;
}

void CFormulaGrid::addVariable() {
  if (!CommandEnabled(ID_ADD_VARIABLE) || !FinishEditing()) return;
  const RowInfo info = RowAt(currentRow());
  if (!info.valid() || model().SelectParam(info.param) != S_OK) return;
  const LONG n = model().GetVariableCount();
  int bottom = info.bottom;
  // fillVariable takes no lock of its own, so the inserted row, the spans and the heights are
  // covered by this one.
  const bool wasLocked = grid().lockUpdate(true);
  const HRESULT hr = fillVariable(info.param, n, info.top, bottom, true, false, true);
  grid().lockUpdate(wasLocked);
  // The new variable has index n and so stands at top + n. For the first variable n is 0 and the
  // blank row of the block is reused.
  if (hr == S_OK) focusCell(info.top + n, kColVarName);
}

void CFormulaGrid::selectSource() {
  if (!CommandEnabled(ID_SELECT_SOURCE) || !site_) return;
  if (!openEdits(currentRow(), currentColumn())) return;
  if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
  // The chosen node comes back through SetDataSource, which writes into the variable edit opened
  // above.
  site_->ChooseDataSource();
}

bool CFormulaGrid::SetDataSource(ISelectorTreeNode* node) {
  if (!editing_) return true;
  const int row = currentRow();
  const RowInfo info = RowAt(row);
  if (!info.valid()) return true;
  CFormulaEditModel& m = model();
  // No edit is opened here; the variable edit from selectSource must still be open.
  if (m.SetVariableDataSource(node) != S_OK) {
    showModelError(false);
    return false;
  }
  errorMark_ = false;
  std::string path, icon;
  if (m.SelectParam(info.param) != S_OK || m.SelectVariable(info.variable) != S_OK || m.GetSourcePath(path) != S_OK ||
      m.GetSourceIconName(icon) != S_OK)
    return true;
  grid().setValue(row, kColSource, utf8(path));
  // The picture in the name cell tells whether the variable has a source, so it changes together
  // with the path.
  if (CellStyle* s = grid().styleRef(row, kColVarName))
    s->setAttribute(kAttrImage, variableImage(path));
  if (const HRESULT hr = setImage(row, kColSource, icon); hr != S_OK) showFailure(hr);
  grid().redraw();
  sendHint(row, kColSource);
  return true;
}

bool CFormulaGrid::deleteVariable(const RowInfo& info) {
  CFormulaEditModel& m = model();
  GridModel& g = grid();
  if (m.SelectParam(info.param) != S_OK || m.GetVariableCount() == 0) return true;
  HRESULT hr = m.BeginEditParam(info.param);
  if (hr == S_OK) {
    hr = m.DeleteVariable(info.variable);
    // The parameter edit is ended whatever DeleteVariable returned, and the first error is the one
    // kept.
    const HRESULT end = m.EndEditParam();
    if (hr == S_OK) hr = end;
  }
  if (hr != S_OK) {
    showFailure(hr);
    return false;
  }
  g.setValue(info.top, kColVariables, count(m.GetVariableCount()));
  const int row = info.top + info.variable;
  // The only row of a block also carries the parameter's cells, so it cannot be removed: just its
  // variable cells are blanked.
  if (info.bottom == info.top) {
    clearVariableCells(row);
  } else if (info.variable == 0) {
    // The first row keeps the block's joined cells: it takes the second row's variable.
    for (int c = kColVarName; c <= kColSource; ++c) *g.styleRef(row, c) = g.style(row + 1, c);
    removeRows(row + 1, 1);
    recover(info.top, info.bottom - 1);
  } else {
    // In a block on rows 4 to 6, deleting variable 1 removes row 5, and the spans are set again
    // over rows 4 to 5.
    removeRows(row, 1);
    recover(info.top, info.bottom - 1);
  }
  g.redraw();
  return true;
}

void CFormulaGrid::deleteSelection() {
  if (!editing_ || selKind_ == 0) return;
  // Kind and row are taken before edits are closed and rows change, so the rest works on what the
  // user had selected.
  const int kind = selKind_;
  const RowInfo info = RowAt(currentRow());
  if (!info.valid() || !FinishEditing()) return;
  CFormulaEditModel& m = model();
  GridModel& g = grid();
  if (kind == 1) {
    const HRESULT hr = m.DeleteParam(info.param);
    if (hr != S_OK) {
      showFailure(hr);
      return;
    }
    const bool wasLocked = g.lockUpdate(true);
    removeRows(info.top, info.bottom - info.top + 1);
    // The next block has moved up to this row and takes over the number of the deleted one.
    renumber(info.param, info.top);
    g.lockUpdate(wasLocked);
    int top = info.top;
    // After the last block was deleted there is nothing at its old top, so the block above is
    // chosen. With no block left, top is 0 and the selection is cleared.
    if (!RowAt(top).valid()) top = info.top > 1 ? RowAt(info.top - 1).top : 0;
    if (top > 0 && RowAt(top).valid()) {
      setCurrentCell(top, kColName);
      Select(top, 1);
    } else {
      Select(0, 0);
    }
    return;
  }
  if (kind == 2) {
    if (!deleteVariable(info)) return;
  } else {
    if (m.SelectParam(info.param) != S_OK) return;
    // Deleting from the last variable to the first keeps the remaining indexes valid. The block
    // shrinks each time, so its rows are read again; variable 0 comes last, when one row is left,
    // and is only blanked.
    for (LONG v = m.GetVariableCount() - 1; v >= 0; --v) {
      RowInfo at = RowAt(info.top);
      at.variable = v;
      if (!deleteVariable(at)) return;
      m.SelectParam(info.param);
    }
    placeCurrent(info.top, kColVariables);
    Select(info.top, 0);
    return;
  }
  // Kind 2: the variable now at the same row (or the one above) becomes current.
  const RowInfo now = RowAt(info.top);
  if (m.SelectParam(info.param) == S_OK && m.GetVariableCount() > 0) {
    // Deleting the third variable of a block on rows 4 to 6 gives min(4 + 2, 5) = 5, the row of
    // the variable that is now last.
    const int row = std::min(info.top + info.variable, now.bottom);
    setCurrentCell(row, kColVarName);
    Select(row, 2);
  } else {
    Select(info.top, 0);
  }
}

bool CFormulaGrid::ChooseText(int row, int column, const QString& value) {
  // Commits a ready-made value for the given cell without an editor, opening the model's edits
  // just as typing would.
  if (!editing_ || !openEdits(row, column)) return false;
  placeCurrent(row, column);
  return commitShown(row, column, value, row);
}

// ---- Menu ----

QMenu* CFormulaGrid::BuildContextMenu() {
  auto* menu = new QMenu(this);
  struct Item {
    int id;
    UINT text;
  };
  static constexpr Item kItems[] = {{ID_ADD_FORMULA_OBJECT, 172}, {ID_DUPLICATE_FORMULA_OBJECT, 173},
                                    {ID_EDIT_FORMULA, 174},       {0, 0},
                                    {ID_ADD_VARIABLE, 175},       {ID_SELECT_SOURCE, 176},
                                    {0, 0},                       {ID_COPY, 177},
                                    {0, 0},                       {ID_PASTE, 178},
                                    {ID_DELETE, 181},             {0, 0},
                                    {ID_MOVE_ROW_UP, 179},        {ID_MOVE_ROW_DOWN, 180}};
  for (const Item& item : kItems) {
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(text(item.text));
    a->setData(item.id);
    // The states are those of this moment, so the menu is built anew for each right click. Its
    // caller has it deleted when it closes.
    a->setEnabled(CommandEnabled(item.id));
    const int id = item.id;
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  return menu;
}

// ---- Keys and mouse ----

bool CFormulaGrid::ctrlOnly(Qt::KeyboardModifiers mods) const {
  return (mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::ShiftModifier));
}

void CFormulaGrid::startDeleteEdit(int row, int column) {
  if (errorMark_ || isEditing()) return;
  if (!startEdit(row, column)) return;
  if (auto* e = qobject_cast<QLineEdit*>(editor())) {
    e->clear();
    // The emptied editor must count as changed. In a level or days cell the empty text then clears
    // the value; in a name cell it goes to the model to judge.
    e->setModified(true);
  }
}

bool CFormulaGrid::keyPressed(int key, Qt::KeyboardModifiers mods, const QString& text) {
  if (key == Qt::Key_Insert || key == Qt::Key_C || key == Qt::Key_V) {
    // The kit's clipboard keys do nothing here; letters still arrive as characters.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && !text.isEmpty() && key != Qt::Key_Insert) return false;
    return true;
  }
  if (ctrlOnly(mods)) {
    switch (key) {
      case Qt::Key_P: OnCommand(ID_ADD_FORMULA_OBJECT); return true;
      case Qt::Key_B: OnCommand(ID_ADD_VARIABLE); return true;
      case Qt::Key_Delete:
      case Qt::Key_X: OnCommand(ID_DELETE); return true;
      case Qt::Key_Space: {
        const int row = currentRow(), column = currentColumn();
        if (row >= 0) Toggle(row, column);
        return true;
      }
      default: break;
    }
  }
  const int column = currentColumn();
  if (key == Qt::Key_F2) {
    if (column == kColFormula) return OnCommand(ID_EDIT_FORMULA), true;
    if (column == kColSource) return OnCommand(ID_SELECT_SOURCE), true;
    return false;
  }
  if (key == Qt::Key_Delete && !mods) {
    if (column == kColName || (column >= kColWarningHigh && column <= kColDays) || column == kColVarName)
      startDeleteEdit(currentRow(), column);
    // Delete ends here in the other columns as well, without doing anything.
    return true;
  }
  if (text.size() == 1) {
    const ushort c = text.at(0).unicode();
    // These are ASCII control codes, for example 9 for Tab, 13 for Return and 26 for Ctrl+Z. They
    // do not go on to the base class as typed text.
    if (c == 3 || c == 9 || c == 13 || c == 18 || c == 22 || c == 24 || c == 26 || c == 127) return true;
  }
  return false;
}

void CFormulaGrid::keyPressEvent(QKeyEvent* event) {
  if (keyPressed(event->key(), event->modifiers(), event->text())) {
    event->accept();
    return;
  }
  GridView::keyPressEvent(event);
}

void CFormulaGrid::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // The right click does not reach the base class, so the menu applies to the current cell and
  // selection, not to the cell under the pointer.
  if (event->button() == Qt::RightButton && editing_) {
    QMenu* menu = BuildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  // A click beside the cells drops the selection.
  if (event->button() == Qt::LeftButton && !index.isValid()) {
    Select(0, 0);
    event->accept();
    return;
  }
  GridView::mousePressEvent(event);
}

bool CFormulaGrid::mouseSelecting(int row, int column, Qt::KeyboardModifiers) {
  if (column == kColNumber && RowAt(row).valid()) {
    // true means that the click has been dealt with. With a refused value it is swallowed, so the
    // user stays in that cell.
    if (!FinishEditing()) return true;
    setCurrentCell(row, kColName);
    Select(row, 1);
    return true;
  }
  return false;
}

void CFormulaGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // The commands below work on the current cell and not on the clicked index, so the base class
  // gets the event first.
  GridView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  if (index.column() == kColFormula) OnCommand(ID_EDIT_FORMULA);
  else if (index.column() == kColSource) OnCommand(ID_SELECT_SOURCE);
}

// ---- Column resizing ----

int CFormulaGrid::resizeColumnAt(int column) {
  // With the group collapsed, its hidden last column ends where the header column of the group
  // ends. A drag at that border is therefore meant for the visible column.
  if (column == kColDays && GroupCollapsed(0)) return kColLevels;
  if (column == kColSource && GroupCollapsed(1)) return kColVariables;
  return column;
}

void CFormulaGrid::columnResized(int column) {
  int group = -1;
  if (column >= kColWarningHigh && column <= kColDays) group = 0;
  else if (column >= kColVarName && column <= kColSource) group = 1;
  if (group < 0) return;
  const int first = group == 0 ? kColWarningHigh : kColVarName, last = group == 0 ? kColDays : kColSource;
  // Once the last visible column of a group has been dragged to width 0, the group is collapsed
  // properly, so that the sign in its header agrees with what is seen.
  int sum = 0;
  for (int c = first; c <= last; ++c) sum += grid().columnWidth(c);
  if (sum == 0) SetGroupCollapsed(group, true);
}

}  // namespace formulas
