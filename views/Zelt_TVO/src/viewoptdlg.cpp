/*
 * Builds the option pages from fixed-position controls and ties each sample button to a field of
 * the drawing set through small closures. A click or a typed height goes the same way on every
 * page: the value is written through the closure, rebuild() renews the drawing objects, the
 * samples are repainted and the page is marked modified. The pages share one working set, so a
 * background picked on one page shows behind the samples of another. The dialog fills that set
 * before the pages exist, copies it back in Apply() and frees it after they are torn down, because
 * they keep raw pointers into it.
 */
#include "viewoptdlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>


#include "lineparamdlg.h"
#include "module.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxchart/dialogs.h"
#include "qxchart/uioptions.h"
#include "uioptions.h"

namespace tvo {

using qx::chart::CColorButton;
using qx::chart::CLineButton;
using qx::chart::CTextViewButton;
using qx::chart::DlgItem;

namespace {

// The field's limits, the up-down range and the check in SetTextHeight all use this pair, so a
// height one of them takes is not refused by another.
constexpr int kMinTextHeight = 9;
constexpr int kMaxTextHeight = 36;
constexpr int kIdGrid = 214;

}  // namespace

// --- page base ---------------------------------------------------------------------------------

CTV_ViewParamsPageWindow::CTV_ViewParamsPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage,
                                                   QString title, QWidget* notifyWindow, CTV_PictAttr* attr)
    : CTV_ParamsPageWindow(owner, templateId, modifiedMessage, std::move(title), notifyWindow), attr_(attr) {
  // The controls stand at fixed coordinates with no layout. The groups end at x 347 and the
  // tallest, on the line page, at y 243, so both fit inside this size.
  setMinimumSize(360, 250);
}

// This template constructor is defined in the source file, which works because the page classes
// that instantiate it are here too. A page written in another source file would need the
// definition moved to the header.
template <int Id>
CTV_ViewParamsPageT<Id>::CTV_ViewParamsPageT(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_PictAttr* attr)
    : CTV_ParamsPageT<Id, CTV_ViewParamsPageWindow>(owner, tvoMessages().viewParamsModified, std::move(title), dialog,
                                                    attr) {}

void CTV_ViewParamsPageWindow::addLabel(int id, unsigned text, const QRect& g) {
  TvControl<QLabel>(this, id, g)->setText(Text(text));
}

void CTV_ViewParamsPageWindow::addGroup(int id, unsigned text, const QRect& g) {
  auto* box = TvControl<QGroupBox>(this, id, g);
  box->setTitle(Text(text));
  box->lower();  // behind the controls drawn over it
}

// The kind decides the button class here and the casts in refreshSamples() later, so the two
// switches have to stay in step.
void CTV_ViewParamsPageWindow::addSample(Sample sample, const QRect& g) {
  CColorButton* b = nullptr;
  switch (sample.kind) {
    case SampleKind::Colour: b = TvControl<CColorButton>(this, sample.id, g); break;
    case SampleKind::Line: b = TvControl<CLineButton>(this, sample.id, g); break;
    case SampleKind::Text: b = TvControl<CTextViewButton>(this, sample.id, g); break;
    case SampleKind::LinePoint: b = TvControl<CLinePointButton>(this, sample.id, g); break;
  }
  b->setToolTip(Text(1215));
  // The id is copied out because the sample is moved into samples_ below. The lambda calls the
  // virtual OnSampleClicked, so the line page gets its own dialog instead of the colour chooser.
  const int id = sample.id;
  connect(b, &QPushButton::clicked, this, [this, id] { OnSampleClicked(id); });
  samples_.push_back(std::move(sample));
}

// A page has room for one height: the ids and the closure go into single members, and a second
// call would replace them.
void CTV_ViewParamsPageWindow::addHeight(int editId, int upDownId, std::function<int32_t&()> field, const QRect& g) {
  auto* edit = TvControl<CRangeEdit>(this, editId, g);
  edit->SetLimits(kMinTextHeight, kMaxTextHeight);
  edit->SetFormat("%.0f");
  // The up-down sits flush against the field: for a field at x 140 and 50 wide, right() is 189 and
  // the control starts at 190.
  AddUpDown(upDownId, editId, QRect(g.right() + 1, g.y(), 16, g.height()), kMinTextHeight, kMaxTextHeight,
            kMinTextHeight);
  heightEdit_ = editId;
  heightUpDown_ = upDownId;
  height_ = std::move(field);
  // A text that reads as a height within the limits is stored; others wait for the field to be
  // left, which clamps them.
  connect(edit, &QLineEdit::textChanged, this, [this, edit] {
    double v = 0;
    // loading_ keeps the text written by Refresh() from counting as an edit. The cast drops any
    // fraction.
    if (!loading_ && edit->IsInRange(&v)) SetTextHeight(static_cast<int>(v));
  });
}

