// The logon module and its dialog.
#include "logonmodule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>

#include "logoncheck.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/sortedlist.h"
#include "qxfw/logonhistory.h"

namespace qx::shell::logon {

namespace {

// The parts are joined by literal concatenation at compile time, so both arguments must be string
// literals.
#define LOGON_TRACE(fn, what) "[Entryway [ModuleObject_LogOn.cpp [" fn "] ] ] -  ( " what " ) "
constexpr const char* kTraceLogonNew = LOGON_TRACE("UserLogOn::CreateInstance", "new UserLogOn(pUnknownOther);");
constexpr const char* kTraceLogonCreate = LOGON_TRACE("UserLogOn::Create", "UserLogOn::Create");
#undef LOGON_TRACE

// Each of these three accessors holds a replaceable hook; while it is unset, the real keyboard,
// process exit or command line is used.
std::function<bool()>& ShiftReader() {
  static std::function<bool()> reader;
  return reader;
}
std::function<void(int)>& ExitHook() {
  static std::function<void(int)> hook;
  return hook;
}
// Held by pointer so that "not replaced" (null) differs from "started without parameters" (an
// empty list).
std::unique_ptr<QStringList>& CommandLineOverride() {
  static std::unique_ptr<QStringList> parameters;
  return parameters;
}

// Without a GUI application there is no keyboard to ask, and the key counts as up.
// queryKeyboardModifiers asks for the present state, not the one of the last event handled, which
// matters during start-up.
bool ShiftHeld() {
  if (ShiftReader()) return ShiftReader()();
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

// _Exit runs neither destructors nor atexit handlers and need not flush streams, hence the
// explicit flush. With a hook set this function returns, so callers must leave on their own right
// after it.
void EndProcess(int code) {
  if (ExitHook()) {
    ExitHook()(code);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

// The first argument is the program itself and is dropped; a replaced list must therefore be given
// without it.
QStringList StartParameters() {
  if (CommandLineOverride()) return *CommandLineOverride();
  QStringList args = QCoreApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();
  return args;
}

std::u16string Trimmed(const QString& s) { return s.trimmed().toStdU16String(); }

}  // namespace

CommandLineLogon ParseLogonCommandLine(const QStringList& parameters, std::u16string* computer,
                                       std::u16string* container) {
  // Two parameters are the minimum, so a single /CONTAINER: alone counts as not given.
  if (parameters.size() < 2) return CommandLineLogon::NotGiven;
  std::u16string host, name;
  // The switch is compared in upper case, but the value is cut from the original text and keeps
  // its case: "/container:Plant1" matches, and mid(11) gives "Plant1". A repeated switch
  // overwrites the earlier value, and unknown parameters are passed over.
  for (const QString& p : parameters) {
    const QString upper = p.toUpper();
    if (upper.startsWith(QLatin1String("/NETPATH:"))) host = p.mid(9).toStdU16String();
    else if (upper.startsWith(QLatin1String("/CONTAINER:"))) name = p.mid(11).toStdU16String();
  }
  // The container is what counts; without /NETPATH: the host stays empty, which means the local
  // computer. The out strings are written only when the answer is Given.
  if (name.empty()) return CommandLineLogon::NotGiven;
  if (computer) *computer = host;
  if (container) *container = name;
  return CommandLineLogon::Given;
}

void SetShiftStateReader(std::function<bool()> reader) { ShiftReader() = std::move(reader); }
void SetLogonExit(std::function<void(int)> exitProcess) { ExitHook() = std::move(exitProcess); }
void SetLogonCommandLine(std::unique_ptr<QStringList> parameters) { CommandLineOverride() = std::move(parameters); }

// ---- the dialog ----

TLogonForm::TLogonForm(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(353, 137);
  auto* lblComputer = new QLabel(QString::fromStdU16String(LogonText(1111)), this);
  lblComputer->setGeometry(8, 0, 225, 13);
  edtComputer = new QComboBox(this);
  edtComputer->setEditable(true);
  // Keeps Enter from adding the typed text to the list; the entries come from the history alone.
  edtComputer->setInsertPolicy(QComboBox::NoInsert);
  edtComputer->lineEdit()->setMaxLength(static_cast<int>(kMaxComputerNameLength));
  edtComputer->setMaxVisibleItems(10);
  edtComputer->setGeometry(8, 16, 241, 21);
  chkLocal = new QCheckBox(QString::fromStdU16String(LogonText(1112)), this);
  chkLocal->setGeometry(256, 18, 89, 17);
  chkLocal->setChecked(true);
  auto* lblContainer = new QLabel(QString::fromStdU16String(LogonText(1110)), this);
  lblContainer->setGeometry(8, 40, 313, 13);
  edtContainer = new QComboBox(this);
  edtContainer->setEditable(true);
  edtContainer->setInsertPolicy(QComboBox::NoInsert);
  edtContainer->lineEdit()->setMaxLength(64);
  edtContainer->setMaxVisibleItems(10);
  edtContainer->setGeometry(8, 56, 337, 21);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setGeometry(8, 86, 337, 2);
  btnOk = new QPushButton(QString::fromStdU16String(LogonText(10001)), this);
  btnOk->setGeometry(176, 104, 80, 25);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromStdU16String(LogonText(10002)), this);
  btnCancel->setGeometry(264, 104, 80, 25);
  setTabOrder(edtComputer, chkLocal);
  setTabOrder(chkLocal, edtContainer);
  setTabOrder(edtContainer, btnOk);
  setTabOrder(btnOk, btnCancel);
  // clicked is emitted for the user's clicks but not for setChecked, so code that sets the box has
  // to call chkLocalClick itself, as Prepare does.
  connect(chkLocal, &QCheckBox::clicked, this, [this] { chkLocalClick(); });
  // This signal also fires when code changes the text; inChange_ is what keeps such changes from
  // running the handler.
  connect(edtComputer, &QComboBox::currentTextChanged, this, [this] { edtComputerChange(); });
  // OK goes to its own handler instead of accept, so the dialog closes only after the name and the
  // container have passed.
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TLogonForm::~TLogonForm() = default;

std::u16string TLogonForm::ComputerText() const { return Trimmed(edtComputer->currentText()); }

void TLogonForm::Prepare(int mode) {
  mode_ = mode;
  setWindowTitle(QString::fromStdU16String(LogonText(mode == kLogonCreate ? 1101 : 1100)));
  // Clearing and filling the box changes its text several times; the flag holds edtComputerChange
  // back until the final text stands.
  inChange_ = true;
  edtComputer->clear();
  tovik_win32::TLogonHistory history;
  // Entries with an empty computer belong to the local machine, which the check box stands for, so
  // they are left out of the list.
  for (const auto& entry : history.Entries())
    if (!entry.computer.empty()) qx::ui::addSorted(edtComputer, QString::fromStdString(entry.computer));
  // The front entry is the last logon. Its empty computer, like an empty history, leads to a
  // ticked "local" box below.
  edtComputer->setEditText(history.Entries().empty() ? QString()
                                                     : QString::fromStdString(history.Entries().front().computer));
  inChange_ = false;
  chkLocal->setChecked(edtComputer->currentText().isEmpty());
  chkLocalClick();
  // Asks the server for its containers before the dialog is shown, so a connection failure is
  // reported ahead of it. The following edtComputerChange then sets the container text from the
  // history and enables or disables the field.
  edtContainerDropDown();
  edtComputerChange();
  edtContainer->setFocus();
}

// On cancel the out strings stay untouched. A ticked "local" box gives an empty computer name, the
// form that the checks and the history use for this machine.
bool TLogonForm::Execute(int mode, std::u16string* computer, std::u16string* container) {
  setEnabled(true);
  Prepare(mode);
  if (exec() != QDialog::Accepted) return false;
  // The names as they were checked: without surrounding blanks (the container's corrected by OK).
  if (computer) *computer = chkLocal->isChecked() ? std::u16string() : ComputerText();
  if (container) *container = edtContainer->currentText().toStdU16String();
  return true;
}

// The field is emptied under the flag, so that edtComputerChange runs once, at the end, and not
// also for the cleared text. When the box is unticked and the field is empty, that call disables
// the container field.
void TLogonForm::chkLocalClick() {
  const bool local = chkLocal->isChecked();
  edtComputer->setEnabled(!local);
  if (local) {
    inChange_ = true;
    edtComputer->setEditText(QString());
    inChange_ = false;
  }
  edtComputerChange();
}

void TLogonForm::edtComputerChange() {
  if (inChange_) return;
  // The corrections below set the text themselves and would re-enter this method without the flag.
  inChange_ = true;
  std::u16string name = ComputerText();
  // "localhost" in any case is turned into the ticked box and an empty name, so that the local
  // machine has a single form and finds its history entry.
  if (qx::equalNoCase(name, u"LOCALHOST") && !chkLocal->isChecked()) {
    chkLocal->setChecked(true);
    edtComputer->setEnabled(false);
    edtComputer->setEditText(QString());
    name.clear();
  }
  // The checks take a bare computer name: "\\HOST" becomes "HOST", and the user is told.
  if (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
    name.erase(0, 2);
    MessageBoxW(nullptr, LogonText(1134).c_str(), windowTitle().toStdU16String().c_str(), MB_OK | MB_ICONINFORMATION);
    edtComputer->setEditText(QString::fromStdU16String(name));
  }
  inChange_ = false;
  // Without a computer there is no server to choose a container from, so the container field is
  // emptied and locked until a name is typed.
  if (name.empty() && !chkLocal->isChecked()) {
    edtContainer->setEditText(QString());
    edtContainer->setEnabled(false);
    return;
  }
  // MatchFixedString ignores case, so typing "plant" takes over a stored "PLANT". inChange_ is
  // already cleared, so that change of text runs this method again, nested; the nested run finds
  // the text in place.
  const int at = edtComputer->findText(QString::fromStdU16String(name), Qt::MatchFixedString);
  if (at >= 0) edtComputer->setCurrentIndex(at);
  // The first entry of this computer supplies the container. The empty name matches the local
  // entries, and without a match the field is emptied.
  tovik_win32::TLogonHistory history;
  QString container;
  for (const auto& entry : history.Entries())
    if (qx::equalNoCase(qx::toUtf16(entry.computer), name)) {
      container = QString::fromStdString(entry.container);
      break;
    }
  edtContainer->setEditText(container);
  edtContainer->setEnabled(true);
}

void TLogonForm::edtContainerDropDown() {
  const std::u16string computer = ComputerText();
  // Kept aside because clear() also empties the edit field; it is put back at the end, even if the
  // listing failed.
  const QString text = edtContainer->currentText();
  edtContainer->clear();
  if (!(computer.empty() && !chkLocal->isChecked())) {
    std::u16string list;
    // The empty container name makes CheckContainer connect and list without opening anything. It
    // is not quiet, so a failure has already been reported when it returns.
    if (SUCCEEDED(CheckContainer(computer, u"", &list, false))) {
      const QStringList names = QString::fromStdU16String(list).split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                                                       Qt::SkipEmptyParts);
      for (const QString& name : names) qx::ui::addSorted(edtContainer, name);
    }
  }
  edtContainer->setEditText(text);
}

void TLogonForm::btnOkClick() {
  const std::u16string computer = ComputerText();
  if (computer.empty() && !chkLocal->isChecked()) return;
  std::u16string name = edtContainer->currentText().toStdU16String();
  // An empty message means that the name passes. Its check comes before any contact with the
  // server.
  const std::u16string message = CheckContainerName(name);
  const std::u16string caption = windowTitle().toStdU16String();
  // The corrected name stands in the field: it is the one checked, and the one handed on.
  edtContainer->setEditText(QString::fromStdU16String(name));
  if (!message.empty()) {
    MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    edtContainer->setFocus();
    return;
  }
  const std::u16string host = chkLocal->isChecked() ? std::u16string() : computer;
  // CheckContainer reports failures itself and may offer to create a container that is not found,
  // so this branch only moves the focus.
  if (mode_ == kLogonOpen) {
    if (SUCCEEDED(CheckContainer(host, name, nullptr, false))) accept();
    else if (edtComputer->isEnabled()) edtComputer->setFocus();
    return;
  }
  // In create mode a quiet success means that the container already exists; Yes then takes the
  // existing one instead of making a new one.
  if (SUCCEEDED(CheckContainer(host, name, nullptr, true))) {
    const std::u16string ask = FormatLogonText(1122, {name, ServerDisplayName(host)});
    if (MessageBoxW(nullptr, ask.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES) accept();
    else edtContainer->setFocus();
    return;
  }
  // The quiet check hands back no manager and shows no reason, so the connection is made anew, and
  // a failure to connect gets its message here.
  qx::ComPtr<IContainerManager> manager;
  const HRESULT hr = CreateRemoteContainerManager(host, manager.put());
  if (FAILED(hr)) {
    const std::u16string text = FormatLogonText(1132, {ServerDisplayName(host), SystemErrorText(hr)}, hr);
    MessageBoxW(nullptr, text.c_str(), LogonText(1100).c_str(), MB_OK | MB_ICONWARNING);
    if (edtComputer->isEnabled()) edtComputer->setFocus();
    return;
  }
  // CreateNewContainer has shown its own message by the time it fails, so the user is just led
  // back to the name.
  if (SUCCEEDED(CreateNewContainer(manager.get(), host, name))) accept();
  else edtContainer->setFocus();
}

// ---- the module ----

HRESULT CreateUserLogOn(IUnknown* pUnkOuter, TUnknown** ppObj) {
  // Running out of memory is treated as fatal; other failures go back to the caller through the
  // result.
  const HRESULT hr = CreateFrameworkObject<UserLogOn>(pUnkOuter, ppObj);
  if (hr == E_OUTOFMEMORY) qx::fw::FatalInternalError(kTraceLogonNew);
  return hr;
}

UserLogOn::UserLogOn(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

UserLogOn::~UserLogOn() = default;

HRESULT UserLogOn::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent))
    return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserLoadParams)) return ReturnInterface(static_cast<IUserLoadParams*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserEventHandler)) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

