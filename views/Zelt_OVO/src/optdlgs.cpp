/*
 * Builds the options dialogs of the orbit view and the dialog for an export comment. The view and
 * wave dialogs each work on their own copy of the attributes: the pages write accepted changes
 * into that copy and mark themselves modified, and Apply assigns the copy to the live options and
 * saves it. Sample buttons on the pages show the pens, fonts and colours of the copy. The flags
 * loading_ and filling_ tell changes made by the code from those made by the user. A dialog must
 * destroy its pages before its copy, because they keep raw pointers into it.
 */
#include "optdlgs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

#include "module.h"
#include "qx/com.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "qxchart/strings.h"

namespace ovo {

using qx::chart::CColorButton;
using qx::chart::chartDialogs;
using qx::chart::CLineButton;
using qx::chart::CRangeEdit;
using qx::chart::CTextViewButton;
using qx::chart::CUIOptions;
using qx::chart::DlgItem;
using qx::chart::ItemDef;
using qx::chart::ItemList;
using qx::chart::ParamsKind;
using qx::chart::RangeValueDiffers;

namespace {

// The object name is the decimal control id; DlgItem and objectName().toInt() rely on it to get
// from an id to a widget and back. The text is set only where the class has setText, so the helper
// also compiles for a QTreeWidget or a QFrame.
template <class T>
T* control(QWidget* parent, int id, const QRect& g, const QString& text = {}) {
  T* w = new T(parent);
  w->setObjectName(QString::number(id));
  w->setGeometry(g);
  if constexpr (requires { w->setText(text); }) {
    if (!text.isEmpty()) w->setText(text);
  }
  return w;
}

constexpr int kMinTextHeight = 9;
constexpr int kMaxTextHeight = 36;

}  // namespace

// Without options, or while they have no language, the Russian texts (1049) are used, so a dialog
// is not left without captions.
QString OptText(const CUIOptions* options, unsigned id) {
  return ovoText(options && options->GetLanguage() ? options->GetLanguage() : LANGID(1049), id);
}

// ---- Marker line button ----

void CMarkerLineButton::SetMarkerPen(const CGrPen& pen) {
  markerPen_ = pen;
  update();
}

void CMarkerLineButton::SetMarkerKind(int kind) {
  kind_ = kind;
  update();
}

// Draws five markers over the line painted by the base class. On a button 100 wide, w is 88 and
// step 17, so the markers stand 14, 31, 48, 65 and 82 from the left edge. A kind other than tick
// or circle leaves the plain line.
void CMarkerLineButton::PaintButton(qx::chart::ChartDC& dc, const RECT& r) {
  CLineButton::PaintButton(dc, r);  // the background and the line at mid height
  if (kind_ != kTick && kind_ != kCircle) return;
  // The marker pen and brush are selected inside a saved state, so the context has let go of the
  // local brush before it is destroyed at the end of the method.
  const int saved = dc.SaveDC();
  const int y = (r.top + r.bottom) / 2;
  const int w = r.right - r.left - 12;
  const int step = w / 5;
  const int first = r.left + 6 + (w / 5) / 2;
  // The marker size follows the line width: a line pen 1 wide gives markers reaching 3 above and
  // below the line, one 2 wide gives 6.
  const int h = 3 * static_cast<int>(GetPen().GetLogPen().lopnWidth.x);
  const CGrBrush brush(markerPen_.GetLogPen().lopnColor);
  dc.SelectObject(markerPen_);
  dc.SelectObject(brush);
  for (int i = 0; i < 5; ++i) {
    const int x = first + i * step;
    if (kind_ == kTick) {
      dc.MoveTo(x, y - h);
      dc.LineTo(x, y + h);
    } else {
      dc.Ellipse(x - h, y - h, x + h, y + h);
    }
  }
  dc.RestoreDC(saved);
}

// ---- Width edits ----

double CWidthInRotationEdit::UpperLimit() const {
  // The largest width is the distance between the two limits, first in seconds. Limits 2 s apart
  // at 25 rotations per second allow 50 rotations; below 1e-6 the frequency is treated as absent
  // and the figure stays in seconds.
  const double seconds = CRangeEdit::UpperLimit() - LowerLimit();
  return rps_ >= 1e-6 ? seconds * rps_ : seconds;
}

// ---- Dialog base ----

COV_OptDlg::COV_OptDlg(COV_UIOptions* options, QWidget* parent)
    : CSV_OptDlg(options, options ? options->UserStorage() : nullptr, parent), ovoOptions_(options) {}

void COV_OptDlg::Initialize() {
  // Once initialized_ is set the call returns at once, so applied_ is not cleared while the dialog
  // is in use.
  if (initialized_) return;
  // Each opening starts without an earlier Apply.
  applied_ = false;
  hasApply_ = false;
  CSV_OptDlg::Initialize();
  apply_->setObjectName(QStringLiteral("542"));
  if (!options_) return;
  cancel_->setText(OptText(options_, 1160));
  ok_->setText(OptText(options_, 1158));
}

// ---- View parameter pages ----

COV_ViewParamsPageWindow::COV_ViewParamsPageWindow(CUIOptions* options, int templateId, ParamsKind kind,
                                                   COV_PictAttr* copy, QString title)
    : CSV_ParamsPageWindow(options, templateId, kind, std::move(title)), copy_(copy) {}

// Ties a button to the colour cycle of the page: a click runs OnColorClicked with the id, which
// asks GetColor for the present value and passes the choice to SetColor. A page that adds a button
// must therefore handle its id in both functions.
template <class B>
B* COV_ViewParamsPageWindow::AddColorControl(int id, const QRect& g) {
  B* b = control<B>(this, id, g);
  b->setToolTip(Text(1359));
  connect(b, &QPushButton::clicked, this, [this, id] { OnColorClicked(id); });
  return b;
}

// Adds a whole-number field and its up-down control, both limited to 9 to 36. The start value is
// clamped, so a stored height of 40 starts the up-down at 36.
CRangeEdit* COV_ViewParamsPageWindow::AddHeightEdit(int editId, int upDownId, const QRect& g, int height) {
  CRangeEdit* e = control<CRangeEdit>(this, editId, g);
  e->SetLimits(kMinTextHeight, kMaxTextHeight);
  e->SetFormat("%.0f");
  AddUpDown(upDownId, editId, QRect(g.right() + 1, g.top(), 16, g.height()), kMinTextHeight, kMaxTextHeight,
            std::clamp(height, kMinTextHeight, kMaxTextHeight));
  // The pair of ids goes into the first free slot, marked by id 0, where SetIntValue looks it up
  // later; without the break it would fill all free slots.
  for (auto& pair : upDownEdit_) {
    if (pair[0] == 0) {
      pair[0] = upDownId;
      pair[1] = editId;
      break;
    }
  }
  // A value typed is applied while it lies within the heights; the field clamps it when it loses
  // the focus, which applies the clamped value.
  connect(e, &QLineEdit::textChanged, this, [this, e, editId] {
    double v = 0;
    // Typing 12 passes through 1, which is below 9 and is not applied; the attribute changes once
    // the text reads 12. While loading_ is set the text comes from the attributes and must not be
    // written back.
    if (loading_ || !e->IsInRange(&v)) return;
    SetTextHeight(editId, static_cast<int>(v));
  });
  return e;
}

// SetTextHeight of a page knows its field by the edit id, so the up-down id is translated first:
// 774 becomes 773 on the axes page and 807 becomes 806 on the label page.
void COV_ViewParamsPageWindow::SetIntValue(int upDownId, int value) {
  for (const auto& pair : upDownEdit_)
    if (pair[0] == upDownId) SetTextHeight(pair[1], value);
}

void COV_ViewParamsPageWindow::OnColorClicked(int id) {
  COLORREF current = 0;
  // An id that the page has no colour for ends the click before a dialog opens.
  if (!GetColor(id, &current)) return;
  COLORREF chosen = current;
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  // The dialog works directly on chosen, so a refusal puts back the colour held before and
  // SetColor receives the old value.
  if (!chartDialogs().colorDialog(chosen, owner)) chosen = current;
  SetColor(id, chosen);
}

// The repaint is limited to a visible page, while the modified mark is set in either case; an id
// without a control just sets the mark.
void COV_ViewParamsPageWindow::Changed(int id) {
  if (isVisible())
    if (QWidget* w = DlgItem<QWidget>(this, id)) w->update();
  SetModified(true);
}

// Panel

COV_PaneParamsPage::COV_PaneParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title)
    : CSV_ParamsPageT(options, ParamsKind::View, copy, std::move(title)) {
  control<QLabel>(this, 760, QRect(7, 7, 200, 16), Text(1332));
  control<QLabel>(this, 761, QRect(14, 28, 200, 16), Text(1330));
  control<QLabel>(this, 762, QRect(21, 50, 90, 20), Text(1328));
  back_ = AddColorControl<CColorButton>(763, QRect(120, 48, 80, 24));
  control<QLabel>(this, 764, QRect(21, 80, 90, 20), Text(1329));
  frame_ = AddColorControl<CLineButton>(765, QRect(120, 78, 80, 24));
  grid_ = control<QCheckBox>(this, 759, QRect(21, 112, 180, 20), Text(1333));
  // clicked is sent for clicks and not for setChecked, so LoadValues can set the box without
  // marking the page modified.
  connect(grid_, &QCheckBox::clicked, this, [this] {
    copy_->Pane().v.grid = grid_->isChecked() ? 1 : 0;
    SetModified(true);
  });
  setMinimumSize(320, 150);
  LoadValues();
}

