// The diagnostic report viewer page, its form and the class table.
#include "viewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxbasecf/userprop.h"
#include "qxcont/manager.h"
#include "qxcontlogon/contlogon.h"
#include "qxdatcls/scalars.h"
#include "qxmodules/qxmodules.h"

namespace findingsrepviewer {

using findingsreport::arText;

// Gives the 24 hours up to the current minute in local time. At 14:37:25 the period runs from
// 14:37:00 yesterday to 14:37:00 today.
void LastDayPeriod(FILETIME* from, FILETIME* to) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  now.wSecond = 0;
  now.wMilliseconds = 0;
  SystemTimeToFileTime(&now, to);
  *from = findingsreport::ftOf(findingsreport::ftValue(*to) - 24 * findingsreport::kHour);
}

// Takes exactly three lines, each closed by CR LF. For PC1, Main and 0 the breaks lie at 3, 9 and
// 12, so pos ends at 14, the length of the text. A missing break gives nullopt, and so does an
// empty text.
std::optional<std::array<std::u16string, 3>> ParseSourceText(const std::u16string& text) {
  std::array<std::u16string, 3> lines;
  size_t pos = 0;
  for (auto& line : lines) {
    const size_t end = text.find(u"\r\n", pos);
    if (end == std::u16string::npos) return std::nullopt;
    line = text.substr(pos, end - pos);
    pos = end + 2;
  }
  // Anything behind the third break makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  return lines;
}

// Checks only the form of a name; it looks nothing up. Empty names fail, so callers test for the
// empty name, which means this computer, on their own. 253 characters is the longest DNS name.
bool IsHostName(const std::u16string& name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.find(u':') != std::u16string::npos) {
    // IPv6: hexadecimal groups separated by colons (an embedded IPv4 tail may use dots).
    int colons = 0;
    for (char16_t c : name) {
      if (c == u':')
        ++colons;
      else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'.'))
        return false;
    }
    return colons >= 2 && colons <= 7;
  }
  // A dot at the end is allowed, as in a fully qualified name; a dot or hyphen in front and a
  // hyphen at the end are not.
  if (name.front() == u'-' || name.front() == u'.' || name.back() == u'-') return false;
  for (char16_t c : name)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'.'))
      return false;
  return true;
}

// Returned as a function object so that a page's CreateManager can be replaced by another maker.
ManagerMaker DefaultManagerMaker() {
  return [](const std::u16string& computer, IContainerManager** manager) {
    return qx::shell::logon::CreateRemoteContainerManager(computer, manager);
  };
}

// One code has a text of its own that names the database; the others get the system's message
// behind the name, or "unknown error" when the system has none.
QString OpenFailureText(HRESULT hr, const QString& name) {
  if (hr == static_cast<HRESULT>(0x80040002)) return arText(IDS_CANNOT_OPEN_DB).replace(QStringLiteral("%s"), name);
  const std::u16string system(TResLoader().SystemMessageText(static_cast<DWORD>(hr)).view());
  return arText(IDS_OPEN_DB_ERROR) + u'\'' + name + QStringLiteral("':") + u'\n' +
         (system.empty() ? QStringLiteral("unknown error") : QString::fromStdU16String(system));
}

// Shows the code as a signed decimal and in hexadecimal: E_FAIL gives -2147467259(0x80004005)
// behind the label.
QString ErrorCodeText(HRESULT hr) {
  return arText(IDS_ERROR_CODE) + QString::number(static_cast<long>(hr)) +
         QString::asprintf("(0x%08X)", static_cast<unsigned>(hr));
}

namespace {

// The loader is built without a library name here, unlike the loaders used for the message boxes.
QString defaultText(UINT id) {
  TResLoader loader;
  return QString::fromStdU16String(std::u16string(loader.w(id).view()));
}

QFont labelFont(int pt) {
  QFont f = QApplication::font();
  f.setPointSize(pt);
  return f;
}

}  // namespace

namespace {

// Milliseconds are dropped, as the edit fields show whole seconds. The fields are taken over
// without any time zone conversion, and fileTimeOf does the same on the way back.
QDateTime dateTimeOf(const FILETIME& t) {
  SYSTEMTIME s{};
  FileTimeToSystemTime(&t, &s);
  return QDateTime(QDate(s.wYear, s.wMonth, s.wDay), QTime(s.wHour, s.wMinute, s.wSecond));
}

// The inverse of dateTimeOf for whole seconds, so a period that went into the dialog unchanged
// comes out equal. If the conversion fails, the result is zero.
FILETIME fileTimeOf(const QDate& d, const QTime& t) {
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(d.year());
  s.wMonth = static_cast<WORD>(d.month());
  s.wDay = static_cast<WORD>(d.day());
  s.wHour = static_cast<WORD>(t.hour());
  s.wMinute = static_cast<WORD>(t.minute());
  s.wSecond = static_cast<WORD>(t.second());
  FILETIME f{};
  SystemTimeToFileTime(&s, &f);
  return f;
}

}  // namespace

