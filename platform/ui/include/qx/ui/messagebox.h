// Message boxes: the options of a box, the dialog that shows it (QDialog built in code) and the
// Windows MessageBox calls over it. The framework's language message box builds on these.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "qx/types.h"
#include "qx/ui/window.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// Button ids (the results of a box).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;
// The "to all" buttons of the system's own boxes: ids beyond every Windows button id.
inline constexpr int IDNOTOALL = 13;
inline constexpr int IDYESTOALL = 14;

// MessageBox flags: button set (bits 0-3), icon (bits 4-7), default button (bits 8-11),
// modality and a few others.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_HELP = 0x4000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

namespace qx::ui {

enum class MessageBoxIcon { None, Error, Question, Warning, Information };

// The button sets, numbered as the MB_ button-set values.
enum class MessageBoxButtons {
  OK = 0,
  OKCancel = 1,
  AbortRetryIgnore = 2,
  YesNoCancel = 3,
  YesNo = 4,
  RetryCancel = 5,
  CancelTryContinue = 6,
};

struct MessageBoxOptions {
  std::u16string caption;
  std::u16string text;
  // Optional longer text, shown in a pane that a "Details" button folds open.
  std::u16string details;
  MessageBoxIcon icon = MessageBoxIcon::None;
  MessageBoxButtons buttons = MessageBoxButtons::OK;
  // Extra buttons of Yes/No sets: "Yes to all" after Yes, "No to all" after No.
  bool yesToAll = false;
  bool noToAll = false;
  // When not empty, these ids in this order replace the set above (for sets of the system's
  // own boxes, such as Continue/Abort). IDHELP is not listed here.
  std::vector<int> customButtons;
  // 0-based position of the default button among the push buttons in the order they are made
  // (the row, then Help, then Details); past the last means the first.
  int defaultButton = 0;
  // A Help button (IDHELP) that calls onHelp and leaves the box open.
  bool helpButton = false;
  std::function<void()> onHelp;
  // Optional check box ("Don't ask me again") under the text, and its initial state.
  std::u16string checkBoxText;
  bool checkBoxChecked = false;
  // Button captions by id, replacing the English defaults (the language of the box).
  std::map<int, std::u16string> buttonTexts;
  // Caption of the button that opens the details pane, and its caption while the pane is open
  // (empty: the same caption).
  std::u16string detailsButtonText;
  std::u16string detailsOpenButtonText;
  // What Escape and the title bar's close answer, when the rule of messageBoxEscapeResult does
  // not suit the box: a button id of the row, or 0 to ignore them. Unset: the rule.
  std::optional<int> escapeButton;
  // Modal for the whole application rather than for the owner window only.
  bool systemModal = false;
};

// The button ids of a box in their order on the row (the set, the "to all" extras, custom ids).
std::vector<int> messageBoxButtonIds(const MessageBoxOptions& options);
// What Escape and closing the window answer: escapeButton when set; else Cancel when the box has
// it, else No, else OK; 0 when the box has none of them (Abort/Retry/Ignore): Escape then does
// nothing and the box cannot be closed from its title bar.
int messageBoxEscapeResult(const MessageBoxOptions& options);
// The English caption of a button id.
std::u16string messageBoxButtonText(int id);
// The caption of a button id in a language (Russian or English). A box takes its buttons'
// captions in the UI language of the thread that builds it, unless buttonTexts names them.
std::u16string messageBoxButtonText(int id, LANGID language);

// The dialog of a box. result() after it ends is the id of the chosen button.
class MessageBoxDialog : public QDialog {
 public:
  explicit MessageBoxDialog(const MessageBoxOptions& options, QWidget* parent = nullptr);
  ~MessageBoxDialog() override;

  const MessageBoxOptions& options() const noexcept { return options_; }
  // The button with this id, or null.
  QPushButton* button(int id) const;
  // The check box state (the initial state when the box has none).
  bool isChecked() const;
  bool detailsVisible() const;
  void setDetailsVisible(bool visible);
  int escapeResult() const noexcept { return escapeResult_; }

  // Escape and the title bar's close answer escapeResult(), or are ignored when it is 0.
  void reject() override;

 private:
  void build();

  MessageBoxOptions options_;
  int escapeResult_ = 0;
  std::vector<std::pair<int, QPushButton*>> buttons_;
  QCheckBox* checkBox_ = nullptr;
  QPlainTextEdit* detailsPane_ = nullptr;
  QPushButton* detailsButton_ = nullptr;
};

// A hook that answers every box instead of showing it (tests, unattended runs). An empty
// function removes it. The hook is called on the thread that asks for the box. Returns the hook
// it replaces, so a nested one can put it back.
std::function<int(const MessageBoxOptions&)> setMessageBoxAutoAnswer(
    std::function<int(const MessageBoxOptions&)> answer);

// The answer to the framework's internal-error reports (trace, fatal) in place of its box and,
// for a fatal one, the end of the process (tests). Kept here, in the one shared runtime library,
// so that every copy of the framework in the process (each module library links its own) sees
// the same answer. An empty function removes it.
using InternalErrorHandler = std::function<void(const std::string& trace, bool fatal)>;
void setInternalErrorHandler(InternalErrorHandler handler);
InternalErrorHandler internalErrorHandler();

// Shows the box modally and returns the chosen button id. `checked` (optional) receives the
// check box state. Callable from any thread: a worker's box is shown by the GUI thread while the
// worker waits. Without a QApplication the box is written to stderr and answers its Escape
// result (or its first button).
int showMessageBox(const MessageBoxOptions& options, HWND owner = nullptr, bool* checked = nullptr);

// The options that MessageBoxW builds from its MB_ flags; false for an unknown button set.
bool messageBoxOptionsFromFlags(UINT type, MessageBoxOptions& out);

}  // namespace qx::ui

// The Windows call: 0 for an unknown button set. A null caption gives "Error".
int MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);  // UTF-8
