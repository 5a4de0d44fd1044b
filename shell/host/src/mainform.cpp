/*
 * Runs the shell from start-up to close. FormCreate finds and decodes the configuration file, then
 * creates the modules of its MODULES section in order and gives each a host object. Host objects
 * come back through Site to have a module loaded that is not in the list yet, by the same
 * CreateModule and InitModule steps. Closing first lets the module list ask and shut down the
 * modules, and only then drops the list and the decoders.
 */
#include "mainform.h"

#include <filesystem>

#include <QApplication>
#include <QCloseEvent>

#include "config.h"
#include "errors.h"
#include "promptform.h"
#include "qx/com.h"
#include "qx/module.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "shellids.h"

using namespace qx::shell;

namespace {

// A failure code for the boxes: the HRESULT of a failed call, else "the data is invalid" for a
// call that answered without failing but gave nothing (a missing section).
DWORD failCode(HRESULT hr) { return FAILED(hr) ? static_cast<DWORD>(hr) : ERROR_INVALID_DATA; }

std::u16string wstr(const wstrclass::wstring& w) { return std::u16string(w.view()); }

// Takes the text of a WSTRING_tag and frees it.
std::u16string takeText(WSTRING_tag& s) {
  // The text is copied before the memory is freed, and the tag is cleared so that it holds no
  // dangling pointer.
  std::u16string t = qx::wstringText(s);
  if (s.pszText) CoTaskMemFree(s.pszText);
  s = {};
  return t;
}

}  // namespace

// Forwards what host objects ask of the shell to the form while it lives.
class TMainUserForm::Site final : public THostSite {
 public:
  explicit Site(TMainUserForm* form) : form_(form) {}
  TListsModules* Modules() override { return form_->m_modules.get(); }
  bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) override {
    return form_->LoadModuleOnDemand(name, riid, ppv, result);
  }

 private:
  // Not owned. The form holds this object and drops it in its destructor, after which the weak
  // pointers of the host objects lock to null.
  TMainUserForm* form_;
};

TMainUserForm::TMainUserForm(ShellSettings settings, QWidget* parent)
    : QMainWindow(parent), MessageTarget(this), m_settings(std::move(settings)) {
  setObjectName(QStringLiteral("MainUserForm"));
  resize(720, 454);
  // Registration gives 0 when it fails; onWindowMessage tests for that, so a message numbered 0 is
  // not taken for the About request.
  m_aboutMessage = RegisterWindowMessageW(qx::kAboutRequestMessageName);
  m_site = std::make_shared<Site>(this);
  setAppWindow(this);
}

TMainUserForm::~TMainUserForm() {
  // Null when FormCreate has already removed the splash; deleting null does nothing.
  delete m_prompt.data();
  // Host objects that modules still hold find the shell gone from here on.
  m_site.reset();
  // Gives up the form's references only; a host object that a module still holds lives on.
  m_hosts.clear();
  m_modulesConfig.reset();
  m_config.reset();
  // Cleared only if the boxes still belong to this form, so that another owner set meanwhile is
  // kept.
  if (appWindow() == this) setAppWindow(nullptr);
}

void TMainUserForm::FormCreate() {
  const std::u16string caption = wstr(ownString(IDS_MAIN_CAPTION));
  setWindowTitle(qx::toQString(caption));
  setAppTitle(caption);
  // Must exist before any module is initialised: InitModule inserts into it and on-demand loading
  // refuses to work without it.
  m_modules = std::make_unique<TListsModules>();

  m_prompt = new TPromptForm(m_settings.ownResourcePath, defaultLanguage());
  m_prompt->show();
  // Paints at once instead of waiting for the event loop, to which control does not return while
  // the modules load.
  m_prompt->repaint();

  // The order is fixed: the first step sets the path that the second reads, and the second fills
  // the section and the lead-in text that the third uses.
  LocateConfig();
  ReadConfig();
  LoadListedModules();

  if (m_prompt) {
    m_prompt->hide();
    // The QPointer becomes null with this, so RepaintPrompt does nothing when modules are loaded
    // on demand later.
    delete m_prompt.data();
  }
}

void TMainUserForm::RepaintPrompt() {
  if (m_prompt) m_prompt->repaint();
}