// Builds the dialog in code and ends with UpdateControls, so the fields and the OK button match
// the preset choice before anything is clicked.
TReportParamsForm::TReportParamsForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(arText(13604));
  auto* top = new QVBoxLayout(this);
  grpTime = new QGroupBox(arText(13600).trimmed(), this);
  auto* timeLayout = new QVBoxLayout(grpTime);
  // Both radio buttons have the same parent, which is what makes Qt treat them as exclusive;
  // moving one to another parent would let both be checked.
  rbDataType1 = new QRadioButton(arText(13601), grpTime);
  rbDataType2 = new QRadioButton(arText(13602), grpTime);
  rbDataType1->setChecked(true);
  grpInterval = new QGroupBox(arText(13608).trimmed(), grpTime);
  auto* grid = new QGridLayout(grpInterval);
  dtFromDate = new QDateEdit(grpInterval);
  dtFromTime = new QTimeEdit(grpInterval);
  dtToDate = new QDateEdit(grpInterval);
  dtToTime = new QTimeEdit(grpInterval);
  for (QDateEdit* d : {dtFromDate, dtToDate}) {
    // Dates outside these bounds cannot be entered.
    d->setDateRange(QDate(1900, 1, 1), QDate(2099, 12, 31));
    d->setCalendarPopup(true);
  }
  for (QTimeEdit* t : {dtFromTime, dtToTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  grid->addWidget(new QLabel(arText(13605), grpInterval), 0, 0);
  grid->addWidget(dtFromDate, 0, 1);
  grid->addWidget(dtFromTime, 0, 2);
  grid->addWidget(new QLabel(arText(13606), grpInterval), 1, 0);
  grid->addWidget(dtToDate, 1, 1);
  grid->addWidget(dtToTime, 1, 2);
  timeLayout->addWidget(rbDataType1);
  timeLayout->addWidget(rbDataType2);
  timeLayout->addWidget(grpInterval);
  top->addWidget(grpTime);
  grpLimits = new QGroupBox(arText(13607).trimmed(), this);
  auto* limits = new QVBoxLayout(grpLimits);
  chbAssetsOnly = new QCheckBox(arText(13603), grpLimits);
  limits->addWidget(chbAssetsOnly);
  top->addWidget(grpLimits);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(defaultText(10001), this);
  btnCancel = new QPushButton(defaultText(10002), this);
  btnOK->setDefault(true);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The clicked signal comes from the user only, not from setChecked, so code that sets the
  // buttons has to call UpdateControls itself.
  for (QRadioButton* r : {rbDataType1, rbDataType2}) connect(r, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  for (QDateEdit* d : {dtFromDate, dtToDate}) connect(d, &QDateEdit::dateChanged, this, [this] { UpdateControls(); });
  for (QTimeEdit* t : {dtFromTime, dtToTime}) connect(t, &QTimeEdit::timeChanged, this, [this] { UpdateControls(); });
  UpdateControls();
}

// Each field set here may emit its change signal and run UpdateControls with half of the values in
// place; the call at the end settles the final state.
void TReportParamsForm::SetParams(const TReportParams& p) {
  const QDateTime from = dateTimeOf(p.from), to = dateTimeOf(p.to);
  dtFromDate->setDate(from.date());
  dtFromTime->setTime(from.time());
  dtToDate->setDate(to.date());
  dtToTime->setTime(to.time());
  (p.intervalMode ? rbDataType2 : rbDataType1)->setChecked(true);
  chbAssetsOnly->setChecked(p.onlyAlarmed);
  UpdateControls();
}

// The period is read from the fields in both modes. Without interval mode it is carried along, but
// RequestReport replaces it with the last day.
TReportParams TReportParamsForm::Params() const {
  TReportParams p;
  p.from = fileTimeOf(dtFromDate->date(), dtFromTime->time());
  p.to = fileTimeOf(dtToDate->date(), dtToTime->time());
  p.onlyAlarmed = chbAssetsOnly->isChecked();
  p.intervalMode = rbDataType2->isChecked();
  return p;
}

void TReportParamsForm::UpdateControls() {
  const bool interval = rbDataType2->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{grpInterval, dtFromDate, dtFromTime, dtToDate, dtToTime})
    w->setEnabled(interval);
  const TReportParams p = Params();
  // Interval mode needs a start strictly before the end: 08:00:00 to 08:00:00 on the same day
  // locks OK. In the other mode the fields do not matter.
  btnOK->setEnabled(!interval || findingsreport::ftValue(p.from) < findingsreport::ftValue(p.to));
}

// The labels start hidden and are only shown through ShowError; the menu actions are connected
// later, in LoadData.
TDiagnostReportViewerForm::TDiagnostReportViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("DiagnostReportViewerForm"));
  auto* layout = new QVBoxLayout(scrollContent());
  lblNotReportReady = new QLabel(arText(IDS_NOT_READY), scrollContent());
  lblNotReportReady->setFont(labelFont(12));
  lblErrorCode = new QLabel(scrollContent());
  lblErrorMessage = new QLabel(scrollContent());
  // The code and message name databases and computers and carry the data source's own
  // descriptions: shown as written, never read as markup.
  for (QLabel* l : {lblErrorCode, lblErrorMessage}) l->setTextFormat(Qt::PlainText);
  for (QLabel* l : {lblNotReportReady, lblErrorCode, lblErrorMessage}) {
    l->setWordWrap(true);
    l->hide();
    layout->addWidget(l);
  }
  layout->addStretch();
  pmReports = new QMenu(this);
  CREATE_REPORT = pmReports->addAction(arText(IDS_MENU_CREATE));
  SAVE_REPORT = pmReports->addAction(QString());
  SAVE_REPORT->setVisible(false);
  PRINT_REPORT = pmReports->addAction(arText(IDS_MENU_PRINT));
  pmReports->addSeparator();
  VIEWER = pmReports->addAction(arText(IDS_MENU_VIEWER));
  // With this policy Qt emits the signal instead of handling the menu itself. The position arrives
  // in the scroll box's coordinates and must be mapped to the screen.
  scrollBox()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(scrollBox(), &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& p) { pmReports->popup(scrollBox()->mapToGlobal(p)); });
}