// Typing and scrolling both end here. A value outside 9..36, or a page without a height, is
// ignored.
void CTV_ViewParamsPageWindow::SetTextHeight(int height) {
  if (!height_ || height < kMinTextHeight || height > kMaxTextHeight) return;
  if (auto* upDown = DlgItem<QScrollBar>(this, heightUpDown_); upDown && upDown->value() != height) {
    // Blocked so that moving the up-down to a typed height does not report that height back as a
    // scroll.
    const QSignalBlocker quiet(upDown);
    upDown->setValue(height);
  }
  // An unchanged height stops here, so the page is not marked modified when the field and the
  // up-down both report the same value.
  if (height_() == height) return;
  height_() = height;
  // Must come before refreshSamples(), which asks the attribute object for its current font.
  rebuild();
  refreshSamples();
  SetModified(true);
}

// Pages without a height keep heightUpDown_ at 0 and have no height_ closure, so nothing is stored
// for them.
void CTV_ViewParamsPageWindow::SetIntValue(int upDownId, int value) {
  if (upDownId == heightUpDown_) SetTextHeight(value);
}

void CTV_ViewParamsPageWindow::refreshSamples() {
  for (Sample& s : samples_) {
    auto* b = DlgItem<CColorButton>(this, s.id);
    if (!b) continue;
    switch (s.kind) {
      case SampleKind::Colour: b->SetColor(s.colour()); break;
      case SampleKind::Line:
      case SampleKind::LinePoint:
        // Line samples get their background here, not their own colour; that one reaches the
        // button through the pen.
        b->SetColor(s.background());
        // The pen is fetched anew at each refresh instead of being kept, so the button gets the
        // one rebuild() left behind. It is dereferenced unchecked and has to exist by then.
        static_cast<CLineButton*>(b)->SetPen(*s.pen());
        break;
      case SampleKind::Text:
        b->SetColor(s.background());
        static_cast<CTextViewButton*>(b)->SetFont(*s.font());
        break;
    }
    b->update();
  }
}

// Moves values from the set to the controls only. Setting loading_ and blocking the up-down's
// signals keep this from looking like user input, so the page stays unmodified.
void CTV_ViewParamsPageWindow::Refresh() {
  loading_ = true;
  refreshSamples();
  if (height_) {
    double v = height_();
    DlgItem<CRangeEdit>(this, heightEdit_)->SetValue(v);
    const QSignalBlocker quiet(DlgItem<QScrollBar>(this, heightUpDown_));
    DlgItem<QScrollBar>(this, heightUpDown_)->setValue(static_cast<int>(v));
  }
  loading_ = false;
}

int CTV_ViewParamsPageWindow::OnSetActive() {
  // A background chosen on another page shows here too.
  refreshSamples();
  return 0;
}

// An id with no sample does nothing. The colour is preset to the current one, so the chooser opens
// on it.
void CTV_ViewParamsPageWindow::OnSampleClicked(int id) {
  for (Sample& s : samples_) {
    if (s.id != id) continue;
    const COLORREF old = s.colour();
    COLORREF chosen = old;
    // The chooser's Cancel keeps the old colour, and still counts as a change of the page.
    if (!qx::chart::chartDialogs().colorDialog(chosen, window())) chosen = old;
    s.colour() = chosen;
    rebuild();
    refreshSamples();
    SetModified(true);
    return;
  }
}

// --- pages -------------------------------------------------------------------------------------

