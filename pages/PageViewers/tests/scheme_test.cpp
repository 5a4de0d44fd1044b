// Scheme pictures (stored blocks, picture files) and device-kind texts.
#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <cstring>

#include "pagefixture.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qxfw/namelist.h"
#include "scheme.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The colour follows the parity of x + y: (0,0) is yellow, (1,0) is blue. Both sides are even, so
// a single flip swaps the colours (row 0 would land on row 15), and a picture stored upside down
// or shifted by one pixel no longer compares equal.
QImage checkerImage() {
  QImage image(32, 16, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, ((x + y) & 1) ? qRgb(0, 0, 255) : qRgb(255, 255, 0));
  return image;
}

// A BMP whose header claims the given dimensions.
QByteArray withDimensions(QByteArray bmp, int32_t w, int32_t h) {
  // Width and height are 32-bit little-endian fields at offsets 18 and 22, after the 14-byte file
  // header and the 4-byte info header size. The array must hold at least 26 bytes. It is taken by
  // value, so the caller's bitmap keeps its own dimensions; the pixel rows are left as they were.
  const int32_t lw = qToLittleEndian(w), lh = qToLittleEndian(h);
  std::memcpy(bmp.data() + 18, &lw, 4);
  std::memcpy(bmp.data() + 22, &lh, 4);
  return bmp;
}

class SchemePictures : public PageTest {
 protected:
  // EXPECT is used because ASSERT cannot return from a function with a result. If creation fails,
  // the test is marked failed but goes on with whatever t holds.
  qx::ComPtr<IModelTemplate> model() {
    qx::ComPtr<IModelTemplate> t;
    EXPECT_EQ(CoCreateInstance(CLSID_ModelTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IModelTemplate, t.put_void()),
              S_OK);
    return t;
  }
  static void setBytes(IModelTemplate* t, const QByteArray& bytes) {
    // The buffer borrows the bytes without copying them; the const_cast is there only because
    // pData is a mutable pointer.
    BYTE_BUFFER_tag buf{static_cast<ULONG>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()))};
    ASSERT_EQ(t->SetPicture(u"bmp", &buf), S_OK);
  }
  static QByteArray bytesOf(IModelTemplate* t) {
    BYTE_BUFFER_tag buf{0, nullptr};
    EXPECT_EQ(t->GetPicture(&buf), S_OK);
    // This constructor makes a deep copy, which must happen before the block returned by
    // GetPicture is released with CoTaskMemFree.
    QByteArray out(reinterpret_cast<const char*>(buf.pData), static_cast<qsizetype>(buf.nSize));
    CoTaskMemFree(buf.pData);
    return out;
  }
  std::string writeFile(const char* name, const QByteArray& bytes) {
    const auto path = qx::test::home() / name;
    QFile f(QString::fromStdString(path.string()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // QFile closes and flushes when f goes out of scope, so the content is on disk before the
    // caller can use the path.
    return path.string();
  }
  void TearDown() override {
    // The installed answer function may hold references to locals of the test body, which are gone
    // by now, so it must not outlive the test.
    qx::ui::setFileDialogAutoAnswer({});
    PageTest::TearDown();
  }
};

}  // namespace

TEST_F(SchemePictures, StoredBlockEdgeTable) {
  const QByteArray good = EncodeSchemeBmp(checkerImage());
  // 54 is the 14-byte file header plus a 40-byte info header. Being longer guarantees that the
  // edits at offsets 0, 14, 18 and 22 stay inside the array and that the short cuts below really
  // remove data.
  ASSERT_GT(good.size(), 54);
  QByteArray damaged = good;
  damaged[0] = 'X';
  QByteArray badInfo = good;
  badInfo[14] = 99;  // unknown info header size
  const struct {
    const char* what;
    QByteArray bytes;
    bool shown;
  } cases[] = {
      {"12 bytes", good.left(12), false},
      {"13 bytes", good.left(13), false},
      {"the cleared block", QByteArray(4, '\0'), false},
      {"a damaged header", damaged, false},
      {"an unknown info header", badInfo, false},
      {"huge declared dimensions", withDimensions(good, 30000, 30000), false},
      {"negative width", withDimensions(good, -32, 16), false},
      {"truncated rows", good.left(good.size() - 10), false},
      {"a PNG", [] {
         // Qt could decode this image, so the case shows that a valid picture in another format is
         // still refused.
         QByteArray png;
         QBuffer b(&png);
         b.open(QIODevice::WriteOnly);
         checkerImage().save(&b, "png");
         return png;
       }(), false},
      {"a sound bitmap", good, true},
      {"a top-down bitmap", withDimensions(good, 32, -16), true},
  };
  for (const auto& c : cases) {
    // A fresh model and image for each case keep a picture from an earlier row from satisfying
    // hasImage().
    auto t = model();
    setBytes(t.get(), c.bytes);
    TSchemeImage image;
    EXPECT_EQ(LoadSchemePicture(t.get(), &image), c.shown) << c.what;
    EXPECT_EQ(image.hasImage(), c.shown) << c.what;
  }
  // GetPicture failing (no template) gives no picture.
  TSchemeImage image;
  EXPECT_FALSE(LoadSchemePicture(nullptr, &image));
}