void TMainUserForm::LocateConfig() {
  m_configPath = ConfigPathFromArgs(m_settings.programDir, m_settings.params);
  std::error_code ec;
  // The error code overload does not throw; a path that cannot be examined counts as missing.
  if (!std::filesystem::exists(m_configPath, ec)) {
    const std::u16string text = wstr(ownString(IDS_CONFIG_MISSING)) + u"\r\n" + qx::toUtf16(m_configPath);
    FatalError(text.c_str(), ERROR_FILE_NOT_FOUND);
  }
  // Modules find the files their settings name beside the configuration file.
  const std::filesystem::path full = std::filesystem::absolute(m_configPath, ec);
  // Made absolute and normalised, so "/opt/a/../b.cfg" is published as "/opt/b.cfg"; if that
  // fails, the path is published as it was found.
  setProperty(qx::kConfigFileProperty, QString::fromStdString(ec ? m_configPath : full.lexically_normal().string()));
}

void TMainUserForm::ReadConfig() {
  HRESULT hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, m_config.put_void());
  if (FAILED(hr) || !m_config) FatalError(nullptr, failCode(hr));

  std::string text;
  if (!ReadConfigText(m_configPath, text)) {
    ShowResError(IDS_CONFIG_MISSING, IDS_CONFIG_ERROR);
    QCoreApplication::quit();
    text = "ERROR";  // has no MODULES: start-up ends below
  }
  // UTF-8; invalid sequences become U+FFFD.
  hr = m_config->SetText(qx::toUtf16(text).c_str());
  if (FAILED(hr)) FatalError(nullptr, failCode(hr));
  hr = m_config->GetSubHeader(u"MODULES", m_modulesConfig.put());
  // A missing section answers without a failure code, which failCode turns into ERROR_INVALID_DATA
  // for the box.
  if (hr != S_OK || !m_modulesConfig) FatalError(nullptr, failCode(hr));
  // Lets a module's first GetModuleData reuse this decode, provided the file has not changed in
  // between.
  qx::shell::KeepModulesSection(text, m_modulesConfig.get());
  // Kept before the first module is created, because CreateModule and ModuleErrorText build their
  // messages with it.
  m_moduleLeadIn = wstr(ownString(IDS_MODULE_REFERENCE));
}

qx::ComPtr<IUserModule> TMainUserForm::CreateModule(const std::u16string& progId, REFCLSID clsid) {
  qx::ComPtr<IUserModule> module;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUserModule, module.put_void());
  if (FAILED(hr) || !module) {
    const std::u16string reference = m_moduleLeadIn + u"'" + progId + u"'";
    ShowResErrorText(reference.c_str(), IDS_MODULE_NOT_CREATED);
    // A listed module that cannot be created is a failed start, never a success.
    QCoreApplication::quit();
    terminateProcess(kExitFatal);
  }
  return module;
}

// The order matters: the module is locked, gets its host object and is entered in the list before
// AfterCreate runs, as that call may already use the host object to look for modules.
void TMainUserForm::InitModule(const std::string& name, const std::string& progId, IUserModule* module) {
  // The host's lock, given back at shutdown.
  {
    qx::ComPtr<IUserModuleReferenses> refs;
    const HRESULT hr = module->QueryInterface(IID_IUserModuleReferenses, refs.put_void());
    if (FAILED(hr) || !refs) FatalError(nullptr, failCode(hr));
    try {
      refs->Lock();
    } catch (...) {
      // Shown, but not fatal: the module is still initialised.
      ShowSystemError(u"MLock->Lock()/Release() catch", 0);
    }
  }

  qx::ComPtr<UserHostMain> host;
  try {
    // A new host object is born with one reference. attach takes that one over without adding
    // another, and the copy in m_hosts holds its own.
    host = qx::ComPtr<UserHostMain>::attach(new UserHostMain(name, progId, m_configPath, m_site));
    m_hosts.push_back(host);
  } catch (...) {
    FatalError(nullptr, ERROR_NOT_ENOUGH_MEMORY);
  }
  RepaintPrompt();

  try {
    // The list obtains its own reference by QueryInterface, so the module outlives the caller's
    // local pointer. Being listed before AfterCreate also keeps a request for the same name during
    // that call from creating it twice.
    m_modules->ListInsert(name, module);
  } catch (...) {
    ShowSystemError(u"Modules->ListInsert catch", 0);
  }

  IUserModuleInteraction* interaction = nullptr;
  HRESULT hr = host->NondelegatingQueryInterface(IID_IUserModuleInteraction, reinterpret_cast<void**>(&interaction));
  if (FAILED(hr) || !interaction) FatalError(nullptr, failCode(hr));
  // The reference goes to the module with the call.
  hr = module->AfterCreate(static_cast<QWidget*>(this), interaction);
  RepaintPrompt();
  if (hr != S_OK) {
    // S_FALSE carries no message of its own and is reported as E_FAIL; failCode maps any other
    // success code to ERROR_INVALID_DATA.
    const DWORD code = failCode(hr == S_FALSE ? E_FAIL : hr);
    FatalError(ModuleErrorText(code, qx::toUtf16(progId)).c_str(), code);
  }
}

