// The About box of the trend chart control.
#include "about.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "init_var.h"
#include "qx/resource.h"

namespace curveview {

namespace {

// The first "%s" of the resource text takes the version; "%%" is one percent sign; anything else
// stays as it is (the text is data, never a format the C library reads).
QString substituteVersion(const QString& format, const QString& version) {
  QString out;
  bool used = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    // Pairs are consumed left to right, so "%%s" gives "%s" rather than the version: the first two
    // characters become one percent sign and the "s" is then copied alone. A "%" at the very end
    // has no partner and is copied as it stands.
    if (format[i] == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      // Once `used` is set, a later "%s" falls through to the plain copy below and stays in the
      // text.
      if (format[i + 1] == u's' && !used) {
        out += version;
        used = true;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

// The child widgets are parented to the dialog, which deletes them.
TCurveViewXAbout::TCurveViewXAbout(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral(" "));
  // With `CustomizeWindowHint` only the title bar asked for here is requested, without a system
  // menu or close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(267, 127);
  setModal(true);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(16, 16, 32, 32);
  const std::vector<uint8_t> bytes = qx::loadResourceImage(ControlModule(), u"CURVEVIEW_ICO");
  QImage icon;
  if (!bytes.empty()) icon.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  // Image data that is absent or does not decode leaves the label blank, and the dialog still
  // opens.
  if (!icon.isNull()) Image1->setPixmap(QPixmap::fromImage(icon));

  lbName = new QLabel(QStringLiteral("CurveViewX"), this);
  lbName->setObjectName(QStringLiteral("lbName"));
  QFont bold = lbName->font();
  bold.setBold(true);
  lbName->setFont(bold);
  lbName->setGeometry(64, 12, 190, 18);

  lbVersion = new QLabel(QStringLiteral("  1.0."), this);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->setGeometry(64, 34, 190, 18);

  lbRights = new QLabel(this);
  lbRights->setObjectName(QStringLiteral("lbRights"));
  lbRights->setGeometry(16, 58, 238, 28);
  lbRights->setWordWrap(true);

  OkBtn = new QPushButton(QStringLiteral("OK"), this);
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  OkBtn->setGeometry(96, 94, 75, 25);
  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

// Each text is loaded independently, so a failed load of the title, name or rights keeps what the
// constructor set.
void FillAboutTexts(TCurveViewXAbout& about) {
  QString text;
  if (LoadResText(1266, text)) about.setWindowTitle(text);
  if (LoadResText(1267, text)) about.lbName->setText(text);
  if (LoadResText(1264, text)) about.lbRights->setText(text);
  QString version;
  // The version is queried only after its format text has loaded; if either fails the label is
  // cleared, so the constructor's "  1.0." never remains.
  if (LoadResText(1265, text) && ModuleVersionText(version)) {
    about.lbVersion->setText(substituteVersion(text, version));
  } else {
    about.lbVersion->clear();
  }
}

// Blocks until the dialog closes, then returns its result code: `Accepted` for the OK button,
// `Rejected` for Escape.
int ShowAboutBox(QWidget* owner) {
  TCurveViewXAbout about(owner);
  FillAboutTexts(about);
  return about.exec();
}

}  // namespace curveview
