// TMainUserForm: the shell's main window. It does nothing by itself: while it is created it
// reads the configuration file and creates the modules listed there, which build the user
// interface on it. It closes only when no dialog is open and every module agrees, and it shows
// the About dialog when a module sends the About request message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "hostmain.h"
#include "moduleslist.h"
#include "qx/comptr.h"
#include "qx/ui/window.h"
#include "qxshell/aboutdlg.h"
#include "qxutilcls/textcoder.h"

#include "promptform.h"

namespace qx::shell {
// What the program entry hands the main form.
struct ShellSettings {
  std::string programDir;           // the program's folder, ending in '/'
  std::vector<std::string> params;  // the command-line parameters, the program's name not counted
  std::string ownResourcePath;      // the shell's own resource library
  std::string aboutLibraryPath;     // the About library, an absolute path
};
}  // namespace qx::shell

class TMainUserForm : public QMainWindow, public qx::ui::MessageTarget {
 public:
  explicit TMainUserForm(qx::shell::ShellSettings settings, QWidget* parent = nullptr);
  ~TMainUserForm() override;

  // Caption, splash, configuration and modules. Ends the process on the fatal failures.
  void FormCreate();
  // Creates the module of that name from the kept MODULES section; true when it was created,
  // with *result the answer of its QueryInterface for riid.
  bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result);
  // The About sequence (the answer to the About request message).
  void ShowAbout();
  // A later start of the shell asked for this one: the splash (when visible) and the main
  // window come forward.
  void BringForward();

  const std::string& ConfigPath() const { return m_configPath; }
  const std::string& ResourcePath() const { return m_settings.ownResourcePath; }
  TListsModules* Modules() const { return m_modules.get(); }
  TPromptForm* PromptForm() const { return m_prompt.data(); }
  UINT AboutMessage() const { return m_aboutMessage; }
  // Whether a close sequence succeeded (modules unloaded, list destroyed).
  bool IsClosed() const { return m_closed; }

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  class Site;
  void LocateConfig();
  void ReadConfig();
  void LoadListedModules();
  // Steps shared by loading at start-up and on demand, from the created object on: lock, host
  // object, list, AfterCreate. Ends the process on the fatal failures.
  void InitModule(const std::string& name, const std::string& progId, IUserModule* module);
  // Creates the module object of the ProgID; the class-not-created box and the fatal end when it
  // cannot be created.
  qx::ComPtr<IUserModule> CreateModule(const std::u16string& progId, REFCLSID clsid);
  // The system's message for the code, a blank line and the module reference (own string 105 and
  // the ProgID in quotes).
  std::u16string ModuleErrorText(DWORD code, const std::u16string& progId) const;
  void RepaintPrompt();
  bool FormClose();

  qx::shell::ShellSettings m_settings;
  std::string m_configPath;
  std::unique_ptr<TListsModules> m_modules;
  qx::ComPtr<ITextDecoder> m_config;         // the whole configuration file
  qx::ComPtr<ITextDecoder> m_modulesConfig;  // its MODULES section, for loading on demand
  std::shared_ptr<THostSite> m_site;
  // The shell's own reference to every host object; host objects live as long as the shell.
  std::vector<qx::ComPtr<UserHostMain>> m_hosts;
  std::u16string m_moduleLeadIn;  // own string 105
  QPointer<TPromptForm> m_prompt;
  UINT m_aboutMessage = 0;
  bool m_closed = false;
};
