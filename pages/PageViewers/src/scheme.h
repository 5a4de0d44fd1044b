// Scheme pictures of machine and element models and the texts of measurement device kinds.
//
// A stored scheme is the format name "bmp" and a block of bytes: a whole BMP file, or the 4-byte
// block 0 when the user cleared the picture. A block of 12 bytes or fewer is no picture. Stored
// bytes are decoded as BMP only, after the header's size and dimensions are checked, so damaged,
// truncated or enormous blocks are "no picture" and never reach the decoder's allocator.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>

#include <functional>
#include <optional>

#include "qxdatcls/templates_model.h"

class TNameList;

namespace pageviewers {

// The largest picture file a user may load: 1 MiB.
inline constexpr qint64 kSchemeFileLimit = 0x100000;
// Stored blocks up to this size hold no picture.
inline constexpr size_t kSchemeNoPictureSize = 12;
// A decoded scheme may hold at most this many pixels (32 bits each).
inline constexpr qint64 kSchemeMaxPixels = 16 * 1024 * 1024;

// The picture control of the scheme: keeps the image it shows.
class TSchemeImage : public QLabel {
 public:
  explicit TSchemeImage(QWidget* parent = nullptr);
  const QImage& image() const { return image_; }
  void setImage(const QImage& image);
  void clearImage();
  bool hasImage() const { return !image_.isNull(); }

 private:
  QImage image_;
};

// Decodes a BMP file held in memory; a null image when it is not a sound BMP within the limits.
QImage DecodeSchemeBmp(const QByteArray& bytes);
// The BMP file that an image encodes to.
QByteArray EncodeSchemeBmp(const QImage& image);

// Reads the template's scheme into the control; true when a picture is shown. The control is
// left as it was otherwise.
bool LoadSchemePicture(IModelTemplate* model, TSchemeImage* image);
// Stores the control's picture as the scheme ("bmp" and the bytes it encodes to).
HRESULT StoreSchemePicture(IModelTemplate* model, const TSchemeImage* image);
// Stores the empty scheme: "bmp" and four zero bytes.
HRESULT ClearScheme(IModelTemplate* model);

// The open-picture dialog: a file name, or nothing when the user cancelled.
using SchemeFileChooser = std::function<std::optional<QString>(QWidget* owner)>;
// The platform's open dialog for bitmaps ("Bitmaps (*.bmp)|*.bmp").
std::optional<QString> ChooseSchemeFile(QWidget* owner);
// Lets the user pick a picture file (again after a file too large or unreadable in size) and
// loads it into the control. True when a new picture is shown; false on cancel or when the file
// is not a readable BMP (message 12250, nothing changes).
bool LoadSchemeFromFile(QWidget* owner, TSchemeImage* image, const SchemeFileChooser& choose = ChooseSchemeFile);

// Sets the label to the name of a device kind: 2 "not defined" (10540), a kind the list lacks
// "Unsupported device type.".
void ShowDeviceKind(const TNameList& kinds, QLabel* label, LONG kind);

}  // namespace pageviewers