// The main window held while a request runs: disabled; given back when the hold goes.
class TDiagnostReportViewer::WindowHold {
 public:
  // A null window is allowed; the hold then does nothing.
  explicit WindowHold(QWidget* w) : window_(w) {
    if (window_) window_->setEnabled(false);
  }
  ~WindowHold() {
    if (window_) window_->setEnabled(true);
  }

 private:
  // A guarded pointer: if the window is destroyed during the request it becomes null, and the
  // destructor leaves it alone.
  QPointer<QWidget> window_;
};

// A new page starts with the last day as its period and the default way of reaching a container
// manager.
TDiagnostReportViewer::TDiagnostReportViewer(IUnknown* outer) : TBaseViewer(outer) {
  m_bOpenDataStorage = 0;
  CreateManager = DefaultManagerMaker();
  LastDayPeriod(&from_, &to_);
}

// Defined here rather than in the class, because destroying hold_ needs the complete WindowHold
// type.
TDiagnostReportViewer::~TDiagnostReportViewer() = default;

// Last clean-up of the object. A report set aside by UnbindFromObject in released_ is freed as
// well as the current one, and the main window is enabled again if a request still held it.
void TDiagnostReportViewer::FinalRelease() {
  pending_.clear();
  if (released_) {
    ReleaseDiagnostReport(released_);
    released_ = nullptr;
  }
  if (report_) {
    ReleaseDiagnostReport(report_);
    report_ = nullptr;
  }
  GiveBackMainWindow();
  TBaseViewer::FinalRelease();
}

// Each binding gets a fresh report object. If freeing the previous one throws, E_FAIL is returned,
// but the new object is still created.
HRESULT TDiagnostReportViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  requestIdle_ = false;
  HRESULT hr = S_OK;
  try {
    if (report_) {
      report_->FreeReport();
      ReleaseDiagnostReport(report_);
    }
  } catch (...) {
    hr = E_FAIL;
  }
  report_ = CreateDiagnostReport();
  if (!report_) return E_UNEXPECTED;
  return hr;
}

// Ends the binding: waits for or cancels a running request, puts the settings back to their
// defaults and gives up the report object.
HRESULT TDiagnostReportViewer::UnbindFromObject() {
  // The old state is saved first because the wait below depends on it and the next line overwrites
  // it.
  const int was = state_;
  // Set before any waiting: HandleData drops events in this state, and the wait in LoadData ends
  // on it.
  state_ = Unbinding;
  // A generation still running is the one this call came from (it turns the event loop): it is
  // cancelled, not waited for, and its report object goes once MakeReport has returned.
  const bool generating = !generationIdle_;
  // Waits five seconds at most, and not at all during generation: MakeReport is then below this
  // call on the stack and could not return while it waits.
  if (was > DataArrived && !generating) WaitFor([this] { return requestIdle_; }, 5000);
  requesting_ = false;
  requestIdle_ = true;
  shown_ = false;
  pending_.clear();
  GiveBackMainWindow();
  // The settings were the plant's: the next binding starts from those of a new page (a plant
  // without settings of its own must not be reported with these).
  m_bOnlyAlarmed = false;
  m_bIntervalMode = false;
  LastDayPeriod(&from_, &to_);
  if (report_) {
    try {
      // FreeReport comes first in both cases. During generation the object itself must outlive
      // MakeReport, so it is parked in released_ and HandleData releases it.
      report_->FreeReport();
      if (generating)
        released_ = report_;
      else
        ReleaseDiagnostReport(report_);
    } catch (...) {
    }
    // Without a report object RequestReport and Print do nothing more until the next binding.
    report_ = nullptr;
  }
  return TBaseViewer::UnbindFromObject();
}

void TDiagnostReportViewer::End_MainProgInterraction() {
  if (report_) report_->FreeReport();
  TBaseViewer::End_MainProgInterraction();
}

// Runs a local event loop until the condition holds or the time is up, testing it every 10 ms.
// Other events are handled meanwhile, so the page's state may have changed, even to unbound, when
// this returns.
bool TDiagnostReportViewer::WaitFor(const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  limit.start(ms);
  poll.start(10);
  loop.exec();
  // Tested once more, so a condition that came true just as the time ran out still counts.
  return done();
}

void TDiagnostReportViewer::SetStatusText(const QString& text) {
  if (m_pStatusText) m_pStatusText->SetCaption(reinterpret_cast<LPCWSTR>(text.utf16()));
}

void TDiagnostReportViewer::SetProgress(LONG position) {
  if (m_pProgress) m_pProgress->SetPosition(position);
}

// Keeps an existing hold, so a second request does not take another window while the first is
// still disabled.
void TDiagnostReportViewer::HoldMainWindow() {
  if (!hold_) hold_ = std::make_unique<WindowHold>(QApplication::activeWindow());
}

void TDiagnostReportViewer::GiveBackMainWindow() { hold_.reset(); }

namespace {

// Gives an empty string when the name cannot be read.
std::u16string objectName(IObjectContainer* c, const OBJID& id) {
  char16_t buf[256] = {};
  DWORD len = 0;
  if (FAILED(c->GetObjectName(&id, 256, reinterpret_cast<LPWSTR>(buf), &len))) return {};
  // Ends the string even if the name filled the whole buffer.
  buf[255] = 0;
  return buf;
}

// The object below start at the path that obj has below base in the working container.
bool mapByPath(IObjectContainer* work, const OBJID& base, const OBJID& obj, IObjectContainer* db,
               const OBJID& start, OBJID* found) {
  qx::WStringHolder path;
  if (FAILED(work->GetRelativePath(&base, &obj, 1, path.get()))) return false;
  const std::u16string p = path.text();
  // Only S_OK counts as found; any other success code is taken as no match, and so is an invalid
  // id.
  return db->FindByPath(reinterpret_cast<LPCWSTR>(p.c_str()), &start, found, nullptr) == S_OK &&
         qx::isValidObjid(*found);
}

}  // namespace