CTV_PaneParamsPage::CTV_PaneParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* a)
    : CTV_ViewParamsPageT(owner, dialog, tvoText(owner ? owner->GetLanguage() : 0, 1190), a) {
  // The closures below keep this pointer into the working set, which therefore has to outlive the
  // page.
  CTV_PaneAttr* pane = &a->pane;
  auto back = [pane] { return pane->v.backColor; };
  auto wallBack = [pane] { return pane->v.wallBackColor; };
  auto* grid = TvControl<QCheckBox>(this, kIdGrid, QRect(7, 7, 200, 20));
  grid->setText(Text(1189));
  // clicked() fires for the user only, not for setChecked(), so Refresh() needs no guard for this
  // box.
  connect(grid, &QCheckBox::clicked, this, [this, pane](bool on) {
    pane->v.grid = on;
    rebuild();
    SetModified(true);
  });
  addGroup(218, 1188, QRect(7, 32, 340, 130));
  addGroup(220, 1186, QRect(14, 52, 160, 100));
  addGroup(221, 1187, QRect(180, 52, 160, 100));
  addLabel(230, 1184, QRect(20, 76, 78, 20));
  addLabel(225, 1185, QRect(20, 110, 78, 20));
  addLabel(228, 1184, QRect(186, 76, 78, 20));
  addLabel(229, 1185, QRect(186, 110, 78, 20));
  // The fields are id, kind, colour, background, pen, font. Those left empty are the ones
  // refreshSamples() does not call for this kind; calling an empty std::function would throw.
  addSample({222, SampleKind::Colour, [pane]() -> COLORREF& { return pane->v.backColor; }, {}, {}, {}},
            QRect(100, 74, 66, 24));
  addSample({223, SampleKind::Line, [pane]() -> COLORREF& { return pane->v.frameColor; }, back,
             [pane] { return pane->GetFramePen(); }, {}},
            QRect(100, 108, 66, 24));
  addSample({226, SampleKind::Colour, [pane]() -> COLORREF& { return pane->v.wallBackColor; }, {}, {}, {}},
            QRect(266, 74, 66, 24));
  // The wall frame is drawn over the wall's colour, unlike the outer frame above, which lies over
  // the pane's background.
  addSample({227, SampleKind::Line, [pane]() -> COLORREF& { return pane->v.wallFrameColor; }, wallBack,
             [pane] { return pane->GetWallFramePen(); }, {}},
            QRect(266, 108, 66, 24));
  // Has to follow the addSample calls, since it fills the buttons they made. Inside the
  // constructor the call resolves to this class's override, so the grid box is set as well.
  Refresh();
}

void CTV_PaneParamsPage::Refresh() {
  CTV_ViewParamsPageWindow::Refresh();
  DlgItem<QCheckBox>(this, kIdGrid)->setChecked(attr_->pane.v.grid);
}

CTV_AxisParamsPage::CTV_AxisParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* a)
    : CTV_ViewParamsPageT(owner, dialog, tvoText(owner ? owner->GetLanguage() : 0, 1191), a) {
  CTV_AxisAttr* axis = &a->axis;
  CTV_PaneAttr* pane = &a->pane;
  // The background belongs to the pane part of the set and is edited on the pane page;
  // OnSetActive() picks up a change when this page is shown again.
  auto back = [pane] { return pane->v.backColor; };
  addGroup(218, 1188, QRect(7, 7, 340, 130));
  addLabel(231, 1192, QRect(14, 32, 120, 20));
  addLabel(234, 1201, QRect(14, 64, 120, 20));
  addLabel(235, 1202, QRect(14, 96, 120, 20));
  addSample({232, SampleKind::Line, [axis]() -> COLORREF& { return axis->v.lineColor; }, back,
             [axis] { return axis->GetAxePen(); }, {}},
            QRect(140, 30, 190, 24));
  addSample({233, SampleKind::Line, [axis]() -> COLORREF& { return axis->v.fillColor; }, back,
             [axis] { return axis->GetFillPen(); }, {}},
            QRect(140, 62, 190, 24));
  addSample({237, SampleKind::Text, [axis]() -> COLORREF& { return axis->v.textColor; }, back, {},
             [axis] { return axis->GetFont(); }},
            QRect(140, 94, 190, 34));
  addLabel(236, 1200, QRect(14, 150, 120, 20));
  addHeight(239, 238, [axis]() -> int32_t& { return axis->v.textHeight; }, QRect(140, 148, 50, 22));
  Refresh();
}

namespace {

// Label, button and text of each line of the "View" page.
struct LineRow {
  int label;
  int button;
  unsigned text;
};
constexpr LineRow kLineRows[kLineCount] = {{240, 243, 1204}, {241, 235, 1205}, {242, 236, 1206}, {244, 237, 1207},
                                           {246, 247, 1208}, {245, 238, 1203}, {248, 239, 1210}};

// Lines 0-5 with the points flag draw their marks; the cursor line always its style.
bool drawsMarks(const CTV_LineAttr::Line& l, int line) { return line < kLineCount - 1 && l.points != 0; }

}  // namespace

