// The editor's message dialogs.
#include "gridmsg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <map>
#include <mutex>

#include "langstrings.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"

namespace rigeditor {

namespace {

// Guards lookup and reset of the map below.
std::mutex settingsLock;
std::map<UINT, MessageSetting> &settings() {
  static std::map<UINT, MessageSetting> s;
  return s;
}
// Null runs the dialog modally; otherwise this function supplies the result.
int (*dialogAnswer)(QDialog &) = nullptr;

std::u16string text16(UINT id) {
  return qx::toUtf16(CLangStrings::instance().Load(id));
}
QString qtext(UINT id) {
  return QString::fromStdString(CLangStrings::instance().Load(id));
}
int runDialog(QDialog &d) { return dialogAnswer ? dialogAnswer(d) : d.exec(); }

} // namespace

// The first request for a key creates a default entry that shows the message. Map nodes do not
// move and entries are not erased, so the pointer stays valid for the life of the process.
MessageSetting *messageSetting(UINT key) {
  std::lock_guard g(settingsLock);
  return &settings()[key];
}

void resetMessageSettings() {
  std::lock_guard g(settingsLock);
  // Entries are overwritten rather than erased, so pointers handed out earlier stay usable.
  for (auto &[key, s] : settings())
    s = MessageSetting();
}

void setDialogAutoAnswer(int (*answer)(QDialog &)) { dialogAnswer = answer; }

// A message switched off returns its stored answer without a box. With a null setting the box
// appears each time and the tick is not kept.
int ShowMessage(MessageSetting *setting, UINT message, int mode) {
  if (setting && setting->show != 1)
    return setting->answer;
  qx::ui::MessageBoxOptions o;
  o.caption = text16(1069);
  o.text = text16(message);
  o.icon = qx::ui::MessageBoxIcon::Warning;
  o.checkBoxText = text16(1068);
  switch (mode) {
  case 0: // button 1 hidden, button 2 reads OK
    o.customButtons = {IDCANCEL};
    o.buttonTexts[IDCANCEL] = text16(1073);
    break;
  case 1:
    o.customButtons = {IDOK, IDCANCEL};
    o.buttonTexts[IDOK] = text16(1073);
    o.buttonTexts[IDCANCEL] = text16(1072);
    break;
  case 4:
    o.customButtons = {IDOK, IDCANCEL};
    o.buttonTexts[IDOK] = text16(1070);
    o.buttonTexts[IDCANCEL] = text16(1071);
    break;
  default:
    o.customButtons = {IDOK, IDCANCEL};
    o.buttonTexts[IDOK] = u"OK";
    o.buttonTexts[IDCANCEL] = u"Cancel";
    break;
  }
  // Escape counts as IDCANCEL, which becomes IDNO in mode 4.
  o.escapeButton = IDCANCEL;
  bool checked = false;
  int result = qx::ui::showMessageBox(o, nullptr, &checked);
  // Anything but IDOK is folded into IDCANCEL, so mode 0, whose single button is IDCANCEL, returns
  // that.
  result = result == IDOK ? IDOK : IDCANCEL;
  if (mode == 4)
    result = result == IDOK ? IDYES : IDNO;
  if (setting) {
    setting->show = checked ? 0 : 1;
    // A question switched off keeps the answer given; other messages count
    // as OK from then on.
    setting->answer = mode == 4 ? result : IDOK;
  }
  return result;
}

// The buttons end the dialog with 1 and 2, the results EditRemark tests for.
CRemarkDialog::CRemarkDialog(const std::string &text, int maxLength,
                             QWidget *parent)
    : QDialog(parent), max_(maxLength) {
  setWindowTitle(qtext(1069));
  auto *layout = new QVBoxLayout(this);
  auto *label = new QLabel(qtext(1102), this);
  label->setObjectName("311");
  layout->addWidget(label);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("309");
  edit_->setPlainText(QString::fromStdString(text).left(max_));
  layout->addWidget(edit_);
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = edit_->toPlainText();
    if (t.size() > max_) {
      // Without the blocker setPlainText would raise textChanged again. It also moves the cursor
      // to the start, hence the jump to the end.
      const QSignalBlocker b(edit_);
      edit_->setPlainText(t.left(max_));
      edit_->moveCursor(QTextCursor::End);
    }
  });
  auto *row = new QHBoxLayout;
  row->addStretch();
  auto *ok = new QPushButton(qtext(1073), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto *cancel = new QPushButton(qtext(1072), this);
  cancel->setObjectName("2");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

// The limit counts UTF-16 units of the QString, while the result is UTF-8 and can have more bytes
// than that.
std::string CRemarkDialog::text() const {
  return edit_->toPlainText().left(max_).toStdString();
}

int EditRemark(std::string &text, int maxLength, QWidget *parent) {
  CRemarkDialog d(text, maxLength, parent);
  // Closing the window gives neither 1 nor 2; it is treated as a cancel and leaves the text alone.
  const int r = runDialog(d) == 1 ? 1 : 2;
  if (r == 1)
    text = d.text();
  return r;
}

namespace {
// Leading decimal digits; 0 when there are none.
long long leadingNumber(const QString &t) {
  long long v = 0;
  for (QChar c : t) {
    if (!c.isDigit())
      break;
    // Held at 2^40, beyond the range of int, so a long digit string cannot overflow and still
    // compares as too large.
    v = std::min<long long>(v * 10 + c.digitValue(), 1LL << 40);
  }
  return v;
}
} // namespace

CNumberDialog::CNumberDialog(int minimum, int maximum, QWidget *parent)
    : QDialog(parent), min_(minimum), max_(maximum) {
  setWindowTitle(qtext(1069));
  auto *row = new QHBoxLayout(this);
  auto *label = new QLabel(qtext(1201), this);
  label->setObjectName("311");
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(label);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("309");
  edit_->setValidator(new QRegularExpressionValidator(
      QRegularExpression("[0-9]*"), edit_));
  row->addWidget(edit_);
  auto *ok = new QPushButton(qtext(1073), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  row->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  // Text is limited while typing: with a minimum of 10, a typed 5 turns into 10 at once. Empty
  // text is let through so the field can be cleared. setText calls this handler again, but the
  // limited number then passes. The minimum must not exceed the maximum, as std::clamp requires.
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString &t) {
    if (t.isEmpty())
      return;
    const long long n = leadingNumber(t);
    const long long limited = std::clamp<long long>(n, min_, max_);
    if (limited != n)
      edit_->setText(QString::number(limited));
  });
}

// The lower bound is 0, not the minimum, so a confirmed empty field yields 0.
int CNumberDialog::value() const {
  return static_cast<int>(
      std::clamp<long long>(leadingNumber(edit_->text()), 0, max_));
}

// The caller's value changes only on result 1; other results are passed on as they are.
int AskNumber(int &value, int minimum, int maximum, QWidget *parent) {
  CNumberDialog d(minimum, maximum, parent);
  const int r = runDialog(d);
  if (r == 1)
    value = d.value();
  return r;
}

} // namespace rigeditor