// Finds where the report data comes from and leaves the answer in source_. If opened stays false,
// reports use the working container; opened without error means the report database; opened with
// error means a database that does not fit, which LoadData reports.
void TDiagnostReportViewer::ResolveSource(const OBJID& plant, const OBJID& bound) {
  plant_ = plant;
  bound_ = bound;
  // Starts from an empty source, so each early return below leaves opened false and nothing from
  // an earlier plant remains.
  source_ = TReportSource{};
  IObjectContainer* work = m_pContainer;
  if (!work || !qx::isValidObjid(plant_) || !qx::isValidObjid(bound_)) return;
  // The plant's stored source: three lines, computer and database.
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(work->OpenObject(&plant_, nullptr, IID_IUserPropStorage, props.put_void(), 0)) || !props) return;
  qx::ComPtr<IIntEnum> stored;
  if (FAILED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, stored.put_void())) || !stored) return;
  const LPWSTR d = stored->GetDescription();
  const auto lines = ParseSourceText(d ? std::u16string(reinterpret_cast<const char16_t*>(d)) : std::u16string());
  if (!lines) return;
  // The names are kept before any connection is tried, since ShowError puts them into its
  // messages.
  source_.computer = (*lines)[0];
  source_.databaseName = (*lines)[1];
  // A computer that is not a host name is not asked: it counts as unreachable.
  if (!source_.computer.empty() && !IsHostName(source_.computer)) return;
  qx::ComPtr<IContainerManager> manager;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor is restored before the result is tested, so both ways out leave it as it was.
    const HRESULT hr = CreateManager ? CreateManager(source_.computer, manager.put()) : E_FAIL;
    QApplication::restoreOverrideCursor();
    if (FAILED(hr) || !manager) return;
  }
  if (FAILED(manager->QueryInterface(IID_IContainerManager2, source_.manager.put_void())) || !source_.manager) return;
  // A source without a database name is no error; the working container is used.
  if (source_.databaseName.empty()) return;
  const HRESULT hr = source_.manager->OpenContainer(reinterpret_cast<LPCWSTR>(source_.databaseName.c_str()),
                                                    source_.database.put());
  // The user is told why the database did not open. As opened is still false, the report is then
  // made from the working container.
  if (FAILED(hr) || !source_.database) {
    source_.database.reset();
    const std::u16string t = OpenFailureText(hr, QString::fromStdU16String(source_.databaseName)).toStdU16String();
    const std::u16string caption = arText(IDS_ERROR_CAPTION).toStdU16String();
    LangMessageBox(form_, t.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION, 0, nullptr, nullptr,
                   TResLoader(findingsreport::kResourceLibrary).Language());
    return;
  }
  // From here on a failure sets error: the database is open but does not hold the same plant.
  source_.opened = true;
  // The plant of the same name in the report database, and the bound object at its path there.
  IObjectContainer* db = source_.database.get();
  OBJID root{};
  const std::u16string plantName = objectName(work, plant_);
  qx::ObjInfoHolder found;
  if (FAILED(db->GetRootObject(&root)) ||
      FAILED(db->FindSubChildren(&root, &CLSID_PlantNode, reinterpret_cast<LPCWSTR>(plantName.c_str()), 0,
                                 F_OBJINFO_OBJID | F_OBJINFO_NAME, found.get())) ||
      found->nCount == 0) {
    source_.error = true;
    return;
  }
  const std::vector<std::u16string> names = found.names();
  // Takes the first entry whose name is exactly the plant's. The size test covers a list of names
  // shorter than the list of ids.
  for (DWORD i = 0; i < found->nCount; ++i)
    if (i < names.size() && names[i] == plantName) {
      source_.mappedPlant = found->aObjectId[i];
      break;
    }
  // No exact match above has left the id invalid, so the database counts as unsuitable.
  if (!qx::isValidObjid(source_.mappedPlant)) {
    source_.error = true;
    return;
  }
  if (bound_ == plant_) {
    source_.target = source_.mappedPlant;
    // Every segment of the plant has its counterpart; their names make the set of the report's
    // shops.
    qx::ObjInfoHolder segments;
    // No name is given, so the search asks for the plant's segments by class alone.
    if (FAILED(work->FindSubChildren(&plant_, &CLSID_SegmentNode, nullptr, 0, F_OBJINFO_OBJID, segments.get()))) {
      source_.error = true;
      return;
    }
    for (DWORD i = 0; i < segments->nCount; ++i) {
      OBJID mapped{};
      // One segment without a counterpart is enough to reject the whole database.
      if (!mapByPath(work, plant_, segments->aObjectId[i], db, source_.mappedPlant, &mapped)) {
        source_.error = true;
        return;
      }
      // The name is read from the report database, not the working container, because HandleData
      // compares it with the shops that database delivers.
      source_.segments.insert(objectName(db, mapped));
    }
  } else if (!mapByPath(work, plant_, bound_, db, source_.mappedPlant, &source_.target)) {
    // For a bound segment only its own path has to exist in the report database.
    source_.error = true;
  }
}

