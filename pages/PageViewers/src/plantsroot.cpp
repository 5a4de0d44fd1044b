// The plants root's recommendations and scheduled-tasks pages.
#include "plantsroot.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QDateTime>

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/ui/datetime.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxcont/records.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {

// Runs two kinds of property page: a grid of numbered texts and a daily schedule. In both,
// LoadData builds the form, gets a COM object through the container and fills the widgets, and the
// editor's SaveData reads the widgets back and writes through that same object, so saving depends
// on an earlier load having succeeded. The recommendations grid is its own working store: row 0 is
// the header, data start at row 1, and an empty list is one blank data row. The schedule form
// instead keeps its time and labels consistent on every change of count or time.
QString LocaleTimeText(const QTime& t) {
  // The long time format without a time zone: the time of day with seconds.
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  // In a Qt time format "t" stands for the time zone. Taking it out of "HH:mm:ss t" leaves a
  // trailing space, which trimmed() removes below.
  format.remove(QLatin1Char('t'));
  return t.toString(format.trimmed());
}

// ---- recommendations: form ----

long RecomIdOf(const QString& text) {
  // Surrounding spaces are ignored, so " 12 " gives 12. Text beyond the int range, such as
  // "2147483648", fails like any non-number, and a typed "-1" cannot be told apart from no number
  // at all.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  return ok ? v : -1;
}

namespace {
// The ID column takes digits only while the user types.
class RecomIdDelegate : public QStyledItemDelegate {
 public:
  // The grid is passed as the parent because setItemDelegate does not take ownership; the delegate
  // is thus deleted with its grid.
  RecomIdDelegate(TPlantsRecomForm* form) : QStyledItemDelegate(form->StringGridRecom), form_(form) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, o, index);
    auto* edit = qobject_cast<QLineEdit*>(w);
    if (edit && index.column() == 0) {
      const int row = index.row();
      // textEdited fires for user typing but not for setText, so putting the corrected text back
      // does not call this lambda again. The editor is the context object, so the connection ends
      // with it.
      QObject::connect(edit, &QLineEdit::textEdited, edit, [this, edit, row](const QString& text) {
        const QString kept = form_->StringGridRecomSetEditText(0, row, text);
        // The text is set only when it differs, since setText moves the cursor to the end and
        // would disturb typing in the middle.
        if (kept != text) edit->setText(kept);
      });
    }
    return w;
  }

 private:
  TPlantsRecomForm* form_;
};
}  // namespace

TPlantsRecomForm::TPlantsRecomForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("PlantsRecomForm"));
  QWidget* box = scrollContent();
  // The two rows are the header and the one blank data row that stands for an empty list. The
  // table's built-in headers are hidden, as row 0 takes their place and gets clicks through
  // cellPressed.
  StringGridRecom = new QTableWidget(2, 2, box);
  StringGridRecom->setGeometry(0, 0, 395, 361);
  StringGridRecom->horizontalHeader()->hide();
  StringGridRecom->verticalHeader()->hide();
  StringGridRecom->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGridRecom->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGridRecom->setItemDelegate(new RecomIdDelegate(this));
  AddBtn = new QPushButton(box);
  AddBtn->setGeometry(-1, 372, 93, 25);
  DeleteBtn = new QPushButton(box);
  DeleteBtn->setGeometry(101, 372, 95, 25);
  AddBtn->setText(resText(IDS_RECOM_ADD));
  DeleteBtn->setText(resText(IDS_RECOM_DELETE));
  StringGridRecom->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
  // The "^" mark means ascending and must agree with the start values of the two direction flags;
  // HeaderClick rewrites it later.
  SetCell(0, 0, QStringLiteral("^  ") + resText(IDS_RECOM_ID));
  SetCell(1, 0, QStringLiteral("^  ") + resText(IDS_RECOM_TEXT));
  QObject::connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  QObject::connect(DeleteBtn, &QPushButton::clicked, this, [this] { DeleteBtnClick(); });
  QObject::connect(StringGridRecom, &QTableWidget::cellPressed, this, [this](int row, int col) {
    if (row == 0) HeaderClick(col);
  });
  FormResize();
}

QString TPlantsRecomForm::Cell(int col, int row) const {
  // The table has no item for a cell that was never set, so a missing item reads as empty text.
  // Note the order: this class passes column then row, the table row then column.
  const QTableWidgetItem* it = StringGridRecom->item(row, col);
  return it ? it->text() : QString();
}