void COV_PaneParamsPage::LoadValues() {
  COV_PaneAttr& p = copy_->Pane();
  back_->SetColor(p.v.backColor);
  // The frame sample takes the pane background as its own, so the frame pen is seen against the
  // colour it will have behind it.
  frame_->SetColor(p.v.backColor);
  frame_->SetPen(*p.GetFramePen());
  grid_->setChecked(p.v.grid != 0);
}

bool COV_PaneParamsPage::GetColor(int id, COLORREF* colour) const {
  const COV_PaneAttr& p = copy_->Pane();
  if (id == 763) *colour = p.v.backColor;
  else if (id == 765) *colour = p.v.frameColor;
  else return false;
  return true;
}

// The background goes to both samples as a plain colour. The frame colour is part of a pen, so
// Rebuild has to run between storing the colour and fetching the pen; otherwise the sample would
// keep showing the earlier one.
void COV_PaneParamsPage::SetColor(int id, COLORREF colour) {
  COV_PaneAttr& p = copy_->Pane();
  if (id == 763) {
    p.v.backColor = colour;
    back_->SetColor(colour);
    frame_->SetColor(colour);
  } else if (id == 765) {
    p.v.frameColor = colour;
    p.Rebuild();
    frame_->SetPen(*p.GetFramePen());
  } else {
    return;
  }
  Changed(id);
}

// Axes

COV_AxeParamsPage::COV_AxeParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title)
    : CSV_ParamsPageT(options, ParamsKind::View, copy, std::move(title)) {
  control<QLabel>(this, 760, QRect(7, 7, 200, 16), Text(1332));
  control<QLabel>(this, 776, QRect(21, 30, 90, 20), Text(1336));
  line_ = AddColorControl<CLineButton>(777, QRect(120, 28, 80, 24));
  control<QLabel>(this, 778, QRect(21, 60, 90, 20), Text(1345));
  fill_ = AddColorControl<CLineButton>(779, QRect(120, 58, 80, 24));
  control<QLabel>(this, 780, QRect(21, 90, 90, 20), Text(1346));
  text_ = AddColorControl<CTextViewButton>(781, QRect(120, 88, 150, 24));
  text_->SetSampleText(QStringLiteral(" 0123456789"));
  control<QLabel>(this, 772, QRect(21, 124, 90, 20), Text(1344));
  height_ = AddHeightEdit(773, 774, QRect(120, 122, 40, 22), copy_->Axe().v.textHeight);
  setMinimumSize(320, 160);
  LoadValues();
}

void COV_AxeParamsPage::LoadValues() {
  COV_AxeAttr& a = copy_->Axe();
  const COLORREF back = copy_->Pane().v.backColor;
  line_->SetColor(back);
  line_->SetPen(*a.GetAxePen());
  fill_->SetColor(back);
  fill_->SetPen(*a.GetFillPen());
  text_->SetColor(back);
  text_->SetFont(*a.GetFont());
  // The flag covers both the up-down and the text, since either may change the field's text, and
  // the textChanged handler would then take the loaded height for an edit and mark the page
  // modified.
  loading_ = true;
  if (auto* upDown = DlgItem<QScrollBar>(this, 774)) upDown->setValue(a.v.textHeight);
  height_->setText(QString::asprintf("%d", a.v.textHeight));
  loading_ = false;
}

// The pane page shares copy_ and may have changed the background since this page was last active,
// so the samples take the colour again on activation.
int COV_AxeParamsPage::OnSetActive() {
  const COLORREF back = copy_->Pane().v.backColor;
  for (CColorButton* b : {static_cast<CColorButton*>(line_), static_cast<CColorButton*>(fill_),
                          static_cast<CColorButton*>(text_)})
    b->SetColor(back);
  return 0;
}

