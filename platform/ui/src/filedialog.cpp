/*
 * Asks the user for files or folders through Qt's dialogs, or takes the answer from an installed
 * hook instead. The show functions look for the hook before they build a dialog, and those that
 * change the options do so first, so that the hook sees the kind of dialog asked for. A cancelled
 * dialog gives nullopt. Two text helpers stand beside them: one turns a bar-separated filter into
 * Qt's form, the other trims a proposed name to a file system's limit.
 */
#include "qx/ui/filedialog.h"

#include <QFileDialog>
#include <QStringList>

#include <algorithm>
#include <mutex>

#include "qx/ui/text.h"

namespace qx::ui {
namespace {
using Hook = std::function<std::optional<std::u16string>(const FileDialogOptions&)>;
std::mutex g_hookMutex;
Hook g_hook;

// A copy of the hook, so that it runs without the lock.
Hook currentHook() {
  std::lock_guard lock(g_hookMutex);
  return g_hook;
}

// An open dialog of the options' title and filter, for existing files when they must exist.
void setUpOpenDialog(QFileDialog& dialog, const FileDialogOptions& options, QFileDialog::FileMode existing) {
  dialog.setFileMode(options.mustExist ? existing : QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Keeps the user from renaming or deleting files inside a dialog that is only meant to choose
  // them.
  dialog.setOption(QFileDialog::ReadOnly, true);
  if (!options.filter.empty()) dialog.setNameFilter(toQString(fileDialogQtFilter(options.filter)));
}
}  // namespace

// An empty function removes the hook, and the real dialogs come back.
void setFileDialogAutoAnswer(Hook answer) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(answer);
}

// Returns the longest start of text that still leaves room for a dot and the suffix within 255
// UTF-8 bytes. The suffix is only counted, not appended.
std::u16string proposedFileName(std::u16string_view text, std::u16string_view suffix) {
  // UTF-8 bytes of the UTF-16 unit at i (a pair counts at its first unit; a lone surrogate is
  // written as U+FFFD).
  auto bytesAt = [](std::u16string_view s, size_t i, size_t& units) -> size_t {
    const char16_t c = s[i];
    units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      units = 2;
      return 4;
    }
    return 3;
  };
  constexpr size_t kNameMax = 255;
  size_t suffixBytes = 0;
  for (size_t i = 0, n = 0; i < suffix.size(); i += n) suffixBytes += bytesAt(suffix, i, n);
  // The 1 is the dot: suffix "txt" leaves 255 - 4 = 251 bytes. The min stops the unsigned
  // subtraction from wrapping, so an overlong suffix leaves 0 and the result is empty.
  const size_t budget = suffix.empty() ? kNameMax : kNameMax - std::min(kNameMax, 1 + suffixBytes);
  std::u16string out;
  size_t used = 0;
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    const size_t b = bytesAt(text, i, n);
    // Stops before a character that does not fit whole, so a surrogate pair is never cut in half.
    if (used + b > budget) break;
    used += b;
    // Slash, NUL and underscore each take one byte, so the count in used holds after the
    // replacement.
    for (size_t k = 0; k < n; ++k) out.push_back(text[i + k] == u'/' || text[i + k] == 0 ? u'_' : text[i + k]);
  }
  return out;
}

// "Text (*.txt)|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*.*)".
std::u16string fileDialogQtFilter(const std::u16string& filter) {
  const QStringList parts = toQString(filter).split(u'|');
  QStringList lines;
  // Parts go in pairs of description and patterns; a last description without patterns is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    // A description that already names its patterns keeps them visible once.
    lines << (parts[i].contains(u'(') ? parts[i].section(u'(', 0, 0).trimmed() : parts[i]) + " (" + patterns + ")";
  }
  return fromQString(lines.join(";;"));
}

std::optional<std::u16string> showOpenFileDialog(const FileDialogOptions& options, QWidget* owner) {
  const Hook hook = currentHook();
  if (hook) return hook(options);
  QFileDialog dialog(owner, toQString(options.title));
  setUpOpenDialog(dialog, options, QFileDialog::ExistingFile);
  if (!options.fileName.empty()) dialog.selectFile(toQString(options.fileName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return fromQString(files.front());
}

std::optional<std::u16string> showSaveFileDialog(FileDialogOptions options, QWidget* owner) {
  options.save = true;
  // A save names a file that may not exist yet, whatever the caller asked for.
  options.mustExist = false;
  const Hook hook = currentHook();
  if (hook) return hook(options);
  QFileDialog dialog(owner, toQString(options.title));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (!options.defaultSuffix.empty()) dialog.setDefaultSuffix(toQString(options.defaultSuffix));
  if (!options.filter.empty()) dialog.setNameFilter(toQString(fileDialogQtFilter(options.filter)));
  if (!options.fileName.empty()) dialog.selectFile(toQString(options.fileName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return fromQString(files.front());
}

std::optional<std::vector<std::u16string>> showOpenFilesDialog(FileDialogOptions options, QWidget* owner) {
  options.multiple = true;
  const Hook hook = currentHook();
  std::vector<std::u16string> out;
  if (hook) {
    const auto answer = hook(options);
    if (!answer) return std::nullopt;
    // The hook has one string for several paths, so they come separated by newlines: "a\nb" gives
    // two. An empty answer gives an empty list, not nullopt.
    for (const QString& f : toQString(*answer).split(u'\n', Qt::SkipEmptyParts)) out.push_back(fromQString(f));
    return out;
  }
  QFileDialog dialog(owner, toQString(options.title));
  setUpOpenDialog(dialog, options, QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  for (const QString& f : dialog.selectedFiles()) out.push_back(fromQString(f));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::u16string> showFolderDialog(FileDialogOptions options, QWidget* owner) {
  options.folder = true;
  const Hook hook = currentHook();
  if (hook) return hook(options);
  // Here fileName is the folder the dialog starts in.
  const QString dir = QFileDialog::getExistingDirectory(owner, toQString(options.title), toQString(options.fileName),
                                                        QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return std::nullopt;
  return fromQString(dir);
}

}  // namespace qx::ui