// Builds a new form, finds plant and source, loads the plant's settings and starts the first
// report. Missing data is shown on the page; the result is S_OK in each case.
HRESULT TDiagnostReportViewer::LoadData() {
  SetStatusText(defaultText(IDS_LOADING));
  // Deleting the old form also drops its connections, as the form is their context object, and the
  // guarded pointer turns null by itself.
  if (form_) delete form_.data();
  form_ = new TDiagnostReportViewerForm(nullptr, m_pContainer != nullptr);
  SetPageForm(form_);
  QObject::connect(form_->CREATE_REPORT, &QAction::triggered, form_, [this] { RequestReport(); });
  QObject::connect(form_->PRINT_REPORT, &QAction::triggered, form_, [this] { Print(); });
  QObject::connect(form_->VIEWER, &QAction::triggered, form_, [this] { OnViewerAction(); });
  // The bound object and its plant (a segment's plant ancestor).
  bound_ = m_objid;
  plant_ = INVALID_OBJID;
  GUID cls{};
  if (m_pContainer && qx::isValidObjid(bound_) && SUCCEEDED(m_pContainer->GetObjectClass(&bound_, &cls))) {
    if (cls == CLSID_PlantNode) {
      plant_ = bound_;
    } else {
      // For another object, such as a segment, the plant is looked up among its parents; without
      // one plant_ stays invalid and the page stays blank.
      OBJID p{};
      if (m_pContainer->FindSubParent(&bound_, &CLSID_PlantNode, nullptr, &p) == S_OK) plant_ = p;
    }
  }
  if (!qx::isValidObjid(plant_)) {
    SetStatusText({});
    return S_OK;
  }
  ResolveSource(plant_, bound_);
  // A database that opened but does not match gets its message, and no report is requested.
  if (source_.opened && source_.error) {
    ShowError(3, S_OK);
    SetStatusText({});
    return S_OK;
  }
  // The stored report settings of the plant, when there are any: flags (bit 0 only alarmed,
  // bit 1 interval mode), then the period.
  qx::ComPtr<IUserPropStorage> props;
  qx::ComPtr<ITimeArray> settings;
  if (SUCCEEDED(m_pContainer->OpenObject(&plant_, nullptr, IID_IUserPropStorage, props.put_void(), 0)) && props &&
      SUCCEEDED(props->GetUserProp(0, 0, CLSID_TimeArray, IID_ITimeArray, settings.put_void())) && settings &&
      settings->GetCount() >= 3 && settings->Ary()) {
    const int64_t* a = settings->Ary();
    // Only the low 32 bits hold flags. A value of 2 gives interval mode without the alarmed-only
    // limit, 3 gives both.
    const auto flags = static_cast<uint32_t>(static_cast<uint64_t>(a[0]) & 0xFFFFFFFFu);
    m_bOnlyAlarmed = (flags & 1) != 0;
    m_bIntervalMode = (flags & 2) != 0;
    // The stored period matters in interval mode only; otherwise RequestReport puts the last day
    // in its place.
    from_ = findingsreport::ftOf(static_cast<uint64_t>(a[1]));
    to_ = findingsreport::ftOf(static_cast<uint64_t>(a[2]));
  }
  state_ = Loaded;
  // Cleared before the request, since events may arrive as soon as it has started.
  dataArrived_ = false;
  RequestReport();
  // A request that failed at once has cleared requesting_ and is not waited for. The wait ends
  // with the first event of whatever kind, progress included, not with the finished report.
  if (requesting_ && !WaitFor([this] { return dataArrived_ || state_ == Unbinding; }, m_nDataWaitMs) &&
      state_ != Unbinding) {
    ShowError(1, E_FAIL);
    // After the timeout the user gets the window back; a result that still arrives is handled by
    // HandleData as usual.
    GiveBackMainWindow();
  }
  SetStatusText({});
  return S_OK;
}

// Starts a report and returns before it is done: the data comes later through EvDataChanged. Needs
// a bound object, its plant, a report object and the form, and does nothing without them.
void TDiagnostReportViewer::RequestReport() {
  if (!qx::isValidObjid(plant_) || !qx::isValidObjid(bound_) || !report_ || !form_) return;
  shown_ = false;
  printer_ = qx::report::canPrint();
  UpdateCommands();
  // Without a usable printer no report is made, not even for viewing.
  if (!printer_) {
    ShowError(2, S_OK);
    return;
  }
  ShowError(0, S_OK);
  requesting_ = true;
  generationIdle_ = true;
  // Outside interval mode the period moves with the clock, so each request covers the 24 hours
  // before it.
  if (!m_bIntervalMode) LastDayPeriod(&from_, &to_);
  HoldMainWindow();
  HRESULT hr;
  try {
    // Frees the previous report before new data is asked for.
    report_->FreeReport();
    state_ = Starting;
    // Container, root and target must come from the same place, as ids of one container mean
    // nothing in the other; one condition therefore chooses all three.
    const bool fromDatabase = source_.opened && !source_.error;
    IObjectContainer* container = fromDatabase ? source_.database.get() : m_pContainer;
    const OBJID root = fromDatabase ? source_.mappedPlant : plant_;
    const OBJID target = fromDatabase ? source_.target : bound_;
    // Passes this page as the event handler, which is how errors, progress and the result find
    // their way to EvDataChanged.
    hr = report_->GetReportData(form_->scrollBox(), container, &root, &target, static_cast<IEventHandler*>(this),
                                from_, to_, m_bOnlyAlarmed ? 1 : 0);
    state_ = Started;
  } catch (...) {
    hr = E_FAIL;
  }
  SetProgress(0);
  // Any result but S_OK, other success codes included, counts as a failed start. The request is
  // ended here, as no event is expected to do it.
  if (hr != S_OK) {
    shown_ = false;
    ShowError(1, hr);
    EndRequest();
  }
  UpdateCommands();
}