bool COV_AxeParamsPage::GetColor(int id, COLORREF* colour) const {
  const COV_AxeAttr& a = copy_->Axe();
  if (id == 777) *colour = a.v.lineColor;
  else if (id == 779) *colour = a.v.fillColor;
  else if (id == 781) *colour = a.v.textColor;
  else return false;
  return true;
}

// One Rebuild renews the pens and the font together; after it, only the sample belonging to the id
// is handed its new object. An unknown id returns before anything is rebuilt or marked modified.
void COV_AxeParamsPage::SetColor(int id, COLORREF colour) {
  COV_AxeAttr& a = copy_->Axe();
  if (id == 777) a.v.lineColor = colour;
  else if (id == 779) a.v.fillColor = colour;
  else if (id == 781) a.v.textColor = colour;
  else return;
  a.Rebuild();
  if (id == 777) line_->SetPen(*a.GetAxePen());
  if (id == 779) fill_->SetPen(*a.GetFillPen());
  if (id == 781) text_->SetFont(*a.GetFont());
  Changed(id);
}

void COV_AxeParamsPage::SetTextHeight(int id, int height) {
  if (id != 773) return;
  COV_AxeAttr& a = copy_->Axe();
  a.v.textHeight = height;
  a.Rebuild();
  text_->SetFont(*a.GetFont());
  // The height shows in the text sample, so 781 is repainted and not the field 773 in which the
  // user may still be typing.
  Changed(781);
}

// Lines

COV_LineParamsPage::COV_LineParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title)
    : CSV_ParamsPageT(options, ParamsKind::View, copy, std::move(title)) {
  control<QLabel>(this, 760, QRect(7, 7, 200, 16), Text(1332));
  control<QLabel>(this, 787, QRect(21, 30, 130, 20), Text(1348));
  graph_ = AddColorControl<CMarkerLineButton>(788, QRect(160, 28, 100, 24));
  control<QLabel>(this, 789, QRect(21, 60, 130, 20), Text(3012));
  marks_ = AddColorControl<CMarkerLineButton>(790, QRect(160, 58, 100, 24));
  control<QLabel>(this, 791, QRect(21, 90, 130, 20), Text(3013));
  path_ = AddColorControl<CMarkerLineButton>(792, QRect(160, 88, 100, 24));
  control<QLabel>(this, 799, QRect(21, 120, 130, 20), Text(1354));
  cursor_ = AddColorControl<CMarkerLineButton>(800, QRect(160, 118, 100, 24));
  // The kinds set the two mark samples apart: ticks across the line for the phase marks, circles
  // for their path.
  marks_->SetMarkerKind(CMarkerLineButton::kTick);
  path_->SetMarkerKind(CMarkerLineButton::kCircle);
  setMinimumSize(320, 160);
  LoadValues();
}

CMarkerLineButton* COV_LineParamsPage::Button(int id) const {
  return id == 788 ? graph_ : id == 790 ? marks_ : id == 792 ? path_ : id == 800 ? cursor_ : nullptr;
}

void COV_LineParamsPage::LoadValues() {
  COV_LineAttr& l = copy_->Line();
  OnSetActive();
  graph_->SetPen(*l.GetSignalPen());
  graph_->SetMarkerPen(*l.GetSignalPen());
  // The phase-mark sample combines two pens: its line is the signal pen and its ticks are the
  // phase-mark pen. The other three samples use one pen for both parts.
  marks_->SetPen(*l.GetSignalPen());
  marks_->SetMarkerPen(*l.GetPhaseMarkPen());
  path_->SetPen(*l.GetPhaseMarkPathPen());
  path_->SetMarkerPen(*l.GetPhaseMarkPathPen());
  cursor_->SetPen(*l.GetCursorPen());
  cursor_->SetMarkerPen(*l.GetCursorPen());
}

// As on the axes page, the background belongs to the pane attributes and can change on another
// page. LoadValues uses the same method for the first setting.
int COV_LineParamsPage::OnSetActive() {
  const COLORREF back = copy_->Pane().v.backColor;
  for (CMarkerLineButton* b : {graph_, marks_, path_, cursor_}) b->SetColor(back);
  return 0;
}

bool COV_LineParamsPage::GetColor(int id, COLORREF* colour) const {
  const COV_LineAttr& l = copy_->Line();
  if (id == 788) *colour = l.v.graphColor;
  else if (id == 790) *colour = l.v.markColor;
  else if (id == 792) *colour = l.v.markPathColor;
  else if (id == 800) *colour = l.v.cursorColor;
  else return false;
  return true;
}

void COV_LineParamsPage::SetColor(int id, COLORREF colour) {
  COV_LineAttr& l = copy_->Line();
  if (id == 788) l.v.graphColor = colour;
  else if (id == 790) l.v.markColor = colour;
  else if (id == 792) l.v.markPathColor = colour;
  else if (id == 800) l.v.cursorColor = colour;
  else return;
  l.Rebuild();
  switch (id) {
    case 788:
      // The graph pen is also the line of the phase-mark sample.
      graph_->SetPen(*l.GetSignalPen());
      graph_->SetMarkerPen(*l.GetSignalPen());
      marks_->SetPen(*l.GetSignalPen());
      // Colour 788 shows in two buttons: the phase-mark sample is repainted here, the graph sample
      // by the common call after the switch.
      Changed(790);
      break;
    case 790: marks_->SetMarkerPen(*l.GetPhaseMarkPen()); break;
    case 792:
      path_->SetPen(*l.GetPhaseMarkPathPen());
      path_->SetMarkerPen(*l.GetPhaseMarkPathPen());
      break;
    // Only 800 arrives here, because an id outside the four has already returned from the chain
    // above.
    default:
      cursor_->SetPen(*l.GetCursorPen());
      cursor_->SetMarkerPen(*l.GetCursorPen());
      break;
  }
  Changed(id);
}

// Labels

COV_LabelParamsPage::COV_LabelParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title)
    : CSV_ParamsPageT(options, ParamsKind::View, copy, std::move(title)) {
  control<QLabel>(this, 760, QRect(7, 7, 200, 16), Text(1332));
  control<QLabel>(this, 809, QRect(21, 30, 90, 20), Text(1328));
  back_ = AddColorControl<CColorButton>(810, QRect(120, 28, 80, 24));
  control<QLabel>(this, 813, QRect(21, 60, 90, 20), Text(1356));
  tick_ = AddColorControl<CLineButton>(814, QRect(120, 58, 80, 24));
  control<QLabel>(this, 815, QRect(21, 90, 90, 20), Text(1346));
  text_ = AddColorControl<CTextViewButton>(816, QRect(120, 88, 150, 24));
  control<QLabel>(this, 805, QRect(21, 124, 90, 20), Text(1344));
  height_ = AddHeightEdit(806, 807, QRect(120, 122, 40, 22), copy_->Label().v.textHeight);
  setMinimumSize(320, 160);
  LoadValues();
}

