// The line parameters dialog CTV_DlgLineParam (template 440): the colour of a line on its preview
// button (243), its style in an owner-drawn list (204: line styles, or marker kinds in marker
// mode) and its width (208). The dialog works on its own copy of the caller's values; OK hands
// them back (the width truncated to a whole number), Cancel leaves the caller's values as they
// were, also after a colour was chosen.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QStyledItemDelegate>

#include "qx/types.h"
#include "qxchart/pickers.h"
#include "stylebuttons.h"

namespace tvo {

// The values of a line the dialog edits.
struct TV_LineParams {
  COLORREF background = 0;  // of the preview
  COLORREF color = 0;
  int style = 0;  // the position in the style list
  int width = 1;
  bool markers = false;  // the list offers marker kinds, the preview a solid line with markers
};

// Control numbers of the dialog.
inline constexpr int kIdLineColor = 243;
inline constexpr int kIdLineStyle = 204;
inline constexpr int kIdLineWidth = 208;

// One item of the style list into the rectangle: a black line of the item's pen style (solid in
// marker mode) across its middle, in marker mode three markers of its kind on it (5 wide, 2 above
// to 3 below the line, a quarter of the width apart from a quarter less 2); a selected item is
// inverted, a focused one framed.
void DrawStyleItem(ChartDC& dc, const RECT& r, int code, bool markers, bool selected, bool focused);

class CTV_StyleListDelegate : public QStyledItemDelegate {
 public:
  CTV_StyleListDelegate(bool markers, QObject* parent) : QStyledItemDelegate(parent), markers_(markers) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  bool markers_;
};

// The style list: its items and its shown entry drawn as DrawStyleItem draws them.
class CTV_StyleCombo : public QComboBox {
 public:
  CTV_StyleCombo(bool markers, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool markers_;
};

class CTV_DlgLineParam : public QDialog {
 public:
  CTV_DlgLineParam(TV_LineParams* params, LANGID language, QWidget* parent = nullptr);
  // IDOK (the caller's values replaced) or IDCANCEL.
  int DoModal();
  // The colour chooser on the line colour; OK of the chooser takes the colour into the preview.
  void OnColor();
  void OnStyleChanged(int index);
  // The preview: the background, the width read from the field (truncated), the colour and the
  // style (solid in marker mode).
  void UpdatePreview();
  void accept() override;

  CLinePointButton* Preview() const { return preview_; }
  const TV_LineParams& Values() const { return work_; }

 protected:
  void moveEvent(QMoveEvent* event) override;

 private:
  TV_LineParams* params_;
  TV_LineParams work_;
  CLinePointButton* preview_ = nullptr;
  CTV_StyleCombo* styles_ = nullptr;
  qx::chart::CRangeEdit* width_ = nullptr;
};

}  // namespace tvo
