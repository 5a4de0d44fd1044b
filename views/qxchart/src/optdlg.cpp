/*
 * Runs a tabbed settings dialog and the pages that edit range records in it. DoModal builds the
 * sheet and its pages once, and a range page fills its fields when it is first shown. Accepted
 * edits go straight into the record from GetRange, converted from display units, and SetModified
 * passes the change to the dialog, which decides on OK and Apply. The four number fields of a
 * range page bound one another and are unlinked while new values are loaded. The Y pages add a
 * choice of unit that shows the same record in another unit.
 */
#include "qxchart/optdlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>

#include <cmath>

#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxchart/dialogs.h"
#include "qxchart/stgparams.h"
#include "qxchart/strings.h"
#include "dlgutil.h"

namespace qx::chart {

namespace {

QLabel* label(QWidget* parent, int id, const QRect& g) { return detail::makeControl<QLabel>(parent, id, g); }

QFrame* etched(QWidget* parent, int id, const QRect& g) {
  QFrame* f = detail::makeControl<QFrame>(parent, id, g);
  f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  return f;
}

}  // namespace

// --- page base ---------------------------------------------------------------------------------

CSV_ParamsPageWindow::CSV_ParamsPageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title,
                                           QWidget* parent)
    : QWidget(parent), options_(options), templateId_(templateId), kind_(kind), title_(std::move(title)) {
  // The object name carries the numeric id as text.
  setObjectName(QString::number(templateId));
}

CSV_ParamsPageWindow::~CSV_ParamsPageWindow() = default;

QString CSV_ParamsPageWindow::Text(unsigned id) const {
  return chartText(options_ ? options_->GetLanguage() : LANGID(0), id);
}

// Reports changes of state alone, so a run of edits reaches the sink once until the flag is
// cleared.
void CSV_ParamsPageWindow::SetModified(bool modified) {
  if (modified_ == modified) return;
  modified_ = modified;
  if (sink_) sink_->OnParamsModified(kind_, this, modified);
}

// Builds a spin control from a scroll bar; both inversions make the upper end the larger value.
// The id of the text field it drives is kept in the "buddy" property for OnUpDownEnd.
QScrollBar* CSV_ParamsPageWindow::AddUpDown(int id, int buddyId, const QRect& geometry, int lower, int upper,
                                            int position) {
  auto* upDown = detail::makeControl<QScrollBar>(this, id, geometry);
  upDown->setOrientation(Qt::Vertical);
  upDown->setInvertedAppearance(true);
  upDown->setInvertedControls(true);
  upDown->setRange(lower, upper);
  // Set before the signals are connected, so the starting position is not stored as an edit.
  upDown->setValue(position);
  upDown->setProperty("buddy", buddyId);
  // A step announces the change of position; the end of the scroll that follows stores it.
  connect(upDown, &QScrollBar::actionTriggered, this, [this, id](int) { lastUpDown_ = id; });
  // Qt emits actionTriggered before the value changes, so lastUpDown_ already names this bar when
  // the user steps it. A value set from code on a bar that was not the last one stepped is not
  // stored.
  connect(upDown, &QScrollBar::valueChanged, this, [this, id](int) {
    if (lastUpDown_ == id) OnUpDownEnd(id);
  });
  return upDown;
}

// Shows the position in the buddy field, if there is one, and hands it to SetIntValue in either
// case.
void CSV_ParamsPageWindow::OnUpDownEnd(int upDownId) {
  auto* upDown = DlgItem<QScrollBar>(this, upDownId);
  if (!upDown) return;
  const int position = upDown->value();
  if (auto* buddy = DlgItem<QLineEdit>(this, upDown->property("buddy").toInt()))
    buddy->setText(QString::asprintf("%d", position));
  SetIntValue(upDownId, position);
}

void CSV_ParamsPageWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored; they do not count as activating the page.
  if (!event->spontaneous()) OnSetActive();
}

// --- dialog ------------------------------------------------------------------------------------

