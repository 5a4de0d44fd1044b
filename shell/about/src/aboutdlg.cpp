/*
 * Builds and runs a modal dialog around a picture taken from a resource library. The constructor
 * derives the layout from the font's dialog units, then loads the picture and draws the texts into
 * it once, so painting merely copies the finished image. Caption and picture are looked up
 * separately, each loading the library for the length of its own call. RunAboutDlg checks the
 * record and the thread first, then creates, centres and executes the dialog and passes on the
 * code given to done.
 */
#include "aboutdialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <vector>

#include "qx/module.h"
#include "qx/resource.h"

namespace qx::about {
namespace {

// The library's own resources, found by its name in the installation's resource folder.
constexpr const char16_t* kResourceName = u"ZeltTools_AboutDlg.dll";

// Frees the library at the end of the scope, after which pointers into its resources are invalid;
// callers therefore return copies. Copying the holder is barred because the handle would be freed
// twice.
class ResourceModule {
 public:
  ResourceModule() : m_h(LoadLibraryExW(kResourceName, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~ResourceModule() {
    if (m_h) FreeLibrary(m_h);
  }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;
  HMODULE get() const { return m_h; }

 private:
  HMODULE m_h;
};

// The entries must stay in the order of the texts array in DrawTexts, which shares their index.
// QRect built from two points includes both corners, so the first rectangle is 409 - 178 + 1 = 232
// pixels wide.
const TextPlace kPlaces[kTextCount] = {
    {QRect(QPoint(178, 10), QPoint(409, 59)), 8, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
    {QRect(QPoint(185, 155), QPoint(389, 179)), 18, Qt::AlignHCenter | Qt::AlignTop},
    {QRect(QPoint(10, 185), QPoint(389, 199)), 12, Qt::AlignRight | Qt::AlignTop},
    {QRect(QPoint(10, 205), QPoint(389, 219)), 12, Qt::AlignRight | Qt::AlignTop},
};

QString fromWide(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

// The reference height of the picture's band, in dialog units: the top of the separator line in
// the basic layout, a little higher in the extended one.
int referenceUnits(Layout layout) { return layout == Layout::Basic ? 150 : 146; }

}  // namespace

const TextPlace* TextPlaces() { return kPlaces; }

// String 103 lies in block 103 / 16 + 1 = 7, at entry 103 % 16 = 7. Entries vary in length, so the
// seven before it have to be stepped over. An entry of length 0 gives an empty prefix, just as a
// missing block does.
std::u16string CaptionPrefix(LANGID language) {
  ResourceModule lib;
  if (!lib.get()) return {};
  // String tables are blocks of 16 entries, each a length and that many units.
  HRSRC res = FindResourceExW(lib.get(), RT_STRING, MAKEINTRESOURCEW(kCaptionPrefixId / 16 + 1), language);
  if (!res) return {};
  HGLOBAL data = LoadResource(lib.get(), res);
  const auto* p = static_cast<const uint8_t*>(data ? LockResource(data) : nullptr);
  const DWORD size = SizeofResource(lib.get(), res);
  if (!p) return {};
  size_t at = 0;
  for (UINT entry = 0; entry < 16; ++entry) {
    // Both the length word and the characters are checked against the block size before they are
    // read, so a truncated block ends in an empty prefix.
    if (at + 2 > size) return {};
    const size_t len = static_cast<size_t>(p[at] | (p[at + 1] << 8));
    at += 2;
    if (at + 2 * len > size) return {};
    if (entry == kCaptionPrefixId % 16) {
      std::u16string text(len, u'\0');
      // Units are put together from single bytes, low byte first, which needs no alignment of the
      // resource data.
      for (size_t i = 0; i < len; ++i) text[i] = static_cast<char16_t>(p[at + 2 * i] | (p[at + 2 * i + 1] << 8));
      return text;
    }
    at += 2 * len;
  }
  return {};
}

QString Caption(const AboutInfo& info) {
  const std::u16string prefix = CaptionPrefix(static_cast<LANGID>(info.dwLanguage & 0xFFFF));
  return QString::fromUtf16(prefix.data(), static_cast<qsizetype>(prefix.size())) + fromWide(info.pszCaptionSuffix);
}

// Compares the whole value, while Caption looks at the low 16 bits alone: 0x10419 selects the
// prefix of language 1049 but picture 101.
int PictureId(DWORD language) { return language == 1049 ? kPictureRussian : kPictureOther; }

QImage LoadPicture(int id) {
  ResourceModule lib;
  if (!lib.get()) return {};
  // Any id other than 104 loads picture 101.
  const std::u16string name = id == kPictureRussian ? u"104" : u"101";
  const std::vector<uint8_t> bytes = qx::loadResourceImage(lib.get(), name);
  if (bytes.empty()) return {};
  QImage img;
  if (!img.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return {};
  // A 32-bit format is needed because QPainter cannot draw on a palette image, and DrawTexts
  // paints straight onto the result.
  return img.convertToFormat(QImage::Format_RGB32);
}

void DrawTexts(QImage& picture, const AboutInfo& info) {
  if (picture.isNull()) return;
  const char16_t* texts[kTextCount] = {info.pszTopText, info.pszHeadline, info.pszVersion, info.pszLegal};
  QPainter painter(&picture);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(QColor::fromRgb(kTextColour));
  QFont font = QApplication::font();
  font.setFamily(QStringLiteral("MS Sans Serif"));
  font.setBold(true);
  // Drawn as the system draws dialog texts: whole pixels, no smoothing.
  font.setStyleStrategy(QFont::NoAntialias);
  for (int i = 0; i < kTextCount; ++i) {
    if (!texts[i]) continue;
    font.setPixelSize(kPlaces[i].pixelHeight);
    painter.setFont(font);
    // Replaces the clip of the previous text; drawText by itself lets long text run out of its
    // rectangle.
    painter.setClipRect(kPlaces[i].rect);
    painter.drawText(kPlaces[i].rect, kPlaces[i].flags, fromWide(texts[i]));
  }
}

// The sample has 52 letters, so width / 26 is twice the average width, and adding 1 before halving
// rounds to nearest: 338 pixels give 13, then 7. The lower bound of 1 keeps the units from
// collapsing to zero.
DialogUnits DialogBaseUnits(const QFont& font) {
  const QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits u;
  u.baseX = std::max(1, (width / 26 + 1) / 2);
  u.baseY = std::max(1, fm.height());
  return u;
}

TAboutDlg::TAboutDlg(const AboutInfo& info, Layout layout, QWidget* parent) : QDialog(parent), m_layout(layout) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setWindowTitle(Caption(info));
  // Must come before any geometry, as all positions below are scaled by it. With base units 6 and
  // 13 the basic dialog is (286 * 6 + 2) / 4 = 429 pixels wide and (173 * 13 + 4) / 8 = 281 high.
  m_units = DialogBaseUnits(font());
  const bool basic = layout == Layout::Basic;
  setFixedSize(m_units.x(286), m_units.y(basic ? 173 : 229));

  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setObjectName(QStringLiteral("IDOK"));
  m_ok->setDefault(true);
  m_ok->setAutoDefault(true);
  const int okLeft = basic ? 231 : 230, okTop = basic ? 156 : 208;
  m_ok->setGeometry(m_units.x(okLeft), m_units.y(okTop), m_units.x(49), m_units.y(14));
  connect(m_ok, &QPushButton::clicked, this, [this] { done(1); });

  m_separator = new QFrame(this);
  m_separator->setObjectName(QStringLiteral("separator"));
  m_separator->setFrameShape(QFrame::HLine);
  m_separator->setFrameShadow(QFrame::Sunken);
  // One unit can round down to a single pixel with a small font, hence the minimum height of 2.
  m_separator->setGeometry(m_units.x(6), m_units.y(basic ? 150 : 201), m_units.x(275), std::max(2, m_units.y(1)));

  m_pictureId = PictureId(info.dwLanguage);
  m_picture = LoadPicture(m_pictureId);
  DrawTexts(m_picture, info);

  // What the dialog shows, readable by callers that only see a QWidget.
  setProperty("pictureId", m_pictureId);
  setProperty("topText", fromWide(info.pszTopText));
  setProperty("headline", fromWide(info.pszHeadline));
  setProperty("version", fromWide(info.pszVersion));
  setProperty("legal", fromWide(info.pszLegal));
  m_ok->setFocus();
}

// Centres the picture across the client area and within the band above the reference height. For a
// 410 by 224 picture in the basic layout with base units 6 and 13, x is 214 - 205 = 9 and y is 244
// / 2 - 112 = 10.
QPoint TAboutDlg::PictureOrigin() const {
  const QRect client = rect();
  const int x = (client.left() + client.left() + client.width()) / 2 - m_picture.width() / 2;
  const int y = m_units.y(referenceUnits(m_layout)) / 2 - m_picture.height() / 2;
  return {x, y};
}

void TAboutDlg::CenterWindow() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  const bool useOwner = owner && owner->isVisible() && !owner->isMinimized();
  QScreen* screen = useOwner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
  const QRect centre = useOwner ? owner->frameGeometry() : work;
  // Before the first show the frame may not be known yet, so the size is never taken smaller than
  // the dialog itself.
  const QSize size = frameGeometry().size().expandedTo(this->size());
  int x = centre.left() + (centre.width() - size.width()) / 2;
  int y = centre.top() + (centre.height() - size.height()) / 2;
  // Pulls the dialog back to the edge it crosses. In a work area from 0 to 1920, a 435-pixel
  // dialog over a 400-pixel owner at 1700 starts at 1683, would end at 2118, and moves to 1485.
  if (x < work.left())
    x = work.left();
  else if (x + size.width() > work.left() + work.width())
    x = work.left() + work.width() - size.width();
  if (y < work.top())
    y = work.top();
  else if (y + size.height() > work.top() + work.height())
    y = work.top() + work.height() - size.height();
  move(x, y);
}

// QDialog routes both Escape and closing through here; its own version would end with 0 instead of
// 2.
void TAboutDlg::reject() { done(2); }

void TAboutDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (m_picture.isNull()) return;
  QPainter painter(this);
  painter.drawImage(PictureOrigin(), m_picture);
}

int RunAboutDlg(const AboutInfo* info, Layout layout) {
  if (!info) return -1;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Widgets may be used only on the application object's thread, so other threads are turned away
  // before one is created.
  if (!app || QThread::currentThread() != app->thread()) return -1;
  // On the heap: should the owner go while the dialog runs, it takes the dialog with it.
  QPointer<TAboutDlg> dlg = new TAboutDlg(*info, layout, QApplication::activeWindow());
  dlg->CenterWindow();
  const int result = dlg->exec();
  // The guarded pointer turns null if the dialog was destroyed during exec; neither the dialog nor
  // the result may be relied on then, and deleting it again is avoided.
  if (!dlg) return 2;  // closed with its owner, not with OK
  delete dlg.data();
  return result;
}

}  // namespace qx::about
