// The notice shown while a run collects: dialog 101, icon 102 and text 203, the caption and text
// from the program's own string table in the program language.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "notice.h"

namespace sgtimed {

namespace {

struct NoticeString {
  LANGID language;
  UINT id;
  const char16_t* text;
};
// The program's string table (a language without a table gives empty texts).
constexpr NoticeString kStrings[] = {
    {1033, kStringNotice, u"Quorvex-Standard is saving inspection data from the online monitors. Please wait..."},
    {1033, kStringCaption, u"Autoacquisition"},
    {1049, kStringNotice,
     u"Выполняется автоматическая запись обследований из стационарных приборов. Не выключайте компьютер."},
    {1049, kStringCaption, u"Автоматическая запись обследований"},
};

QString q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::u16string NoticeText(LANGID language, UINT id) {
  for (const NoticeString& s : kStrings)
    if (s.language == language && s.id == id) return s.text;
  return u"";
}

TNotice::TNotice(LANGID language, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog101"));
  // A caption and a modal frame, no system menu.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  // Dialog units of the dialog's font: a quarter of the average character width, an eighth of
  // the character height.
  const QFontMetrics fm(font());
  const auto dx = [&fm](int units) { return units * fm.averageCharWidth() / 4; };
  const auto dy = [&fm](int units) { return units * fm.height() / 8; };
  setFixedSize(dx(324), dy(42));
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("Icon102"));
  icon_->setGeometry(dx(7), dy(7), dx(21), dy(20));
  const int side = std::min(icon_->width(), icon_->height());
  icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(side, side));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("Text203"));
  text_->setGeometry(dx(38), dy(7), dx(279), dy(22));
  text_->setWordWrap(true);
  text_->setText(q(NoticeText(language, kStringNotice)));
  setWindowTitle(q(NoticeText(language, kStringCaption)));
  // Centred over the work area (the notice has no parent).
  if (const QScreen* screen = QApplication::primaryScreen(); screen && !parent) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

void TNotice::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    done(kNoticeCancelled);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done(kNoticeOk);
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace sgtimed