void TPlantsRecomForm::SetCell(int col, int row, const QString& text) {
  QTableWidgetItem* it = StringGridRecom->item(row, col);
  // Items are made on first use and then belong to the table. Those in row 0 get ItemIsEnabled
  // alone, which keeps the captions from being selected or edited.
  if (!it) {
    it = new QTableWidgetItem;
    if (row == 0) {
      it->setFlags(Qt::ItemIsEnabled);
      it->setBackground(QApplication::palette().button());
    }
    StringGridRecom->setItem(row, col, it);
  }
  it->setText(text);
}

int TPlantsRecomForm::RowCount() const { return StringGridRecom->rowCount(); }

// Only the ID cell is looked at, so a single row that has text but no ID also counts as empty.
bool TPlantsRecomForm::IsEmptyGrid() const { return RowCount() == 2 && Cell(0, 1).isEmpty(); }

void TPlantsRecomForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  FormResize();
}

// Adding 36, half of 72, rounds the pixel size to the nearest whole number: size 8 gives (768 +
// 36) / 72 = 11, so the height is -11. Rows added later have no such height until this runs again,
// so callers that add rows call it afterwards.
void TPlantsRecomForm::FormResize() {
  // Font heights are negative pixel sizes: a -11 font gives rows of 22 and 19.
  const int fontHeight = -((fontSize() * 96 + 36) / 72);
  StringGridRecom->setColumnWidth(0, 50);
  // 52 is the 50 pixels of the ID column plus 2 to spare; the width is held at 0 when the viewport
  // is narrower than that.
  StringGridRecom->setColumnWidth(1, std::max(StringGridRecom->viewport()->width() - 52, 0));
  StringGridRecom->setRowHeight(0, 11 - fontHeight);
  for (int r = 1; r < RowCount(); ++r) StringGridRecom->setRowHeight(r, 8 - fontHeight);
}

void TPlantsRecomForm::SelectRow(int row) {
  // Outside editor mode this does nothing, so shared code may call it freely. Row 0 is refused to
  // keep the header from becoming current. Column 1 is chosen, so typing after an add goes into
  // the text.
  if (!m_bEditorMode || row < 1 || row >= RowCount()) return;
  StringGridRecom->setCurrentCell(row, 1);
}

void TPlantsRecomForm::AddRecom2Grid(long id, const QString& text) {
  // The first record fills the blank row instead of being appended below it, which would leave an
  // empty row on top.
  if (IsEmptyGrid()) {
    SetCell(0, 1, QString::number(id));
    SetCell(1, 1, text);
    return;
  }
  const int row = RowCount();
  StringGridRecom->setRowCount(row + 1);
  SetCell(0, row, QString::number(id));
  SetCell(1, row, text);
  SelectRow(row);
}

long TPlantsRecomForm::FindMaxCode() const {
  // Starting from 0 makes the first ID in an empty grid 1. Cells that are not numbers are passed
  // over, and gaps are not reused: IDs 3 and 7 lead to 8.
  long best = 0;
  for (int r = 1; r < RowCount(); ++r) {
    bool ok = false;
    const int id = Cell(0, r).trimmed().toInt(&ok, 10);
    if (ok) best = std::max(best, static_cast<long>(id));
  }
  return best;
}

void TPlantsRecomForm::AddBtnClick() {
  m_nNextId = FindMaxCode() + 1;
  // Only the ID is written here, so text already typed into the blank row is kept and gets its
  // number.
  if (IsEmptyGrid()) {
    SetCell(0, 1, QString::number(m_nNextId));
    return;
  }
  const int row = RowCount();
  StringGridRecom->setRowCount(row + 1);
  SetCell(0, row, QString::number(m_nNextId));
  SelectRow(row);
  FormResize();
}

void TPlantsRecomForm::DeleteRow(int row) {
  if (row < 1 || row >= RowCount()) return;
  StringGridRecom->setUpdatesEnabled(false);
  // The texts move up one row and the last row is then dropped: deleting row 2 of 4 copies 3 to 2
  // and 4 to 3, then removes row 4. Painting is off meanwhile so that the half-moved state is not
  // shown. Keeping at least one data row is up to the caller.
  for (int r = row; r + 1 < RowCount(); ++r) {
    SetCell(0, r, Cell(0, r + 1));
    SetCell(1, r, Cell(1, r + 1));
  }
  StringGridRecom->setRowCount(RowCount() - 1);
  StringGridRecom->setUpdatesEnabled(true);
  StringGridRecom->viewport()->update();
}