// The samples stand on the label's own background and not on that of the pane, so a change on the
// pane page has no effect on them and no refresh on activation is needed.
void COV_LabelParamsPage::LoadValues() {
  COV_LabelAttr& l = copy_->Label();
  back_->SetColor(l.v.backColor);
  tick_->SetColor(l.v.backColor);
  tick_->SetPen(*l.GetMarkPen());
  text_->SetColor(l.v.backColor);
  text_->SetFont(*l.GetFont());
  loading_ = true;
  if (auto* upDown = DlgItem<QScrollBar>(this, 807)) upDown->setValue(l.v.textHeight);
  height_->setText(QString::asprintf("%d", l.v.textHeight));
  loading_ = false;
}

bool COV_LabelParamsPage::GetColor(int id, COLORREF* colour) const {
  const COV_LabelAttr& l = copy_->Label();
  if (id == 810) *colour = l.v.backColor;
  else if (id == 814) *colour = l.v.tickColor;
  else if (id == 816) *colour = l.v.textColor;
  else return false;
  return true;
}

// A new background goes to all three samples as a plain colour. The tick and text colours end up
// in a pen and a font, so they need Rebuild first; the text colour reaches its sample with the
// font.
void COV_LabelParamsPage::SetColor(int id, COLORREF colour) {
  COV_LabelAttr& l = copy_->Label();
  if (id == 810) {
    l.v.backColor = colour;
    back_->SetColor(colour);
    tick_->SetColor(colour);
    text_->SetColor(colour);
  } else if (id == 814 || id == 816) {
    (id == 814 ? l.v.tickColor : l.v.textColor) = colour;
    l.Rebuild();
    if (id == 814) tick_->SetPen(*l.GetMarkPen());
    else text_->SetFont(*l.GetFont());
  } else {
    return;
  }
  Changed(id);
}

void COV_LabelParamsPage::SetTextHeight(int id, int height) {
  if (id != 806) return;
  COV_LabelAttr& l = copy_->Label();
  l.v.textHeight = height;
  l.Rebuild();
  text_->SetFont(*l.GetFont());
  Changed(816);
}

// ---- View options dialog ----

COV_ViewOptDlg::COV_ViewOptDlg(COV_UIOptions* options, QWidget* parent)
    : CSV_OptDlg(options, options ? options->ViewStorage() : nullptr, parent), ovoOptions_(options) {
  setObjectName(QStringLiteral("816"));
}

// The pages point into copy_, a member that is destroyed right after this body and before the base
// class, so they have to go here.
COV_ViewOptDlg::~COV_ViewOptDlg() { DestroyPages(); }

void COV_ViewOptDlg::Initialize() {
  if (initialized_) return;
  applied_ = false;
  hasApply_ = true;
  if (ovoOptions_) {
    // The device is read once per opening: 0 is the screen, any other value becomes 1, the
    // printer. Apply uses the same device_, so the copy returns to the set it came from even if
    // the option changes meanwhile.
    device_ = ovoOptions_->ViewDialogDevice() != 0 ? 1 : 0;
    // The copy has to exist before the base call, since CreatePages passes its address to the
    // pages and their constructors read the values from it.
    copy_ = std::make_unique<COV_PictAttr>(device_);
    copy_->Assign(device_ ? ovoOptions_->PrinterAttr() : ovoOptions_->ScreenAttr());
  }
  CSV_OptDlg::Initialize();
  apply_->setObjectName(QStringLiteral("542"));
  if (!ovoOptions_) return;
  setWindowTitle(OptText(options_, device_ ? 1382 : 1381));
  apply_->setText(OptText(options_, 1159));
  apply_->setEnabled(false);
  cancel_->setText(OptText(options_, 1160));
}

void COV_ViewOptDlg::CreatePages() {
  AddPage(new COV_PaneParamsPage(ovoOptions_, copy_.get(), OptText(options_, 1334)));
  AddPage(new COV_AxeParamsPage(ovoOptions_, copy_.get(), OptText(options_, 1335)));
  AddPage(new COV_LineParamsPage(ovoOptions_, copy_.get(), OptText(options_, 1336)));
  AddPage(new COV_LabelParamsPage(ovoOptions_, copy_.get(), OptText(options_, 2072)));
}

// When one page becomes unmodified, AnyModified keeps the button enabled as long as another page
// still holds a change.
void COV_ViewOptDlg::OnParamsModified(ParamsKind, qx::chart::CSV_ParamsPageWindow*, bool modified) {
  if (apply_) apply_->setEnabled(modified || AnyModified());
}

void COV_ViewOptDlg::Apply() {
  if (!ovoOptions_ || !copy_) return;
  (device_ ? ovoOptions_->PrinterAttr() : ovoOptions_->ScreenAttr()).Assign(*copy_);
  SaveSettings(*copy_);
}

// SendMessageW returns after the owner has handled the message, so the refresh is done before the
// dialog goes on. It comes after the live attributes have been replaced; without an owner window
// nothing is sent.
void COV_ViewOptDlg::AfterApply() {
  if (QWidget* owner = ovoOptions_ ? ovoOptions_->GetOwnerWindow() : nullptr)
    SendMessageW(owner, ovoMessages().refreshView, 0, 0);
}

int RunViewOptionsDialog(COV_UIOptions& options, QWidget* owner) {
  COV_ViewOptDlg dialog(&options, owner);
  return dialog.DoModal();
}

// ---- Range pages ----

namespace {

// Members ending in Text are string ids, the others are control ids. The X and the Y page classes
// pass the same table to their base, so one numbering holds for both.
qx::chart::RangePageIds ovoRangeIds() {
  qx::chart::RangePageIds ids;
  ids.limitFrom = 712;
  ids.limitTo = 714;
  ids.intervalFrom = 705;
  ids.intervalTo = 707;
  ids.byData = 709;
  ids.byHand = 710;
  ids.limitsUnit = 715;
  ids.intervalUnit = 708;
  ids.limitsCaption = 718;
  ids.limitsLine = 719;
  ids.intervalCaption = 716;
  ids.intervalLine = 717;
  ids.limitFromLabel = 711;
  ids.limitToLabel = 713;
  ids.intervalFromLabel = 704;
  ids.intervalToLabel = 706;
  ids.unitsCaption = 720;
  ids.unitsLine = 721;
  ids.acceleration = 701;
  ids.velocity = 702;
  ids.displacement = 703;
  ids.limitsText = 1181;
  ids.intervalText = 1182;
  ids.byDataText = 1190;
  ids.byHandText = 1191;
  ids.fromText = 1172;
  ids.toText = 1173;
  ids.unitsText = 1374;
  ids.accelerationText = 2067;
  ids.velocityText = 2066;
  ids.displacementText = 2065;
  return ids;
}

}  // namespace

