// The inspections page of a machine and its dialogs.
#include "inspeditor.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxfw/intervprofile.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxeditctl/qxeditctl.h"
#include "qxmodules/qxmodules.h"
#include "qxfwui/viewerreport.h"

namespace surveyeditview {

namespace {

// Ids of text resources, passed to ResString for captions and labels and to ResMessageBox for the
// error box. A number changed here without the matching resource entry changes what the user
// reads, not what the code does.
constexpr UINT IDS_CANCEL = 10002;
constexpr UINT IDS_COMMENT = 10021;
constexpr UINT IDS_DATE_TIME = 10022;
constexpr UINT IDS_SAVE = 10023;
constexpr UINT IDS_VALUE = 10724;
constexpr UINT IDS_PARAMETER_NAME = 10777;
constexpr UINT IDS_UNIT = 10778;
constexpr UINT IDS_ERROR = 14022;
constexpr UINT IDS_FROM = 14304;
constexpr UINT IDS_TO = 14305;
constexpr UINT IDS_TOTAL = 17852;
constexpr UINT IDS_PAGE_NAME = 17860;  // the page's name on its tab
constexpr UINT IDS_WITHIN = 17853;
constexpr UINT IDS_READING = 17854;
constexpr UINT IDS_EDIT_COMMENTS = 17855;
constexpr UINT IDS_EDIT_PARAMS = 17856;
constexpr UINT IDS_COMMENTS_CAPTION = 17857;
constexpr UINT IDS_INSPECTION_DATE = 17858;
constexpr UINT IDS_PARAMS_CAPTION = 17859;
constexpr UINT IDS_INTERNAL_ERROR = 930;
constexpr UINT IDS_INTERNAL_ERROR_CAPTION = 929;
constexpr const char* kUnit = "MachineInspectionsEditor_class";

// The row's inspection (an IZeltDict_DataAttributes kept by the row's data).
constexpr int kObjectRole = Qt::UserRole + 1;

// The framework's error report: the internal-error box with the unit, the line and the code.
HRESULT Report(HRESULT hr, int line) {
  // The cast to unsigned lets a failure code, which is negative as an HRESULT, print as eight hex
  // digits: E_INVALIDARG ends the text with "HRESULT = 0x80070057". Only the digits are
  // upper-cased, so the prefix keeps its small x.
  const QString detail = QStringLiteral("%1 (%2): HRESULT = 0x%3")
                             .arg(QLatin1String(kUnit))
                             .arg(line)
                             .arg(QStringLiteral("%1")
                                      .arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0'))
                                      .toUpper());
  const std::u16string d = detail.toStdU16String();
  ResMessageBox(nullptr, IDS_INTERNAL_ERROR, IDS_INTERNAL_ERROR_CAPTION, 0, d.c_str(), MB_OK | MB_ICONERROR);
  // The code comes back unchanged, so a caller can report and leave in one statement, as
  // BindToObject does.
  return hr;
}
// Has to be a macro: __LINE__ must expand at the place of the call, not inside Report.
#define REPORT(hr) Report((hr), __LINE__)

// The system's text of a failure code, else the code.
QString ErrorText(HRESULT hr) {
  char16_t buffer[512] = {};
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders a system message may
  // contain. The count excludes the terminating null, and the trimming below removes the line
  // break that system messages end with.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(hr), 0, buffer, 512, nullptr);
  QString text = n ? QString::fromUtf16(buffer, static_cast<qsizetype>(std::min<DWORD>(n, 511))).trimmed() : QString();
  if (text.isEmpty()) text = QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper();
  return text;
}

// Holds the one replaceable dialog runner as a function-local static, so it is constructed on
// first use whatever the order of static initialisation. The reference lets SetDialogRunner assign
// to it.
DialogRunner& runner() {
  static DialogRunner r;
  return r;
}

// The comment of an inspection: the description of its UserData.
QString CommentOf(IZeltDict_DataAttributes* a) {
  // Each step that fails or yields null ends in an empty comment, so an inspection without a
  // description still gets its row. The text is copied into the QString before the interface
  // pointers are released.
  qx::ComPtr<IDispatch> user;
  if (FAILED(a->get_UserData(user.put())) || !user) return {};
  qx::ComPtr<IIntEnum> e;
  if (FAILED(user->QueryInterface(IID_IIntEnum, e.put_void())) || !e || !e->GetDescription()) return {};
  return QString::fromUtf16(e->GetDescription());
}

// Gives back the raw pointer SetObject stored, or null for a row that has none. No reference is
// added, so the result may be used only while rows_ still holds the object.
IZeltDict_DataAttributes* ObjectOf(const QTreeWidgetItem* item) {
  return reinterpret_cast<IZeltDict_DataAttributes*>(item->data(0, kObjectRole).value<quintptr>());
}

// The row keeps the object without a reference: the page holds the references of its rows.
void SetObject(QTreeWidgetItem* item, IZeltDict_DataAttributes* a) {
  item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(a)));
}

