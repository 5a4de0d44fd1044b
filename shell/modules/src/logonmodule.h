// The logon module ("LOGON"): at start it chooses the container the shell works with (the
// command line, else the last logon, else the dialog), checks it on its server and tells its
// subscriber; the actions "LOGON" and "CREATE" open the dialog later.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QStringList>

#include "qx/comptr.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

class QCheckBox;
class QComboBox;
class QPushButton;


namespace qx::shell::logon {

enum class CommandLineLogon { NotGiven, Given };
// The computer and container of the command line (the program name not counted): fewer than two
// parameters, or an empty container, give NotGiven. "/NETPATH:" and "/CONTAINER:" match by their
// upper-case form; a later parameter of a kind replaces an earlier one.
CommandLineLogon ParseLogonCommandLine(const QStringList& parameters, std::u16string* computer,
                                       std::u16string* container);

// Whether Shift is held at start (tests replace it; an empty function restores the keyboard).
void SetShiftStateReader(std::function<bool()> reader);
// How the start-up logon ends the process (tests replace it; an empty function restores exit).
void SetLogonExit(std::function<void(int)> exitProcess);
// The parameters the start-up logon reads (tests replace them; without, the application's).
void SetLogonCommandLine(std::unique_ptr<QStringList> parameters);

enum LogonMode { kLogonOpen = 1, kLogonCreate = 2 };

// The logon dialog: computer (or "Locally") and container, checked against the server on OK.
class TLogonForm final : public QDialog {
 public:
  explicit TLogonForm(QWidget* parent = nullptr);
  ~TLogonForm() override;

  // Runs the dialog modally; true when the user confirmed, with the choice in the outputs
  // (computer empty for the local computer).
  bool Execute(int mode, std::u16string* computer, std::u16string* container);

  // Prepares the controls for a mode as showing the dialog does (tests drive it without exec).
  void Prepare(int mode);
  void chkLocalClick();
  void edtComputerChange();
  void edtContainerDropDown();
  void btnOkClick();

  QComboBox* edtComputer = nullptr;
  QComboBox* edtContainer = nullptr;
  QCheckBox* chkLocal = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  std::u16string ComputerText() const;
  int mode_ = kLogonOpen;
  bool inChange_ = false;
};

struct UserLogOnFaces : IUserCreateVCLComponent, IUserLoadParams, IUserEventHandler {};

class UserLogOn final : public TUnknownT<BaseModule, UserLogOnFaces> {
 public:
  explicit UserLogOn(IUnknown* pUnkOuter = nullptr);
  ~UserLogOn() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT BeforeDestroy() override;

  // IUserCreateVCLComponent: the start-up logon and the actions.
  HRESULT Create(void* pForm, void** ppOut) override;
  // IUserLoadParams
  HRESULT GetParamAsString(LPCWSTR pszName, WSTRING_tag* pValue) override;
  HRESULT GetParamReserved(LPCWSTR pszName, void* pValue) override;
  HRESULT SetHandler(IUserEventHandler* pHandler) override;
  // IUserEventHandler: a click (type 1) of a "LOGON" or "CREATE" menu item or button.
  HRESULT OnEvent(IUnknown* pSender, LONG type_event, LONG data) override;

  const std::u16string& Computer() const { return computer_; }
  const std::u16string& Container() const { return container_; }
  TLogonForm* Form() const { return form_.get(); }

  enum class Result { Done, NotGiven, Failed };
  Result LogonFromCommandLine();
  bool LogonLastContainer();
  bool LogonByDialog(int mode);

 private:
  bool NotifySubscriber();
  void ShowLoadFailure(UINT id, const std::u16string& computer, const std::u16string& container);

  qx::ComPtr<IUserAction> action_;
  LONG logonCookie_ = 0, createCookie_ = 0;
  bool pushed_ = false;
  std::u16string computer_, container_;
  IUserEventHandler* m_pSubscriber = nullptr;
  std::unique_ptr<TLogonForm> form_;
};

HRESULT CreateUserLogOn(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace qx::shell::logon
