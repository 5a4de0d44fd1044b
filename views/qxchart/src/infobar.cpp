#include "qxchart/infobar.h"

#include <QPainter>

#include <algorithm>

namespace qx::chart {

CInfoBar::CInfoBar(QWidget* parent) : QWidget(parent) {}

void CInfoBar::SetParts(const std::vector<int>& rightEdges) {
  edges_ = rightEdges;
  texts_.resize(edges_.size());
  marked_.assign(edges_.size(), false);
  update();
}

void CInfoBar::SetText(int part, const QString& text) {
  if (part < 0 || part >= PartCount()) return;
  const auto i = static_cast<size_t>(part);
  // The text kept and shown again (the same characters) needs no comparison.
  const QString& own = texts_[i];
  if (!marked_[i] && own.size() == text.size() && (own.constData() == text.constData() || own == text)) return;
  texts_[i] = text;
  marked_[i] = false;
  update();
}

void CInfoBar::SetTextInPlace(int part, QStringView text) {
  if (part < 0 || part >= PartCount()) return;
  const auto i = static_cast<size_t>(part);
  QString& own = texts_[i];
  if (own == text && !marked_[i]) return;
  if (own.isDetached() && own.capacity() >= text.size()) {
    own.resize(text.size());
    std::copy_n(text.data(), text.size(), own.data());
  } else {
    own = text.toString();
  }
  marked_[i] = false;
  update();
}

bool CInfoBar::HasText(int part, const QString& text) const {
  return part >= 0 && part < PartCount() ? texts_[static_cast<size_t>(part)] == text : text.isEmpty();
}

void CInfoBar::SetMarkedText(int part, const QString& text) {
  if (part < 0 || part >= PartCount()) return;
  texts_[static_cast<size_t>(part)] = text;
  marked_[static_cast<size_t>(part)] = true;
  update();
}

bool CInfoBar::IsMarked(int part) const {
  return part >= 0 && part < PartCount() && marked_[static_cast<size_t>(part)];
}

QString CInfoBar::Text(int part) const {
  return part >= 0 && part < PartCount() ? texts_[static_cast<size_t>(part)] : QString();
}

void CInfoBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int left = 0;
  for (size_t i = 0; i < texts_.size(); ++i) {
    const int right = edges_[i] < 0 ? width() : edges_[i];
    const QRect r(left, 0, std::max(right - left, 0), height());
    const QRect text = r.adjusted(kTextInset, 0, -kTextInset, 0);
    constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (marked_[i]) {
      // Red on grey inside the borders of the part.
      p.fillRect(r.adjusted(1, 1, -1, -1), QColor(127, 127, 127));
      p.save();
      p.setPen(QColor(255, 0, 0));
      p.drawText(text, kFlags, texts_[i]);
      p.restore();
    } else {
      p.drawText(text, kFlags, texts_[i]);
    }
    if (edges_[i] >= 0) p.drawLine(right - 1, 2, right - 1, height() - 3);
    left = right;
  }
}

}  // namespace qx::chart