// Besides unlocking the window this sets requestIdle_, the flag that UnbindFromObject may be
// waiting for.
void TDiagnostReportViewer::EndRequest() {
  requesting_ = false;
  requestIdle_ = true;
  GiveBackMainWindow();
}

// Receives errors and progress as types 0 and 3 and the result as type 2, and hands them to
// HandleData in order of arrival.
HRESULT TDiagnostReportViewer::EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) {
  // Set even for an event refused below, so the wait in LoadData ends with any sign of life.
  dataArrived_ = true;
  if (dwType != 0 && dwType != 2 && dwType != 3) return E_FAIL;
  // Errors and progress are read from the object, so it must be there. A result may come without
  // one and then fails with E_INVALIDARG in HandleData.
  if ((dwType == 0 || dwType == 3) && !pData) return E_FAIL;
  // One at a time: making a report turns the event loop, and the next event waits for it.
  pending_.emplace_back(dwType, qx::ComPtr<IUnknown>(pData));
  // A call that arrives while another is being handled only queues its event; the loop of the
  // outer call picks it up.
  if (handling_) return S_OK;
  handling_ = true;
  HRESULT hr = S_OK;
  while (!pending_.empty()) {
    // The entry is moved out before it is handled, because an unbind during HandleData clears the
    // queue. The local copy keeps the data object alive.
    auto [type, data] = std::move(pending_.front());
    pending_.pop_front();
    hr = HandleData(type, data.get());
  }
  handling_ = false;
  UpdateCommands();
  // This is the result of the last event handled, which need not be the one this call brought.
  return hr;
}

// Handles one event: an error ends the request, progress moves the bar, and a result is filtered
// and made into the visible report.
HRESULT TDiagnostReportViewer::HandleData(DWORD type, IUnknown* data) {
  if (state_ == Unbinding) return S_OK;
  if (type == 0 || type == 3) {
    qx::ComPtr<IARVGetErrorInfo> error;
    if (SUCCEEDED(data->QueryInterface(IID_IARVGetErrorInfo, error.put_void())) && error) {
      // Stays E_FAIL if the object gives no code of its own.
      HRESULT code = E_FAIL;
      error->GetHR(&code);
      OLECHAR* text = nullptr;
      QString description;
      if (SUCCEEDED(error->GetDescription(&text)) && text)
        description = QString::fromUtf16(reinterpret_cast<const char16_t*>(text));
      // The text is the caller's to free; a null pointer is allowed here.
      CoTaskMemFree(text);
      ShowError(1, code, description);
      EndRequest();
      return S_OK;
    }
    qx::ComPtr<IIntScalar> progress;
    if (SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void())) && progress)
      SetProgress(static_cast<LONG>(progress->GetValue()));
    return S_OK;
  }
  // The result.
  shown_ = false;
  state_ = DataArrived;
  requesting_ = true;
  // Remains the answer if there is no data, no report object or no form to make the report in.
  HRESULT hr = E_INVALIDARG;
  if (data) {
    SetProgress(100);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // For a plant, shops of the report database whose segment is not under the working plant go.
    qx::ComPtr<IFindingsRep_Shops> shops;
    if (source_.opened && bound_ == plant_ &&
        SUCCEEDED(data->QueryInterface(IID_IFindingsRep_Shops, shops.put_void())) && shops) {
      // Counts down so that removing a shop does not shift those still to be looked at. With three
      // shops i runs through 2, 1 and 0, and with none the loop is not entered.
      for (ULONG i = shops->GetCount(); i-- > 0;) {
        // Fetched again on each pass, as Detach changes the list the pointer leads into.
        const FindingsRep_Shop_tag* recs = shops->Ary();
        if (!recs) break;
        // Stops after 256 characters, so a name without a closing zero is not read any further.
        size_t n = 0;
        while (n < 256 && recs[i].SegmentName[n]) ++n;
        std::u16string name(recs[i].SegmentName, n);
        // Only the part behind the last backslash is compared: Hall\Line1 becomes Line1.
        if (const size_t slash = name.rfind(u'\\'); slash != std::u16string::npos) name.erase(0, slash + 1);
        if (!source_.segments.count(name)) shops->Detach(i);
      }
    }
    if (report_ && form_) {
      state_ = Making;
      // Tells UnbindFromObject that MakeReport is on the stack and the report object must not be
      // released yet.
      generationIdle_ = false;
      state_ = Making2;
      // A local copy, because an unbind during MakeReport sets report_ to null; it is also what
      // released_ is compared with afterwards.
      TDiagnostReportImpl* making = report_;
      try {
        hr = making->MakeReport(data, form_->scrollBox(), m_pContainer);
      } catch (...) {
        hr = E_FAIL;
      }
      // The page was unbound during generation and left the object here; now that MakeReport has
      // returned it can go.
      if (released_ == making) {
        ReleaseDiagnostReport(released_);
        released_ = nullptr;
      }
      requesting_ = false;
      requestIdle_ = true;
      // An unbind that happened meanwhile keeps its state, otherwise the page would look bound
      // again.
      if (state_ != Unbinding) state_ = Made;
      generationIdle_ = true;
    }
    QApplication::restoreOverrideCursor();
  }
  // Printing depends on this flag, so it is set only for a report that was made and whose page is
  // still bound.
  shown_ = SUCCEEDED(hr) && state_ != Unbinding;
  if (!shown_ && state_ != Unbinding) ShowError(1, hr);
  // Every way out ends the request, also without a report object or a scroll box to make it with.
  requesting_ = false;
  requestIdle_ = true;
  SetProgress(0);
  GiveBackMainWindow();
  return hr;
}