// Shows the date part only, without shifting the FILETIME to local time. A value that cannot be
// converted gives an empty text.
QString DateText(const FILETIME& t) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&t, &st)) return {};
  return QLocale::system().toString(QDate(st.wYear, st.wMonth, st.wDay), QLocale::ShortFormat);
}

}  // namespace

// ---- numbers and dates ----

QString FormatValue(double value) { return QString::number(value, 'f', 2); }

// Reads with the C locale, whose decimal point matches what FormatValue writes, so a cell's own
// text can be read again on any system locale. NaN must be refused before the clamp: its
// comparisons are all false, so std::clamp would hand it through. Numbers beyond the limit are
// pulled to kValueLimit or its negative, not rejected.
std::optional<double> ParseValue(const QString& text) {
  bool ok = false;
  const double v = QLocale::c().toDouble(text.trimmed(), &ok);
  if (!ok || std::isnan(v)) return std::nullopt;
  return std::clamp(v, -kValueLimit, kValueLimit);
}

// The date follows the system's short format while the time is fixed to 24 hours. The whole part
// of a DATE counts days from 30 December 1899 and the fraction is the time of day, so 1.5 reads as
// 31 December 1899, 12:00:00. An unconvertible value gives an empty text.
QString DateTimeText(DATE date) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return {};
  const QDate d(st.wYear, st.wMonth, st.wDay);
  const QTime t(st.wHour, st.wMinute, st.wSecond);
  return QLocale::system().toString(d, QLocale::ShortFormat) + u' ' + t.toString(QStringLiteral("HH:mm:ss"));
}

void SetDialogRunner(DialogRunner r) { runner() = std::move(r); }
// Without an installed runner the dialog runs modally through exec. A runner has to return a
// QDialog result code, because the callers save only on QDialog::Accepted.
int RunDialog(QDialog* dialog) { return runner() ? runner()(dialog) : dialog->exec(); }

// ---- the page form ----