// Lists the same three interfaces as NondelegatingQueryInterface; one added there needs its line
// here to claim error information.
HRESULT UserLogOn::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IUserCreateVCLComponent) || IsEqualIID(riid, IID_IUserLoadParams) ||
      IsEqualIID(riid, IID_IUserEventHandler))
    return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

// The start-up logon runs inside this call, so it does not return until a container is chosen or
// the start-up is given up.
HRESULT UserLogOn::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  Create(pForm, nullptr);
  return S_OK;
}

HRESULT UserLogOn::Create(void* /*pForm*/, void** /*ppOut*/) {
  // Comes first because the probes and the dialog below connect to the container server.
  RegisterEmbeddedContainerServer();
  bool chosen = false;
  // Holding Shift skips both automatic ways and leads straight to the dialog. Otherwise the
  // command line goes first, and the last container is tried only if the line names none: a line
  // that failed leads to the dialog, not to the history.
  if (!ShiftHeld()) {
    const Result fromLine = LogonFromCommandLine();
    if (fromLine == Result::Done) chosen = true;
    else if (fromLine == Result::NotGiven) chosen = LogonLastContainer();
  }
  if (!chosen) {
    if (!form_) form_ = std::make_unique<TLogonForm>();
    std::u16string computer, container;
    if (!form_->Execute(kLogonOpen, &computer, &container)) {
      EndProcess(0);  // the user cancelled the start-up
      // Reached only when the exit hook returns; the module then stays without its two actions.
      return S_OK;
    }
    // Stored before the subscriber is told, so that GetParamAsString already answers with the new
    // names during the event.
    computer_ = computer;
    container_ = container;
    // The dialog is the last resort at start-up, so a refusal ends the process here, while a
    // refusal of an automatic logon still leads to the dialog.
    if (!NotifySubscriber()) {
      EndProcess(qx::fw::kFatalExitCode);  // the subscriber refused the start-up logon
      return S_OK;
    }
  }

  IUserModuleInteraction* host = Host();
  // Without the action module, LOGON and CREATE could not be offered, so its absence is handled as
  // a fatal error.
  if (!host || host->GetModuleInterface(u"CONFIG_ACTION", IID_IUserAction, action_.put_void()) != S_OK || !action_) {
    action_.reset();
    qx::fw::FatalInternalError(kTraceLogonCreate);
    return S_OK;
  }
  qx::ComPtr<IUserModuleReferenses> lock;
  // The lock is paired with the ReleaseReference in BeforeDestroy.
  if (action_->QueryInterface(IID_IUserModuleReferenses, lock.put_void()) == S_OK && lock) lock->Lock();
  qx::ComPtr<IUserEventHandler> own;
  // The nondelegating call yields this object's own handler even when it is aggregated; the
  // delegating one would ask the outer object.
  NondelegatingQueryInterface(IID_IUserEventHandler, own.put_void());
  // PopAction needs the cookies to take these entries out again, and pushed_ records that there is
  // something to take out.
  action_->PushAction(u"LOGON", u"", own.get(), &logonCookie_);
  action_->PushAction(u"CREATE", u"", own.get(), &createCookie_);
  pushed_ = true;
  return S_OK;
}

