#include "qx/ui/window.h"
#include "promptform.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include "qx/module.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxfw/registry.h"
#include "shellids.h"

namespace {

// The words' colour, dark teal (0x404000 as a Windows colour, blue-green-red).
const QColor kTextColour(0x00, 0x40, 0x40);

// The picture kept in the form for when the resource library has none: 410 x 224.
QPixmap defaultPicture() {
  QPixmap pm(410, 224);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, 224);
  g.setColorAt(0, QColor(200, 216, 208));
  g.setColorAt(1, QColor(120, 152, 160));
  p.fillRect(pm.rect(), g);
  QFont f = p.font();
  f.setPixelSize(40);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kTextColour);
  p.drawText(QRect(0, 30, 410, 60), Qt::AlignCenter, QStringLiteral("QX"));
  return pm;
}

// A one-pixel black frame around a picture.
void drawFrame(QPaintDevice& picture) {
  QPainter p(&picture);
  p.setPen(Qt::black);
  p.drawRect(0, 0, picture.width() - 1, picture.height() - 1);
}

QString trimmed(const std::u16string& s) { return QString::fromStdU16String(s).trimmed(); }

// The last picture decoded from a resource library, framed, with what identifies it: the
// library's path, the language and the file's size and change time. Decoding is most of what
// showing the splash costs, and a splash shown again shows the same picture.
struct DecodedSplash {
  std::mutex mutex;  // guards the members below
  std::string path;
  LANGID language = 0;
  off_t size = -1;
  timespec changed{};
  QPixmap picture;  // null: the library has no picture for the language
};
DecodedSplash& decodedSplash() {
  // Never destroyed: a picture outlives no application. Only the GUI thread shows the splash.
  static auto* d = new DecodedSplash;
  return *d;
}

// The framed picture of the language from the resource library; null when it has none. The
// picture is shared with the kept one, not copied.
QPixmap resourcePicture(const std::string& resourcePath, LANGID language) {
  struct stat st {};
  const bool known = ::stat(resourcePath.c_str(), &st) == 0;
  DecodedSplash& d = decodedSplash();
  {
    std::lock_guard lock(d.mutex);
    if (known && d.path == resourcePath && d.language == language && d.size == st.st_size &&
        d.changed.tv_sec == st.st_mtim.tv_sec && d.changed.tv_nsec == st.st_mtim.tv_nsec)
      return d.picture;
  }
  QImage image;
  const std::u16string path = qx::toUtf16(resourcePath);
  if (HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    const std::u16string name = u"IDB_SPLASH_SCREEN_" + qx::toUtf16(std::to_string(language));
    const std::vector<uint8_t> bytes = qx::loadResourceImage(h, name);
    if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) image = QImage();
    FreeLibrary(h);
  } else {
    return QPixmap();  // not kept: the library may be there next time
  }
  QPixmap picture;
  if (!image.isNull()) {
    picture = QPixmap::fromImage(std::move(image));
    drawFrame(picture);
  }
  if (known) {
    std::lock_guard lock(d.mutex);
    d.path = resourcePath;
    d.language = language;
    d.size = st.st_size;
    d.changed = st.st_mtim;
    d.picture = picture;
  }
  return picture;
}

}  // namespace

std::u16string TPromptForm::DefaultVersionWord() { return u"Версия"; }
std::u16string TPromptForm::DefaultEditionWord() { return u"Стандарт"; }

TPromptForm::TPromptForm(std::string ownResourcePath, LANGID language, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_resourcePath(std::move(ownResourcePath)),
      m_language(language) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setObjectName(QStringLiteral("PromptForm"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));  // silver
  setPalette(pal);
  setAutoFillBackground(true);
  resize(590, 361);

  m_image = new QLabel(this);
  m_image->setObjectName(QStringLiteral("Image1"));
  m_image->move(0, 0);

  m_version = new QLabel(this);
  m_version->setObjectName(QStringLiteral("lblVersion"));
  m_version->setGeometry(24, 186, 361, 23);
  m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont fv = m_version->font();
  fv.setPixelSize(16);
  m_version->setFont(fv);

  m_edition = new QLabel(this);
  m_edition->setObjectName(QStringLiteral("lblEdition"));
  m_edition->setGeometry(176, 154, 215, 23);
  m_edition->setAlignment(Qt::AlignCenter);
  QFont fe = m_edition->font();
  fe.setPixelSize(18);
  fe.setBold(true);
  m_edition->setFont(fe);

  for (QLabel* l : {m_version, m_edition}) {
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette lp = l->palette();
    lp.setColor(QPalette::WindowText, kTextColour);
    l->setPalette(lp);
  }
  // The texts and the size are settled at once, so that the form is right before it is shown.
  FormShow();
}

void TPromptForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  raise();  // topmost without moving or resizing
}

void TPromptForm::FormShow() {
  // The picture of the language from the resource library (framed when decoded); the built-in
  // one otherwise. The one-pixel black frame is drawn on the picture while it is still the only
  // copy, so that framing it copies nothing.
  QPixmap picture;
  if (!m_resourcePath.empty()) {
    picture = resourcePicture(m_resourcePath, m_language);
    m_resourcePicture = !picture.isNull();
  }
  if (!m_resourcePicture) {
    picture = defaultPicture();
    drawFrame(picture);
  }
  m_image->setPixmap(picture);
  m_image->resize(picture.size());
  resize(m_image->width() + 2 * m_image->x(), m_image->height() + 2 * m_image->y());

  std::u16string version = DefaultVersionWord();
  std::u16string edition = DefaultEditionWord();
  std::error_code ec;
  if (!m_resourcePath.empty() && std::filesystem::exists(m_resourcePath, ec)) {
    TResLoader own(m_resourcePath.c_str());
    if (wstrclass::wstring w = own.w(qx::shell::IDS_VERSION_WORD); !w.empty()) version = w.view();
    if (wstrclass::wstring w = own.w(qx::shell::IDS_EDITION_WORD); !w.empty()) edition = w.view();
  }
  m_version->setText(trimmed(version + u" 3.2 "));
  m_edition->setText(QString::fromStdU16String(edition));

  qx::ui::centreOnScreen(this);
}