// The cast is unchecked, so the options must really be a COV_UIOptions; the page constructors
// below ensure this by taking that type.
COV_RangePageWindow::COV_RangePageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title)
    : CSV_RangePageWindow(options, templateId, kind, std::move(title), nullptr, ovoRangeIds()),
      ovoOptions_(static_cast<COV_UIOptions*>(options)) {}

COV_RangeYPageWindow::COV_RangeYPageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title)
    : CSV_RangeYPageWindow(options, templateId, kind, std::move(title), nullptr, ovoRangeIds()),
      ovoOptions_(static_cast<COV_UIOptions*>(options)) {}

QString COV_RangeYPageWindow::GetUnitText() {
  QString text;
  UnitLabel(GetUnitKind(), ovoOptions_->DataUnit(), ovoOptions_->UnitSystem(), ovoOptions_->GetLanguage(), &text);
  return text;
}

COV_Wave_Y_ParamsPage::COV_Wave_Y_ParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, int* orbitUnit,
                                             QString title)
    : CSV_ParamsPageT(options, ParamsKind::Wave, std::move(title)), wave_(wave), unit_(orbitUnit) {}

// Each orbit unit has its own Y range record. The unit is read through the pointer on each call,
// so the page follows a change of the dialog's unit without being told. The index is clamped: -1
// gives record 0, too large a value gives record kOrbitUnitCount - 1.
RangeRecord* COV_Wave_Y_ParamsPage::GetRange() {
  const int unit = std::clamp(*unit_, 0, kOrbitUnitCount - 1);
  return &wave_->Block().y[static_cast<size_t>(unit)];
}