UserLogOn::Result UserLogOn::LogonFromCommandLine() {
  std::u16string computer, container;
  if (ParseLogonCommandLine(StartParameters(), &computer, &container) == CommandLineLogon::NotGiven)
    return Result::NotGiven;
  // The probe is quiet, so the failure is reported here with the names from the command line.
  // Failed, unlike NotGiven, keeps Create from trying the history.
  if (!ProbeContainer(computer, container, true)) {
    ShowLoadFailure(1135, computer, container);
    return Result::Failed;
  }
  computer_ = computer;
  container_ = container;
  return NotifySubscriber() ? Result::Done : Result::Failed;
}

bool UserLogOn::LogonLastContainer() {
  tovik_win32::TLogonHistory history;
  // A first start has no history; the dialog then follows without a message.
  if (history.Entries().empty()) return false;
  const auto& last = history.Entries().front();
  const std::u16string computer = qx::toUtf16(last.computer), container = qx::toUtf16(last.container);
  if (!ProbeContainer(computer, container, true)) {
    ShowLoadFailure(1136, computer, container);
    return false;
  }
  computer_ = computer;
  container_ = container;
  return NotifySubscriber();
}

// The form is made once and kept; each Execute refills it from the history. Cancelling leaves the
// current names as they were.
bool UserLogOn::LogonByDialog(int mode) {
  if (!form_) form_ = std::make_unique<TLogonForm>();
  std::u16string computer, container;
  if (!form_->Execute(mode, &computer, &container)) return false;
  computer_ = computer;
  container_ = container;
  return NotifySubscriber();
}