CSV_OptDlg::CSV_OptDlg(CUIOptions* options, IStorage* userStorage, QWidget* parent)
    : QDialog(parent), options_(options), givenStorage_(userStorage) {
  setObjectName(QStringLiteral("237"));
  // The buttons get their place in Initialize. The captions set here remain when there are no
  // options, because Initialize then returns before replacing them.
  ok_ = detail::makeControl<QPushButton>(this, IDOK, QRect(0, 0, 85, 26));
  ok_->setText(QStringLiteral("OK"));
  ok_->setDefault(true);
  apply_ = detail::makeControl<QPushButton>(this, kIdOptApply, QRect(0, 0, 85, 26));
  apply_->setText(QStringLiteral("Применить"));
  cancel_ = detail::makeControl<QPushButton>(this, IDCANCEL, QRect(0, 0, 85, 26));
  cancel_->setText(QStringLiteral("Отменить"));
  connect(ok_, &QPushButton::clicked, this, &CSV_OptDlg::OnOK);
  connect(apply_, &QPushButton::clicked, this, &CSV_OptDlg::OnApply);
  connect(cancel_, &QPushButton::clicked, this, &CSV_OptDlg::OnCancel);
}

CSV_OptDlg::~CSV_OptDlg() { DestroyPages(); }

void CSV_OptDlg::DestroyPages() {
  // The pages go before the sheet, the sheet before the dialog's own controls.
  for (CSV_ParamsPageWindow* page : pages_) delete page;
  // Emptying the list and the sheet pointer lets the function run again without deleting anything
  // twice, as the destructor calls it as well.
  pages_.clear();
  delete sheet_;
  sheet_ = nullptr;
}

QString CSV_OptDlg::Text(unsigned id) const { return chartText(options_ ? options_->GetLanguage() : LANGID(0), id); }

// Shows the result code as eight hex digits under the message, so E_FAIL reads 0x80004005. Without
// a dialog the box has an empty caption.
void ShowSettingsSaveFailure(QWidget* dialog, LANGID language, HRESULT hr) {
  qx::ui::MessageBoxOptions box;
  box.caption = fromQString(dialog ? dialog->windowTitle() : QString());
  box.text = fromQString(chartText(language, ids::kSaveError) + QStringLiteral("\n") +
                         QString::asprintf("0x%08X", static_cast<unsigned>(hr)));
  box.icon = qx::ui::MessageBoxIcon::Error;
  qx::ui::showMessageBox(box, dialog);
}

// Without a storage nothing is saved and nothing is reported. A failed save is shown to the user
// but not returned, so the caller carries on.
void CSV_OptDlg::SaveSettings(CStgParams& settings) {
  IStorage* storage = UserStorage();
  if (!storage) return;
  const HRESULT hr = settings.Save(storage);
  if (FAILED(hr)) ShowSettingsSaveFailure(this, options_ ? options_->GetLanguage() : LANGID(0), hr);
}

// Builds the contents on the first call and does nothing later. Without options there is no sheet,
// and just the plain buttons remain, without Apply.
void CSV_OptDlg::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  if (!options_) {
    apply_->hide();
    return;
  }
  userStorage_ = ComPtr<IStorage>(givenStorage_);
  sheet_ = detail::makeControl<QTabWidget>(this, kIdOptSheet, QRect(7, 7, 400, 300));
  // The sheet must exist by now, since AddPage puts each page into it. hasApply_ is read after
  // this call, so the page setup can still influence it.
  CreatePages();
  if (hasApply_) {
    apply_->setText(Text(2055));
    apply_->setEnabled(false);
  } else {
    apply_->hide();
  }
  cancel_->setText(Text(ids::kCancel));
  ok_->setText(Text(2054));
  // The sheet as large as its largest page, the same margin on every side; the buttons under it,
  // right-aligned, 4 pixels apart. The pages place their controls by hand and give their extent as
  // their minimum size, which only the sheet's minimum size hint counts.
  sheet_->adjustSize();
  const QSize s = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint()).expandedTo(QSize(300, 200));
  sheet_->setGeometry(7, 7, s.width(), s.height());
  // QRect::right() is the last pixel inside, hence the + 1. With a sheet 400 wide at 7, x starts
  // at 407, and buttons 85 wide land at 322, 233 and 144; the dialog becomes 414 wide.
  int x = sheet_->geometry().right() + 1;
  const int y = sheet_->geometry().bottom() + 5;
  for (QPushButton* b : {cancel_, apply_, ok_}) {
    // A hidden Apply button takes no space, so OK moves up next to Cancel.
    if (b == apply_ && !hasApply_) continue;
    x -= b->width();
    b->move(x, y);
    x -= 4;
  }
  setFixedSize(sheet_->geometry().right() + 1 + 7, y + ok_->height() + 4);
}