TMachineInspectionsEditorForm::TMachineInspectionsEditorForm(QWidget* owner, bool scale)
    : TBaseViewerForm(owner, scale) {
  // The widgets are children of the scroll content, so Qt deletes them with the form. The four
  // header labels read as one sentence, and FillPage hides the last two when no interval applies.
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  auto* header = new QHBoxLayout;
  lblHeader1Beginning = new QLabel(ResString(IDS_TOTAL), content);
  lblHeader1Beginning->setObjectName(QStringLiteral("lblHeader1Beginning"));
  lblHeader2InspCount = new QLabel(content);
  lblHeader2InspCount->setObjectName(QStringLiteral("lblHeader2InspCount"));
  lblHeader3Middle = new QLabel(ResString(IDS_WITHIN), content);
  lblHeader3Middle->setObjectName(QStringLiteral("lblHeader3Middle"));
  lblHeader4TimeInterval = new QLabel(content);
  lblHeader4TimeInterval->setObjectName(QStringLiteral("lblHeader4TimeInterval"));
  for (QLabel* l : {lblHeader1Beginning, lblHeader2InspCount, lblHeader3Middle, lblHeader4TimeInterval})
    header->addWidget(l);
  header->addStretch(1);
  layout->addLayout(header);

  lvInspections = new QTreeWidget(content);
  lvInspections->setObjectName(QStringLiteral("lvInspections"));
  lvInspections->setRootIsDecorated(false);
  lvInspections->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvInspections->setSelectionMode(QAbstractItemView::SingleSelection);
  // The rows are read-only in place: a comment changes only through EditComments, which stores it
  // before the row shows it.
  lvInspections->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Column 0 is the date and column 1 the comment. FillPage, ColumnClicked and both edit methods
  // use these positions as plain numbers.
  lvInspections->setColumnCount(2);
  lvInspections->setHeaderLabels({ResString(IDS_DATE_TIME), ResString(IDS_COMMENT)});
  // A header view emits sectionClicked only while its sections are clickable, and the sort toggle
  // depends on that signal.
  lvInspections->header()->setSectionsClickable(true);
  lvInspections->header()->setStretchLastSection(true);
  lvInspections->header()->setMinimumSectionSize(100);
  lvInspections->setColumnWidth(0, 150);
  lvInspections->setColumnWidth(1, 327);
  layout->addWidget(lvInspections, 1);

  auto* buttons = new QHBoxLayout;
  btnEditComments = new QPushButton(ResString(IDS_EDIT_COMMENTS), content);
  btnEditComments->setObjectName(QStringLiteral("btnEditComments"));
  btnEditParams = new QPushButton(ResString(IDS_EDIT_PARAMS), content);
  btnEditParams->setObjectName(QStringLiteral("btnEditParams"));
  buttons->addWidget(btnEditComments);
  buttons->addWidget(btnEditParams);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  iconSortUp = ResIcon(u"ICON_SORT_UP");
  iconSortDown = ResIcon(u"ICON_SORT_DN");
}

// ---- the comment dialog ----

TEditCommentsForm::TEditCommentsForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(ResString(IDS_COMMENTS_CAPTION));
  auto* grid = new QGridLayout(this);
  lblHeader1 = new QLabel(ResString(IDS_INSPECTION_DATE), this);
  lblHeaderDate = new QLabel(this);
  lblComments = new QLabel(ResString(IDS_COMMENT), this);
  edtComments = new QLineEdit(this);
  edtComments->setMaxLength(kMaxCommentLength);
  edtComments->setMinimumWidth(360);
  btnSave = new QPushButton(ResString(IDS_SAVE), this);
  // Enter in the comment field therefore saves.
  btnSave->setDefault(true);
  btnCancel = new QPushButton(ResString(IDS_CANCEL), this);
  grid->addWidget(lblHeader1, 0, 0);
  grid->addWidget(lblHeaderDate, 0, 1);
  grid->addWidget(lblComments, 1, 0, 1, 2);
  grid->addWidget(edtComments, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  // The buttons only end the dialog with a result. EditComments reads the field afterwards and
  // does the storing, so Cancel leaves nothing to undo.
  connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- the parameter dialog ----

TEditParamValuesForm::TEditParamValuesForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(ResString(IDS_PARAMS_CAPTION));
  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  lblHeader1 = new QLabel(ResString(IDS_INSPECTION_DATE), this);
  lblHeaderDate = new QLabel(this);
  header->addWidget(lblHeader1);
  header->addWidget(lblHeaderDate);
  header->addStretch(1);
  layout->addLayout(header);
  // The columns are name, value and unit; only column 1 can be edited. Rows are added by
  // SetParameters, one for each entry of params_.
  gridParams = new QTableWidget(0, 3, this);
  gridParams->setObjectName(QStringLiteral("gridParams"));
  gridParams->setHorizontalHeaderLabels({ResString(IDS_PARAMETER_NAME), ResString(IDS_VALUE), ResString(IDS_UNIT)});
  gridParams->verticalHeader()->hide();
  gridParams->setColumnWidth(0, 179);
  gridParams->setColumnWidth(1, 94);
  gridParams->setColumnWidth(2, 62);
  gridParams->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  layout->addWidget(gridParams, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnSave = new QPushButton(ResString(IDS_SAVE), this);
  btnCancel = new QPushButton(ResString(IDS_CANCEL), this);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A value cell the user changed is checked when the edit ends.
  connect(gridParams, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Setting a cell's text from code raises itemChanged as well. The updating_ flag keeps the
    // filling of the grid, and the rewriting done by ValueCellLeft itself, from re-entering the
    // check.
    if (!updating_ && item->column() == 1) ValueCellLeft(item->row());
  });
}

