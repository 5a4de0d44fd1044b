/*
 * Carries a bitmap between a model template, a BMP file and the label that shows it. Bytes from
 * either source go through one decoder, which checks the BMP header before Qt reads the pixels,
 * and they reach the label only when decoding succeeds, so a failed load leaves the shown picture
 * as it was. Storing runs the other way: the label's image is encoded as BMP, copied into a COM
 * task memory block and handed to the template. Clearing sends a four-byte block along the same
 * last step. A separate helper shows the name of a device kind.
 */
#include "scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>

#include "pages.h"
#include "qx/com.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/text.h"
#include "qxfw/namelist.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {
namespace {

// Copies the bytes because a BMP field may lie at an unaligned offset. There is no bounds check:
// the caller must know that four bytes follow the offset.
uint32_t schemeLe32(const QByteArray& b, qsizetype at) {
  uint32_t v = 0;
  std::memcpy(&v, b.constData() + at, 4);
  return qFromLittleEndian(v);
}
uint16_t schemeLe16(const QByteArray& b, qsizetype at) {
  uint16_t v = 0;
  std::memcpy(&v, b.constData() + at, 2);
  return qFromLittleEndian(v);
}

// Whether the header of a BMP file is sound and its picture within the limits; checked before
// the decoder allocates anything.
bool schemeHeaderSound(const QByteArray& b) {
  constexpr qsizetype kFileHeader = 14;
  const qsizetype size = b.size();
  // 26 bytes cover the file header and the smallest info header, so the fixed reads below stay
  // inside the data. Longer headers are checked against the size before their extra fields are
  // read.
  if (size < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t offBits = schemeLe32(b, 10);
  const uint32_t infoSize = schemeLe32(b, 14);
  if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
    return false;
  if (size < kFileHeader + static_cast<qsizetype>(infoSize) || offBits > static_cast<uint64_t>(size)) return false;
  int64_t width = 0, height = 0;
  uint16_t planes = 0, bpp = 0;
  uint32_t compression = 0;
  // The 12-byte header has 16-bit unsigned dimensions and no compression field, so compression
  // stays 0 and the row check below applies to it.
  if (infoSize == 12) {
    width = schemeLe16(b, 18);
    height = schemeLe16(b, 20);
    planes = schemeLe16(b, 22);
    bpp = schemeLe16(b, 24);
  } else {
    width = static_cast<int32_t>(schemeLe32(b, 18));
    height = static_cast<int32_t>(schemeLe32(b, 22));
    planes = schemeLe16(b, 26);
    bpp = schemeLe16(b, 28);
    compression = schemeLe32(b, 30);
  }
  // A negative height marks a picture stored from the top row down; only its magnitude matters
  // here. The 64-bit type lets even the lowest 32-bit value be negated without overflow.
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  if (width * height > kSchemeMaxPixels) return false;
  if (planes != 1) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (compression == 0 || compression == 3) {
    // Uncompressed rows must all be there.
    const int64_t stride = ((width * bpp + 31) / 32) * 4;
    if (offBits + stride * height > static_cast<int64_t>(size)) return false;
  } else if (compression != 1 && compression != 2) {
    return false;
  }
  return true;
}

}  // namespace

TSchemeImage::TSchemeImage(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignLeft | Qt::AlignTop); }

// The image is kept beside the pixmap made from it. Both are replaced together here and dropped
// together in clearImage, so they cannot drift apart.
void TSchemeImage::setImage(const QImage& image) {
  image_ = image;
  setPixmap(QPixmap::fromImage(image_));
}

void TSchemeImage::clearImage() {
  image_ = QImage();
  setPixmap(QPixmap());
}

QImage DecodeSchemeBmp(const QByteArray& bytes) {
  if (!schemeHeaderSound(bytes)) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "bmp");
  reader.setDecideFormatFromContent(false);
  // Qt takes this limit in megabytes; it is worked out from four bytes for each permitted pixel.
  reader.setAllocationLimit(static_cast<int>(kSchemeMaxPixels * 4 / (1024 * 1024)));
  QImage image = reader.read();
  return image;
}

QByteArray EncodeSchemeBmp(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "bmp");
  if (!writer.write(image)) return {};
  return bytes;
}

// Returns true only when a picture was decoded and shown. Data no larger than kSchemeNoPictureSize
// counts as no picture.
bool LoadSchemePicture(IModelTemplate* model, TSchemeImage* image) {
  if (!model || !image) return false;
  BYTE_BUFFER_tag buf{0, nullptr};
  const HRESULT hr = model->GetPicture(&buf);
  const QByteArray bytes = (hr == S_OK && buf.pData && buf.nSize > kSchemeNoPictureSize)
                               ? QByteArray(reinterpret_cast<const char*>(buf.pData), static_cast<qsizetype>(buf.nSize))
                               : QByteArray();
  // The template's block belongs to this function, which frees it whatever the result was. The
  // byte array above holds its own copy, so decoding can follow the release.
  if (buf.pData) CoTaskMemFree(buf.pData);
  if (bytes.isEmpty()) return false;
  const QImage decoded = DecodeSchemeBmp(bytes);
  if (decoded.isNull()) return false;
  image->setImage(decoded);
  return true;
}