// The sink is set before the page is listed, so its later changes reach the dialog. pages_ keeps
// the tab order.
void CSV_OptDlg::AddPage(CSV_ParamsPageWindow* page) {
  page->SetSink(this);
  pages_.push_back(page);
  sheet_->addTab(page, page->Title());
}

// Has an effect after Initialize, when the sheet exists; an index out of range keeps the current
// tab.
void CSV_OptDlg::SetStartPage(int index) {
  if (sheet_ && index >= 0 && index < sheet_->count()) sheet_->setCurrentIndex(index);
}

bool CSV_OptDlg::AnyModified() const {
  for (const CSV_ParamsPageWindow* page : pages_)
    if (page->IsModified()) return true;
  return false;
}

// Returns the code given to done(): kOptApplied when settings were applied at some point,
// kOptNothing otherwise.
int CSV_OptDlg::DoModal() {
  Initialize();
  return exec();
}

void CSV_OptDlg::OnOK() {
  // The field that had the focus validates itself when it loses it.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  ok_->setFocus(Qt::OtherFocusReason);
  // After an earlier Apply, OK applies again even if nothing has changed since, and the caller
  // still gets kOptApplied.
  if (options_ && (AnyModified() || applied_)) {
    Apply();
    done(kOptApplied);
    return;
  }
  done(kOptNothing);
}

void CSV_OptDlg::OnApply() {
  if (!hasApply_ || !options_ || !AnyModified()) return;
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
  apply_->setFocus(Qt::OtherFocusReason);
  Apply();
  // Remembered for the rest of the dialog, so that OK and Cancel both report kOptApplied from now
  // on.
  applied_ = true;
  // The flags are cleared after Apply() has run, so the pages count as modified while it works.
  for (CSV_ParamsPageWindow* page : pages_) page->SetModified(false);
  AfterApply();
}

// Cancel does not take back what Apply has done; it tells the caller about it through the result.
void CSV_OptDlg::OnCancel() { done(applied_ ? kOptApplied : kOptNothing); }

// --- range pages -------------------------------------------------------------------------------

bool RangeValueDiffers(double a, double b) { return std::fabs(a - b) > 1e-6; }

CSV_RangePageWindow::CSV_RangePageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title,
                                         QWidget* parent, const RangePageIds& ids)
    : CSV_ParamsPageWindow(options, templateId, kind, std::move(title), parent), ids_(ids) {
  label(this, ids_.limitsCaption, QRect(7, 7, 120, 16));
  etched(this, ids_.limitsLine, QRect(7, 14, 300, 2));
  byData_ = detail::makeControl<QRadioButton>(this, ids_.byData, QRect(14, 28, 120, 20));
  byHand_ = detail::makeControl<QRadioButton>(this, ids_.byHand, QRect(140, 28, 120, 20));
  // Radio buttons with the same parent exclude one another by default. The group of their own
  // keeps these two apart from the unit buttons that the Y page adds.
  auto* limits = new QButtonGroup(this);
  limits->addButton(byData_);
  limits->addButton(byHand_);
  // "from" takes more room than "от": its field starts further right.
  label(this, ids_.limitFromLabel, QRect(14, 56, 30, 20));
  limitFrom_ = detail::makeControl<CRangeEdit>(this, ids_.limitFrom, QRect(46, 56, 84, 22));
  label(this, ids_.limitToLabel, QRect(140, 56, 24, 20));
  limitTo_ = detail::makeControl<CRangeEdit>(this, ids_.limitTo, QRect(166, 56, 90, 22));
  label(this, ids_.limitsUnit, QRect(262, 56, 50, 20));
  label(this, ids_.intervalCaption, QRect(7, 90, 120, 16));
  etched(this, ids_.intervalLine, QRect(7, 97, 300, 2));
  label(this, ids_.intervalFromLabel, QRect(14, 112, 30, 20));
  intervalFrom_ = detail::makeControl<CRangeEdit>(this, ids_.intervalFrom, QRect(46, 112, 84, 22));
  label(this, ids_.intervalToLabel, QRect(140, 112, 24, 20));
  intervalTo_ = detail::makeControl<CRangeEdit>(this, ids_.intervalTo, QRect(166, 112, 90, 22));
  label(this, ids_.intervalUnit, QRect(262, 112, 50, 20));
  setMinimumSize(320, 150);
  // clicked is emitted for the user's action and not by setChecked, so LoadValues can set the
  // buttons without running OnCommand.
  connect(byData_, &QRadioButton::clicked, this, [this] { OnCommand(ids_.byData); });
  connect(byHand_, &QRadioButton::clicked, this, [this] { OnCommand(ids_.byHand); });
  for (CRangeEdit* e : {limitFrom_, limitTo_, intervalFrom_, intervalTo_})
    connect(e, &QLineEdit::textChanged, this, [this, e] { onTextChanged(e); });
}