// Gives the text of the value now held by the parameter object, not of what the cell shows. Only
// S_OK counts: any other result, even another success code, gives an empty text. The row is not
// checked here and must be a valid index of params_.
QString TEditParamValuesForm::ParameterText(int row) const {
  float value = 0;
  IZeltDict_Parameter* p = params_[static_cast<size_t>(row)].get();
  return p && p->get_ParamData(&value) == S_OK ? FormatValue(value) : QString();
}

// Joins both arrays into params_, where a null array counts as empty: three parameters in the
// first and two in the second become rows 0 to 2 and 3 to 4. Entries that cannot be fetched are
// skipped, so a row number is an index into params_ and not into the arrays. Returns false when
// nothing is left to edit, and EditParams then does not open the dialog.
bool TEditParamValuesForm::SetParameters(IZeltCommon_ObjectRefArray* first, IZeltCommon_ObjectRefArray* second) {
  params_.clear();
  for (IZeltCommon_ObjectRefArray* a : {first, second})
    for (ULONG i = 0, n = a ? a->GetCount() : 0; i < n; ++i) {
      qx::ComPtr<IZeltDict_Parameter> p;
      if (SUCCEEDED(a->getAt(i, IID_IZeltDict_Parameter, p.put_void())) && p) params_.push_back(std::move(p));
    }
  // Held until the whole grid is filled, so that the items placed below are not taken for edits by
  // the user.
  updating_ = true;
  gridParams->setRowCount(static_cast<int>(params_.size()));
  for (size_t r = 0; r < params_.size(); ++r) {
    IZeltDict_Parameter* p = params_[r].get();
    QString name, unit;
    qx::ComPtr<IDispatch> d;
    qx::ComPtr<IZeltDict_PointProp> point;
    qx::ComPtr<IZeltDict_Description> desc;
    // The name is reached through the parameter's point and that point's description, the unit
    // through the parameter's properties and their unit type. A broken link in either chain leaves
    // that cell empty but keeps the row, since the value can still be edited.
    if (SUCCEEDED(p->get_Point(d.put())) && d &&
        SUCCEEDED(d->QueryInterface(IID_IZeltDict_PointProp, point.put_void())) &&
        SUCCEEDED(point->get_Description(desc.put())) && desc) {
      BSTR text = nullptr;
      if (SUCCEEDED(desc->get_Description(&text)) && text) name = QString::fromUtf16(text);
      // SysFreeString accepts null, so one call covers both the failed and the successful read.
      SysFreeString(text);
    }
    // The same pointer is used for the second chain, so the point's reference is dropped first.
    d.reset();
    qx::ComPtr<IZeltDict_ParamProp> prop;
    qx::ComPtr<IEN_UNIT_TYPES> u;
    if (SUCCEEDED(p->get_ParamProperties(d.put())) && d &&
        SUCCEEDED(d->QueryInterface(IID_IZeltDict_ParamProp, prop.put_void())) &&
        SUCCEEDED(prop->get_UnitType(u.put())) && u) {
      BSTR text = nullptr;
      if (SUCCEEDED(u->OLE_GetDescription(&text)) && text) unit = QString::fromUtf16(text);
      SysFreeString(text);
    }
    const int row = static_cast<int>(r);
    auto* nameItem = new QTableWidgetItem(name);
    nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    auto* unitItem = new QTableWidgetItem(unit);
    unitItem->setFlags(unitItem->flags() & ~Qt::ItemIsEditable);
    gridParams->setItem(row, 0, nameItem);
    gridParams->setItem(row, 1, new QTableWidgetItem(ParameterText(row)));
    gridParams->setItem(row, 2, unitItem);
  }
  updating_ = false;
  if (!params_.empty()) {
    // Starts on the first value cell, the column the user can change.
    gridParams->setCurrentCell(0, 1);
    gridParams->setFocus();
  }
  return !params_.empty();
}

