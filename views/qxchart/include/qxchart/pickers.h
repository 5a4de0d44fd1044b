// Sample buttons of colours, lines and text appearance, and a numeric edit field that keeps its
// value inside limits. The buttons only display; their owner sets the colour, pen or font and
// opens the chooser when a button is clicked.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "qxchart/drawing.h"

namespace qx::chart {

// A button painted in one colour.
class CColorButton : public QPushButton {
 public:
  explicit CColorButton(QWidget* parent = nullptr);
  COLORREF GetColor() const { return colour_; }
  void SetColor(COLORREF c);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Paints into the rectangle with the context (device units).
  virtual void PaintButton(ChartDC& dc, const RECT& r);

 private:
  COLORREF colour_ = 0;
};

// A line in a pen over the background colour, 6 pixels short of both ends, at mid height.
class CLineButton : public CColorButton {
 public:
  explicit CLineButton(QWidget* parent = nullptr) : CColorButton(parent) {}
  CGrPen& GetPen() { return pen_; }
  void SetPen(const CGrPen& pen);

 protected:
  void PaintButton(ChartDC& dc, const RECT& r) override;

 private:
  CGrPen pen_{1, 0, PS_SOLID};
};

// A sample text in a font and colour over the background colour, centred on one line.
class CTextViewButton : public CColorButton {
 public:
  explicit CTextViewButton(QWidget* parent = nullptr) : CColorButton(parent) {}
  CGrFont& GetFont() { return font_; }
  void SetFont(const CGrFont& font);
  void SetBkMode(int mode) { bkMode_ = mode; }
  const QString& GetSampleText() const { return text_; }
  void SetSampleText(const QString& text);

 protected:
  void PaintButton(ChartDC& dc, const RECT& r) override;

 private:
  int bkMode_ = TRANSPARENT;
  CGrFont font_{nullptr, 9, 0};
  QString text_ = QStringLiteral(" 0123456789 ");
};

class CRangeEdit;

// Told when a range field loses the focus (after it validated itself).
class IEditKillFocusSink {
 public:
  virtual ~IEditKillFocusSink() = default;
  virtual void OnEditKillFocus(CRangeEdit* field) = 0;
};

// A numeric field with limits, a number format and optional minimum and maximum fields whose
// values are its limits while they are set. It accepts digits, "-", backspace, "." and the
// user's decimal sign, and reads both signs.
class CRangeEdit : public QLineEdit {
 public:
  explicit CRangeEdit(QWidget* parent = nullptr);
  ~CRangeEdit() override = default;

  double GetValue() const;
  bool IsInRange(double* value) const;
  // The value clamped into the limits, written back and shown; whether it was inside.
  bool SetValue(double& value);
  void Validate();

  void SetLimits(double lower, double upper);
  // The limits a value is held in: the linked fields' values while they are set, else the fixed
  // limits. Fields of a special kind bound their values otherwise.
  virtual double LowerLimit() const;
  virtual double UpperLimit() const;
  double GetLowerLimit() const { return lower_; }
  double GetUpperLimit() const { return upper_; }
  void SetMinField(CRangeEdit* field) { minField_ = field; }
  void SetMaxField(CRangeEdit* field) { maxField_ = field; }
  void SetNotifyWindow(IEditKillFocusSink* sink) { notify_ = sink; }
  // "%.<n>f" or "%<width>.<n>f" (blanks in front up to the width); other formats are read as
  // "%.0f".
  void SetFormat(const std::string& format);
  const std::string& GetFormat() const { return format_; }
  // The characters typed into a field: digits, "-", backspace, "." and the decimal sign given.
  static bool AcceptsChar(QChar c, QChar decimalSign);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void limits(double& lower, double& upper) const;

  double lower_ = -1e12;
  double upper_ = 1e12;
  CRangeEdit* minField_ = nullptr;
  CRangeEdit* maxField_ = nullptr;
  IEditKillFocusSink* notify_ = nullptr;
  std::string format_ = "%.0f";
  int precision_ = 0;
  int width_ = 0;
};

// The user's decimal sign.
QChar userDecimalSign();
// A number read as atof does, in the C locale, after the user's decimal sign became ".".
double parseDecimal(const QString& text);
// The value with that many decimals, C locale.
QString formatFixed(double value, int precision);

}  // namespace qx::chart