int CTV_LineParamsPage::LineOfButton(int id) {
  for (int i = 0; i < kLineCount; ++i)
    if (kLineRows[i].button == id) return i;
  return -1;
}

CTV_LineParamsPage::CTV_LineParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* a)
    : CTV_ViewParamsPageT(owner, dialog, tvoText(owner ? owner->GetLanguage() : 0, 1192), a) {
  CTV_LineAttr* line = &a->line;
  CTV_PaneAttr* pane = &a->pane;
  auto back = [pane] { return pane->v.backColor; };
  addGroup(218, 1188, QRect(7, 7, 340, 236));
  // Rows are 30 pixels apart: seven of them start at 30 to 210, and the last button ends at 234,
  // inside the group's lower edge at 243.
  int y = 30;
  for (int i = 0; i < kLineCount; ++i) {
    const LineRow& r = kLineRows[i];
    addLabel(r.label, r.text, QRect(14, y + 2, 200, 20));
    // Captured by value, since the closures are called long after the loop counter is gone.
    const auto index = static_cast<size_t>(i);
    addSample({r.button, SampleKind::LinePoint, [line, index]() -> COLORREF& { return line->v[index].color; }, back,
               [line, i] { return line->Pen(i); }, {}},
              QRect(216, y, 124, 24));
    y += 30;
  }
  Refresh();
}

// The base sets background and pen; whether marks are drawn and in which style is known only to
// this page.
void CTV_LineParamsPage::Refresh() {
  CTV_ViewParamsPageWindow::Refresh();
  for (int i = 0; i < kLineCount; ++i) {
    const CTV_LineAttr::Line& l = attr_->line.v[static_cast<size_t>(i)];
    if (auto* b = DlgItem<CLinePointButton>(this, kLineRows[i].button)) b->SetSample(drawsMarks(l, i), l.style);
  }
}

void CTV_LineParamsPage::OnSampleClicked(int id) {
  const int i = LineOfButton(id);
  if (i < 0) return;
  CTV_LineAttr::Line& l = attr_->line.v[static_cast<size_t>(i)];
  // The dialog works on this copy, so nothing it writes reaches the line unless OK is returned.
  TV_LineParams p{attr_->pane.v.backColor, l.color, l.style, l.width, drawsMarks(l, i)};
  CTV_DlgLineParam dialog(&p, owner_ ? owner_->GetLanguage() : 0, window());
  if (dialog.DoModal() == IDOK) {
    l.color = p.color;
    l.style = static_cast<uint16_t>(p.style);
    l.width = p.width;
  }
  rebuild();
  // The full Refresh() is needed here, as refreshSamples() alone would leave the old style on the
  // button.
  Refresh();
  SetModified(true);
}

// The closures capture this and read record_ when called, so one set of controls serves both label
// sets and switching needs only a new pointer and a refresh.
CTV_LabelParamsPage::CTV_LabelParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* a)
    : CTV_ViewParamsPageT(owner, dialog, tvoText(owner ? owner->GetLanguage() : 0, 1033), a), record_(&a->handLabel) {
  auto* hand = TvControl<QRadioButton>(this, 265, QRect(7, 7, 150, 20));
  auto* automatic = TvControl<QRadioButton>(this, 266, QRect(160, 7, 150, 20));
  hand->setText(Text(1213));
  automatic->setText(Text(1214));
  hand->setChecked(true);
  connect(hand, &QRadioButton::clicked, this, [this] { OnRadio(265); });
  connect(automatic, &QRadioButton::clicked, this, [this] { OnRadio(266); });
  auto back = [this] { return record_->v.backColor; };
  addGroup(218, 1188, QRect(7, 32, 340, 160));
  addLabel(257, 1184, QRect(14, 56, 160, 20));
  addLabel(259, 1211, QRect(14, 88, 160, 20));
  addLabel(261, 1212, QRect(14, 120, 160, 20));
  addLabel(262, 1202, QRect(14, 152, 160, 20));
  addSample({258, SampleKind::Colour, [this]() -> COLORREF& { return record_->v.backColor; }, {}, {}, {}},
            QRect(178, 54, 160, 24));
  addSample({260, SampleKind::Colour, [this]() -> COLORREF& { return record_->v.activeBackColor; }, {}, {}, {}},
            QRect(178, 86, 160, 24));
  addSample({267, SampleKind::Line, [this]() -> COLORREF& { return record_->v.markColor; }, back,
             [this] { return record_->GetMarkPen(); }, {}},
            QRect(178, 118, 160, 24));
  addSample({263, SampleKind::Text, [this]() -> COLORREF& { return record_->v.textColor; }, back, {},
             [this] { return record_->GetFont(); }},
            QRect(178, 150, 160, 34));
  addLabel(254, 1200, QRect(14, 206, 120, 20));
  addHeight(255, 256, [this]() -> int32_t& { return record_->v.textHeight; }, QRect(140, 204, 50, 22));
  Refresh();
}