std::u16string TMainUserForm::ModuleErrorText(DWORD code, const std::u16string& progId) const {
  // The system's message alone does not tell which entry of the configuration failed.
  const wstrclass::wstring message = TResLoader().SystemMessageText(code, u"!");
  return std::u16string(message.view()) + u"\r\n\r\n" + m_moduleLeadIn + u"'" + progId + u"'";
}

void TMainUserForm::LoadListedModules() {
  DWORD count = 0;
  HRESULT hr = m_modulesConfig->GetCount(&count);
  if (FAILED(hr)) FatalError(nullptr, failCode(hr));

  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag nameText{};
    qx::ComPtr<ITextDecoder> section;
    hr = m_modulesConfig->GetSubHeaderAt(i, &nameText, section.put());
    // Taken before the result is checked, so the name's memory is freed on the failure path too.
    const std::u16string name16 = takeText(nameText);
    if (hr != S_OK || !section) {
      ShowSystemError(nullptr, static_cast<DWORD>(hr == S_OK ? E_FAIL : hr));
      // An unreadable entry ends the loop but not the program: modules created so far stay, and
      // later entries are not tried.
      break;
    }
    const std::string name = qx::toUtf8(name16);
    if (m_modules->IsListed(name)) continue;  // created on demand already

    WSTRING_tag classText{};
    hr = section->GetValueString(u"CLASS", &classText);
    if (hr != S_OK) {
      takeText(classText);
      ShowSystemError(nullptr, static_cast<DWORD>(hr));
      break;
    }
    const std::u16string progId = takeText(classText);

    CLSID clsid{};
    hr = CLSIDFromProgID(progId.c_str(), &clsid);
    // At start-up an unknown ProgID ends the process; LoadModuleOnDemand only shows the same text
    // and returns false.
    if (FAILED(hr)) FatalError(ModuleErrorText(failCode(hr), progId).c_str(), failCode(hr));

    qx::ComPtr<IUserModule> module = CreateModule(progId, clsid);
    InitModule(name, qx::toUtf8(progId), module.get());
  }
}

bool TMainUserForm::LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) {
  if (!m_modulesConfig || !m_modules || !name) return false;
  qx::ComPtr<ITextDecoder> section;
  HRESULT hr = m_modulesConfig->GetSubHeader(name, section.put());
  if (FAILED(hr)) {
    ShowSystemError(nullptr, static_cast<DWORD>(hr));
    return false;
  }
  // A name that the configuration does not have is an ordinary answer and shows no box.
  if (hr != S_OK || !section) return false;

  WSTRING_tag classText{};
  hr = section->GetValueString(u"CLASS", &classText);
  if (hr != S_OK) {
    takeText(classText);
    ShowSystemError(nullptr, static_cast<DWORD>(hr));
    return false;
  }
  const std::u16string progId = takeText(classText);

  CLSID clsid{};
  hr = CLSIDFromProgID(progId.c_str(), &clsid);
  if (FAILED(hr)) {
    ShowSystemError(ModuleErrorText(static_cast<DWORD>(hr), progId).c_str(), static_cast<DWORD>(hr));
    return false;
  }

  // From here on the failures are those of start-up: both helpers can end the process, even though
  // the shell is already running.
  qx::ComPtr<IUserModule> module = CreateModule(progId, clsid);
  InitModule(qx::toUtf8(name), qx::toUtf8(progId), module.get());
  // Asked after InitModule, so the caller gets an interface of a module whose AfterCreate has
  // succeeded. The return value is true even if this query fails; the failure travels in *result.
  const HRESULT qi = module->QueryInterface(riid, ppv);
  if (result) *result = qi;
  return true;
}

