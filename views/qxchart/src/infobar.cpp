/*
 * Shows a row of text parts and presents each of them to assistive technologies as a static text.
 * edges_, texts_ and marked_ are parallel lists that SetParts sizes together, so it must run
 * before texts can be set. The setters store a text and its mark and call changed(), which
 * schedules a repaint and, while accessibility is active, announces the new name. On the
 * accessible side, InfoBarAccessible makes InfoBarPart objects on demand, which read their text
 * and place from the bar each time.
 */
#include "qxchart/infobar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace qx::chart {

namespace {

// One part of a bar as assistive technologies see it: a static text, the part's text without the
// spaces that set it off from the border. It outlives neither its bar's interface nor the bar.
class InfoBarPart : public QAccessibleInterface {
 public:
  InfoBarPart(CInfoBar* bar, int part) : bar_(bar), part_(part) {}
  // bar_ turns null by itself when the bar is destroyed. A part also becomes invalid when SetParts
  // leaves fewer parts: index 3 is gone once there are three.
  bool isValid() const override { return bar_ && part_ < bar_->PartCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    // A part has no QObject or window of its own, so the window is found through the bar's
    // interface.
    QAccessibleInterface* p = parent();
    return p ? p->window() : nullptr;
  }
  QAccessibleInterface* parent() const override { return bar_ ? QAccessible::queryAccessibleInterface(bar_) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && bar_ ? bar_->Text(part_).trimmed() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!bar_) return {};
    const QRect r = bar_->PartRect(part_);
    return QRect(bar_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    s.invisible = !bar_ || !bar_->isVisible();
    return s;
  }
  int part() const { return part_; }