COV_Wave_X_ParamsPage::COV_Wave_X_ParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, QString title)
    : CSV_ParamsPageT(options, ParamsKind::Wave, std::move(title)), wave_(wave) {
  fromTo_ = control<QRadioButton>(this, 213, QRect(14, 150, 80, 20));
  rotations_ = control<QRadioButton>(this, 211, QRect(14, 176, 80, 20));
  rotationsEdit_ = control<CWidthInRotationEdit>(this, 721, QRect(100, 176, 90, 22));
  control<QLabel>(this, 722, QRect(196, 176, 110, 20));
  seconds_ = control<QRadioButton>(this, 212, QRect(14, 202, 80, 20));
  secondsEdit_ = control<CWidthInSecEdit>(this, 720, QRect(100, 202, 90, 22));
  control<QLabel>(this, 723, QRect(196, 202, 110, 20));
  setMinimumSize(320, 230);
  auto* group = new QButtonGroup(this);
  // The object names turn into command ids: 213 is the from-to window (kind 2), 211 the width in
  // rotations (kind 0) and 212 the width in seconds (kind 1).
  for (QRadioButton* b : {fromTo_, rotations_, seconds_}) {
    group->addButton(b);
    const int id = b->objectName().toInt();
    connect(b, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
  }
  for (CRangeEdit* e : {static_cast<CRangeEdit*>(rotationsEdit_), static_cast<CRangeEdit*>(secondsEdit_)})
    connect(e, &QLineEdit::textChanged, this, [this, e] { onWidthChanged(e); });
}

// The edits are child widgets and live on until the QWidget base is destroyed. Cutting both links
// here keeps a late text change or loss of focus from calling into a page that is already partly
// gone.
COV_Wave_X_ParamsPage::~COV_Wave_X_ParamsPage() {
  for (CRangeEdit* e : {static_cast<CRangeEdit*>(rotationsEdit_), static_cast<CRangeEdit*>(secondsEdit_)}) {
    e->SetNotifyWindow(nullptr);
    e->disconnect(this);
  }
}

void COV_Wave_X_ParamsPage::OnInitDialog() {
  DataBlock& b = WidthSettings();
  // A width in rotations needs a known rotation, so without one kind 0 becomes kind 2, the from-to
  // window. This must come before LoadValues picks the radio button from the kind.
  if (!b.rotationKnown && b.xWindowKind == 0) b.xWindowKind = 2;
  rotations_->setEnabled(b.rotationKnown != 0);
  rotationsEdit_->setEnabled(b.rotationKnown != 0);
  rotationsEdit_->SetRotationsPerSecond(b.rotationFrequency);
  rotationsEdit_->SetFormat("%.1f");
  secondsEdit_->SetFormat("%.3f");
  for (CRangeEdit* e : {static_cast<CRangeEdit*>(rotationsEdit_), static_cast<CRangeEdit*>(secondsEdit_)})
    e->SetNotifyWindow(this);
  fromTo_->setText(Text(2096));
  rotations_->setText(Text(2097));
  seconds_->setText(Text(2097));
  DlgItem<QLabel>(this, 723)->setText(Text(2099));
  DlgItem<QLabel>(this, 722)->setText(Text(2098));
  COV_RangePageWindow::OnInitDialog();
  // Runs after the base call, so the width ends up matching the view held in the range record and
  // not the width stored earlier.
  WidthFromRange();
}

void COV_Wave_X_ParamsPage::LoadValues() {
  const int32_t type = WidthSettings().xWindowKind;
  (type == 0 ? rotations_ : type == 1 ? seconds_ : fromTo_)->setChecked(true);
  EnableWidthControls();
  COV_RangePageWindow::LoadValues();
}

// Only the inputs of the chosen kind can be edited: the two interval fields for 2, the rotations
// for 0 if the rotation is known, the seconds for 1.
void COV_Wave_X_ParamsPage::EnableWidthControls() {
  const int32_t type = WidthSettings().xWindowKind;
  intervalFrom_->setEnabled(type == 2);
  intervalTo_->setEnabled(type == 2);
  rotationsEdit_->setEnabled(type == 0 && WidthSettings().rotationKnown);
  secondsEdit_->setEnabled(type == 1);
}

void COV_Wave_X_ParamsPage::Reload() {
  COV_RangePageWindow::Reload();
  DataBlock& b = WidthSettings();
  // Without the flag onWidthChanged could store the rounded text back: a width of 2.34 rotations
  // reads 2.3 in the one-decimal format.
  loading_ = true;
  loadValue(rotationsEdit_, b.widthRotations);
  loadValue(secondsEdit_, b.widthSeconds);
  loading_ = false;
  // Validation waits until the flag is down again, so a text corrected by it would be taken into
  // the settings like a typed one.
  rotationsEdit_->Validate();
  secondsEdit_->Validate();
}

// The limit fields also bound the widths; CWidthInRotationEdit::UpperLimit works out the largest
// width from them. Null pointers undo the link.
void COV_Wave_X_ParamsPage::LinkEdits(bool on) {
  COV_RangePageWindow::LinkEdits(on);
  for (CRangeEdit* e : {static_cast<CRangeEdit*>(rotationsEdit_), static_cast<CRangeEdit*>(secondsEdit_)}) {
    e->SetMinField(on ? limitFrom_ : nullptr);
    e->SetMaxField(on ? limitTo_ : nullptr);
  }
}

// The base class sees the command first; an id other than the three radio buttons maps to -1 and
// ends here. A click on the kind already chosen ends here too, so it cannot throw the view back to
// the start of the limits.
void COV_Wave_X_ParamsPage::OnCommand(int id) {
  COV_RangePageWindow::OnCommand(id);
  const int type = id == 213 ? 2 : id == 211 ? 0 : id == 212 ? 1 : -1;
  if (type < 0 || type == WidthSettings().xWindowKind) return;
  WidthSettings().xWindowKind = type;
  EnableWidthControls();
  // With false the view starts again at the lower limit. For kind 2 the call returns without a
  // change, so the interval stays as it was.
  RangeFromWidth(false);
  SetModified(true);
}

// A width in range goes into the settings only; the view follows when Apply calls RangeFromWidth.
// The comparison keeps an unchanged value, for example after reformatting, from marking the page
// modified.
void COV_Wave_X_ParamsPage::onWidthChanged(CRangeEdit* edit) {
  if (loading_) return;
  double v = 0;
  if (!edit->IsInRange(&v)) return;
  double& stored = edit == rotationsEdit_ ? WidthSettings().widthRotations : WidthSettings().widthSeconds;
  if (!RangeValueDiffers(v, stored)) return;
  stored = v;
  SetModified(true);
}

// The two width fields are handled here and do not reach the base class, whose handling is left
// for the limit and interval fields.
void COV_Wave_X_ParamsPage::OnEditKillFocus(CRangeEdit* field) {
  if (field == rotationsEdit_ || field == secondsEdit_) {
    field->Validate();
    GetRange()->viewMode = 2;
    return;
  }
  COV_RangePageWindow::OnEditKillFocus(field);
}

// Gives the view in force. In viewMode 1 it spans the whole limits, taken from the data when
// rangeMode is 1 and from the manual pair otherwise; in another mode it is the stored viewMin to
// viewMax.
void COV_Wave_X_ParamsPage::effectiveView(double* from, double* to) const {
  const RangeRecord& r = wave_->Block().x;
  if (r.viewMode == 1) {
    *from = r.rangeMode == 1 ? r.dataMin : r.manualMin;
    *to = r.rangeMode == 1 ? r.dataMax : r.manualMax;
  } else {
    *from = r.viewMin;
    *to = r.viewMax;
  }
}

// The reverse of RangeFromWidth: a view from 0.5 to 2.5 s gives a width of 2 s, or 50 rotations at
// a frequency of 25. Kind 2 has no width, so neither stored width changes.
void COV_Wave_X_ParamsPage::WidthFromRange() {
  DataBlock& b = WidthSettings();
  if (b.xWindowKind != 0 && b.xWindowKind != 1) return;
  double from = 0, to = 0;
  effectiveView(&from, &to);
  loading_ = true;
  if (b.xWindowKind == 1) {
    b.widthSeconds = to - from;
    loadValue(secondsEdit_, b.widthSeconds);
  } else {
    b.widthRotations = (to - from) * b.rotationFrequency;
    loadValue(rotationsEdit_, b.widthRotations);
  }
  loading_ = false;
}

// Turns the stored width into a view of that length. With fromViewStart false the view begins at
// the lower limit: limits 0 to 10 and a width of 4 give 0 to 4, while a width of 12 is cut to 0 to
// 10. With true the present start is kept as long as the width fits above it.
void COV_Wave_X_ParamsPage::RangeFromWidth(bool fromViewStart) {
  DataBlock& b = WidthSettings();
  RangeRecord& r = b.x;
  double w = 0;
  if (b.xWindowKind == 1) {
    w = b.widthSeconds;
  } else if (b.xWindowKind == 0) {
    // Without a rotation frequency a width in rotations gives no time.
    if (!(b.rotationFrequency >= 1e-6)) return;
    w = b.widthRotations / b.rotationFrequency;
  } else {
    return;
  }
  const double upper = limitTo_->GetValue();
  if (!fromViewStart) {
    const double from = limitFrom_->GetValue();
    r.viewMin = from;
    r.viewMax = std::min(from + w, upper);
  } else {
    double from = 0, to = 0;
    effectiveView(&from, &to);
    // At the upper limit the view is moved back and not shortened: start 8, width 4 and limit 10
    // give an end of 10 and a start of 6.
    to = std::min(from + w, upper);
    from = to - w;
    r.viewMin = from;
    r.viewMax = to;
    // Each view field is bounded by the other: the one that moves away from it goes first.
    loading_ = true;
    if (from > intervalTo_->GetValue()) {
      loadValue(intervalTo_, r.viewMax);
      loadValue(intervalFrom_, r.viewMin);
    } else {
      loadValue(intervalFrom_, r.viewMin);
      loadValue(intervalTo_, r.viewMax);
    }
    loading_ = false;
  }
  // Mode 2 makes the two stored values count; in mode 1 effectiveView would pass over them and
  // return the whole limits.
  r.viewMode = 2;
}

// ---- Data view page ----

COV_WaveParamsPage::COV_WaveParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, QString title)
    : CSV_ParamsPageT(options, ParamsKind::Wave, std::move(title)), wave_(wave) {
  original_ = control<QCheckBox>(this, 739, QRect(7, 7, 300, 20), Text(1392));
  list_ = control<QTreeWidget>(this, 742, QRect(7, 32, 320, 150));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setHeaderLabels({Text(1396), Text(1397), Text(1398)});
  // The viewport may have no width yet; the substitute 316 then gives columns of 158, 79 and 79.
  const int width = list_->viewport()->width() > 0 ? list_->viewport()->width() : 316;
  list_->setColumnWidth(0, width / 2);
  list_->setColumnWidth(1, width / 4);
  list_->setColumnWidth(2, width / 4);
  control<QPushButton>(this, 743, QRect(7, 190, 100, 26), Text(1175));
  control<QPushButton>(this, 744, QRect(113, 190, 100, 26), Text(1174));
  control<QPushButton>(this, 745, QRect(219, 190, 100, 26), Text(1176));
  setMinimumSize(334, 222);
  // SetActiveFilter sets this box from code, so the connection uses clicked; with toggled such a
  // change would run OnCommand again.
  connect(original_, &QCheckBox::clicked, this, [this] { OnCommand(739); });
  for (int id : {743, 744, 745})
    connect(DlgItem<QPushButton>(this, id), &QPushButton::clicked, this, [this, id] { OnCommand(id); });
  // itemChanged also comes for changes made by the code, which is why the methods that fill or
  // check rows set filling_ around their work.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { onItemChanged(item); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableButtons(); });
  LoadValues();
}