namespace {
// The block stays owned here: it is freed after SetPicture on success and failure alike.
HRESULT storeSchemeBytes(IModelTemplate* model, const QByteArray& bytes) {
  if (!model) return E_POINTER;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes.size())));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, bytes.constData(), static_cast<size_t>(bytes.size()));
  BYTE_BUFFER_tag buf{static_cast<ULONG>(bytes.size()), block};
  const HRESULT hr = model->SetPicture(u"bmp", &buf);
  CoTaskMemFree(block);
  return hr;
}
}  // namespace

// A label without an image is refused, so an empty one cannot overwrite the stored picture;
// removing it is left to ClearScheme.
HRESULT StoreSchemePicture(IModelTemplate* model, const TSchemeImage* image) {
  if (!image || !image->hasImage()) return E_INVALIDARG;
  const QByteArray bytes = EncodeSchemeBmp(image->image());
  if (bytes.isEmpty()) return E_FAIL;
  return storeSchemeBytes(model, bytes);
}

HRESULT ClearScheme(IModelTemplate* model) { return storeSchemeBytes(model, QByteArray(4, '\0')); }

std::optional<QString> ChooseSchemeFile(QWidget* owner) {
  qx::ui::FileDialogOptions options;
  options.filter = u"Bitmaps (*.bmp)|*.bmp";
  options.fileName = u"";
  options.mustExist = true;
  auto chosen = qx::ui::showOpenFileDialog(options, owner);
  if (!chosen) return std::nullopt;
  return qx::toQString(*chosen);
}

// The chooser is passed in, so the file can come from something other than the dialog. A missing
// or oversized file brings a warning and a new choice, an undecodable one an error and false, and
// a cancelled choice false without a message.
bool LoadSchemeFromFile(QWidget* owner, TSchemeImage* image, const SchemeFileChooser& choose) {
  if (!image || !choose) return false;
  TResLoader loader;
  for (;;) {
    const std::optional<QString> file = choose(owner);
    if (!file) return false;
    const QFileInfo info(*file);
    const qint64 size = info.exists() ? info.size() : -1;
    if (size < 0 || size > kSchemeFileLimit) {
      const QString format = resText(IDS_FILE_TOO_LARGE);
      // The size is shown as its low 32 bits, like the original message.
      const uint32_t low = static_cast<uint32_t>(size < 0 ? 0 : size);
      QString message = format;
      // "%u" twice: the size, then the limit.
      message.replace(message.indexOf("%u"), 2, QString::number(low));
      // The search can start from the beginning again, because the digits just inserted contain no
      // "%u".
      const qsizetype second = message.indexOf("%u");
      if (second >= 0) message.replace(second, 2, QString::number(kSchemeFileLimit));
      const std::u16string t = qx::fromQString(message);
      const std::u16string c = qx::fromQString(resText(IDS_WARNING));
      LangMessageBox(owner, t.c_str(), c.c_str(), MB_OK | MB_ICONWARNING, 0, nullptr, nullptr, loader.Language());
      continue;
    }
    QFile f(*file);
    QImage decoded;
    // The read is bounded on its own, so a file that grows after the size check still cannot bring
    // in more than one byte above the limit.
    if (f.open(QIODevice::ReadOnly)) decoded = DecodeSchemeBmp(f.read(kSchemeFileLimit + 1));
    if (decoded.isNull()) {
      const std::u16string t = qx::fromQString(resText(IDS_OPEN_FILE_ERROR));
      const std::u16string c = qx::fromQString(resText(IDS_MESSAGE));
      LangMessageBox(owner, t.c_str(), c.c_str(), MB_OK | MB_ICONERROR, 0, nullptr, nullptr, loader.Language());
      return false;
    }
    image->setImage(decoded);
    return true;
  }
}

void ShowDeviceKind(const TNameList& kinds, QLabel* label, LONG kind) {
  if (!label) return;
  // Kind 2 gets its text from the resources before the table is consulted, so a table entry for it
  // would not be shown.
  if (kind == 2) {
    label->setText(resText(IDS_NOT_DEFINED));
    return;
  }
  const tagNameTable& entry = kinds.Find(kind);
  // Find returns a reference rather than a pointer, so an unknown kind is recognised by the
  // entry's id of -1.
  if (entry.id == -1) {
    label->setText(QStringLiteral("Unsupported device type."));
    return;
  }
  label->setText(qx::toQString(entry.name.view()));
}

}  // namespace pageviewers