CSV_RangePageWindow::~CSV_RangePageWindow() {
  // The fields outlive the page's own part; they must not report to it any more.
  for (CRangeEdit* e : {limitFrom_, limitTo_, intervalFrom_, intervalTo_}) {
    e->SetNotifyWindow(nullptr);
    e->disconnect(this);
  }
}

CRangeEdit* CSV_RangePageWindow::Edit(int id) const {
  return DlgItem<CRangeEdit>(const_cast<CSV_RangePageWindow*>(this), id);
}

// Fills the page on its first show, before the base class calls OnSetActive, so that function
// finds the fields loaded.
void CSV_RangePageWindow::showEvent(QShowEvent* event) {
  if (!inited_) OnInitDialog();
  CSV_ParamsPageWindow::showEvent(event);
}

void CSV_RangePageWindow::OnInitDialog() {
  inited_ = true;
  SetGroupCaption(this, ids_.limitsCaption, ids_.limitsLine, idText(ids_.limitsText, 2077));
  byData_->setText(idText(ids_.byDataText, 2086));
  byHand_->setText(idText(ids_.byHandText, 2087));
  for (int id : {ids_.limitFromLabel, ids_.intervalFromLabel})
    DlgItem<QLabel>(this, id)->setText(idText(ids_.fromText, ids::kFrom));
  for (int id : {ids_.limitToLabel, ids_.intervalToLabel})
    DlgItem<QLabel>(this, id)->setText(idText(ids_.toText, ids::kTo));
  SetGroupCaption(this, ids_.intervalCaption, ids_.intervalLine, idText(ids_.intervalText, 2078));
  // From here on the fields report to this page; the destructor undoes it.
  for (CRangeEdit* e : {limitFrom_, limitTo_, intervalFrom_, intervalTo_}) e->SetNotifyWindow(this);
  LoadValues();
}

void CSV_RangePageWindow::LoadValues() {
  RangeRecord* r = GetRange();
  if (!r) return;
  // Mode 1 takes the limits from the data and locks both limit fields; other modes count as limits
  // set by hand.
  const bool byHand = r->rangeMode != 1;
  (byHand ? byHand_ : byData_)->setChecked(true);
  limitFrom_->setEnabled(byHand);
  limitTo_->setEnabled(byHand);
  Reload();
}

// Shows the record again with the current unit and number format, without marking the page as
// modified. The format is set first, because the values loaded next are shown with it.
void CSV_RangePageWindow::Reload() {
  RangeRecord* r = GetRange();
  if (!r) return;
  const QString unit = GetUnitText();
  DlgItem<QLabel>(this, ids_.limitsUnit)->setText(unit);
  DlgItem<QLabel>(this, ids_.intervalUnit)->setText(unit);
  const std::string format = GetNumberFormat();
  for (CRangeEdit* e : {limitFrom_, limitTo_, intervalFrom_, intervalTo_}) e->SetFormat(format);
  // While one field already holds its new number and its neighbour still the old one, their bounds
  // make no sense: going from 0..100 to 200..300, the new 200 would face an old upper bound of
  // 100. The links return once all four are loaded.
  LinkEdits(false);
  loading_ = true;
  const bool byHand = r->rangeMode != 1;
  loadValue(limitFrom_, byHand ? r->manualMin : r->dataMin);
  loadValue(limitTo_, byHand ? r->manualMax : r->dataMax);
  loadValue(intervalFrom_, r->viewMin);
  loadValue(intervalTo_, r->viewMax);
  loading_ = false;
  LinkEdits(true);
  validateAll();
}

// When SetValue answers false, v as it stands after the call goes back into the record, so loading
// may write to stored as well as read it.
void CSV_RangePageWindow::loadValue(CRangeEdit* edit, double& stored) {
  double v = ToDisplay(stored);
  if (!edit->SetValue(v)) stored = FromDisplay(v);
}

void CSV_RangePageWindow::validateAll() {
  for (CRangeEdit* e : {limitFrom_, limitTo_, intervalFrom_, intervalTo_}) e->Validate();
}

