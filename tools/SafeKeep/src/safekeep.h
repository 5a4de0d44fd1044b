// SafeKeep, the backup and restore program: the command line of an unattended run, the
// process-wide interface level and exit code, the error file, the worker that drives a container
// server's backup interface and the wizard form.
#pragma once

#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/types.h"
#include "qxfw/registry.h"
#include "qxcontsup/qxcontsup.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
struct IContainerManager;
struct ISafeKeepContainer;

namespace safekeep {

// Codes the program reports itself.
inline constexpr HRESULT kConnectFailed = static_cast<HRESULT>(0x8000401Cu);

// ---------------------------------------------------------------------------------------------
// Process-wide values and the end of the process

// 0 interactive wizard; 1 progress only, no message; 2 progress and failures; 3 everything.
int InterfaceLevel();
void SetInterfaceLevel(int level);
// The code of the last error the worker reported (0 when none).
HRESULT ExitCodeValue();
void SetExitCodeValue(HRESULT hr);

// The process's exit status for an exit code value: 0 for 0, 2 for E_ABORT, 1 for any other
// failure (8 bits are all a status keeps).
int ExitStatus(HRESULT hr);
// Writes a failing code to standard error as "0x%08X" and ends the process at once with its
// status (no exit handlers run).
[[noreturn]] void ExitNow(HRESULT hr);

// The error file: "SafeKeep.err" in the data folder.
std::filesystem::path ErrorFilePath();
// Replaces the error file with the text (UTF-8, no terminator) through a temporary file renamed
// over it, so that a reader sees the old report or the new one whole.
bool WriteErrorFile(const std::u16string& text);

// ---------------------------------------------------------------------------------------------
// Texts

// The text of an id of the default resource library in the program's language.
std::u16string Text(UINT id);
// A group caption: the text with one blank before it and ": " after it.
std::u16string Caption(UINT id);
// printf-style formatting of a text with %s (texts), %d and %X with optional '0' flag and width,
// and %%, the arguments taken in order (numbers for %d and %X, texts for %s).
struct FormatArg {
  FormatArg(const std::u16string& t) : text(t) {}
  FormatArg(const char16_t* t) : text(t) {}
  FormatArg(long long n) : number(n), isNumber(true) {}
  FormatArg(int n) : number(n), isNumber(true) {}
  std::u16string text;
  long long number = 0;
  bool isNumber = false;
};
std::u16string Format(const std::u16string& format, const std::vector<FormatArg>& args);
// The system's text of a code (possibly empty).
std::u16string SystemText(HRESULT hr);

// ---------------------------------------------------------------------------------------------
// Command line

struct TCommandLine {
  std::u16string operation;  // upper-cased
  std::u16string container;
  std::u16string server;
  std::u16string zipFile;
  int level = 3;
  bool help = false;        // exactly one argument, "/?"
  bool unattended = false;  // two arguments or more, a one-letter operation and a container
};
TCommandLine ParseCommandLine(const std::vector<std::u16string>& args);
// The help box (text 14071, caption 14030, no owner) when the arguments ask for it; true then.
bool ShowHelpWhenAsked(const std::vector<std::u16string>& args);

// ---------------------------------------------------------------------------------------------
// Worker

class TMainForm;

class TSafeKeepWorker final : public qx::ComObject<TSafeKeepWorker, IEventHandler> {
 public:
  explicit TSafeKeepWorker(TMainForm* owner);

  void Archive(const std::u16string& server, const std::u16string& container, const std::u16string& zipFile,
               int mode);
  void Restore(const std::u16string& zipFile, const std::u16string& server, const std::u16string& container);
  void Delete(const std::u16string& server, QListWidget* list);
  int State() const { return state_; }
  void Cancel() {}
  void Finish(int result);

  // The connect step: the manager of the computer, or the error text (text 1132).
  std::u16string Connect(const std::u16string& server, qx::ComPtr<IContainerManager>& manager);
  // The description of a code (the program's own tables, then the system's text, then 14023).
  static std::u16string ErrorText(HRESULT hr);
  // The pauses before a deletion (1 s) and before finishing (500 ms); tests shorten them.
  void SetPauses(int beforeDeleteMs, int beforeFinishMs) {
    pauseDelete_ = beforeDeleteMs;
    pauseFinish_ = beforeFinishMs;
  }
  // How often a running archive or restore asks whether its server is still there (2 s).
  void SetProbeInterval(int ms) { probeMs_ = ms; }

  // IEventHandler: from any thread; the work is carried to the owner's thread.
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

  // What an event does on the owner's thread.
  void HandleEvent(DWORD type, IUnknown* data);
  // The owner goes: a running archive or restore is revoked and later events are ignored.
  void Detach();