// Looks for a printer anew on each call, as one may have come or gone since the report was made,
// and updates the commands to match.
void TDiagnostReportViewer::Print() {
  printer_ = qx::report::canPrint();
  UpdateCommands();
  if (!printer_) {
    if (form_) {
      const std::u16string text = (arText(IDS_NO_PRINTER) + u'\n' + arText(IDS_CANNOT_PRINT)).toStdU16String();
      const std::u16string caption = arText(IDS_PRINT_CAPTION).toStdU16String();
      LangMessageBox(form_, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION, 0, nullptr, nullptr,
                     TResLoader(findingsreport::kResourceLibrary).Language());
    }
    return;
  }
  // Without a finished report the call does nothing and shows no message.
  if (shown_ && report_) {
    HRESULT hr = S_OK;
    try {
      hr = report_->PrintReport();
    } catch (...) {
      hr = E_FAIL;
    }
    if (FAILED(hr) && form_) {
      const std::u16string text = arText(IDS_CANNOT_PRINT).toStdU16String();
      const std::u16string caption = arText(IDS_PRINT_CAPTION).toStdU16String();
      LangMessageBox(form_, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION, 0, nullptr, nullptr,
                     TResLoader(findingsreport::kResourceLibrary).Language());
    }
  }
}

// Lets the user change the report settings and then offers to make a new report with them.
void TDiagnostReportViewer::OnViewerAction() {
  TReportParams before;
  before.from = from_;
  before.to = to_;
  before.onlyAlarmed = m_bOnlyAlarmed;
  before.intervalMode = m_bIntervalMode;
  TReportParamsForm dialog(form_);
  dialog.SetParams(before);
  // RunParamsDialog, when set, stands in for the modal dialog and decides the result.
  const int result = RunParamsDialog ? RunParamsDialog(dialog) : dialog.exec();
  if (result != QDialog::Accepted) return;
  const TReportParams after = dialog.Params();
  // Accepting without a change asks nothing and keeps the report as it is.
  if (after == before) return;
  // The new settings are kept whatever the answer to the question below; after a No they take
  // effect with the next request.
  from_ = after.from;
  to_ = after.to;
  m_bOnlyAlarmed = after.onlyAlarmed;
  m_bIntervalMode = after.intervalMode;
  if (ResMessageBox(form_, IDS_SETTINGS_CHANGED, IDS_MESSAGE, 0, nullptr, MB_YESNO | MB_ICONQUESTION) == IDYES)
    RequestReport();
}

// Brings the form's menu and the framework's actions to the same state. No command is available
// during a request or without a printer, and printing also needs a finished report.
void TDiagnostReportViewer::UpdateCommands() {
  const bool on = printer_ && !requesting_;
  if (form_) {
    form_->CREATE_REPORT->setEnabled(on);
    form_->VIEWER->setEnabled(on);
    form_->PRINT_REPORT->setEnabled(on && shown_);
  }
  // The menu above is still updated when the page runs without an action list.
  if (!m_pActions) return;
  auto set = [this](const char16_t* name, bool enabled) {
    if (enabled)
      m_pActions->EnableAction(name);
    else
      m_pActions->DisableAction(name);
  };
  set(kActionCreateReport, on);
  set(kActionPrintReport, on && shown_);
  set(qx::kActionViewer, on);
}

void TDiagnostReportViewer::PushActions() {
  TBaseViewer::PushActions();
  if (m_pViewerHandler && m_pActions) {
    m_pActions->EnableAction(qx::kActionViewer);
    m_pActions->ShowPanel(kGroupReport);
    for (auto [name, cookie] :
         {std::pair{kActionCreateReport, &m_nCreateCookie}, std::pair{kActionPrintReport, &m_nPrintCookie}}) {
      // A cookie of -1 means not pushed yet, so repeated calls do not add an action twice. After a
      // failed push it stays -1 and the next call tries again.
      if (*cookie != -1) continue;
      LONG id = -1;
      if (SUCCEEDED(m_pActions->PushAction(name, u"", m_pViewerHandler.get(), &id))) *cookie = id;
    }
  }
  // The viewer action was enabled above without looking at the state, so the real state is set
  // last.
  UpdateCommands();
}

// Undoes PushActions, removing each action by the cookie it was pushed with.
void TDiagnostReportViewer::PopActions() {
  if (m_pActions) {
    m_pActions->DisableAction(qx::kActionViewer);
    m_pActions->HidePanel(kGroupReport);
    for (auto [name, cookie] :
         {std::pair{kActionCreateReport, &m_nCreateCookie}, std::pair{kActionPrintReport, &m_nPrintCookie}}) {
      if (*cookie < 0) continue;
      m_pActions->DisableAction(name);
      m_pActions->PopAction(name, *cookie);
    }
  }
  // Reset even without an action list, so that the next PushActions pushes both again.
  m_nCreateCookie = m_nPrintCookie = -1;
  TBaseViewer::PopActions();
}

// Finds out which button or menu item was used by its name and starts the matching command. The
// base class receives the event in any case.
HRESULT TDiagnostReportViewer::OnEvent(IUnknown* pSender, LONG type_event, LONG data) {
  UpdateCommands();
  if (pSender) {
    qx::ComPtr<IUserButton> button;
    qx::ComPtr<IUserMenuItem> item;
    // Cleared after a failed query so that the test below relies on a pointer only if the query
    // succeeded. A menu item is asked for only when the sender is not a button.
    if (FAILED(pSender->QueryInterface(IID_IUserButton, button.put_void()))) button.reset();
    if (!button && FAILED(pSender->QueryInterface(IID_IUserMenuItem, item.put_void()))) item.reset();
    qx::WStringHolder name;
    if ((button || item) && SUCCEEDED(button ? button->GetName(name.get()) : item->GetName(name.get()))) {
      const std::u16string action = name.text();
      if (action == kActionCreateReport)
        RequestReport();
      else if (action == kActionPrintReport)
        Print();
    }
  }
  return TBaseViewer::OnEvent(pSender, type_event, data);
}