// Brings an edited cell to its final form: "7.5" becomes "7.50", an out-of-range number becomes
// the limit, and an empty or unreadable text goes back to the value the parameter holds. Nothing
// is written to the parameter here; that waits for StoreValues.
void TEditParamValuesForm::ValueCellLeft(int row) {
  if (row < 0 || row >= ParameterCount()) return;
  QTableWidgetItem* item = gridParams->item(row, 1);
  if (!item) return;
  const QString text = item->text();
  QString shown;
  if (text.trimmed().isEmpty()) {
    shown = ParameterText(row);
  } else if (const std::optional<double> v = ParseValue(text)) {
    shown = FormatValue(*v);
  } else {
    shown = ParameterText(row);
  }
  updating_ = true;
  item->setText(shown);
  updating_ = false;
}

void TEditParamValuesForm::StoreValues() {
  // Writes the changed cells into the parameter objects, and is called only after the dialog was
  // accepted. The objects came from the arrays given to SetParameters, which EditParams then
  // passes on for saving.
  for (int row = 0; row < ParameterCount(); ++row) {
    const QTableWidgetItem* item = gridParams->item(row, 1);
    // An empty cell leaves its parameter as it is; it does not stand for zero.
    if (!item || item->text().trimmed().isEmpty()) continue;
    // A cell still showing the value it was loaded with keeps the stored value: the two decimals
    // and the limit of the grid may not hold it.
    if (item->text() == ParameterText(row)) continue;
    // With 1.23456 stored and "1.23" shown, the test above skips the cell; typing 1.5 makes it
    // "1.50", which differs and is stored as 1.5. The value is narrowed to float, the type the
    // parameter takes.
    if (const std::optional<double> v = ParseValue(item->text()))
      params_[static_cast<size_t>(row)]->put_ParamData(static_cast<float>(*v));
  }
}

// ---- the page ----

TMachineInspectionsEditor::TMachineInspectionsEditor(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_MachineNode;
  m_bOpenDataStorage = 0;
  // The sort direction outlives the viewer in the user's registry key. If the key or value cannot
  // be read, ascending_ keeps its initial value.
  tovik_win32::TRegKey key;
  DWORD ascending = 0;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_READ, false) &&
      key.GetDword(kOrderValue, ascending))
    ascending_ = ascending != 0;
}

TMachineInspectionsEditor::~TMachineInspectionsEditor() {
  // Saved once, at destruction and not at each click, so with several viewers open the last one
  // destroyed decides the stored direction.
  tovik_win32::TRegKey key;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_WRITE, true))
    key.SetDword(kOrderValue, ascending_ ? 1 : 0);
}

HRESULT TMachineInspectionsEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  // The base class binds first, and its failure is returned without a report of its own here. The
  // later failures are ours and are reported.
  HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr)) return hr;
  if (!pContainer || !pObjid) return REPORT(E_INVALIDARG);
  qx::ComPtr<IObjectInterface> machine;
  if (FAILED(hr = pContainer->OpenObject(pObjid, nullptr, IID_IObjectInterface, machine.put_void(), 0)))
    return REPORT(hr);
  if (!machine) return REPORT(E_NOINTERFACE);
  // Dropped before the new one is requested, so that a failure leaves no DAO instead of the one of
  // the previously bound machine. FillPage and the edit methods test for that null.
  dao_.reset();
  if (FAILED(hr = machine->GetObjectInterface(CLSID_QXPL_SurveyEdit_MachineInspectionsDAO,
                                              IID_IQXPL_SurveyEdit_MachineInspectionsDAO, dao_.put_void())))
    return REPORT(hr);
  return S_OK;
}