void COV_WaveParamsPage::LoadValues() {
  WaveFlags& f = wave_->Flags();
  // Either the original signal or a filter has to be shown. Settings with neither get the original
  // switched on, and the page counts as modified because the copy now differs from what was
  // loaded.
  if (!f.showOriginal && ActiveFilterIndex() < 0) {
    f.showOriginal = 1;
    SetModified(true);
  }
  original_->setChecked(f.showOriginal != 0);
  FillList();
  EnableButtons();
}

void COV_WaveParamsPage::setRow(QTreeWidgetItem* item, const ItemDef& filter) {
  // The earlier flag is restored and not simply cleared, because FillList calls this with filling_
  // already set and goes on filling.
  const bool was = filling_;
  filling_ = true;
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setText(0, QString::fromStdString(filter.name));
  item->setCheckState(0, filter.shown ? Qt::Checked : Qt::Unchecked);
  item->setText(1, QString::asprintf("%.0f", filter.low));
  item->setText(2, QString::asprintf("%.0f", filter.high));
  filling_ = was;
}

void COV_WaveParamsPage::selectRow(int row) {
  // An index outside the list yields a null item, so selecting row 0 of an empty list does
  // nothing.
  QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
  if (!item) return;
  list_->setCurrentItem(item);
  item->setSelected(true);
  list_->scrollToItem(item);
}

// Rows are added in the order of the filters, and the other methods use a row number directly as a
// filter index. Sorting the list would break that match.
void COV_WaveParamsPage::FillList() {
  filling_ = true;
  list_->clear();
  for (const ItemDef& filter : wave_->Filters()) {
    auto* item = new QTreeWidgetItem;
    setRow(item, filter);
    list_->addTopLevelItem(item);
  }
  selectRow(0);
  filling_ = false;
}

int COV_WaveParamsPage::selectedRow() const {
  QTreeWidgetItem* item = list_->currentItem();
  // A tree can have a current item that is not selected; that counts as no row, and buttons 744
  // and 745 stay disabled.
  if (!item || !item->isSelected()) return -1;
  return list_->indexOfTopLevelItem(item);
}

void COV_WaveParamsPage::EnableButtons() {
  const bool selected = selectedRow() >= 0;
  DlgItem<QPushButton>(this, 744)->setEnabled(selected);
  DlgItem<QPushButton>(this, 745)->setEnabled(selected);
}

