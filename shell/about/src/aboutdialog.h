// The About dialog: a picture of the library's own with four caller texts drawn on it, a caption
// made of the library's prefix and the caller's suffix, a separator line and an OK button. The
// exports of ZeltTools_AboutDlg run it modally (exports.cpp).
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QString>

#include <string>

#include "qx/types.h"
#include "qxshell/aboutdlg.h"

class QPushButton;
class QFrame;

namespace qx::about {

inline constexpr int kPictureWidth = 410;
inline constexpr int kPictureHeight = 224;
inline constexpr int kPictureOther = 101;    // every language but Russian
inline constexpr int kPictureRussian = 104;  // language 1049
inline constexpr UINT kCaptionPrefixId = 103;
inline constexpr QRgb kTextColour = 0xFF004040;  // RGB(0, 64, 64)

// The two dialog layouts: the basic one (ShowAboutDlg) and the extended one (the Ex forms).
enum class Layout { Basic, Extended };

// Where a text of the record goes on the picture: its rectangle (right and bottom exclusive, as
// the drawing call takes them), its character height in pixels and its alignment.
struct TextPlace {
  QRect rect;
  int pixelHeight;
  int flags;  // Qt::Alignment and Qt::TextFlag bits
};
// In drawing order: top text, headline, version line, legal notice line.
const TextPlace* TextPlaces();  // 4 entries
inline constexpr int kTextCount = 4;

// The caption prefix (string 103) in exactly that language; empty when the library or the string
// in that language is missing.
std::u16string CaptionPrefix(LANGID language);
// The prefix in the low 16 bits of the record's language followed by the suffix.
QString Caption(const AboutInfo& info);
int PictureId(DWORD language);
// The picture of the library's resources as a 32-bit image; null when it cannot be loaded.
QImage LoadPicture(int id);
// Draws the record's texts onto the picture: transparent background, the text colour, a bold
// font per text, each clipped to its rectangle; null texts are skipped; a null picture stays as
// it is.
void DrawTexts(QImage& picture, const AboutInfo& info);

// Dialog units of the dialog's font converted to pixels, as the dialog manager does.
struct DialogUnits {
  int baseX, baseY;  // the font's average character width and height
  int x(int du) const { return (du * baseX + 2) / 4; }
  int y(int du) const { return (du * baseY + 4) / 8; }
};
DialogUnits DialogBaseUnits(const QFont& font);

class TAboutDlg : public QDialog {
 public:
  // Copies the record's texts; parent: the window active at the call (may be null).
  TAboutDlg(const AboutInfo& info, Layout layout, QWidget* parent);

  // The picture with the texts drawn, as painted.
  const QImage& Picture() const { return m_picture; }
  int PictureResourceId() const { return m_pictureId; }
  // Where the picture is painted in the client area.
  QPoint PictureOrigin() const;
  QPushButton* OkButton() const { return m_ok; }
  QFrame* Separator() const { return m_separator; }
  const DialogUnits& Units() const { return m_units; }

  // Centres the dialog over the parent when it is shown and not minimised, else in the work
  // area, and keeps it inside the work area.
  void CenterWindow();

  // Escape and the close box end the dialog with 2.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Layout m_layout;
  DialogUnits m_units{};
  int m_pictureId = 0;
  QImage m_picture;
  QPushButton* m_ok = nullptr;
  QFrame* m_separator = nullptr;
};

// Runs the dialog modally over the active window: 1 (OK), 2 (Escape, close box), -1 when info
// is null or no dialog can be shown (no application object, or not its thread).
int RunAboutDlg(const AboutInfo* info, Layout layout);

}  // namespace qx::about