void TPlantsRecomForm::DeleteBtnClick() {
  // With no current cell the table reports -1, and the header is 0; both are taken as the first
  // data row.
  const int current = StringGridRecom->currentRow() < 1 ? 1 : StringGridRecom->currentRow();
  // The last data row is cleared rather than removed, because IsEmptyGrid and the add methods rely
  // on a blank row 1.
  if (RowCount() == 2) {
    SetCell(0, 1, QString());
    SetCell(1, 1, QString());
  } else {
    DeleteRow(current);
  }
  // The row above the deleted one becomes current: deleting row 3 selects row 2, while deleting
  // row 1 selects the row that moved into its place.
  SelectRow(current == 1 ? 1 : std::min(current - 1, RowCount() - 1));
  FormResize();
}

QString TPlantsRecomForm::StringGridRecomSetEditText(int col, int row, const QString& text) {
  if (col != 0 || text.isEmpty()) return text;
  bool ok = false;
  text.toInt(&ok, 10);
  if (ok) return text;
  // One character is dropped from the end, so typing "12a" leaves "12", and a tenth digit that
  // makes "2147483648" too large for an int leaves "214748364". The cell is updated at once, and
  // the delegate puts the returned text into the open editor.
  const QString kept = text.left(text.size() - 1);
  SetCell(0, row, kept);
  return kept;
}

void TPlantsRecomForm::HeaderClick(int col) {
  if (col < 0 || col > 1) return;
  // Each column keeps its own direction. The flag is flipped before Sort, which reads it; as it
  // starts out ascending, the first click on a column sorts descending.
  bool& ascending = col == 0 ? m_bIdAscending : m_bTextAscending;
  ascending = !ascending;
  SetCell(col, 0, (ascending ? QStringLiteral("^  ") : QStringLiteral("v  ")) +
                      resText(col == 0 ? IDS_RECOM_ID : IDS_RECOM_TEXT));
  Sort(col);
}

bool TPlantsRecomForm::NeedChange(long upper, long lower, bool ascending) {
  // For descending order equal values also report a change. Sort therefore makes a fixed number of
  // passes; a loop that ran until nothing changed would not end on duplicates.
  return ascending ? lower < upper : !(lower < upper);
}

bool TPlantsRecomForm::NeedChange(const QString& upper, const QString& lower, bool ascending) {
  // UTF-16 code unit order: capitals before small letters, Latin before Cyrillic.
  const int c = QString::compare(upper, lower, Qt::CaseSensitive);
  return ascending ? c > 0 : !(c > 0);
}

void TPlantsRecomForm::Change(int a, int b) {
  // Row 0 and rows past the end are refused, so the captions cannot be swapped into the data.
  if (a == b || a < 1 || b < 1 || a >= RowCount() || b >= RowCount()) return;
  for (int c = 0; c < 2; ++c) {
    const QString t = Cell(c, a);
    SetCell(c, a, Cell(c, b));
    SetCell(c, b, t);
  }
}

void TPlantsRecomForm::Sort(int col) {
  const int last = RowCount() - 1;
  // With fewer than two data rows there is nothing to order.
  if (last < 2) return;
  const bool ascending = col == 0 ? m_bIdAscending : m_bTextAscending;
  // A bubble sort over the data rows, where each pass settles one more row at the bottom.
  // Ascending IDs 3, 1, 2 become 1, 3, 2 and then 1, 2, 3 in the first pass. IDs that are not
  // numbers compare as -1 and so come before positive ones.
  for (int end = last; end > 1; --end) {
    for (int r = 1; r < end; ++r) {
      const bool swap = col == 0 ? NeedChange(RecomIdOf(Cell(0, r)), RecomIdOf(Cell(0, r + 1)), ascending)
                                 : NeedChange(Cell(1, r), Cell(1, r + 1), ascending);
      if (swap) Change(r, r + 1);
    }
  }
}

bool TPlantsRecomForm::GetRow(int row, long& id, QString& text) {
  if (row >= RowCount()) return false;
  id = RecomIdOf(Cell(0, row));
  // The row is selected so that the user sees which ID is at fault. The caller gets the same false
  // as for a row past the end, with id set to -1 here.
  if (id == -1) {
    SelectRow(row);
    return false;
  }
  text = Cell(1, row);
  return true;
}

bool TPlantsRecomForm::CheckDupCode(int row, long id) {
  for (int r = 1; r < RowCount(); ++r) {
    // The row being checked is skipped, or it would match itself. Numbers are compared, not texts,
    // so "07" and "7" clash.
    if (r == row) continue;
    bool ok = false;
    const int other = Cell(0, r).trimmed().toInt(&ok, 10);
    if (ok && other == id) {
      // The other row of the pair is selected: when row 2 is checked and row 4 has the same ID,
      // row 4 becomes current. True means the ID is unique.
      SelectRow(r);
      return false;
    }
  }
  return true;
}

