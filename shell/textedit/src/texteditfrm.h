// The editor window of the text editor module: a bar of four buttons (load, save, accept, close)
// above a monospaced memo. Texts are UTF-8 in files; line breaks in the memo's text are CR LF.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qx::textedit {

// The file dialogs' filter, text files first, then all files.
inline constexpr const char16_t* kFileFilter = u"Текстовые файлы|*.txt|Все файлы|*.*";
// A file larger than this is refused with a warning instead of being read.
inline constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;

// The filter in the form of Qt's file dialogs: "Текстовые файлы (*.txt);;Все файлы (*.*)".
QString QtFileFilter(std::u16string_view filter);

// How the form asks the user for a file: save false for the open dialog (the file must exist),
// true for the save dialog (asks before overwriting). An empty answer means the user cancelled.
using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& filter)>;
// Replaces the file dialogs (tests; file dialogs cannot be driven offscreen). An empty function
// restores them.
void SetFileChooser(FileChooser chooser);

// Bytes of a file as the memo's text: up to the first zero byte, UTF-8 (invalid sequences become
// U+FFFD).
QString TextFromBytes(std::string_view bytes);
// The memo's text (CR LF line breaks) as file bytes: UTF-8, no terminator.
std::string BytesFromText(const QString& text);

class TTextEditForm : public QDialog {
 public:
  TTextEditForm();

  QWidget* Panel1() const { return m_panel; }
  QPushButton* btnLoad() const { return m_load; }
  QPushButton* btnSave() const { return m_save; }
  QPushButton* OKBtn() const { return m_ok; }
  QPushButton* CancelBtn() const { return m_cancel; }
  QPlainTextEdit* edtText() const { return m_text; }

  // The memo's text with CR LF line breaks, and setting it (CR LF, LF or CR break lines).
  QString Text() const;
  void SetText(const QString& text);

  // The button handlers: a file chosen and read into the memo, or the memo written to a file.
  // Nothing happens (no message) when the user cancels or the file cannot be opened; a file over
  // kMaxFileSize is refused with a warning box.
  void btnLoadClick();
  void btnSaveClick();
  // Loading and saving a named file; false when nothing was done.
  bool LoadFile(const QString& path);
  bool SaveFile(const QString& path);

  // Escape and the close box end the form with 2 (Cancel).
  void reject() override;

 private:
  QWidget* m_panel = nullptr;
  QPushButton* m_load = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QPlainTextEdit* m_text = nullptr;
};

}  // namespace qx::textedit
