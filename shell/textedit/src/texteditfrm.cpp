/*
 * Runs a modal script editor window and moves its text between the memo and files. A button click
 * asks for a path through one process-wide chooser, or Qt's dialogs when none is set, and an empty
 * path stops there. Loading turns bytes into text and replaces the memo as its last step, so a
 * failed load leaves the memo as it was. Saving takes the memo's text with CR LF breaks and hands
 * its UTF-8 bytes over for a whole-file replacement.
 */
#include "texteditfrm.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "qx/ui/messagebox.h"
#include "qx/wholefile.h"
#include "qxfw/registry.h"

namespace qx::textedit {
namespace {

// Built on the first call and shared by every form, so replacing the chooser affects windows that
// are already open.
FileChooser& chooserSlot() {
  static FileChooser chooser;
  return chooser;
}

QString dialogChoice(QWidget* parent, bool save, const QString& filter) {
  if (const FileChooser& c = chooserSlot()) return c(parent, save, filter);
  if (save) return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// The warning for a file too large to load, in the configured language.
void warnFileTooLarge(const QString& path) {
  const bool russian = qx::fw::ConfiguredLanguage() == 1049;
  const std::u16string text =
      (russian ? QStringLiteral("Файл \"%1\" больше 64 МиБ и не будет загружен.")
               : QStringLiteral("The file \"%1\" is larger than 64 MiB and is not loaded."))
          .arg(path)
          .toStdU16String();
  MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), u"QX", MB_OK | MB_ICONWARNING);
}

}  // namespace

// Takes the parts in pairs of label and pattern: four parts give entries at i = 0 and 2. An
// unpaired last part is dropped, and an empty filter gives an empty string.
QString QtFileFilter(std::u16string_view filter) {
  const QStringList parts = QString::fromUtf16(filter.data(), static_cast<qsizetype>(filter.size())).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
  return out.join(QStringLiteral(";;"));
}

void SetFileChooser(FileChooser chooser) { chooserSlot() = std::move(chooser); }

QString TextFromBytes(std::string_view bytes) {
  if (const void* zero = std::memchr(bytes.data(), 0, bytes.size()))
    bytes = bytes.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()));
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string BytesFromText(const QString& text) { return text.toStdString(); }

TTextEditForm::TTextEditForm() : QDialog(nullptr) {
  setObjectName(QStringLiteral("TTextEditForm"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Container script"));
  setModal(true);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  resize(655, 285);

  m_panel = new QWidget(this);
  m_panel->setObjectName(QStringLiteral("Panel1"));
  m_panel->setFixedHeight(40);

  const auto button = [this](const char* name, const QString& caption, const QRect& geometry) {
    auto* b = new QPushButton(caption, m_panel);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    // With auto-default on, a focused button would take over Enter; off, Enter stays with OKBtn,
    // the default set below.
    b->setAutoDefault(false);
    return b;
  };
  m_load = button("btnLoad", QStringLiteral("Файл..."), QRect(11, 7, 82, 22));
  m_save = button("btnSave", QStringLiteral("Сохранить..."), QRect(109, 7, 81, 22));
  m_ok = button("OKBtn", QStringLiteral("Запустить"), QRect(205, 7, 81, 22));
  m_cancel = button("CancelBtn", QStringLiteral("Закрыть"), QRect(302, 7, 82, 22));
  m_ok->setDefault(true);
  connect(m_load, &QPushButton::clicked, this, [this] { btnLoadClick(); });
  connect(m_save, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  // The results are 1 and 2; since QDialog::Rejected is 0, callers must not compare a cancel with
  // it.
  connect(m_ok, &QPushButton::clicked, this, [this] { done(1); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { done(2); });

  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("edtText"));
  QFont font(QStringLiteral("Courier New"));
  // Where Courier New is absent, the hint steers font matching to another monospaced face.
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setBold(true);
  font.setPixelSize(11);
  m_text->setFont(font);
  m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_text->setWordWrapMode(QTextOption::NoWrap);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_panel);
  layout->addWidget(m_text, 1);
}

QString TTextEditForm::Text() const {
  // The memo reports each break as a single LF, so "a\nb" becomes "a\r\nb" with no CR doubled.
  QString text = m_text->toPlainText();
  text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

// Also resets the undo history, so a load can't be undone.
void TTextEditForm::SetText(const QString& text) { m_text->setPlainText(text); }

void TTextEditForm::btnLoadClick() {
  const QString path = dialogChoice(this, false, QtFileFilter(kFileFilter));
  if (!path.isEmpty()) LoadFile(path);
}

void TTextEditForm::btnSaveClick() {
  const QString path = dialogChoice(this, true, QtFileFilter(kFileFilter));
  if (!path.isEmpty()) SaveFile(path);
}

bool TTextEditForm::LoadFile(const QString& path) {
  const std::filesystem::path file(path.toStdString());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;  // a folder or device is not a text file
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure; this test must precede the unsigned cast, which would turn -1 into
  // a huge size and raise the wrong warning.
  if (size < 0) return false;
  // Checked before the buffer is allocated; a file of exactly 67108864 bytes still loads.
  if (static_cast<std::uintmax_t>(size) > kMaxFileSize) {
    warnFileTooLarge(path);
    return false;
  }
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<size_t>(size), '\0');
  // An empty file skips the read and clears the memo; a read that comes up short fails before the
  // memo is touched.
  if (size > 0 && !in.read(bytes.data(), size)) return false;
  SetText(TextFromBytes(bytes));
  return true;
}

// Writes the memo's text, not the bytes once loaded: a file with LF breaks comes back with CR LF.
bool TTextEditForm::SaveFile(const QString& path) {
  // Written whole beside the file and put in its place: a failed save (a full disk) keeps the file.
  const std::string bytes = BytesFromText(Text());
  return SUCCEEDED(qx::replaceFileWhole(
      path.toStdString(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

void TTextEditForm::reject() { done(2); }

}  // namespace qx::textedit