// ---- recommendations: pages ----

TPlantsRecomPage::TPlantsRecomPage(IUnknown* outer, const GUID& page, bool editor)
    : TPageBase(outer, CLSID_PlantNode, page), m_bEditor(editor) {}

void TPlantsRecomPage::DestroyControl() {
  m_pRecomForm = nullptr;
  TPageBase::DestroyControl();
}

HRESULT TPlantsRecomPage::UnbindFromObject() {
  // The template and storage stay held until the next new form is loaded, but without a form
  // SaveData writes nothing.
  m_pRecomForm = nullptr;
  return TPageBase::UnbindFromObject();
}

void TPlantsRecomPage::Fail(const QString& detail) {
  ShowInternalError(detail);
  // The flag keeps LoadData and Command from marking the editor page as modified. The viewer shows
  // the message but leaves the flag unset, as it has nothing to save.
  if (m_bEditor) m_bLoadFailed = true;
}

HRESULT TPlantsRecomPage::LoadData() {
  if (m_bEditor) m_bModified = 0;
  // An existing form is not filled again, so the user's edits survive a repeated load; only the
  // modified mark is renewed.
  if (m_pForm) {
    if (m_bEditor && !m_bLoadFailed) m_bModified = 1;
    return S_OK;
  }
  // A new form loads anew: a failure of an earlier binding's load is no longer this page's.
  m_bLoadFailed = false;
  TPlantsRecomForm* form = EnsureForm(m_pRecomForm);
  form->m_nNextId = 0;
  // Objects of an earlier binding are let go before the first step that can fail. If this load
  // then stops halfway, SaveData finds null pointers and cannot write to the old target.
  m_pTemplate.reset();
  m_pRecomStorage.reset();
  if (m_bEditor) {
    form->m_bEditorMode = true;
  } else {
    form->AddBtn->hide();
    form->DeleteBtn->hide();
    // Without edit triggers the viewer's cells cannot be opened for typing.
    form->StringGridRecom->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette pal = form->StringGridRecom->palette();
    pal.setColor(QPalette::Base, QColor(0xFE, 0xF8, 0xEC));  // $00ECF8FE
    form->StringGridRecom->setPalette(pal);
  }
  OBJID target;
  HRESULT hr = GetTargetObjid(&target);
  if (FAILED(hr)) {
    Fail(HResultDetail("ResolveObjectId: ", hr));
    return S_OK;
  }
  if (!m_pContainer) {
    Fail(QStringLiteral("pContainer = NULL"));
    return S_OK;
  }
  GUID cls{};
  hr = m_pContainer->GetObjectClass(&target, &cls);
  if (FAILED(hr)) {
    Fail(HResultDetail("", hr));
    return S_OK;
  }
  // For an object of another class the page shows the blank grid without a message, and the
  // template stays null.
  if (cls != CLSID_PlantRootNode) return S_OK;
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = m_pContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) {
    Fail(HResultDetail("", hr));
    return S_OK;
  }
  qx::ObjInfoHolder refData;
  hr = globals->GetGlobalObjectInfo(CLSID_RefData, F_OBJINFO_OBJID, refData.get());
  // Exactly one object is required, since its ID is the starting point of the search below.
  if (FAILED(hr) || refData->nCount != 1) {
    Fail(QStringLiteral("CLSID_RefData: GlobalObject Count !=1"));
    return S_OK;
  }
  qx::ObjInfoHolder found;
  hr = m_pContainer->FindSubChildren(&refData->aObjectId[0], &CLSID_RecomNode, nullptr, 0x10000, F_OBJINFO_OBJID,
                                     found.get());
  if (FAILED(hr) || found->nCount == 0) {
    // The HRESULT goes through uint32_t because failure codes are negative as a long; this way
    // E_FAIL prints as 80004005.
    Fail(QStringLiteral("FindSubChildren: Count =%1, \r\nHRESULT = 0x%2")
             .arg(found->nCount, 0, 16)
             .arg(QString::number(static_cast<uint32_t>(hr), 16).toUpper()));
    return S_OK;
  }
  qx::ComPtr<IDataStorage> storage;
  hr = m_pContainer->OpenObject(&found->aObjectId[0], nullptr, IID_IDataStorage, storage.put_void(), 0);
  void* p = nullptr;
  // The template is asked for only when the open gave a storage object; otherwise hr still holds
  // the result of the open.
  if (SUCCEEDED(hr) && storage) hr = storage->GetDataTemplate(IID_IRecomTemplate, &p);
  if (FAILED(hr) || !p) {
    // A pointer returned along with a failure code is released here, since no smart pointer holds
    // it yet. Success without a pointer is reported as E_NOINTERFACE.
    if (p) static_cast<IUnknown*>(p)->Release();
    Fail(HResultDetail("", FAILED(hr) ? hr : E_NOINTERFACE));
    return S_OK;
  }
  // Both members are set only after storage and template have been obtained, so SaveData has
  // either both or neither.
  m_pRecomStorage = storage;
  // attach takes over the reference already held in p.
  m_pTemplate = qx::ComPtr<IRecomTemplate>::attach(static_cast<IRecomTemplate*>(p));
  qx::ComPtr<IEnumArray> list;
  hr = m_pTemplate->GetRecomList(list.put());
  if (SUCCEEDED(hr) && list) {
    const ULONG n = list->GetCount();
    for (ULONG i = 0; i < n; ++i)
      form->AddRecom2Grid(static_cast<long>(static_cast<LONG>(list->Ary()[i])), qx::toQString(list->Desc(i)));
    if (n > 0) form->SelectRow(1);
  }
  // The rows just added get their heights here, as AddRecom2Grid does not set them.
  form->FormResize();
  // The editor counts as modified from the start because grid edits do not mark the page by
  // themselves.
  if (m_bEditor && !m_bLoadFailed) m_bModified = 1;
  return S_OK;
}