HRESULT TMachineInspectionsEditor::UnbindFromObject() {
  // The rows go before rows_, because their items hold bare pointers to objects that rows_ keeps
  // alive. The base class unbinds last, after everything taken from the machine has been released.
  if (form_) form_->lvInspections->clear();
  rows_.clear();
  dao_.reset();
  return TBaseViewer::UnbindFromObject();
}

// Turns a call made before LoadData has created the form into an exception with a clear text,
// instead of a null pointer used further on.
TMachineInspectionsEditorForm* TMachineInspectionsEditor::RequireForm() const {
  if (!form_) throw std::logic_error("'inherited::m_pForm' not created yet");
  return form_;
}

HRESULT TMachineInspectionsEditor::LoadData() {
  // The form is created on the first load and reused by later ones, which only refill it.
  if (!form_) {
    form_ = new TMachineInspectionsEditorForm(nullptr, true);
    SetPageForm(form_);
  }
  if (!hooked_) {
    // Guards against connecting again on each reload; a second connection would open a dialog
    // twice for one click and flip the sort order back at once.
    hooked_ = true;
    QObject::connect(form_->lvInspections->header(), &QHeaderView::sectionClicked, form_,
                     [this](int column) { ColumnClicked(column); });
    QObject::connect(form_->btnEditComments, &QPushButton::clicked, form_, [this] { EditComments(); });
    QObject::connect(form_->btnEditParams, &QPushButton::clicked, form_, [this] { EditParams(); });
    // The form can be destroyed while the viewer lives on. Clearing both form_ and hooked_ makes
    // the next LoadData build a new form and connect it.
    QObject::connect(form_, &QObject::destroyed, [this] {
      rows_.clear();
      form_ = nullptr;
      hooked_ = false;
    });
  }
  FillPage();
  return S_OK;
}

// The arrow sits on the date column, the only one that ColumnClicked reacts to.
void TMachineInspectionsEditor::ShowSortIcon() {
  TMachineInspectionsEditorForm* f = RequireForm();
  QTreeWidgetItem* header = f->lvInspections->headerItem();
  header->setIcon(0, ascending_ ? f->iconSortUp : f->iconSortDown);
}

void TMachineInspectionsEditor::FillPage() {
  TMachineInspectionsEditorForm* f = RequireForm();
  f->lblHeader3Middle->hide();
  f->lblHeader4TimeInterval->hide();
  f->lblHeader2InspCount->setText(ResString(IDS_READING));
  // Items first, then the references they rely on, as in UnbindFromObject.
  f->lvInspections->clear();
  rows_.clear();
  // The buttons stay disabled during the read and after a failed one; only a completed fill
  // enables them again.
  f->btnEditComments->setEnabled(false);
  f->btnEditParams->setEnabled(false);
  // Paints at once, since the call to the DAO below holds this thread and an ordinary update would
  // show the "reading" text too late.
  f->repaint();

  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // With no DAO bound the page takes the same error path as a failed read.
  HRESULT hr = dao_ ? dao_->GetInspections(IID_IZeltCommon_ObjectRefArray, list.put_void()) : E_UNEXPECTED;
  if (FAILED(hr) || !list) {
    // A call that succeeds but delivers no list has no failure code to show, so E_FAIL stands in
    // for it.
    f->lblHeader2InspCount->setText(ResString(IDS_ERROR) + QStringLiteral("! ") + ErrorText(FAILED(hr) ? hr : E_FAIL));
    return;
  }
  // The interval: shown unless it is the whole time.
  tagIntervProfile profile;
  if (ReadIntervProfile(&profile, m_pBoundContainer) == S_OK && profile.mode != kIntervModeAll) {
    f->lblHeader4TimeInterval->setText(ResString(IDS_FROM) + DateText(profile.from) + u' ' + ResString(IDS_TO) + u' ' +
                                       DateText(profile.to));
    f->lblHeader3Middle->show();
    f->lblHeader4TimeInterval->show();
  }
  ShowSortIcon();
  const ULONG n = list->GetCount();
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    if (FAILED(list->getAt(i, IID_IZeltDict_DataAttributes, a.put_void())) || !a) continue;
    DATE date = 0;
    a->get_DataTime(&date);
    auto* item = new QTreeWidgetItem(QStringList{DateTimeText(date), CommentOf(a.get())});
    SetObject(item, a.get());
    // This reference is what keeps the bare pointer stored by SetObject valid for as long as the
    // row exists.
    rows_.push_back(a);
    // No dates are compared: the order rests on the order of the delivered array. Descending keeps
    // it, ascending reverses it by inserting each row on top, so entries A, B, C appear as C, B,
    // A.
    if (ascending_)
      f->lvInspections->insertTopLevelItem(0, item);
    else
      f->lvInspections->addTopLevelItem(item);
  }
  f->lvInspections->header()->setStretchLastSection(true);
  // The first row becomes both selected and current, because the edit methods work on the current
  // item. An empty list has no first row and is left alone.
  if (QTreeWidgetItem* first = f->lvInspections->topLevelItem(0)) {
    first->setSelected(true);
    f->lvInspections->setCurrentItem(first);
    f->lvInspections->setFocus();
  }
  f->lblHeader2InspCount->setText(QString::number(n));
  f->btnEditComments->setEnabled(true);
  f->btnEditParams->setEnabled(true);
}

