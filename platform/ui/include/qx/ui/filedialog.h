// File dialogs of the system (open a file; later also save and folder choice), with a hook that
// answers them instead of showing them, for tests and unattended runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace qx::ui {

struct FileDialogOptions {
  std::u16string title;     // empty: the toolkit's default
  // Filters as pairs "description|pattern[;pattern]|..." (e.g. "Bitmaps (*.bmp)|*.bmp").
  std::u16string filter;
  std::u16string fileName;  // proposed file name
  bool mustExist = true;    // the chosen file (and its path) must exist
  bool save = false;        // a save dialog (set by showSaveFileDialog)
  std::u16string defaultSuffix;  // save: added to a name typed without one (e.g. "rtf")
  bool folder = false;      // a folder choice (set by showFolderDialog); fileName is the start folder
  bool multiple = false;    // several files may be chosen (set by showOpenFilesDialog)
};

// A hook that answers every dialog: a file name, or nothing for cancel. An empty function removes
// it. Called on the thread that asks for the dialog.
void setFileDialogAutoAnswer(std::function<std::optional<std::u16string>(const FileDialogOptions&)> answer);

// The open-file dialog, modal to the owner: the chosen file, or nothing when the user cancelled.
std::optional<std::u16string> showOpenFileDialog(const FileDialogOptions& options, QWidget* owner = nullptr);

// The save-file dialog, modal to the owner: the file name chosen (an existing file is confirmed
// by the dialog first), or nothing when the user cancelled.
std::optional<std::u16string> showSaveFileDialog(FileDialogOptions options, QWidget* owner = nullptr);

// The open-file dialog with several files chosen at once: the files in the dialog's order, or
// nothing when the user cancelled. The hook answers them as one text, the names separated by "\n".
std::optional<std::vector<std::u16string>> showOpenFilesDialog(FileDialogOptions options, QWidget* owner = nullptr);

// The folder dialog (existing folders only), starting in options.fileName: the folder chosen, or
// nothing when the user cancelled.
std::optional<std::u16string> showFolderDialog(FileDialogOptions options, QWidget* owner = nullptr);

// A file name proposed from a text (an object's name) for a save dialog: a "/" (which would make
// the name a path into another folder) and a NUL become "_", and the name is cut, never inside a
// character, so that its UTF-8 with "." and the suffix the dialog adds fits the 255 bytes of a
// file name.
std::u16string proposedFileName(std::u16string_view text, std::u16string_view suffix = {});

// The toolkit's filter text of "description|pattern|..." pairs: "description (pattern)" lines.
std::u16string fileDialogQtFilter(const std::u16string& filter);

}  // namespace qx::ui