HRESULT TPlantsRecomEditor::Command(DWORD dwCode) {
  const HRESULT hr = TPlantsRecomPage::Command(dwCode);
  // The grid's edits do not mark the page: every OK and Apply saves what it shows. The mark the
  // load set stays after a save, so that edits made after an apply are saved by the next one.
  if ((dwCode == F_EO_OK || dwCode == F_EO_APPLY) && SUCCEEDED(hr) && m_pRecomForm && !m_bLoadFailed)
    m_bModified = 1;
  return hr;
}

HRESULT TPlantsRecomEditor::SaveData() {
  // Without the template (loading failed) nothing is written.
  if (!m_pTemplate || !m_pRecomStorage || !m_pRecomForm) return S_FALSE;
  TPlantsRecomForm* form = m_pRecomForm;
  qx::ComPtr<IEnumArray> list;
  // The list is built anew from the rows on screen and replaces the old one as a whole, which is
  // how deleted rows disappear from it.
  HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, list.put_void());
  if (FAILED(hr)) {
    ShowInternalError(HResultDetail("CLSID_EnumArray: ", hr));
    return hr;
  }
  auto plainBox = [](UINT id) {
    const std::u16string text = resText(id).toStdU16String();
    MessageBoxW(nullptr, text.c_str(), nullptr, MB_OK);
  };
  // Text without an ID stops the save before anything is collected. A row that is empty in both
  // columns passes.
  for (int r = 1; r < form->RowCount(); ++r) {
    if (RecomIdOf(form->Cell(0, r)) == -1 && !form->Cell(1, r).isEmpty()) {
      plainBox(IDS_RECOM_NO_ID);
      form->SelectRow(r);
      return E_FAIL;
    }
  }
  for (int r = 1; r < form->RowCount(); ++r) {
    const long id = RecomIdOf(form->Cell(0, r));
    // After the first pass a row without an ID has no text either, so it is skipped. This covers
    // the blank row of an empty grid, which is saved as an empty list.
    if (id == -1) continue;
    const QString text = form->Cell(1, r);
    // CheckDupCode has already selected the clashing row, so no SelectRow follows here as it does
    // in the other checks.
    if (!form->CheckDupCode(r, id)) {
      plainBox(IDS_RECOM_DUP_ID);
      return E_FAIL;
    }
    // The length counts UTF-16 code units: 128 pass, 129 do not.
    if (text.size() > 128) {
      plainBox(IDS_RECOM_TOO_LONG);
      form->SelectRow(r);
      return E_FAIL;
    }
    // A local copy is made because Add is given a pointer to writable text.
    std::u16string w = text.toStdU16String();
    list->Add(static_cast<ULONG>(id), w.data());
  }
  // Saving takes two steps: the list goes into the template, then the template into the storage.
  // All checks on the rows come before this, so a rejected grid changes neither.
  hr = m_pTemplate->SetRecomList(list.get());
  if (FAILED(hr)) {
    ShowInternalError(HResultDetail("SetRecomList: ", hr));
    return hr;
  }
  hr = m_pRecomStorage->SetDataTemplate(m_pTemplate.get());
  if (FAILED(hr)) ShowInternalError(HResultDetail("SetDataTemplate: ", hr));
  return hr;
}