// Without a subscriber nobody can object, which counts as consent. Any result that is not
// negative, S_FALSE included, is consent too.
bool UserLogOn::NotifySubscriber() {
  if (!m_pSubscriber) return true;
  return m_pSubscriber->OnEvent(nullptr, 0, 386) >= 0;
}

void UserLogOn::ShowLoadFailure(UINT id, const std::u16string& computer, const std::u16string& container) {
  // The container comes before the server because the %s places of the text are filled in this
  // order.
  const std::u16string text = FormatLogonText(id, {container, ServerDisplayName(computer)});
  MessageBoxW(nullptr, text.c_str(), LogonText(1100).c_str(), MB_OK | MB_ICONWARNING);
}

// Names compare exactly, so "computer" is unknown. Unknown names and null pointers answer S_FALSE,
// which is no failure to a caller testing with FAILED, and leave the value untouched.
HRESULT UserLogOn::GetParamAsString(LPCWSTR pszName, WSTRING_tag* pValue) {
  if (!pszName || !pValue) return S_FALSE;
  const std::u16string_view name(pszName);
  if (name == u"Computer") return MakeWStringTag(computer_, pValue);
  if (name == u"Container") return MakeWStringTag(container_, pValue);
  return S_FALSE;
}

HRESULT UserLogOn::GetParamReserved(LPCWSTR, void*) { return S_FALSE; }