// Edits made to the other label set stay in the working copy; switching neither drops them nor
// marks the page modified.
void CTV_LabelParamsPage::OnRadio(int id) {
  if (id != 265 && id != 266) return;
  record_ = id == 265 ? &attr_->handLabel : &attr_->autoLabel;
  Refresh();
}

// --- dialog ------------------------------------------------------------------------------------

CTV_ViewOptDlg::CTV_ViewOptDlg(CTV_UIOptions* owner, QWidget* parent) : CTV_OptDlg(owner, parent) {
  setObjectName(QStringLiteral("110"));
  applyEnabled_ = true;
}

// work_ is a member and would be destroyed before the base class, so the frame's pages have to go
// first, while the set they point into still exists.
CTV_ViewOptDlg::~CTV_ViewOptDlg() { CTV_ViewOptDlg::DestroyDialog(); }

// The flag is read at each call, so it has to keep its value from InitDialog() to Apply() for the
// changes to return to the set they came from. Callers check owner_ first.
CTV_PictAttr& CTV_ViewOptDlg::live() { return owner_->printerViewOptions ? owner_->Printer() : owner_->Screen(); }

int CTV_ViewOptDlg::InitDialog() {
  if (!owner_) return -1;
  // Clears pages and set of an earlier run, so the dialog can be initialised again.
  DestroyDialog();
  work_ = std::make_unique<CTV_PictAttr>(owner_->printerViewOptions ? 1 : 0, 2053);
  // The set must be filled before the frame's InitDialog(), because AddPages() hands it to the
  // pages and their constructors read it at once.
  work_->CopyFrom(live());
  if (const int r = CTV_OptDlg::InitDialog(); r < 0) return r;
  SelectPage(static_cast<int>(owner_->viewOptionsPage));
  return 0;
}

void CTV_ViewOptDlg::DestroyDialog() {
  CTV_OptDlg::DestroyDialog();
  work_.reset();
}

IStorage* CTV_ViewOptDlg::TakeStorage() { return owner_->ViewStorage(); }

// The order of these calls is the page numbering that viewOptionsPage refers to.
void CTV_ViewOptDlg::AddPages() {
  setWindowTitle(Text(owner_->printerViewOptions ? 1173 : 1172));
  AddPage(new CTV_PaneParamsPage(owner_, this, work_.get()));
  AddPage(new CTV_AxisParamsPage(owner_, this, work_.get()));
  AddPage(new CTV_LineParamsPage(owner_, this, work_.get()));
  AddPage(new CTV_LabelParamsPage(owner_, this, work_.get()));
}

void CTV_ViewOptDlg::Arrange() {
  // The tab widget 4 pixels larger than its largest page; OK, Apply and Cancel in their places 6
  // pixels below it, and the dialog ending 6 pixels below them.
  const QSize s = sheet_->sizeHint().expandedTo(sheet_->minimumSizeHint()) + QSize(4, 4);
  sheet_->setGeometry(7, 7, s.width(), s.height());
  // QRect::bottom() is the last row inside the rectangle, hence 7 for a gap of 6: a sheet 300 high
  // at y 7 has bottom() 306, and the buttons start at 313.
  const int y = sheet_->geometry().bottom() + 7;
  int x = sheet_->geometry().right() + 1;
  // Placed from the right edge leftwards, which reads OK, Apply, Cancel on screen.
  for (QPushButton* b : {cancel_, apply_, ok_}) {
    x -= b->width();
    b->move(x, y);
    x -= 6;
  }
  setFixedSize(sheet_->geometry().right() + 1 + 7, y + ok_->height() + 6);
}

// The whole set is copied, not just the changed page, and the working copy stays in place for
// further editing.
void CTV_ViewOptDlg::Apply() {
  if (!owner_ || !work_) return;
  live().CopyFrom(*work_);
  SaveSettings(*work_);
}

void CTV_ViewOptDlg::AfterApply() {
  if (QWidget* control = owner_ ? owner_->ControlWindow() : nullptr)
    SendMessageW(control, tvoMessages().refreshView, 0, 0);
}

}  // namespace tvo

