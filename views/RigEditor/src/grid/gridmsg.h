// The editor's message dialogs: the message box with "Don't show any more"
// (20038), the remark box (20039) and the number box (309).
#pragma once

#include <QDialog>

#include <string>

#include "qx/types.h"

class QLineEdit;
class QPlainTextEdit;

namespace rigeditor {

// The show setting of one message: 1 shows it; once switched off it holds the
// answer given then (IDYES or IDNO for a question, IDOK otherwise).
struct MessageSetting {
  int show = 1;
  int answer = 1;
};

// The process-wide setting of a message by key (the message id, or a key of
// its own where one message has several settings).
MessageSetting *messageSetting(UINT key);
// All settings back to "show" (tests).
void resetMessageSettings();

// Modes: 0 OK only, 1 OK and Cancel, 4 Yes and No. Results 1 OK, 2 Cancel,
// 6 Yes, 7 No.
int ShowMessage(MessageSetting *setting, UINT message, int mode);

// The remark of a point; 1 with the new text when confirmed, else 2.
class CRemarkDialog : public QDialog {
public:
  CRemarkDialog(const std::string &text, int maxLength,
                QWidget *parent = nullptr);
  std::string text() const;
  QPlainTextEdit *edit() const { return edit_; }

private:
  QPlainTextEdit *edit_;
  int max_;
};
int EditRemark(std::string &text, int maxLength, QWidget *parent = nullptr);

// A number between a minimum and a maximum; 1 with the value when confirmed.
class CNumberDialog : public QDialog {
public:
  CNumberDialog(int minimum, int maximum, QWidget *parent = nullptr);
  int value() const;
  QLineEdit *edit() const { return edit_; }

private:
  QLineEdit *edit_;
  int min_, max_;
};
int AskNumber(int &value, int minimum, int maximum, QWidget *parent = nullptr);

// The hook that answers the remark and number boxes instead of showing them
// (tests): it gets the open dialog and answers its result.
void setDialogAutoAnswer(int (*answer)(QDialog &));

} // namespace rigeditor
