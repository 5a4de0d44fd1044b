// The message box dialog and the MessageBox calls.
#include "qx/ui/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/text.h"

namespace qx::ui {

namespace {

// The unfolded details pane: the box grows by this and the layout's spacing.
constexpr int kDetailsPaneHeight = 100;

// The hook that answers boxes in place of the user. showMessageBox copies it under the mutex and
// calls the copy after unlocking.
struct AutoAnswer {
  std::mutex mutex;  // guards answer
  std::function<int(const MessageBoxOptions&)> answer;
};

AutoAnswer& autoAnswer() {
  static AutoAnswer* a = new AutoAnswer;  // lives to the end of the process
  return *a;
}

bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The custom base value only fills the path for None; build() asks for a pixmap only when there is
// an icon.
QStyle::StandardPixmap iconPixmap(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Error: return QStyle::SP_MessageBoxCritical;
    case MessageBoxIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MessageBoxIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case MessageBoxIcon::Information: return QStyle::SP_MessageBoxInformation;
    case MessageBoxIcon::None: break;
  }
  return QStyle::SP_CustomBase;
}

}  // namespace

// The order of the ids is the order of the buttons on screen and the one defaultButton counts in.
// Custom buttons replace the whole set, and yesToAll and noToAll then have no effect. YesNoCancel
// with yesToAll gives IDYES, IDYESTOALL, IDNO, IDCANCEL, so default position 2 is No.
std::vector<int> messageBoxButtonIds(const MessageBoxOptions& o) {
  if (!o.customButtons.empty()) return o.customButtons;
  std::vector<int> ids;
  auto yesNo = [&] {
    ids.push_back(IDYES);
    if (o.yesToAll) ids.push_back(IDYESTOALL);
    ids.push_back(IDNO);
    if (o.noToAll) ids.push_back(IDNOTOALL);
  };
  switch (o.buttons) {
    case MessageBoxButtons::OK: ids = {IDOK}; break;
    case MessageBoxButtons::OKCancel: ids = {IDOK, IDCANCEL}; break;
    case MessageBoxButtons::AbortRetryIgnore: ids = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MessageBoxButtons::YesNoCancel: yesNo(); ids.push_back(IDCANCEL); break;
    case MessageBoxButtons::YesNo: yesNo(); break;
    case MessageBoxButtons::RetryCancel: ids = {IDRETRY, IDCANCEL}; break;
    case MessageBoxButtons::CancelTryContinue: ids = {IDCANCEL, IDTRYAGAIN, IDCONTINUE}; break;
  }
  return ids;
}

int messageBoxEscapeResult(const MessageBoxOptions& o) {
  const std::vector<int> ids = messageBoxButtonIds(o);
  // An explicit choice is final: 0, or an id that is not shown, means that Escape does nothing,
  // with no fall back to the search below.
  if (o.escapeButton) return *o.escapeButton != 0 && contains(ids, *o.escapeButton) ? *o.escapeButton : 0;
  // Without a choice the mildest shown answer wins: YesNo gives IDNO, a lone OK gives IDOK, and
  // AbortRetryIgnore has none of the three and gives 0.
  for (int id : {IDCANCEL, IDNO, IDOK})
    if (contains(ids, id)) return id;
  return 0;
}

std::u16string messageBoxButtonText(int id) { return messageBoxButtonText(id, 1033); }

// An id outside the table gives an empty string, so a custom button with its own id needs an entry
// in buttonTexts to have a caption.
std::u16string messageBoxButtonText(int id, LANGID language) {
  // English and Russian captions; every other language takes the English ones.
  struct Caption {
    int id;
    const char16_t* en;
    const char16_t* ru;
  };
  // The letter after & is the Alt key of the button. In a full yes/no set the English keys are Y,
  // A, N and O, so none is used twice.
  static constexpr Caption kCaptions[] = {
      {IDOK, u"OK", u"ОК"},
      {IDCANCEL, u"Cancel", u"Отмена"},
      {IDABORT, u"&Abort", u"&Прервать"},
      {IDRETRY, u"&Retry", u"&Повтор"},
      {IDIGNORE, u"&Ignore", u"&Пропустить"},
      {IDYES, u"&Yes", u"&Да"},
      {IDNO, u"&No", u"&Нет"},
      {IDCLOSE, u"&Close", u"&Закрыть"},
      {IDHELP, u"Help", u"Справка"},
      {IDTRYAGAIN, u"&Try Again", u"Повторить &попытку"},
      {IDCONTINUE, u"&Continue", u"&Продолжить"},
      {IDNOTOALL, u"N&o to All", u"Н&ет для всех"},
      {IDYESTOALL, u"Yes to &All", u"Да для &всех"},
  };
  for (const Caption& c : kCaptions)
    if (c.id == id) return language == LANG_RUSSIAN_RUSSIA ? c.ru : c.en;
  return {};
}

