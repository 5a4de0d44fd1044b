/*
 * Builds the view options dialog, whose four pages edit a private copy of the picture attributes
 * for either screen or printer. Each page registers its controls together with small accessor
 * functions, so that the shared base can load, store and redraw a value without knowing which
 * field it belongs to. A user's change goes through the accessor into the copy, then the drawing
 * objects are rebuilt, the sample buttons are refreshed and the page is marked modified. Applying
 * writes the copy over the live attributes and saves them, after which the control window is told
 * to refresh. A page must register its controls before it calls LoadValues, and the copy must
 * outlive the pages that point into it.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>

#include "optdlgs.h"
#include "qxchart/dialogs.h"
#include "viewattr.h"
#include "viewprop.h"

namespace svo {

using qx::chart::CColorButton;
using qx::chart::CLineButton;
using qx::chart::CRangeEdit;
using qx::chart::CTextViewButton;
using qx::chart::DlgItem;
using qx::chart::ParamsKind;

// ---- page base ----

CSV_ViewParamsPageWindow::CSV_ViewParamsPageWindow(qx::chart::CUIOptions* options, int templateId, ParamsKind kind,
                                                   QString title, CSV_PictAttr* attr)
    : CSV_ParamsPageWindow(options, templateId, kind, std::move(title)), attr_(attr) {
  setMinimumSize(360, 260);
}

void CSV_ViewParamsPageWindow::label(int id, unsigned text, const QRect& g) {
  OptControl<QLabel>(this, id, g, Text(text));
}

// The kind picks the widget class, and all three are then handled through a CColorButton pointer.
// The kind stored with the sample must stay true to the widget, because refreshSamples casts back
// by it.
void CSV_ViewParamsPageWindow::addSample(Sample sample, const QRect& g) {
  CColorButton* b = nullptr;
  if (sample.kind == SampleKind::Colour) b = OptControl<CColorButton>(this, sample.id, g);
  else if (sample.kind == SampleKind::Line) b = OptControl<CLineButton>(this, sample.id, g);
  else b = OptControl<CTextViewButton>(this, sample.id, g);
  b->setToolTip(Text(1215));
  // The id is copied before the sample is moved away below. The click handler looks the sample up
  // by this id instead of keeping a pointer, which a growing samples_ vector would invalidate.
  const int id = sample.id;
  connect(b, &QPushButton::clicked, this, [this, id] { OnColorClicked(id); });
  samples_.push_back(std::move(sample));
}

void CSV_ViewParamsPageWindow::addFlag(int id, unsigned text, std::function<bool&()> field, const QRect& g) {
  QCheckBox* c = OptControl<QCheckBox>(this, id, g, Text(text));
  // Qt emits clicked for user actions but not for setChecked, so LoadValues can set the box
  // without marking the page modified.
  connect(c, &QCheckBox::clicked, this, [this, id, c] {
    for (Flag& f : flags_)
      if (f.id == id) f.field() = c->isChecked();
    SetModified(true);
  });
  flags_.push_back({id, std::move(field)});
}

// A page can hold one number: the ids and accessors are single members, so a second call would
// redirect the first edit's handler to the new field.
void CSV_ViewParamsPageWindow::addNumber(int editId, int upDownId, int lower, int upper,
                                         std::function<int32_t&()> field, std::function<void()> update,
                                         const QRect& g) {
  CRangeEdit* e = OptControl<CRangeEdit>(this, editId, g);
  e->SetLimits(lower, upper);
  e->SetFormat("%.0f");
  // The up-down sits directly to the right of the edit. For an edit at x 130 with width 50,
  // right() is 179, so the up-down starts at 180.
  AddUpDown(upDownId, editId, QRect(g.right() + 1, g.y(), 16, g.height()), lower, upper, lower);
  numberEdit_ = editId;
  numberUpDown_ = upDownId;
  number_ = std::move(field);
  numberUpdate_ = std::move(update);
  // Typed values are stored only inside the limits; leaving the edit clamps it, and the
  // clamped text is stored the same way.
  connect(e, &QLineEdit::textChanged, this, [this, e] {
    double v = 0;
    // Setting the text in LoadValues also raises this signal, and loading_ keeps that from being
    // taken for a user's change. With limits 9 to 36, typing 12 first gives 1, which is skipped,
    // and then 12, which is stored.
    if (loading_ || !e->IsInRange(&v)) return;
    storeNumber(static_cast<int>(v));
  });
}

// Typed text and up-down steps both end here. The update callback has to run before
// refreshSamples, because the samples fetch their pens and fonts from the attribute object it
// rebuilds.
void CSV_ViewParamsPageWindow::storeNumber(int value) {
  if (!number_) return;
  number_() = value;
  if (auto* upDown = DlgItem<QScrollBar>(this, numberUpDown_); upDown && upDown->value() != value) {
    // Unblocked, setValue would emit valueChanged, and whatever listens to the up-down would run
    // in the middle of this store.
    const QSignalBlocker quiet(upDown);  // the up-down steps on from the stored value
    upDown->setValue(value);
  }
  if (numberUpdate_) numberUpdate_();
  refreshSamples();
  SetModified(true);
}

void CSV_ViewParamsPageWindow::SetIntValue(int upDownId, int value) {
  if (upDownId == numberUpDown_) storeNumber(value);
}

// A colour sample shows its own field. Line and text samples show their pen or font on the
// background colour they will be seen against, so one changed background can alter several
// buttons.
void CSV_ViewParamsPageWindow::refreshSamples() {
  for (Sample& s : samples_) {
    auto* b = DlgItem<CColorButton>(this, s.id);
    if (!b) continue;
    if (s.kind == SampleKind::Colour) {
      b->SetColor(s.field());
    } else {
      b->SetColor(s.background());
      if (s.kind == SampleKind::Line) static_cast<CLineButton*>(b)->SetPen(*s.pen());
      else static_cast<CTextViewButton*>(b)->SetFont(*s.font());
    }
  }
}

// Can be called again at any time, as the label page does when it switches records. Flags and the
// number are looked up without a null test, so their controls must exist by then.
void CSV_ViewParamsPageWindow::LoadValues() {
  loading_ = true;
  refreshSamples();
  for (Flag& f : flags_) DlgItem<QCheckBox>(this, f.id)->setChecked(f.field());
  // number_ is empty on a page that never called addNumber, such as the pane page.
  if (number_) {
    double v = number_();
    DlgItem<CRangeEdit>(this, numberEdit_)->SetValue(v);
    DlgItem<QScrollBar>(this, numberUpDown_)->setValue(static_cast<int>(v));
  }
  loading_ = false;
}

int CSV_ViewParamsPageWindow::OnSetActive() {
  // A background chosen on another page shows here too.
  refreshSamples();
  return 0;
}

void CSV_ViewParamsPageWindow::OnColorClicked(int id) {
  for (Sample& s : samples_) {
    if (s.id != id) continue;
    // The dialog works on this local colour, and the field is written after the choice is
    // accepted.
    COLORREF colour = s.field();
    // A cancelled choice keeps the colour and leaves the page as it was.
    if (!qx::chart::chartDialogs().colorDialog(colour, window())) return;
    s.field() = colour;
    // The callback may be empty, as for the band fill colour, which is registered without one.
    if (s.update) s.update();
    // All samples are refreshed, not just the clicked one, since the new colour may be the
    // background of others.
    refreshSamples();
    SetModified(true);
    return;
  }
}

// ---- pages ----

CSV_PaneParamsPage::CSV_PaneParamsPage(CSV_UIOptions* options, CSV_PictAttr* a)
    : CSV_ParamsPageT(options, ParamsKind::View, OptText(options, 1190), a) {
  // The lambdas below keep this pointer for the life of the page, so the attributes passed in must
  // not be destroyed first.
  CSV_PaneAttr* pane = &a->Pane();
  auto update = [pane] { pane->UpdateGdiObjects(); };
  auto back = [pane] { return pane->v.BackColor; };
  auto wallBack = [pane] { return pane->v.WallBackColor; };
  addFlag(214, 1189, [pane]() -> bool& { return pane->v.Grid; }, QRect(7, 7, 200, 20));
  OptControl<QGroupBox>(this, 218, QRect(7, 32, 340, 200))->setTitle(Text(1188));
  OptControl<QGroupBox>(this, 220, QRect(14, 52, 160, 170))->setTitle(Text(1186));
  OptControl<QGroupBox>(this, 221, QRect(180, 52, 160, 170))->setTitle(Text(1187));
  label(230, 1184, QRect(22, 76, 60, 20));
  label(225, 1185, QRect(22, 110, 60, 20));
  label(228, 1184, QRect(188, 76, 60, 20));
  label(229, 1185, QRect(188, 110, 60, 20));
  // The members after the kind are the colour field, the background, the pen, the font and the
  // update callback. A plain colour sample leaves the middle three empty because refreshSamples
  // does not call them for that kind.
  addSample({222, SampleKind::Colour, [pane]() -> COLORREF& { return pane->v.BackColor; }, {}, {}, {}, update},
            QRect(90, 74, 70, 24));
  addSample({223, SampleKind::Line, [pane]() -> COLORREF& { return pane->v.FrameColor; }, back,
             [pane] { return pane->GetFramePen(); }, {}, update},
            QRect(90, 108, 70, 24));
  addSample({226, SampleKind::Colour, [pane]() -> COLORREF& { return pane->v.WallBackColor; }, {}, {}, {}, update},
            QRect(256, 74, 70, 24));
  // The wall frame is previewed on the wall's own background, while the frame sample above uses
  // the pane's.
  addSample({227, SampleKind::Line, [pane]() -> COLORREF& { return pane->v.WallFrameColor; }, wallBack,
             [pane] { return pane->GetWallFramePen(); }, {}, update},
            QRect(256, 108, 70, 24));
  LoadValues();
}

CSV_AxeParamsPage::CSV_AxeParamsPage(CSV_UIOptions* options, CSV_PictAttr* a)
    : CSV_ParamsPageT(options, ParamsKind::View, OptText(options, 1191), a) {
  CSV_AxeAttr* axe = &a->Axe();
  CSV_PaneAttr* pane = &a->Pane();
  auto update = [axe] { axe->UpdateGdiObjects(); };
  // The background comes from the pane attributes, which the pane page edits. OnSetActive
  // therefore has to refresh the samples when this page is shown again.
  auto back = [pane] { return pane->v.BackColor; };
  label(236, 1200, QRect(7, 9, 120, 20));
  addNumber(239, 238, 9, 36, [axe]() -> int32_t& { return axe->v.AxeTextHeight; }, update, QRect(130, 7, 50, 22));
  OptControl<QGroupBox>(this, 218, QRect(7, 36, 340, 130))->setTitle(Text(1188));
  label(231, 1192, QRect(14, 60, 120, 20));
  label(234, 1201, QRect(14, 92, 120, 20));
  label(235, 1202, QRect(14, 124, 120, 20));
  addSample({232, SampleKind::Line, [axe]() -> COLORREF& { return axe->v.AxeColor; }, back,
             [axe] { return axe->GetAxePen(); }, {}, update},
            QRect(140, 58, 190, 24));
  addSample({233, SampleKind::Line, [axe]() -> COLORREF& { return axe->v.FillAxeColor; }, back,
             [axe] { return axe->GetFillPen(); }, {}, update},
            QRect(140, 90, 190, 24));
  addSample({237, SampleKind::Text, [axe]() -> COLORREF& { return axe->v.AxeTextColor; }, back, {},
             [axe] { return axe->GetFont(); }, update},
            QRect(140, 122, 190, 30));
  LoadValues();
}

CSV_LineParamsPage::CSV_LineParamsPage(CSV_UIOptions* options, CSV_PictAttr* a)
    : CSV_ParamsPageT(options, ParamsKind::View, OptText(options, 1192), a) {
  CSV_LineAttr* line = &a->Line();
  CSV_PaneAttr* pane = &a->Pane();
  auto update = [line] { line->UpdateGdiObjects(); };
  auto back = [pane] { return pane->v.BackColor; };
  label(251, 1203, QRect(7, 9, 200, 20));
  addNumber(250, 249, 1, 8, [line]() -> int32_t& { return line->v.SpectrumMaskWidth; }, update,
            QRect(210, 7, 40, 22));
  OptControl<QGroupBox>(this, 218, QRect(7, 36, 340, 250))->setTitle(Text(1188));
  // Pointers to members let one loop register all the line samples: field selects the colour and
  // pen the getter that belongs to it. A row must pair the two correctly, as nothing checks it.
  struct Row {
    int label, button;
    unsigned text;
    COLORREF CSV_LineAttr::Values::*field;
    CGrPen* (CSV_LineAttr::*pen)();
  };
  const Row rows[] = {
      {240, 243, 1204, &CSV_LineAttr::Values::SignalColor, &CSV_LineAttr::GetSignalPen},
      {241, 235, 1205, &CSV_LineAttr::Values::ActiveSignalColor, &CSV_LineAttr::GetActiveSignalPen},
      {242, 236, 1206, &CSV_LineAttr::Values::FillSignalColor, &CSV_LineAttr::GetFillSignalPen},
      {244, 237, 1207, &CSV_LineAttr::Values::SpectrumMaskColor, &CSV_LineAttr::GetSpectrumMaskPen},
      {246, 247, 1208, &CSV_LineAttr::Values::BandLineColor, &CSV_LineAttr::GetBandLinePen},
      {248, 239, 1210, &CSV_LineAttr::Values::CursorColor, &CSV_LineAttr::GetCursorPen},
  };
  int y = 58;
  for (const Row& r : rows) {
    label(r.label, r.text, QRect(14, y + 2, 170, 20));
    // The accessors run long after the rows array has gone out of scope, so they capture copies of
    // the member pointers and not the row.
    const auto field = r.field;
    const auto pen = r.pen;
    addSample({r.button, SampleKind::Line, [line, field]() -> COLORREF& { return line->v.*field; }, back,
               [line, pen] { return (line->*pen)(); }, {}, update},
              QRect(190, y, 140, 24));
    y += r.label == 246 ? 60 : 30;
  }
  addFlag(253, 1209, [line]() -> bool& { return line->v.IsFillBand; }, QRect(14, 240, 170, 20));
  addSample({238, SampleKind::Colour, [line]() -> COLORREF& { return line->v.FillBandColor; }, {}, {}, {}, {}},
            QRect(190, 238, 140, 24));
  // The group box reaches down to 36 + 250 = 286, beyond the 260 set by the base constructor.
  setMinimumSize(360, 300);
  LoadValues();
}

CSV_LabelParamsPage::CSV_LabelParamsPage(CSV_UIOptions* options, CSV_PictAttr* a)
    : CSV_ParamsPageT(options, ParamsKind::View, OptText(options, 1036), a), record_(&a->HandLabel()) {
  auto* hand = OptControl<QRadioButton>(this, 265, QRect(7, 7, 150, 20), Text(1213));
  auto* automatic = OptControl<QRadioButton>(this, 266, QRect(160, 7, 150, 20), Text(1214));
  // Matches record_, which the constructor starts on the hand label record.
  hand->setChecked(true);
  connect(hand, &QRadioButton::clicked, this, [this] { OnCommand(265); });
  connect(automatic, &QRadioButton::clicked, this, [this] { OnCommand(266); });
  // The lambdas on this page capture the page and read record_ at each call, so the same controls
  // serve whichever label record is selected. Capturing the record itself would tie them to the
  // first one.
  auto update = [this] { record_->UpdateGdiObjects(); };
  auto back = [this] { return record_->v.LabelBackColor; };
  label(254, 1200, QRect(7, 36, 120, 20));
  addNumber(255, 256, 9, 36, [this]() -> int32_t& { return record_->v.LabelTextHeight; }, update,
            QRect(130, 34, 50, 22));
  OptControl<QGroupBox>(this, 218, QRect(7, 64, 340, 160))->setTitle(Text(1188));
  label(257, 1184, QRect(14, 88, 150, 20));
  label(259, 1211, QRect(14, 120, 150, 20));
  label(261, 1212, QRect(14, 152, 150, 20));
  label(262, 1202, QRect(14, 184, 150, 20));
  addSample({258, SampleKind::Colour, [this]() -> COLORREF& { return record_->v.LabelBackColor; }, {}, {}, {}, update},
            QRect(170, 86, 160, 24));
  addSample({260, SampleKind::Colour, [this]() -> COLORREF& { return record_->v.ActiveLabelBackColor; }, {}, {}, {},
             update},
            QRect(170, 118, 160, 24));
  addSample({267, SampleKind::Line, [this]() -> COLORREF& { return record_->v.LabelMarkColor; }, back,
             [this] { return record_->GetMarkPen(); }, {}, update},
            QRect(170, 150, 160, 24));
  addSample({263, SampleKind::Text, [this]() -> COLORREF& { return record_->v.LabelTextColor; }, back, {},
             [this] { return record_->GetFont(); }, update},
            QRect(170, 182, 160, 30));
  LoadValues();
}

// Switching between hand and automatic labels reloads the controls and does not mark the page
// modified. Both records live in the dialog's copy, so edits made to one survive a switch to the
// other.
void CSV_LabelParamsPage::OnCommand(int id) {
  if (id != 265 && id != 266) return;
  record_ = id == 265 ? &attr_->HandLabel() : &attr_->AutoLabel();
  LoadValues();
}

// ---- dialog ----

CSV_ViewOptDlg::CSV_ViewOptDlg(CSV_UIOptions* options, QWidget* parent)
    : CSV_OptDlg(options, options ? options->GetViewStorage() : nullptr, parent), svoOptions_(options) {
  hasApply_ = true;
  setObjectName(QStringLiteral("110"));
}

// The pages point into copy_. Members are destroyed before the base class would delete its child
// widgets, so the pages have to go here, while the copy still exists.
CSV_ViewOptDlg::~CSV_ViewOptDlg() { DestroyPages(); }

void CSV_ViewOptDlg::Initialize() {
  // The copy has to be in place before CreatePages hands out its address. Once initialized_ is set
  // it is not replaced, because existing pages would be left with pointers to the old one.
  if (svoOptions_ && !initialized_) {
    const bool printer = svoOptions_->viewOptionsPrinter;
    copy_ = std::make_unique<CSV_PictAttr>(printer ? 1 : 0);
    *copy_ = printer ? svoOptions_->ViewProps().Printer() : svoOptions_->ViewProps().Screen();
    setWindowTitle(OptText(svoOptions_, printer ? 1173 : 1172));
  }
  CSV_OptDlg::Initialize();
}

void CSV_ViewOptDlg::CreatePages() {
  AddPage(new CSV_PaneParamsPage(svoOptions_, copy_.get()));
  AddPage(new CSV_AxeParamsPage(svoOptions_, copy_.get()));
  AddPage(new CSV_LineParamsPage(svoOptions_, copy_.get()));
  AddPage(new CSV_LabelParamsPage(svoOptions_, copy_.get()));
}

void CSV_ViewOptDlg::OnParamsModified(ParamsKind, qx::chart::CSV_ParamsPageWindow*, bool modified) {
  // One page reporting itself unmodified is not enough to disable the button, since another page
  // may still hold changes.
  if (QWidget* apply = DlgItem<QWidget>(this, qx::chart::kIdOptApply)) apply->setEnabled(modified || AnyModified());
}

void CSV_ViewOptDlg::Apply() {
  // The copy's device kind decides the target: nonzero writes to the printer attributes, zero to
  // the screen attributes.
  CSV_PictAttr& live = copy_->GetDeviceKind() ? svoOptions_->ViewProps().Printer() : svoOptions_->ViewProps().Screen();
  live = *copy_;
  SaveSettings(live);
}

void CSV_ViewOptDlg::AfterApply() {
  if (CSV_ControlWindow* control = svoOptions_->GetControlWindow()) control->OnRefreshView();
}

int RunViewOptionsDialog(CSV_UIOptions& options, QWidget* owner) {
  CSV_ViewOptDlg dlg(&options, owner);
  return dlg.DoModal();
}

}  // namespace svo