// ---- scheduled tasks ----

namespace {
// The time of day of a FILETIME that holds local wall-clock time (midnight for no time).
QTime wallClockTimeOf(const FILETIME& ft) {
  const qx::ui::CalendarTime t = qx::ui::calendarTimeOf(ft);
  return t.isValid() ? t.time : QTime(0, 0);
}
// Today's date at the time as a wall-clock FILETIME.
ULONGLONG wallClockToday(const QTime& t) {
  FILETIME ft{};
  // A time that cannot be converted gives 0.
  return qx::ui::fileTimeOf(QDate::currentDate(), t, &ft) ? qx::fileTimeToU64(ft) : 0;
}
}  // namespace

// The limit keeps the whole series within one day. For counts 1 to 4 it is 23:59:59, 11:59:59,
// 07:59:59 and 05:59:59; with four starts, 05:59:59 plus three steps of 6 hours ends at 23:59:59.
// A count below 1 is taken as 1, which avoids dividing by zero.
QTime LatestFirstStart(int count) {
  if (count < 1) count = 1;
  return QTime(24 / count - 1, 59, 59);
}

TPlantsSchdTasksForm::TPlantsSchdTasksForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("PlantsSchdTasksForm"));
  QWidget* box = scrollContent();
  cbSchedInspTask = new QCheckBox(box);
  cbSchedInspTask->setGeometry(14, 16, 17, 17);
  lbSchedInspTask = makeLabel(box, 32, 17, 400, 15, true);
  lbSchedInspTask->setBuddy(cbSchedInspTask);
  // The check box has no text of its own; the label beside it serves as its caption, and the event
  // filter passes clicks on to it.
  lbSchedInspTask->installEventFilter(this);
  lbSchedInspHint = makeLabel(box, 32, 32, 450, 28);
  lbSchedInspHint->setTextFormat(Qt::PlainText);
  pnSchedInsp = new qx::fwui::TPanel(box);
  pnSchedInsp->setBevelOuter(qx::fwui::bvNone);
  pnSchedInsp->setGeometry(24, 62, 289, 129);
  pnSchedInsp->hide();
  QWidget* p = pnSchedInsp;
  lbSchedInspCount = makeLabel(p, 8, 8, 180, 15);
  udSchedInspCount = new QSpinBox(p);
  udSchedInspCount->setGeometry(192, 5, 42, 21);
  // The upper bound matches the three label pairs for the second to fourth start, and keeps 24 /
  // count a whole number of hours.
  udSchedInspCount->setRange(1, 4);
  udSchedInspCount->setValue(1);
  udSchedInspCount->setWrapping(false);
  lbSchedInspFirst = makeLabel(p, 8, 34, 180, 15);
  tpSchedInspFirst = new QTimeEdit(p);
  tpSchedInspFirst->setGeometry(192, 30, 81, 22);
  // The date is only a carrier; the time of day is what gets used.
  tpSchedInspFirst->setDateTime(QDateTime(QDate(2007, 1, 1), QTime(0, 0, 0)));
  tpSchedInspFirst->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  lbSchedInsp2 = makeLabel(p, 8, 60, 180, 15);
  lbSchedInsp2Time = makeLabel(p, 196, 60, 80, 15);
  lbSchedInsp3 = makeLabel(p, 8, 86, 180, 15);
  lbSchedInsp3Time = makeLabel(p, 196, 86, 80, 15);
  lbSchedInsp4 = makeLabel(p, 8, 112, 180, 15);
  lbSchedInsp4Time = makeLabel(p, 196, 112, 80, 15);
  for (QLabel* l : {lbSchedInsp2Time, lbSchedInsp3Time, lbSchedInsp4Time}) l->setAlignment(Qt::AlignRight);

  lbSchedInspTask->setText(resText(IDS_SCHED_TASK));
  lbSchedInspHint->setText(resText(IDS_SCHED_OFF));
  lbSchedInspCount->setText(resText(IDS_SCHED_COUNT));
  lbSchedInspFirst->setText(resText(IDS_SCHED_FIRST));
  lbSchedInsp2->setText(resText(IDS_SCHED_SECOND));
  lbSchedInsp3->setText(resText(IDS_SCHED_THIRD));
  lbSchedInsp4->setText(resText(IDS_SCHED_FOURTH));

  // The handlers are connected after the start values are set, so none runs during construction;
  // the call below sets up the labels instead.
  QObject::connect(cbSchedInspTask, &QCheckBox::toggled, this, [this] { cbSchedInspTaskClick(); });
  QObject::connect(udSchedInspCount, &QSpinBox::valueChanged, this, [this] { edSchedInspCountChange(); });
  QObject::connect(tpSchedInspFirst, &QTimeEdit::timeChanged, this, [this] { tpSchedInspFirstChange(); });
  UpdateFurtherTimes();
}