void TMachineInspectionsEditor::ColumnClicked(int column) {
  if (column != 0) return;
  TMachineInspectionsEditorForm* f = RequireForm();
  // The direction is flipped and the rows are mirrored in place, without asking the DAO again. The
  // order of rows_ need not follow, as it only holds references and is not indexed by row.
  ascending_ = !ascending_;
  ShowSortIcon();
  // Row i and row n-1-i exchange their object, caption and comment; the selected and focused
  // states go with the contents.
  QTreeWidget* list = f->lvInspections;
  const int n = list->topLevelItemCount();
  std::vector<bool> selected(static_cast<size_t>(n));
  // Selection belongs to positions, so it is recorded before the contents move and applied to the
  // mirrored positions afterwards.
  for (int i = 0; i < n; ++i) selected[static_cast<size_t>(i)] = list->topLevelItem(i)->isSelected();
  const int current = list->indexOfTopLevelItem(list->currentItem());
  // Half the rows are enough, as each step settles two. With five rows, 0 swaps with 4 and 1 with
  // 3, while row 2 stays; running through all five would swap everything back.
  for (int i = 0; i < n / 2; ++i) {
    QTreeWidgetItem* a = list->topLevelItem(i);
    QTreeWidgetItem* b = list->topLevelItem(n - 1 - i);
    for (int c = 0; c < 2; ++c) {
      const QString t = a->text(c);
      a->setText(c, b->text(c));
      b->setText(c, t);
    }
    // The object pointer has to travel with the texts, or an edit would reach a different
    // inspection from the one shown in the row.
    const QVariant object = a->data(0, kObjectRole);
    a->setData(0, kObjectRole, b->data(0, kObjectRole));
    b->setData(0, kObjectRole, object);
  }
  list->selectionModel()->clearSelection();
  // NoUpdate moves the focus without touching the selection, which the loop below restores by
  // itself. With five rows, focus on row 1 goes to row 3.
  if (current >= 0) list->setCurrentItem(list->topLevelItem(n - 1 - current), 0, QItemSelectionModel::NoUpdate);
  for (int i = 0; i < n; ++i)
    if (selected[static_cast<size_t>(n - 1 - i)]) list->topLevelItem(i)->setSelected(true);
}

// Returns the event id the DAO uses to address an inspection, or -1 if there is no current row, no
// object or no readable id. The item may be set even when -1 is returned, so callers check both.
LONG TMachineInspectionsEditor::FocusedEventId(QTreeWidgetItem** item) const {
  TMachineInspectionsEditorForm* f = RequireForm();
  *item = f->lvInspections->currentItem();
  if (!*item) return -1;
  IZeltDict_DataAttributes* a = ObjectOf(*item);
  LONG id = -1;
  if (!a || FAILED(a->get_EventId(&id))) return -1;
  return id;
}