 private:
  struct StartError {
    HRESULT hr;
    std::u16string source;
  };
  std::u16string OperationName() const;
  void Progress(int value, UINT textId);
  void ProgressText(int value, const std::u16string& text);
  void Report(HRESULT hr, const std::u16string& source, bool severe);
  void Start(int state, const std::u16string& server, const std::u16string& container,
             const std::u16string& zipFile, int mode);
  bool PostArchive();
  // Whether the written archive is a readable zip whose entries all unpack to their sizes and CRCs.
  bool ArchiveWritten() const;
  void Pause(int ms);
  // While an archive or restore runs: a server that has gone sends no completion, so the
  // operation ends as failed with the lost connection's code.
  void Probe();
  void StopProbe();

  TMainForm* owner_;  // guarded by ownerMutex_ against the server's threads
  std::mutex ownerMutex_;
  std::u16string server_;
  std::u16string container_;
  std::u16string zipFile_;
  int mode_ = 0;
  int state_ = 0;
  qx::ComPtr<ISafeKeepContainer> m_pBR;
  DWORD cookie_ = 0;
  // An object of the completion data's class, which keeps its library loaded (see Start).
  qx::ComPtr<IUnknown> completionClass_;
  int pauseDelete_ = 1000;
  int pauseFinish_ = 500;
  qx::ComPtr<IContainerManager> manager_;  // the running operation's server, for the probe
  QTimer probe_;
  int probeMs_ = 2000;
};

// ---------------------------------------------------------------------------------------------
// Wizard

class TMainForm : public QWidget {
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The activation: the unattended run of the command line, or the wizard's first page.
  void FormActivate(const std::vector<std::u16string>& args);
  // How the process ends after an unattended run or a close at a level other than 0; tests
  // replace it.
  std::function<void(HRESULT)> exitProcess = [](HRESULT hr) { ExitNow(hr); };

  TSafeKeepWorker* worker() const { return worker_.get(); }
  int CurrentPage() const;
  void ShowPage(int page);
  int PreviousPage() const { return previous_; }
  int NextPage() const { return next_; }
  std::u16string DataFolder() const { return dataFolder_; }

  // Handlers, as the controls call them.
  void btnBackClick();
  void btnNextClick();
  void rgSelectModeClick();
  void LocalServerClick(int page);
  void GetContainersClick(int page);
  void cbbSelectContainerChange();
  void SelectTargetZipClick();
  void SelectSourceZipClick();
  void edtSelectSourceZipChange();
  void chbDeleteContainerClick();
  void chbDeleteDataClick();

  // The progress page, set by the worker.
  void SetProgressValue(int value);
  void SetStateText(const std::u16string& text);

  // Controls (names of the form).
  QStackedWidget* ntbPages;
  QPushButton *btnBack, *btnNext, *btnExit;
  QGroupBox* rgSelectMode;
  QButtonGroup* modeGroup;
  QGroupBox *gbSelectServer, *gbSelectContainer, *gbSelectTargetZip;
  QComboBox *cbbSelectServer, *cbbSelectContainer;
  QCheckBox *chbLocalServer, *chbDeleteContainer, *chbDeleteData;
  QPushButton *btnGetContainers, *btnSelectTargetZip;
  QLineEdit* edtSelectTargetZip;
  QGroupBox* gbArchivingInfo;
  QPlainTextEdit* memArchivingInfo;
  QGroupBox *gbSelectSourceZip, *gbSelectServerR, *gbSelectContainerR;
  QLineEdit *edtSelectSourceZip, *edtSelectContainerNew;
  QPushButton *btnSelectSourceZip, *btnGetContainersR;
  QComboBox* cbbSelectServerR;
  QCheckBox* chbLocalServerR;
  QListWidget* lsbContainerListR;
  QGroupBox* gbRestoringInfo;
  QPlainTextEdit* memRestoringInfo;
  QLabel* lblOperationState;
  QProgressBar* pbOperationProgress;
  QPushButton* btnCancelOperation;
  QGroupBox *gbSelectServerD, *gbSelectContainersD;
  QComboBox* cbbSelectServerD;
  QCheckBox* chbLocalServerD;
  QPushButton* btnGetContainersD;
  QListWidget* lsbContainerListD;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void PageEntered(int page);
  void FillServerList(QComboBox* combo);
  void RememberServer(QComboBox* combo);
  bool ListContainers(int page);
  void DefaultTarget();
  void ChooseFile(bool save);
  void SetDataFolder(const std::u16string& folder);
  void Warn(UINT captionId, const std::u16string& text, QWidget* focus);
  bool CheckPage1();
  bool CheckPage3();
  bool CheckPage6();

  qx::ComPtr<TSafeKeepWorker> worker_;
  tovik_win32::TRegKey settings_;
  int previous_ = -1;
  int next_ = 0;
  bool reentry_ = false;
  bool restoreListFailed_ = true;
  std::u16string dataFolder_;
};

// The longest server name the combo boxes take (a host name).
inline constexpr int kMaxServerName = 253;

}  // namespace safekeep