bool TPlantsSchdTasksForm::eventFilter(QObject* o, QEvent* e) {
  if (o == lbSchedInspTask && e->type() == QEvent::MouseButtonPress) {
    lbSchedInspTaskClick();
    return true;
  }
  return TBaseViewerForm::eventFilter(o, e);
}

void TPlantsSchdTasksForm::cbSchedInspTaskClick() {
  const bool on = cbSchedInspTask->isChecked();
  lbSchedInspHint->setText(resText(on ? IDS_SCHED_ON : IDS_SCHED_OFF));
  // Ticking the box resets the count to 1, so code that restores a stored count must do it after
  // this call.
  if (on) udSchedInspCount->setValue(1);
  pnSchedInsp->setVisible(on);
}

void TPlantsSchdTasksForm::lbSchedInspTaskClick() {
  // In the viewer the check box is disabled, and this test keeps a click on the label from
  // toggling it.
  if (cbSchedInspTask->isEnabled()) cbSchedInspTask->setChecked(!cbSchedInspTask->isChecked());
}

void TPlantsSchdTasksForm::edSchedInspCountChange() { tpSchedInspFirstChange(); }

void TPlantsSchdTasksForm::tpSchedInspFirstChange() {
  if (m_bAdjusting) return;
  const QTime limit = LatestFirstStart(udSchedInspCount->value());
  if (tpSchedInspFirst->time() > limit) {
    // setTime emits timeChanged, which calls this method again. The flag makes that inner call
    // return at once, and the labels are updated once, below. With a count of 3, a first start of
    // 09:00 is pulled back to 07:59:59.
    m_bAdjusting = true;
    tpSchedInspFirst->setTime(limit);
    m_bAdjusting = false;
  }
  UpdateFurtherTimes();
}

bool TPlantsSchdTasksForm::UpdateFurtherTimes() {
  const int n = udSchedInspCount->value();
  QLabel* names[] = {lbSchedInsp2, lbSchedInsp3, lbSchedInsp4};
  QLabel* times[] = {lbSchedInsp2Time, lbSchedInsp3Time, lbSchedInsp4Time};
  for (int k = 0; k < 3; ++k) {
    // Index 0 is the second start of the day, so it shows for counts of 2 and up, and index 2, the
    // fourth, for 4 only.
    names[k]->setVisible(n > k + 1);
    times[k]->setVisible(n > k + 1);
  }
  if (n < 2 || n > 4) return false;
  // Three starts from 07:30 are 8 hours apart: the labels show 15:30 and 23:30, and the fourth
  // stays hidden.
  const int interval = 24 / n;
  const QTime first = tpSchedInspFirst->time();
  for (int k = 0; k < 3; ++k)
    times[k]->setText(n > k + 1 ? LocaleTimeText(first.addSecs((k + 1) * interval * 3600)) : QString());
  return true;
}

TPlantsSchdTasksViewer::TPlantsSchdTasksViewer(IUnknown* outer, const GUID& page)
    : TPageBase(outer, CLSID_PlantRootNode, page) {
  m_bOpenDataStorage = 0;
  m_bAdvise = 0;
}

void TPlantsSchdTasksViewer::DestroyControl() {
  m_pSchdForm = nullptr;
  TPageBase::DestroyControl();
}

HRESULT TPlantsSchdTasksViewer::UnbindFromObject() {
  // The settings belong to the bound container: a page bound again opens its new one.
  m_pConfig.reset();
  m_pSchdForm = nullptr;
  return TPageBase::UnbindFromObject();
}