void TMachineInspectionsEditor::EditComments() {
  QTreeWidgetItem* item = nullptr;
  const LONG id = FocusedEventId(&item);
  if (!item || id < 0 || !dao_) return;
  QTreeWidget* list = form_->lvInspections;
  item->setSelected(true);
  // Has to come before the row's rectangle is taken, since scrolling changes where the row lies
  // and the dialog is placed just below it.
  list->scrollToItem(item);
  TEditCommentsForm dialog(form_);
  const QRect rect = list->visualItemRect(item);
  dialog.move(list->viewport()->mapToGlobal(QPoint(rect.left(), rect.bottom() + 2)));
  dialog.lblHeaderDate->setText(item->text(0));
  QString comment = item->text(1);
  while (!comment.isEmpty() && comment.back().isSpace()) comment.chop(1);
  dialog.edtComments->setText(comment);
  if (RunDialog(&dialog) != QDialog::Accepted) return;
  // Cuts to the same limit as the input field, so the stored text and the text shown in the row
  // stay within it and are identical.
  const std::u16string text = dialog.edtComments->text().left(kMaxCommentLength).toStdU16String();
  qx::Bstr b(text.c_str());
  const HRESULT hr = dao_->SetInspectionComment(id, b.get());
  if (FAILED(hr)) {
    REPORT(hr);
    return;
  }
  // Reached only after the DAO accepted the comment, so a failed save leaves the old text in the
  // row. The list is not read again.
  item->setText(1, QString::fromStdU16String(text));
}

void TMachineInspectionsEditor::EditParams() {
  QTreeWidgetItem* item = nullptr;
  const LONG id = FocusedEventId(&item);
  if (!item || id < 0 || !dao_) return;
  TEditParamValuesForm dialog(form_);
  dialog.lblHeaderDate->setText(item->text(0));
  qx::ComPtr<IZeltCommon_ObjectRefArray> first, second;
  HRESULT hr = dao_->GetInspectionParams(id, IID_IZeltCommon_ObjectRefArray, first.put_void(),
                                         IID_IZeltCommon_ObjectRefArray, second.put_void());
  if (FAILED(hr)) {
    REPORT(hr);
    return;
  }
  // With no parameters in either array the method ends quietly and no dialog appears.
  if (!dialog.SetParameters(first.get(), second.get())) return;
  if (RunDialog(&dialog) != QDialog::Accepted || dialog.ParameterCount() == 0) return;
  // Override cursors form a stack, so each one set needs its restore. There is no return between
  // the two, and the error box comes only after the normal cursor is back.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The edits must be in the parameter objects before the arrays go back to the DAO. Both arrays
  // are passed as they were received, including the parameters left unchanged.
  dialog.StoreValues();
  hr = dao_->SetInspectionParams(id, first.get(), second.get());
  QApplication::restoreOverrideCursor();
  if (FAILED(hr)) REPORT(hr);
}

// ---- class table ----

namespace {

// Both lists end with a null pointer in place of a count, so new entries belong before it.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
// Names the same class that the constructor puts into m_DataClass; the two have to agree.
const GUID* const kServedMachine[] = {&CLSID_MachineNode, nullptr};

// Ties the class id to the function that creates the viewer, along with its name, icon, categories
// and tab caption. The table stores pointers to the lists above, so these must have static
// lifetime.
const tagFactoryData kClassTable[] = {
    {&CLSID_MachineInspectionsEditor, &CreateFrameworkObject<TMachineInspectionsEditor>,
     u"Machine Inspections", u",ICON_TEXTPAGE1", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_PAGE_NAME, nullptr,
     kServedMachine, 1, 6000},
};

}  // namespace

// The span refers to the static table without copying it, so it stays valid after the call.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace surveyeditview