// Splits the MB_ bits into options. 0x124 gives button set 4 (YesNo), icon 2 (Question) and
// default position 1, the second button. An unknown button set returns false before out is
// touched; on success, fields that have no bit here keep their values.
bool messageBoxOptionsFromFlags(UINT type, MessageBoxOptions& out) {
  const UINT set = type & MB_TYPEMASK;
  if (set > MB_CANCELTRYCONTINUE) return false;
  // The cast needs the enumerators of MessageBoxButtons to keep the numbering of the MB_ button
  // sets.
  out.buttons = static_cast<MessageBoxButtons>(set);
  switch ((type & MB_ICONMASK) >> 4) {
    case 1: out.icon = MessageBoxIcon::Error; break;
    case 2: out.icon = MessageBoxIcon::Question; break;
    case 3: out.icon = MessageBoxIcon::Warning; break;
    case 4: out.icon = MessageBoxIcon::Information; break;
    default: out.icon = MessageBoxIcon::None; break;
  }
  out.defaultButton = static_cast<int>((type & MB_DEFMASK) >> 8);
  out.systemModal = (type & MB_SYSTEMMODAL) != 0;
  out.helpButton = (type & MB_HELP) != 0;
  return true;
}

MessageBoxDialog::MessageBoxDialog(const MessageBoxOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  build();
}

MessageBoxDialog::~MessageBoxDialog() = default;