// There is room for one subscriber: a later call replaces the earlier one, and null removes it.
HRESULT UserLogOn::SetHandler(IUserEventHandler* pHandler) {
  m_pSubscriber = pHandler;
  return S_OK;
}

HRESULT UserLogOn::OnEvent(IUnknown* pSender, LONG type_event, LONG /*data*/) {
  if (type_event != 1 || !pSender) return S_FALSE;
  WSTRING_tag name{};
  qx::ComPtr<IUserMenuItem> item;
  qx::ComPtr<IUserButton> button;
  // Preset so that a sender that is neither a menu item nor a button falls through to S_FALSE
  // below.
  HRESULT hr = E_NOINTERFACE;
  // Menu items and tool-bar buttons of the two actions open the dialog alike.
  if (pSender->QueryInterface(IID_IUserMenuItem, item.put_void()) == S_OK && item) hr = item->GetName(&name);
  else if (pSender->QueryInterface(IID_IUserButton, button.put_void()) == S_OK && button) hr = button->GetName(&name);
  if (FAILED(hr)) return S_FALSE;
  // The name is copied before its memory is freed; a null text becomes the empty name, which
  // matches neither action.
  const std::u16string action = name.pszText ? std::u16string(name.pszText) : std::u16string();
  CoTaskMemFree(name.pszText);
  // S_OK means that a logon took place; a cancelled dialog or a refusing subscriber answers
  // S_FALSE, just like an event meant for others.
  if (action == u"LOGON") return LogonByDialog(kLogonOpen) ? S_OK : S_FALSE;
  if (action == u"CREATE") return LogonByDialog(kLogonCreate) ? S_OK : S_FALSE;
  return S_FALSE;
}

HRESULT UserLogOn::BeforeDestroy() {
  // action_ is null when Create ended early, and then there is nothing to give back. Otherwise the
  // order matters: the entries are popped while the action module is still locked, then the lock
  // goes, and the pointer last.
  if (action_) {
    if (pushed_) {
      action_->PopAction(u"LOGON", logonCookie_);
      action_->PopAction(u"CREATE", createCookie_);
      // Cleared so that the entries cannot be popped a second time with used cookies.
      pushed_ = false;
    }
    qx::ComPtr<IUserModuleReferenses> lock;
    if (action_->QueryInterface(IID_IUserModuleReferenses, lock.put_void()) == S_OK && lock) lock->ReleaseReference();
    action_.reset();
  }
  return BaseModule::BeforeDestroy();
}

}  // namespace qx::shell::logon