 private:
  QPointer<CInfoBar> bar_;
  int part_;
};

// The bar: a status bar whose first children are its parts, made when first asked for and
// registered until the bar's interface goes (with the bar).
class InfoBarAccessible : public QAccessibleWidget {
 public:
  explicit InfoBarAccessible(CInfoBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
  ~InfoBarAccessible() override {
    // Registering handed the part interfaces to Qt's cache, so they are deleted there by id. An id
    // of 0 marks a part that was never asked for.
    for (QAccessible::Id id : parts_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return bar()->PartCount() + QAccessibleWidget::childCount(); }
  QAccessibleInterface* child(int index) const override {
    const int parts = bar()->PartCount();
    if (index < 0) return nullptr;
    // Real child widgets follow the parts. With three parts, index 4 is child 1 of the base class;
    // indexOfChild adds the count back.
    if (index >= parts) return QAccessibleWidget::child(index - parts);
    const auto i = static_cast<size_t>(index);
    if (parts_.size() <= i) parts_.resize(i + 1, 0);
    if (!parts_[i]) parts_[i] = QAccessible::registerAccessibleInterface(new InfoBarPart(bar(), index));
    return QAccessible::accessibleInterface(parts_[i]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* p = dynamic_cast<const InfoBarPart*>(child))
      return p->isValid() && p->parent() == this ? p->part() : -1;
    const int i = QAccessibleWidget::indexOfChild(child);
    return i < 0 ? -1 : i + bar()->PartCount();
  }
  QString text(QAccessible::Text t) const override {
    // A name set on the widget wins. Otherwise the name is built from the parts, skipping blank
    // ones: " Ready ", "" and " 12 " give "Ready  12".
    if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
    QStringList texts;
    for (int i = 0; i < bar()->PartCount(); ++i) {
      const QString s = bar()->Text(i).trimmed();
      if (!s.isEmpty()) texts << s;
    }
    return texts.join(QStringLiteral("  "));
  }

 private:
  CInfoBar* bar() const { return static_cast<CInfoBar*>(widget()); }
  mutable std::vector<QAccessible::Id> parts_;
};

QAccessibleInterface* infoBarFactory(const QString&, QObject* object) {
  auto* bar = dynamic_cast<CInfoBar*>(object);
  return bar ? new InfoBarAccessible(bar) : nullptr;
}

}  // namespace

CInfoBar::CInfoBar(QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(infoBarFactory);
    return true;
  }();
  (void)installed;
}

QRect CInfoBar::PartRect(int part) const {
  if (part < 0 || part >= PartCount()) return {};
  const auto i = static_cast<size_t>(part);
  // A negative edge stands for the full width. Edges 100, 250, -1 in a bar 400 wide give parts
  // from 0 to 100, 100 to 250 and 250 to 400. Edges out of order give width 0, not a negative one.
  const int left = i == 0 ? 0 : (edges_[i - 1] < 0 ? width() : edges_[i - 1]);
  const int right = edges_[i] < 0 ? width() : edges_[i];
  return QRect(left, 0, std::max(right - left, 0), height());
}

void CInfoBar::changed(int part) {
  update();
  // Skips creating interfaces and events when no assistive technology is in use.
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this);
  QAccessibleInterface* child = bar && part >= 0 ? bar->child(part) : nullptr;
  if (child) {
    QAccessibleEvent event(child, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  // The bar's own name may be built from the parts, so it is announced too. SetParts passes -1,
  // which leads to this event alone.
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void CInfoBar::SetParts(const std::vector<int>& rightEdges) {
  edges_ = rightEdges;
  // Parts that remain keep their texts, while all marks are dropped.
  texts_.resize(edges_.size());
  marked_.assign(edges_.size(), false);
  changed(-1);
}

void CInfoBar::SetText(int part, const QString& text) {
  if (part < 0 || part >= PartCount()) return;
  const auto i = static_cast<size_t>(part);
  // The text kept and shown again (the same characters) needs no comparison.
  const QString& own = texts_[i];
  // A marked part is set even if the text is equal, since the mark has to go.
  if (!marked_[i] && own.size() == text.size() && (own.constData() == text.constData() || own == text)) return;
  texts_[i] = text;
  marked_[i] = false;
  changed(part);
}

void CInfoBar::SetTextInPlace(int part, QStringView text) {
  if (part < 0 || part >= PartCount()) return;
  const auto i = static_cast<size_t>(part);
  QString& own = texts_[i];
  if (own == text && !marked_[i]) return;
  // An unshared buffer with enough room is overwritten without a new allocation. A shared one must
  // not be written through, and data() would copy it first, so a new string is made instead.
  if (own.isDetached() && own.capacity() >= text.size()) {
    own.resize(text.size());
    std::copy_n(text.data(), text.size(), own.data());
  } else {
    own = text.toString();
  }
  marked_[i] = false;
  changed(part);
}

bool CInfoBar::HasText(int part, const QString& text) const {
  // A part that does not exist counts as having an empty text.
  return part >= 0 && part < PartCount() ? texts_[static_cast<size_t>(part)] == text : text.isEmpty();
}

void CInfoBar::SetMarkedText(int part, const QString& text) {
  if (part < 0 || part >= PartCount()) return;
  texts_[static_cast<size_t>(part)] = text;
  marked_[static_cast<size_t>(part)] = true;
  changed(part);
}

bool CInfoBar::IsMarked(int part) const {
  return part >= 0 && part < PartCount() && marked_[static_cast<size_t>(part)];
}

QString CInfoBar::Text(int part) const {
  return part >= 0 && part < PartCount() ? texts_[static_cast<size_t>(part)] : QString();
}

void CInfoBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (size_t i = 0; i < texts_.size(); ++i) {
    const QRect r = PartRect(static_cast<int>(i));
    // QRect::right() is one less than left plus width, so the edge is computed here. A part ending
    // at 100 gets its divider at x 99, inside the part; one with a negative edge gets none.
    const int right = r.left() + r.width();
    const QRect text = r.adjusted(kTextInset, 0, -kTextInset, 0);
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (marked_[i]) {
      // Red on grey inside the borders of the part.
      p.fillRect(r.adjusted(1, 1, -1, -1), QColor(127, 127, 127));
      // The red pen is limited to this text, so the divider and later parts keep the widget's pen.
      p.save();
      p.setPen(QColor(255, 0, 0));
      p.drawText(text, kFlags, texts_[i]);
      p.restore();
    } else {
      p.drawText(text, kFlags, texts_[i]);
    }
    if (edges_[i] >= 0) p.drawLine(right - 1, 2, right - 1, height() - 3);
  }
}

}  // namespace qx::chart