// Creates the widgets from the options, once, from the constructor. Push buttons are recorded in
// buttons_ as they are made, because the default button is picked by position at the end.
void MessageBoxDialog::build() {
  setWindowTitle(toQString(options_.caption));
  setModal(true);
  if (options_.systemModal || !parentWidget()) setWindowModality(Qt::ApplicationModal);
  setSizeGripEnabled(false);
  // Worked out before the window flags, which depend on it; reject() reads it later.
  escapeResult_ = messageBoxEscapeResult(options_);
  // A box without an Escape answer can not be dismissed from its title bar either.
  setWindowFlag(Qt::WindowCloseButtonHint, escapeResult_ != 0);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* main = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  main->addLayout(top);
  if (options_.icon != MessageBoxIcon::None) {
    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(iconPixmap(options_.icon), nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* text = new QLabel(toQString(options_.text), this);
  text->setObjectName("text");
  text->setTextFormat(Qt::PlainText);  // shown as written: no markup, no mnemonics
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setMinimumWidth(240);
  top->addWidget(text, 1);

  if (!options_.checkBoxText.empty()) {
    checkBox_ = new QCheckBox(toQString(options_.checkBoxText), this);
    checkBox_->setChecked(options_.checkBoxChecked);
    main->addWidget(checkBox_);
  }

  auto* row = new QHBoxLayout;
  main->addLayout(row);
  row->addStretch(1);
  const std::vector<int> ids = messageBoxButtonIds(options_);
  for (int id : ids) {
    // A caption in the options goes before the standard one for that id.
    auto it = options_.buttonTexts.find(id);
    const std::u16string caption =
        it != options_.buttonTexts.end() ? it->second : messageBoxButtonText(id, GetThreadUILanguage());
    auto* b = new QPushButton(toQString(caption), this);
    // done() ends exec() with the button's id as its result, which is how the answer reaches
    // showMessageBox.
    connect(b, &QPushButton::clicked, this, [this, id] { done(id); });
    row->addWidget(b);
    buttons_.emplace_back(id, b);
  }
  if (options_.helpButton) {
    auto it = options_.buttonTexts.find(IDHELP);
    auto* b = new QPushButton(toQString(it != options_.buttonTexts.end()
                                            ? it->second
                                            : messageBoxButtonText(IDHELP, GetThreadUILanguage())),
                              this);
    // Focus alone does not make Help the default button; only a defaultButton position that falls
    // on it does.
    b->setAutoDefault(false);
    // Help calls back and leaves the box open: there is no done() here.
    connect(b, &QPushButton::clicked, this, [this] {
      if (options_.onHelp) options_.onHelp();
    });
    row->addWidget(b);
    buttons_.emplace_back(IDHELP, b);
  }
  if (!options_.details.empty()) {
    detailsButton_ = new QPushButton(
        options_.detailsButtonText.empty() ? QStringLiteral("&Details") : toQString(options_.detailsButtonText), this);
    detailsButton_->setAutoDefault(false);
    detailsButton_->setCheckable(true);
    connect(detailsButton_, &QPushButton::toggled, this, [this](bool on) {
      // The button is already in its new state when toggled arrives, so setDetailsVisible finds
      // nothing to change and the two do not call each other again.
      setDetailsVisible(on);
      const std::u16string& caption =
          on && !options_.detailsOpenButtonText.empty() ? options_.detailsOpenButtonText : options_.detailsButtonText;
      if (!caption.empty()) detailsButton_->setText(toQString(caption));
    });
    row->addWidget(detailsButton_);
    detailsPane_ = new QPlainTextEdit(toQString(options_.details), this);
    detailsPane_->setReadOnly(true);
    detailsPane_->setFixedHeight(kDetailsPaneHeight);
    detailsPane_->setVisible(false);
    main->addWidget(detailsPane_);
  }

  // The default button counts the push buttons in the order they were made, Help and Details
  // included; a position past the last falls back to the first button.
  std::vector<QPushButton*> pushButtons;
  for (const auto& [id, b] : buttons_) pushButtons.push_back(b);
  if (detailsButton_) pushButtons.push_back(detailsButton_);
  if (!pushButtons.empty()) {
    // With Yes, No and Help, position 2 picks Help and position 3 goes back to Yes.
    const size_t def =
        options_.defaultButton >= 0 && static_cast<size_t>(options_.defaultButton) < pushButtons.size()
            ? static_cast<size_t>(options_.defaultButton)
            : 0;
    QPushButton* b = pushButtons[def];
    b->setDefault(true);
    // Focus must go to the same button: auto-default buttons take over Enter when they have the
    // focus.
    b->setFocus();
  }
  // Ties the window to its size hint, so that it grows and shrinks with the details pane and the
  // user can not resize it.
  main->setSizeConstraint(QLayout::SetFixedSize);
}

// Finds answer buttons and Help by id; the details button has no id and is not in the list. Null
// when the id is not shown.
QPushButton* MessageBoxDialog::button(int id) const {
  for (const auto& [bid, b] : buttons_)
    if (bid == id) return b;
  return nullptr;
}

// Without a check box the initial state comes back unchanged.
bool MessageBoxDialog::isChecked() const { return checkBox_ ? checkBox_->isChecked() : options_.checkBoxChecked; }

// isHidden() tells the pane's own state, so the answer is right even before the box is on screen,
// when isVisible() would be false.
bool MessageBoxDialog::detailsVisible() const { return detailsPane_ && !detailsPane_->isHidden(); }

void MessageBoxDialog::setDetailsVisible(bool visible) {
  if (!detailsPane_) return;
  detailsPane_->setVisible(visible);
  // Brings the button in line when the call comes from code and not from a click; setChecked then
  // runs the toggled handler, which also changes the caption.
  if (detailsButton_ && detailsButton_->isChecked() != visible) detailsButton_->setChecked(visible);
}

// Qt comes here for Escape and for closing the window. The result is the Escape button's id in
// place of QDialog::Rejected; with no such answer the box stays open.
void MessageBoxDialog::reject() {
  if (escapeResult_ != 0) done(escapeResult_);
}

// Hands back the previous hook, so that a caller can put it back later. An empty function turns
// the real boxes on again.
std::function<int(const MessageBoxOptions&)> setMessageBoxAutoAnswer(
    std::function<int(const MessageBoxOptions&)> answer) {
  auto& a = autoAnswer();
  std::lock_guard lock(a.mutex);
  std::swap(a.answer, answer);
  return answer;
}

namespace {
struct InternalErrorSlot {
  std::mutex mutex;  // guards handler
  InternalErrorHandler handler;
};
InternalErrorSlot& internalErrorSlot() {
  static InternalErrorSlot* slot = new InternalErrorSlot;  // lives to the end of the process
  return *slot;
}
}  // namespace

void setInternalErrorHandler(InternalErrorHandler handler) {
  auto& slot = internalErrorSlot();
  std::lock_guard lock(slot.mutex);
  slot.handler = std::move(handler);
}

// Returns a copy taken under the lock, so the caller runs the handler with the lock free and the
// handler may itself be replaced meanwhile.
InternalErrorHandler internalErrorHandler() {
  auto& slot = internalErrorSlot();
  std::lock_guard lock(slot.mutex);
  return slot.handler;
}

// Tries in turn the hook, the error stream when there is no QApplication, a hop to the GUI thread,
// and the dialog itself. The hook comes first, so it runs on the calling thread and needs no
// application. checked may be null.
int showMessageBox(const MessageBoxOptions& options, HWND owner, bool* checked) {
  std::function<int(const MessageBoxOptions&)> hook;
  {
    auto& a = autoAnswer();
    std::lock_guard lock(a.mutex);
    // Copied out of the lock, so that the hook may show another box or replace itself without a
    // deadlock.
    hook = a.answer;
  }
  if (hook) {
    if (checked) *checked = options.checkBoxChecked;
    return hook(options);
  }
  // Null also for a plain QCoreApplication, which can not show widgets.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    // No user interface: the box goes to the error stream and takes its Escape answer.
    std::fprintf(stderr, "%s: %s\n", toUtf8(options.caption).c_str(), toUtf8(options.text).c_str());
    if (checked) *checked = options.checkBoxChecked;
    const int esc = messageBoxEscapeResult(options);
    const std::vector<int> ids = messageBoxButtonIds(options);
    // AbortRetryIgnore has no Escape answer, so its first button, IDABORT, is returned.
    return esc ? esc : (ids.empty() ? 0 : ids.front());
  }
  if (!isGuiThread()) {
    int result = 0;
    bool state = options.checkBoxChecked;
    // Widgets belong to the GUI thread. The blocking call keeps the captured locals alive until
    // the box is answered, and the inner call sees the GUI thread and goes on to the dialog. The
    // GUI thread must not be waiting for this worker.
    QMetaObject::invokeMethod(
        app, [&] { result = showMessageBox(options, owner, &state); }, Qt::BlockingQueuedConnection);
    if (checked) *checked = state;
    return result;
  }
  // Must come before the dialog takes the owner as its parent; IsWindow compares the pointer
  // without following it.
  if (owner && !IsWindow(owner)) owner = nullptr;  // a stale owner: the box belongs to no window
  MessageBoxDialog dialog(options, owner);
  const int result = dialog.exec();
  if (checked) *checked = dialog.isChecked();
  return result;
}

}  // namespace qx::ui

// Returns 0 for an unknown button set. A null caption becomes "Error", while an empty one stays
// empty.
int MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  qx::ui::MessageBoxOptions o;
  if (!qx::ui::messageBoxOptionsFromFlags(type, o)) return 0;
  o.text = text ? std::u16string(text) : std::u16string();
  o.caption = caption ? std::u16string(caption) : std::u16string(u"Error");
  return qx::ui::showMessageBox(o, hwnd);
}

int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  const std::u16string t = text ? qx::toUtf16(text) : std::u16string();
  const std::u16string c = caption ? qx::toUtf16(caption) : std::u16string();
  // A null caption goes on as null, so that MessageBoxW puts in its own title. The local strings
  // keep the converted text alive until the box closes.
  return MessageBoxW(hwnd, t.c_str(), caption ? c.c_str() : nullptr, type);
}