// Keeps the choice exclusive: an index shows that filter alone, -1 the original signal alone. The
// filters, their check boxes, the original box and showOriginal change together here. The modified
// marks are left to the callers.
void COV_WaveParamsPage::SetActiveFilter(int index) {
  ItemList& filters = wave_->Filters();
  const bool was = filling_;
  // setCheckState sends itemChanged; without the flag onItemChanged would call this method again
  // in the middle of the loop.
  filling_ = true;
  for (size_t i = 0; i < filters.size(); ++i) {
    filters[i].shown = static_cast<int>(i) == index;
    if (QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(i)))
      item->setCheckState(0, filters[i].shown ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = was;
  original_->setChecked(index == -1);
  wave_->Flags().showOriginal = index == -1 ? 1 : 0;
}

int COV_WaveParamsPage::ActiveFilterIndex() const {
  const ItemList& filters = wave_->Filters();
  for (size_t i = 0; i < filters.size(); ++i)
    if (filters[i].shown) return static_cast<int>(i);
  return -1;
}

void COV_WaveParamsPage::OnCommand(int id) {
  ItemList& filters = wave_->Filters();
  WaveFlags& f = wave_->Flags();
  const LANGID language = options_ ? options_->GetLanguage() : LANGID(0);
  switch (id) {
    case 739:
      // When the original is switched off something must take its place, and that is the first
      // filter. With an empty list nothing can, so SetActiveFilter(-1) checks the box again.
      if (original_->isChecked() || filters.empty())
        SetActiveFilter(-1);
      else
        SetActiveFilter(0);
      EnableButtons();
      f.modified = 1;
      SetModified(true);
      return;
    case 743: {
      if (filters.size() >= kMaxFilters) return;  // the list format holds no more
      // The filter starts with the limits 0 and 500 and joins the list only after the GUID has
      // been made and the dialog accepted, so a failure or a cancel leaves everything as it was.
      ItemDef filter;
      filter.low = 0.0;
      filter.high = 500.0;
      filter.shown = true;
      filter.changed = true;
      if (FAILED(CoCreateGuid(&filter.guid))) return;
      if (!chartDialogs().filterDialog(filter, language, this)) return;
      filters.push_back(filter);
      auto* item = new QTreeWidgetItem;
      setRow(item, filter);
      filling_ = true;
      list_->addTopLevelItem(item);
      filling_ = false;
      // Counted after push_back, so this is the index of the new filter: with two filters before,
      // it is 2. The new filter becomes the one in use.
      const int row = static_cast<int>(filters.size()) - 1;
      SetActiveFilter(row);
      selectRow(row);
      EnableButtons();
      f.modified = 1;
      f.filtersChanged = 1;
      SetModified(true);
      return;
    }
    case 744: {
      const int row = selectedRow();
      if (row < 0 || row >= static_cast<int>(filters.size())) return;
      // A reference and not a copy: an accepted dialog changes the filter inside the list, and
      // setRow then shows the new values in the same row.
      ItemDef& filter = filters[static_cast<size_t>(row)];
      // The dialog edits a copy: a cancelled edit leaves the filter as it was.
      if (!chartDialogs().filterDialog(filter, language, this)) return;
      setRow(list_->topLevelItem(row), filter);
      selectRow(row);
      // filtersChanged depends on the filter's own changed mark, while the page counts as modified
      // after an accepted dialog in either case.
      if (filter.changed) f.filtersChanged = 1;
      SetModified(true);
      EnableButtons();
      return;
    }
    case 745: {
      const int row = selectedRow();
      if (row < 0 || row >= static_cast<int>(filters.size())) return;
      filling_ = true;
      // takeTopLevelItem hands the item to the caller, so it is deleted here. The filter with the
      // same index is erased before a new row is selected, which keeps rows and filters in step.
      delete list_->takeTopLevelItem(row);
      filling_ = false;
      filters.erase(filters.begin() + row);
      if (list_->topLevelItemCount() > 0) selectRow(0);
      // A filter in use stays in use under its new index; if it was the one removed, the first
      // remaining one takes over. With A and B listed and B in use, removing A leaves index 0,
      // still B; removing B finds none and falls back to 0, now A. With no filter left the
      // original signal comes back.
      if (!f.showOriginal) {
        if (!filters.empty()) {
          const int active = ActiveFilterIndex();
          SetActiveFilter(active >= 0 ? active : 0);
        } else {
          SetActiveFilter(-1);
        }
      }
      f.modified = 1;
      f.filtersChanged = 1;
      SetModified(true);
      EnableButtons();
      return;
    }
    default: return;
  }
}

void COV_WaveParamsPage::onItemChanged(QTreeWidgetItem* item) {
  if (filling_ || !item) return;
  const int row = list_->indexOfTopLevelItem(item);
  ItemList& filters = wave_->Filters();
  if (row < 0 || row >= static_cast<int>(filters.size())) return;
  const bool checked = item->checkState(0) == Qt::Checked;
  // itemChanged is sent for text changes as well; a check state equal to the stored one means
  // there is nothing to switch.
  if (checked == filters[static_cast<size_t>(row)].shown) return;
  // A click on a check box makes that filter the one in use; unchecking it checks it again.
  SetActiveFilter(row);
  wave_->Flags().modified = 1;
  SetModified(true);
}

// ---- Wave options dialog ----

COV_WaveOptDlg::COV_WaveOptDlg(COV_UIOptions* options, QWidget* parent) : COV_OptDlg(options, parent) {
  setObjectName(QStringLiteral("757"));
}

// The pages point to wave_ and unit_, both members of this dialog, so they are destroyed while
// these still exist.
COV_WaveOptDlg::~COV_WaveOptDlg() { DestroyPages(); }

// The unit and the wave attributes are copied before the base call, because CreatePages passes
// pointers to both. The start page is chosen after it, when there are pages to choose from.
void COV_WaveOptDlg::Initialize() {
  if (initialized_) return;
  if (ovoOptions_) {
    unit_ = ovoOptions_->OrbitUnit();
    wave_ = std::make_unique<COV_WaveAttr>();
    wave_->Assign(ovoOptions_->WaveAttr());
  }
  COV_OptDlg::Initialize();
  if (ovoOptions_) SetStartPage(ovoOptions_->WaveDialogPage());
}

void COV_WaveOptDlg::CreatePages() {
  setWindowTitle(OptText(options_, 1384));
  AddPage(new COV_WaveParamsPage(ovoOptions_, wave_.get(), OptText(options_, 1109)));
  AddPage(new COV_Wave_Y_ParamsPage(ovoOptions_, wave_.get(), &unit_, OptText(options_, 2070)));
  xPage_ = new COV_Wave_X_ParamsPage(ovoOptions_, wave_.get(), OptText(options_, 2069));
  AddPage(xPage_);
}

void COV_WaveOptDlg::Apply() {
  if (!ovoOptions_ || !wave_) return;
  // RangeFromWidth reads the limits from the fields of the page, so it is skipped if the page was
  // not initialised and the fields hold nothing loaded. It has to come before the assignment, or a
  // typed width would not reach the live view.
  if (xPage_ && xPage_->IsInitialized()) xPage_->RangeFromWidth(true);
  ovoOptions_->WaveAttr().Assign(*wave_);
  SaveSettings(*wave_);
  // The orbit unit is kept beside the wave copy and not inside it, so it is written back
  // separately.
  ovoOptions_->SetOrbitUnit(unit_);
}

int RunWaveOptionsDialog(COV_UIOptions& options, QWidget* owner) {
  COV_WaveOptDlg dialog(&options, owner);
  return dialog.DoModal();
}

// ---- Save-parameters dialog ----

COV_SaveParamsDlg::COV_SaveParamsDlg(qx::chart::OutputParams* params, LANGID language, QWidget* parent)
    : QDialog(parent), params_(params), language_(language) {
  setObjectName(QStringLiteral("817"));
  resize(560, 260);
  comment_ = control<QPlainTextEdit>(this, 507, QRect(28, 40, 516, 168));
  comment_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  control<QLabel>(this, 508, QRect(14, 12, 100, 16));
  control<QFrame>(this, 512, QRect(126, 14, 416, 16));
  auto* ok = control<QPushButton>(this, IDOK, QRect(360, 220, 85, 26), QStringLiteral("OK"));
  // Neither button is an automatic default, so the Enter key does not close the dialog by pressing
  // one of them.
  ok->setAutoDefault(false);
  auto* cancel = control<QPushButton>(this, IDCANCEL, QRect(455, 220, 85, 26), QStringLiteral("Cancel"));
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns -1 without parameters, and DoModal then returns -1 without showing the dialog.
int COV_SaveParamsDlg::OnInitDialog() {
  if (!params_) return -1;
  // The comment's lines end in CR LF, as the exports split them.
  QString comment = QString::fromStdString(params_->comment);
  // The text field uses a bare line feed as its line end; OnOK puts the carriage returns back.
  comment_->setPlainText(comment.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  const uint32_t format = params_->exportKind;
  // Kinds 0 and 1 have a title of their own, another kind leaves the title empty.
  setWindowTitle(format == 0 ? ovoText(language_, 1225) : format == 1 ? ovoText(language_, 1226) : QString());
  qx::chart::SetGroupCaption(this, 508, 512, ovoText(language_, 1219));
  if (auto* f = DlgItem<QFrame>(this, 512)) f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  if (auto* c = DlgItem<QPushButton>(this, IDCANCEL)) c->setText(ovoText(language_, 1160));
  return 1;
}

int COV_SaveParamsDlg::DoModal() {
  if (OnInitDialog() < 0) return -1;
  return qx::chart::RunModal(*this);
}

void COV_SaveParamsDlg::OnOK() {
  if (!params_) {
    reject();
    return;
  }
  // The line ends are widened before the cut, so the length limit applies to the form that is
  // stored: two letters, a line break and two letters are 5 characters in the field and 6 here.
  QString text = comment_->toPlainText().replace(u'\n', QStringLiteral("\r\n")).left(qx::chart::kMaxCommentLength);
  if (text.endsWith(u'\r')) text.chop(1);  // a line break cut in two
  params_->comment = text.toStdString();
  QDialog::accept();
}

}  // namespace ovo