HRESULT TPlantsSchdTasksViewer::LoadData() {
  // The form and its connections are made once per form; connecting on every load would report
  // each change several times.
  if (!m_pForm) {
    EnsureForm(m_pSchdForm);
    // The form stays hidden while it is filled and is shown at the end. When the settings cannot
    // be opened, the early returns leave it hidden.
    m_pSchdForm->hide();
    if (m_clsidPage == CLSID_PlantsSchdTasksEditor) {
      // Changes made after an apply are saved by the next one.
      TPlantsSchdTasksForm* f = m_pSchdForm;
      QObject::connect(f->cbSchedInspTask, &QCheckBox::toggled, f, [this, f] { DataChanged(f->cbSchedInspTask); });
      QObject::connect(f->udSchedInspCount, &QSpinBox::valueChanged, f, [this, f] { DataChanged(f->udSchedInspCount); });
      QObject::connect(f->tpSchedInspFirst, &QTimeEdit::timeChanged, f, [this, f] { DataChanged(f->tpSchedInspFirst); });
    }
  }
  TPlantsSchdTasksForm* form = m_pSchdForm;
  // Settings already opened are reused by later loads; unbinding drops them.
  if (!m_pConfig) {
    if (!m_pContainer) return S_OK;
    if (FAILED(m_pContainer->OpenObject(&m_TargetObjid, nullptr, IID_IScheduledInspConfig, m_pConfig.put_void(), 0)) ||
        !m_pConfig) {
      m_pConfig.reset();
      return S_OK;
    }
  }
  // S_OK means a schedule exists and S_FALSE that there is none. Any other code also shows the box
  // unticked, but with a warning.
  const HRESULT state = m_pConfig->GetScheduleState();
  if (state == S_OK) {
    form->cbSchedInspTask->setChecked(true);
    // Called directly because setChecked emits nothing when the box is already ticked. It has to
    // come before the stored count is set, since it resets the count to 1.
    form->cbSchedInspTaskClick();
    DWORD count = 1;
    FILETIME first{};
    if (SUCCEEDED(m_pConfig->GetSchedule(&count, &first))) {
      // The spin box holds the value within 1 to 4, so a stored count of 6 would show as 4.
      form->udSchedInspCount->setValue(static_cast<int>(count));
      const QTime t = wallClockTimeOf(first);
      form->tpSchedInspFirst->setTime(t);
    }
    // This applies the limit and refreshes the labels even if none of the values above differed
    // from what the widgets already had.
    form->tpSchedInspFirstChange();
  } else {
    form->cbSchedInspTask->setChecked(false);
    form->cbSchedInspTaskClick();
    if (state != S_FALSE) {
      const std::u16string detail = qx::toQString(FormatHResultText(state, u"!").view()).toStdU16String();
      ResMessageBox(nullptr, IDS_SCHED_READ_FAILED, IDS_SCHED_TASKS, 0, detail.c_str(), MB_OK | MB_ICONWARNING);
    }
  }
  // The editor class inherits this method, so the page ID decides between locking the widgets and
  // marking the page as modified.
  if (m_clsidPage == CLSID_PlantsSchdTasksViewer) {
    form->cbSchedInspTask->setEnabled(false);
    form->udSchedInspCount->setEnabled(false);
    form->tpSchedInspFirst->setEnabled(false);
    form->lbSchedInspTask->setVisible(true);
  } else {
    m_bModified = 1;
  }
  form->show();
  return S_OK;
}

HRESULT TPlantsSchdTasksEditor::SaveData() {
  // A warning from an earlier save must not silence the report of this one.
  m_hrWarned = S_OK;
  // Without the settings of the bound container nothing is written.
  if (!m_pConfig || !m_pSchdForm) return S_FALSE;
  TPlantsSchdTasksForm* form = m_pSchdForm;
  // Clearing shows no box here, so m_hrWarned stays S_OK and ShowSaveError leaves a failure to the
  // base class.
  if (!form->cbSchedInspTask->isChecked()) return m_pConfig->ClearSchedule();
  const ULONGLONG first = wallClockToday(form->tpSchedInspFirst->time());
  HRESULT hr = S_OK;
  {
    // The inner block ends the wait cursor before a message box can appear.
    const TWaitCursor wait;
    // The 64-bit time is passed as two halves, the low 32 bits first.
    hr = m_pConfig->SetSchedule(static_cast<DWORD>(form->udSchedInspCount->value()), static_cast<DWORD>(first),
                                static_cast<DWORD>(first >> 32));
  }
  if (SUCCEEDED(hr)) return S_OK;
  const std::u16string detail = qx::toQString(FormatHResultText(hr, u"!").view()).toStdU16String();
  ResMessageBox(nullptr, IDS_SCHED_SAVE_FAILED, IDS_SCHED_TASKS, 0, detail.c_str(), MB_OK | MB_ICONWARNING);
  m_hrWarned = hr;
  return hr;
}

void TPlantsSchdTasksEditor::ShowSaveError(HRESULT hr) {
  // Only the very code already shown is suppressed; a different failure still reaches the base
  // class.
  if (FAILED(m_hrWarned) && hr == m_hrWarned) return;  // the page has warned already
  TPlantsSchdTasksViewer::ShowSaveError(hr);
}

}  // namespace pageviewers