TEST_F(SchemePictures, StoredBytesAreWhatTheShownImageEncodesTo) {
  auto t = model();
  TSchemeImage image;
  image.setImage(checkerImage());
  ASSERT_EQ(StoreSchemePicture(t.get(), &image), S_OK);
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"bmp");
  const QByteArray stored = bytesOf(t.get());
  EXPECT_EQ(stored, EncodeSchemeBmp(image.image()));
  TSchemeImage back;
  ASSERT_TRUE(LoadSchemePicture(t.get(), &back));
  // QImage comparison also takes the pixel format into account, so the loaded image is brought to
  // the format of checkerImage() first.
  EXPECT_EQ(back.image().convertToFormat(QImage::Format_RGB32), checkerImage());

  // Cleared: "bmp" and four zero bytes, which show no picture.
  ASSERT_EQ(ClearScheme(t.get()), S_OK);
  EXPECT_EQ(bytesOf(t.get()), QByteArray(4, '\0'));
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"bmp");
  TSchemeImage none;
  EXPECT_FALSE(LoadSchemePicture(t.get(), &none));
}

TEST_F(SchemePictures, PictureFilesUpToOneMebibyte) {
  QByteArray exact = EncodeSchemeBmp(checkerImage());
  // Zero bytes after the pixel rows bring the file to exactly 0x100000 = 1048576 bytes, while the
  // header still describes 32 x 16 pixels. The size limit is thus tested with a picture that
  // decodes normally.
  exact.append(QByteArray(0x100000 - exact.size(), '\0'));
  const std::string fits = writeFile("fits.bmp", exact);
  const std::string large = writeFile("large.bmp", exact + QByteArray(1, '\0'));
  const std::string text = writeFile("text.bmp", QByteArray("not a picture at all"));

  // One byte too many: the warning with the size, then the dialog again (cancelled).
  std::vector<std::string> answers = {large};
  int asked = 0;
  // Each opening of the dialog takes the next path, and nullopt cancels once the list is used up.
  // asked counts only the paths handed out, so a cancelled dialog does not raise it. Both
  // variables are captured by reference, so the later steps script a new run by assigning answers
  // and resetting asked.
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    EXPECT_EQ(o.filter, u"Bitmaps (*.bmp)|*.bmp");
    EXPECT_TRUE(o.fileName.empty());
    if (asked >= static_cast<int>(answers.size())) return std::nullopt;
    return qx::toUtf16(answers[static_cast<size_t>(asked++)]);
  });
  TSchemeImage image;
  EXPECT_FALSE(LoadSchemeFromFile(nullptr, &image));
  EXPECT_EQ(asked, 1);
  // ASSERT stops the test here, since boxes[0] below would be out of range on an empty list.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Too large file selected (size: 1048577 bytes)! File size must not exceed 1048576 bytes.");
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_FALSE(image.hasImage());

  // Too large, then one that fits: shown.
  answers = {large, fits};
  asked = 0;
  boxes.clear();
  EXPECT_TRUE(LoadSchemeFromFile(nullptr, &image));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(image.image().convertToFormat(QImage::Format_RGB32), checkerImage());

  // Not a readable bitmap: 12250, and the picture stays.
  answers = {text};
  asked = 0;
  boxes.clear();
  // image still holds the checker picture from the previous step, which is what lets the last
  // check of this step show that a failed load leaves it in place.
  EXPECT_FALSE(LoadSchemeFromFile(nullptr, &image));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Open file error");
  EXPECT_EQ(boxes[0].caption, u"Message");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Error);
  EXPECT_TRUE(image.hasImage());

  // A file that is missing by now: the warning, then cancel.
  answers = {(qx::test::home() / "gone.bmp").string()};
  // gone.bmp is never written, so the dialog returns a path that cannot be opened.
  asked = 0;
  boxes.clear();
  EXPECT_FALSE(LoadSchemeFromFile(nullptr, &image));
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(SchemePictures, DeviceKindTexts) {
  // The expected list depends on the language: 1049 adds kinds 3 and 4, so kind 3 has a name there
  // but falls back to the unsupported text under 1033. Kind 2 is in neither list and still has its
  // own localized text, while 0 and 1 get the fallback, which stays English under 1049 as well.
  const struct {
    DWORD lang;
    std::vector<LONG> order;
    LONG kind;
    const char* text;
  } cases[] = {
      {1033, {9, 10, 11, 8, 7, 6, 5}, 2, "not defined"},
      {1033, {9, 10, 11, 8, 7, 6, 5}, 1, "Unsupported device type."},
      {1033, {9, 10, 11, 8, 7, 6, 5}, 3, "Unsupported device type."},
      {1033, {9, 10, 11, 8, 7, 6, 5}, 9, "DRK-210 Collector"},
      {1049, {9, 10, 11, 3, 4, 8, 7, 6, 5}, 2, "не определен"},
      {1049, {9, 10, 11, 3, 4, 8, 7, 6, 5}, 3, "Коллектор PCX-25"},
      {1049, {9, 10, 11, 3, 4, 8, 7, 6, 5}, 0, "Unsupported device type."},
  };
  for (const auto& c : cases) {
    // The language has to be set before LoadDeviceKinds, because both the ids and the texts depend
    // on it; a new list is loaded for each row.
    setLanguage(c.lang);
    TNameList kinds;
    kinds.LoadDeviceKinds();
    std::vector<LONG> order;
    for (int i = 0; i < static_cast<int>(kinds.Count()); ++i) order.push_back(kinds.IdAt(i));
    EXPECT_EQ(order, c.order) << c.lang;
    QLabel label;
    ShowDeviceKind(kinds, &label, c.kind);
    EXPECT_EQ(label.text(), QString::fromUtf8(c.text)) << c.lang << " " << c.kind;
  }
}