// Links the fields into the order limit from, interval from, interval to, limit to, each bounded
// by its neighbours; with limits of 0 and 100 the interval must stay within them. The two limits
// also bound each other directly.
void CSV_RangePageWindow::LinkEdits(bool on) {
  limitTo_->SetMinField(on ? limitFrom_ : nullptr);
  limitFrom_->SetMaxField(on ? limitTo_ : nullptr);
  intervalFrom_->SetMinField(on ? limitFrom_ : nullptr);
  intervalFrom_->SetMaxField(on ? intervalTo_ : nullptr);
  intervalTo_->SetMinField(on ? intervalFrom_ : nullptr);
  intervalTo_->SetMaxField(on ? limitTo_ : nullptr);
}

void CSV_RangePageWindow::onTextChanged(CRangeEdit* edit) {
  RangeRecord* r = GetRange();
  if (!r || loading_) return;
  double v = 0;
  // Text that is out of range leaves the record at its last accepted number, so half-typed input
  // does no harm to it.
  if (!edit->IsInRange(&v)) return;
  double* stored = edit == limitFrom_     ? &r->manualMin
                   : edit == limitTo_     ? &r->manualMax
                   : edit == intervalFrom_ ? &r->viewMin
                                           : &r->viewMax;
  const double value = FromDisplay(v);
  // Conversion to display units and back can shift a number slightly; the tolerance keeps that
  // from counting as an edit.
  if (!RangeValueDiffers(value, *stored)) return;
  *stored = value;
  SetModified(true);
}

// Leaving a field rechecks the others, whose bounds may have moved with it. View mode 1 lets the
// interval follow the limits; leaving an interval field switches to mode 2, even if its number is
// unchanged, and the interval then stands on its own.
void CSV_RangePageWindow::OnEditKillFocus(CRangeEdit* field) {
  RangeRecord* r = GetRange();
  if (!r) return;
  if (field == limitFrom_) {
    // loading_ is off here, so the text change runs through onTextChanged, which stores an
    // accepted number in viewMin; manualMin is the source.
    if (r->viewMode == 1) loadValue(intervalFrom_, r->manualMin);
    for (CRangeEdit* e : {limitTo_, intervalFrom_, intervalTo_}) e->Validate();
  } else if (field == limitTo_) {
    if (r->viewMode == 1) loadValue(intervalTo_, r->manualMax);
    for (CRangeEdit* e : {limitFrom_, intervalFrom_, intervalTo_}) e->Validate();
  } else if (field == intervalFrom_) {
    intervalTo_->Validate();
    r->viewMode = 2;
  } else if (field == intervalTo_) {
    intervalFrom_->Validate();
    r->viewMode = 2;
  }
}

void CSV_RangePageWindow::OnCommand(int id) {
  RangeRecord* r = GetRange();
  // Ids other than the two limit buttons are ignored, which lets the Y page pass its unit buttons
  // through here.
  if (!r || (id != ids_.byData && id != ids_.byHand)) return;
  const bool byHand = id == ids_.byHand;
  limitFrom_->setEnabled(byHand);
  limitTo_->setEnabled(byHand);
  const int mode = byHand ? 2 : 1;
  // Clicking the choice already in force changes nothing and does not mark the page.
  if (mode == r->rangeMode) return;
  r->rangeMode = mode;
  // References, so that a number corrected by loadValue lands in the pair in use and is then
  // copied to the view in its corrected form.
  double& from = byHand ? r->manualMin : r->dataMin;
  double& to = byHand ? r->manualMax : r->dataMax;
  LinkEdits(false);
  // The pair shown in the limit fields is not the manual pair while the limits follow the data,
  // so the fields' own texts must not overwrite it.
  loading_ = true;
  loadValue(limitFrom_, from);
  loadValue(limitTo_, to);
  // An interval that follows the limits takes the new pair; one set by hand keeps its numbers and
  // is just validated against the new limits.
  if (r->viewMode == 1) {
    r->viewMin = from;
    r->viewMax = to;
    loadValue(intervalFrom_, r->viewMin);
    loadValue(intervalTo_, r->viewMax);
  }
  loading_ = false;
  LinkEdits(true);
  validateAll();
  SetModified(true);
}

// --- Y range pages -----------------------------------------------------------------------------

