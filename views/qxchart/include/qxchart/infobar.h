// The information (status) bar of the chart controls' panes: a row of parts given by their right
// edges, each a text drawn by the bar itself. Assistive technologies read it as a status bar whose
// children are its parts (static texts, in order, then the bar's own child widgets), its name the
// parts' texts joined; a changed text tells them.
#pragma once

#include <QRect>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <vector>

namespace qx::chart {

class CInfoBar : public QWidget {
 public:
  explicit CInfoBar(QWidget* parent = nullptr);
  // Right edges; -1 reaches the end. The texts of the parts kept stay, a new part is empty.
  void SetParts(const std::vector<int>& rightEdges);
  const std::vector<int>& Parts() const { return edges_; }
  // A changed text repaints the bar; an unchanged one costs a comparison.
  void SetText(int part, const QString& text);
  // The same, copied into the part's own text where it is not shared and has the room (no
  // allocation for a text that changes at each step).
  void SetTextInPlace(int part, QStringView text);
  QString Text(int part) const;
  // Whether Text(part) equals the text, without a copy.
  bool HasText(int part, const QString& text) const;
  int PartCount() const { return static_cast<int>(texts_.size()); }
  // A text in red on grey inside the part's borders, kept until the part's next SetText.
  void SetMarkedText(int part, const QString& text);
  bool IsMarked(int part) const;
  // The room between a part's edges and its text.
  static constexpr int kTextInset = 2;
  // The part's rectangle in the bar (its left edge is the previous part's right edge).
  QRect PartRect(int part) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void changed(int part);

  std::vector<int> edges_;
  std::vector<QString> texts_;
  std::vector<bool> marked_;
};

}  // namespace qx::chart