// Sets the page's message labels. Kind 0 hides them, 1 explains the code, 2 reports a missing
// printer and 3 a report database that does not fit the plant.
void TDiagnostReportViewer::ShowError(int kind, HRESULT code, const QString& description) {
  if (!form_) return;
  TDiagnostReportViewerForm& f = *form_;
  f.lblNotReportReady->setVisible(kind != 0);
  f.lblErrorCode->setVisible(kind != 0);
  // Hidden first; only the branches that have a second text show it again.
  f.lblErrorMessage->setVisible(false);
  if (kind == 0) return;
  // The fonts are set on each call because some branches below change them, and the labels are
  // used again.
  f.lblErrorCode->setFont(labelFont(12));
  f.lblErrorMessage->setFont(labelFont(10));
  if (kind == 2) {
    f.lblNotReportReady->setText(arText(IDS_CANNOT_VIEW));
    f.lblErrorCode->setText(arText(IDS_NO_PRINTER));
    return;
  }
  f.lblNotReportReady->setText(arText(IDS_NOT_READY));
  const QString computer =
      source_.computer.empty() ? arText(IDS_LOCAL_MODE) : QString::fromStdU16String(source_.computer);
  const QString database = QString::fromStdU16String(source_.databaseName);
  if (kind == 3) {
    f.lblErrorCode->setFont(labelFont(10));
    QString t = arText(IDS_INCOMPATIBLE_DB);
    // The placeholders are filled one at a time, database first and computer second; replacing
    // them all at once would put the same name in both.
    t.replace(t.indexOf(QStringLiteral("%s")), 2, database);
    t.replace(t.indexOf(QStringLiteral("%s")), 2, computer);
    f.lblErrorCode->setText(t);
    f.lblErrorMessage->setText(arText(IDS_OPEN_SUITABLE_DB));
    f.lblErrorMessage->show();
    return;
  }
  if (code == static_cast<HRESULT>(0x80040E37)) {
    f.lblErrorCode->setFont(labelFont(10));
    // The place is named only if the data came from an opened report database; otherwise the
    // placeholder is simply removed.
    const QString where = source_.opened ? QStringLiteral(" [") + computer + QStringLiteral("\\\\") + database + u']'
                                         : QString();
    f.lblErrorCode->setText(arText(IDS_UNSUITABLE_DB).replace(QStringLiteral("%s"), where));
    f.lblErrorMessage->setText(arText(IDS_OPEN_SUITABLE_DB));
    f.lblErrorMessage->show();
  } else if (code == E_FAIL) {
    // E_FAIL says nothing about the cause, so a general text goes with the code and a description
    // passed in is not shown.
    f.lblErrorCode->setText(ErrorCodeText(code));
    f.lblErrorMessage->setText(arText(IDS_UNKNOWN_ERROR));
    f.lblErrorMessage->show();
  } else if (code == REGDB_E_CLASSNOTREG) {
    f.lblErrorCode->setFont(labelFont(10));
    // The computer is named only when the data came from an opened report database; for the
    // working container the placeholder becomes empty.
    f.lblErrorCode->setText(arText(IDS_NOT_INSTALLED)
                                .replace(QStringLiteral("%s"), source_.opened ? u'\'' + computer + QStringLiteral("' ")
                                                                              : QString()));
  } else {
    // Other codes are shown with the data source's own description, if it sent one; otherwise the
    // second label stays hidden.
    f.lblErrorCode->setText(ErrorCodeText(code));
    if (!description.isEmpty()) {
      f.lblErrorMessage->setFont(labelFont(12));
      f.lblErrorMessage->setText(description);
      f.lblErrorMessage->show();
    }
  }
}

// ---- class table ----

namespace {

// These lists end with a null pointer in place of a count, so a new entry has to go before it.
const CATID* const kViewerCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServed[] = {&CLSID_PlantNode, &CLSID_SegmentNode, nullptr};
const CATID* const kEditorCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectEditor, nullptr};
// The source is stored at the plant, so the editor serves plants only, while the viewer also
// serves segments.
const GUID* const kServedPlant[] = {&CLSID_PlantNode, nullptr};

// One entry for each page, with the function that creates it, its categories and the object
// classes it serves. The lists are held by pointer and so must live as long as the table.
const tagFactoryData kClassTable[] = {
    {&CLSID_DiagnostReportViewer, &CreateFrameworkObject<TDiagnostReportViewer>, u"Diagnostic Report Viewer",
     u"QxArchRes,IDI_DIAGNOST_REPORT", u"Both", {0, 0}, nullptr, nullptr, kViewerCategories, IDS_VIEWER_NAME,
     u"QxArchRes", kServed, 1, 50},
    {&CLSID_DiagnostConfigEditor, &CreateFrameworkObject<TDiagnostConfigEditor>, u"Diagnostic Report Source",
     u"QxArchRes,IDI_DIAGNOST_REPORT", u"Both", {0, 0}, nullptr, nullptr, kEditorCategories, IDS_VIEWER_NAME,
     u"QxArchRes", kServedPlant, 1, 40},
};

}  // namespace

// The span refers to the static table and copies nothing, so it stays valid as long as the library
// is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace findingsrepviewer