void TMainUserForm::closeEvent(QCloseEvent* e) {
  if (FormClose())
    e->accept();
  else
    e->ignore();
}

bool TMainUserForm::FormClose() {
  // A second close event after a successful one is accepted without touching the destroyed list.
  if (m_closed) return true;
  // A modal dialog is open: no module is asked.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
    const std::u16string text = wstr(ownString(IDS_CLOSE_DIALOGS));
    const std::u16string caption = appTitle();
    MessageBoxW(this, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    // Asked again, because the dialog may have gone while the box was open; the earlier pointer
    // could then dangle.
    if (QWidget* w = QApplication::activeModalWidget()) {
      w->raise();
      w->activateWindow();
    }
    return false;
  }
  try {
    // On a refusal the list and the decoders stay, so the shell goes on working and can be closed
    // later.
    if (m_modules && !m_modules->UnLoadInit()) return false;
    // Once the list is gone, Site reports none and LoadModuleOnDemand returns false, so no module
    // can be created after the close.
    m_modules.reset();
    m_modulesConfig.reset();
    m_config.reset();
    m_closed = true;
    return true;
  } catch (...) {
    FatalError(nullptr, E_UNEXPECTED);
  }
}

LRESULT TMainUserForm::onWindowMessage(UINT msg, WPARAM, LPARAM, bool& handled) {
  if (m_aboutMessage != 0 && msg == m_aboutMessage) {
    ShowAbout();
    return 0;
  }
  handled = false;
  return 0;
}

void TMainUserForm::ShowAbout() {
  const std::u16string caption = appTitle();
  const std::u16string path = qx::toUtf16(m_settings.aboutLibraryPath);
  HMODULE lib = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  if (!lib) {
    // LoadLibraryW was not called for an empty path, so the error that the box shows has to be set
    // by hand.
    if (path.empty()) SetLastError(ERROR_MOD_NOT_FOUND);
    const wstrclass::wstring text = TResLoader().SystemMessageText(GetLastError());
    MessageBoxW(appWindow(), text.c_str(), caption.c_str(), MB_ICONERROR);
    return;
  }
  auto show = reinterpret_cast<PFN_ShowAboutDlgEx2>(reinterpret_cast<void*>(GetProcAddress(lib, "ShowAboutDlgEx2")));
  if (!show) {
    const wstrclass::wstring text = TResLoader().SystemMessageText(GetLastError());
    MessageBoxW(appWindow(), text.c_str(), caption.c_str(), MB_ICONERROR);
    FreeLibrary(lib);
    return;
  }

  std::u16string version = u"Версия";
  std::u16string edition = TPromptForm::DefaultEditionWord();
  std::u16string legal = u"© Kelvora";
  std::error_code ec;
  // The built-in words stand when the resource library is absent, and each is replaced only by a
  // string that is not empty.
  if (std::filesystem::exists(m_settings.ownResourcePath, ec)) {
    if (auto w = ownString(IDS_VERSION_WORD); !w.empty()) version = w.view();
    if (auto w = ownString(IDS_EDITION_WORD); !w.empty()) edition = w.view();
    if (auto w = ownString(IDS_LEGAL_NOTICE); !w.empty()) legal = w.view();
  }
  const std::u16string versionLine = version + u": 3.02.02.0053";

  AboutInfo info{};
  // The structure holds bare pointers into the local strings above, which therefore have to live
  // until show returns.
  info.hOwner = appWindow();
  info.dwLanguage = defaultLanguage();
  info.pszCaptionSuffix = caption.c_str();
  info.pszTopText = nullptr;
  info.pszHeadline = edition.c_str();
  info.pszVersion = versionLine.c_str();
  info.pszLegal = legal.c_str();
  show(&info, nullptr);

  // Only after show has returned, as its code lies in this library.
  FreeLibrary(lib);
  repaint();
}

void TMainUserForm::BringForward() {
  if (m_prompt && m_prompt->isVisible()) m_prompt->showNormal();
  // Clears just the minimised bit, so a window that was maximised before comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}