bool IsVibrationUnitCode(int unitCode) {
  return unitCode == 0 || (unitCode >= 101 && unitCode <= 103) || (unitCode >= 111 && unitCode <= 113);
}

// Returns the id of the unit text, or 0 for none. Unit 101 with kind 1 gives 5065 when
// systemOfUnits is 1 and 5068 otherwise; array unit 104 gives 5070 whatever the kind, and 105
// gives 0.
unsigned YUnitTextId(int kind, int systemOfUnits, int arrayUnit) {
  if (!IsVibrationUnitCode(arrayUnit)) return arrayUnit == 104 ? 5070 : 0;
  const bool metric = systemOfUnits == 1;
  switch (kind) {
    case 0: return metric ? 5064 : 5069;
    case 1: return metric ? 5065 : 5068;
    case 2: return metric ? 5066 : 5067;
    default: return 5070;
  }
}

CSV_RangeYPageWindow::CSV_RangeYPageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title,
                                           QWidget* parent, const RangePageIds& ids)
    : CSV_RangePageWindow(options, templateId, kind, std::move(title), parent, ids) {
  label(this, ids_.unitsCaption, QRect(7, 146, 120, 16));
  etched(this, ids_.unitsLine, QRect(7, 153, 300, 2));
  acceleration_ = detail::makeControl<QRadioButton>(this, ids_.acceleration, QRect(14, 168, 100, 20));
  velocity_ = detail::makeControl<QRadioButton>(this, ids_.velocity, QRect(116, 168, 100, 20));
  displacement_ = detail::makeControl<QRadioButton>(this, ids_.displacement, QRect(218, 168, 100, 20));
  // Replaces the smaller minimum size set by the base constructor, so the dialog makes room for
  // the unit row.
  setMinimumSize(320, 196);
  auto* units = new QButtonGroup(this);
  for (QRadioButton* b : {acceleration_, velocity_, displacement_}) units->addButton(b);
  for (QRadioButton* b : {acceleration_, velocity_, displacement_}) {
    // The id is read back from the object name, so a click can pass it to OnCommand.
    const int id = b->objectName().toInt();
    connect(b, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
  }
}

// A kind outside 0 to 2 gives null, and LoadValues then leaves the buttons as they are.
QRadioButton* CSV_RangeYPageWindow::unitRadio(int kind) const {
  return kind == 2 ? acceleration_ : kind == 1 ? velocity_ : kind == 0 ? displacement_ : nullptr;
}

void CSV_RangeYPageWindow::OnInitDialog() {
  SetGroupCaption(this, ids_.unitsCaption, ids_.unitsLine, idText(ids_.unitsText, 1166));
  acceleration_->setText(idText(ids_.accelerationText, 1031));
  velocity_->setText(idText(ids_.velocityText, 1030));
  displacement_->setText(idText(ids_.displacementText, 1029));
  const bool vibration = IsVibrationUnitCode(GetArrayUnit());
  // Switching between the three kinds is offered just for the unit codes accepted by
  // IsVibrationUnitCode.
  for (QRadioButton* b : {acceleration_, velocity_, displacement_}) b->setEnabled(vibration);
  // Called last because the base version ends in LoadValues, which comes back to this class to
  // check the unit button.
  CSV_RangePageWindow::OnInitDialog();
}

void CSV_RangeYPageWindow::LoadValues() {
  if (QRadioButton* b = unitRadio(GetUnitKind())) b->setChecked(true);
  CSV_RangePageWindow::LoadValues();
}

// The base handles the two limit buttons and ignores the unit ids, and the code after it does the
// reverse, so a click takes one of the two paths.
void CSV_RangeYPageWindow::OnCommand(int id) {
  CSV_RangePageWindow::OnCommand(id);
  const int kind = id == ids_.acceleration ? 2 : id == ids_.velocity ? 1 : id == ids_.displacement ? 0 : -1;
  if (kind < 0 || kind == GetUnitKind()) return;
  // The kind must change before Reload, which asks GetUnitText for the caption and would otherwise
  // show the old unit.
  SetUnitKind(kind);
  Reload();
  SetModified(true);
}

QString CSV_RangeYPageWindow::GetUnitText() {
  const unsigned id = YUnitTextId(GetUnitKind(), GetSystemOfUnits(), GetArrayUnit());
  // An id of 0 leaves the unit labels blank instead of looking up a text.
  return id ? Text(id) : QString();
}

}  // namespace qx::chart
