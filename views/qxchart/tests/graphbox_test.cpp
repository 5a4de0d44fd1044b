// Graph boxes offscreen: painting and cursor placement, labels kept across a rebuild, page output,
// the profile view, activation, scroll bars, keys and the mouse (clicks, drags, rotation, menus,
// tool tips), with a fake owner recording what the box asks of its pane and control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "chartfakes.h"
#include "qx/ui/messagebox.h"
#include "qxchart/graphbox.h"

namespace qx::chart::test {
namespace {

using AxeSet = CAxeXYSet<CParLineAxeXWithScaleMult, CParLineAxeY, CParLineAxeXWithScaleMult, CParLineAxeY>;

// A waterfall whose captions answer by the half of the plot the point lies in.
class CaptionPict : public C3DPict {
 public:
  using C3DPict::C3DPict;
  bool FindCaptionAt(POINT* p, QString* text) const override {
    if (!captions || p->y < GetPlotOrigin().y) return false;
    *text = p->x < 400 ? left : QStringLiteral("right");
    return true;
  }
  bool captions = false;
  QString left = QStringLiteral("left");
};

class TestBox : public GraphBox, public IGraphBoxOwner {
 public:
  IScaleSetController* GetScaleController() override { return set; }
  CUIOptions* GetOptions() override { return options; }
  CPict* GetPict() override { return pict; }
  CCursor* GetCursor() override { return cursor; }
  void InvalidatePicture() override { pict->InvalidateDrawing(); }
  void ResetPicture() override { pict->ResetLayout(); }
  IGraphBoxOwner* GetOwnerWindow() override { return this; }
  CDragScale* GetDragScaleX() override { return dragX; }
  CDragScale* GetDragScaleY() override { return dragY; }
  CDragRotate* GetDragRotate() override { return rotate; }
  int GetUnitIndex() override { return 0; }
  CLabelStore* GetLabelStore() override { return &store; }
  void UpdateStatusBar() override { ++status; }
  void ShowAbout() override { ++about; }
  void OnRotateEnd() override { ++rotateEnds; }
  void OnCursorMoved() override { ++cursorMoves; }
  void ShowGraphMenu(int, int) override { menus.push_back("graph"); }
  void ShowAxisXMenu(int, int) override { menus.push_back("x"); }
  void ShowAxisYMenu(int, int) override { menus.push_back("y"); }
  void SetActiveSignal(QWidget* box, void* data) override {
    EXPECT_EQ(box, this);
    activations.push_back(data);
  }

  IScaleSetController* set = nullptr;
  CUIOptions* options = nullptr;
  CPict* pict = nullptr;
  CCursor* cursor = nullptr;
  CDragScale* dragX = nullptr;
  CDragScale* dragY = nullptr;
  CDragRotate* rotate = nullptr;
  CLabelStore store;
  int status = 0, about = 0, rotateEnds = 0, cursorMoves = 0;
  std::vector<std::string> menus;
  std::vector<void*> activations;
};

class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextMetrics(&fixed_);
    rx_ = RangeRecord{0, 1000, 0, 1000, 0, 1000, 1, 1};
    ry_ = RangeRecord{-10, 10, -10, 10, -10, 10, 1, 1};
    sx_.SetRange(&rx_);
    sy_.SetRange(&ry_);
    options_.attrs.pane.backColor = RGB(0, 0, 200);
  }
  void TearDown() override {
    box_.reset();
    pict_.reset();
    setTextMetrics(nullptr);
  }

  // A box of 800 x 600 (logical = device, y up) showing `graphs` graphs of 101 samples over 0..1000.
  template <class Pict = CaptionPict>
  Pict* Make(int graphs, bool scrollBars = false) {
    box_.reset();
    pict_.reset();
    set_ = std::make_unique<AxeSet>(&options_, &sx_, &sy_, false, false);
    auto p = std::make_unique<Pict>(&options_, set_.get());
    for (int g = 0; g < graphs; ++g) {
      auto& d = *data_.emplace_back(std::make_unique<std::vector<float>>(101));
      for (int i = 0; i <= 100; ++i) d[static_cast<size_t>(i)] = static_cast<float>((i % 5) - 2 + 3 * g - 3);
      auto* graph = new CSimpleDataGraphT<float, double>(set_->GetAxeX(), set_->GetAxeY(), d.data(), 101, 0.0, 10.0,
                                                         &options_);
      graph->SetSignalKey(100 + g);
      graph->SetDataObject(&objects_[g]);
      p->AddGraph(graph);
    }
    Pict* raw = p.get();
    pict_ = std::move(p);
    box_ = std::make_unique<TestBox>();
    box_->set = set_.get();
    box_->options = &options_;
    box_->pict = raw;
    cursor_ = std::make_unique<CLineCursor>(raw);
    box_->cursor = cursor_.get();
    if (scrollBars) box_->SetScrollBarsWanted(true, true);
    box_->resize(scrollBars ? 800 + Bar() : 800, scrollBars ? 600 + Bar() : 600);
    EXPECT_EQ(box_->OnPaint(), 0);
    return raw;
  }
  int Bar() const { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
  // The window position of a logical point.
  QPoint Dev(POINT p) {
    ChartDC dc(QSize(800, 600), 96, 96);
    SetChartMapMode(dc, box_->GetDrawRect());
    dc.LPtoDP(&p, 1);
    return QPoint(p.x, p.y);
  }
  std::vector<int> Filled(const CGraph* g) {
    std::vector<int> f;
    for (int i = 0; i < kColumnCount; ++i)
      if (g->Columns().Cell(i)) f.push_back(i);
    return f;
  }
  // A point on graph g's curve at filled column x.
  POINT OnCurve(CGraph* g, int x) {
    int y = 0;
    g->GetColumnY(x, &y);
    return {x, pict_->GetReferencePoint().y + y};
  }

  FixedTextMetrics fixed_;
  ChartOptions options_;
  RangeRecord rx_, ry_;
  CAxeScale sx_, sy_;
  std::unique_ptr<AxeSet> set_;
  std::unique_ptr<CPict> pict_;
  std::unique_ptr<CLineCursor> cursor_;
  std::unique_ptr<TestBox> box_;
  std::vector<std::unique_ptr<std::vector<float>>> data_;
  int objects_[8] = {};
};

// --- passive box ---------------------------------------------------------------------------

TEST_F(BoxTest, PaintDrawsThePictureAndPlacesTheCursor) {
  TestBox empty;
  EXPECT_EQ(empty.OnPaint(), -1);
  CaptionPict* p = Make(2);
  EXPECT_TRUE(box_->IsReady());
  EXPECT_EQ(p->GetState(), kStateDrawn);
  // The cursor went to the first filled column and the pane heard of it.
  EXPECT_EQ(cursor_->GetColumn(), Filled(p->GetActiveGraph()).front());
  EXPECT_TRUE(cursor_->IsShown());
  EXPECT_EQ(box_->cursorMoves, 1);
  // A second paint keeps the column (no move reported) and gives the same screen.
  const QImage first = box_->ScreenImage();
  box_->OnPaint();
  EXPECT_EQ(box_->cursorMoves, 1);
  EXPECT_EQ(box_->ScreenImage(), first);
  // The re-place flag puts it back at its stored axis value once.
  cursor_->Move(nullptr, CCursor::kMoveTo, Filled(p->GetActiveGraph())[20]);
  const double value = cursor_->GetStoredAxeValue();
  box_->SetReplaceFlag(true);
  box_->OnPaint();
  EXPECT_FALSE(box_->GetReplaceFlag());
  EXPECT_DOUBLE_EQ(cursor_->GetAxeValue(), value);
}

TEST_F(BoxTest, PictureWithoutGraphsPaintsOnlyTheBackground) {
  Make(0);
  EXPECT_FALSE(box_->IsReady());
  EXPECT_EQ(box_->AddLabelAtCursor(), nullptr);
  const QImage& s = box_->ScreenImage();
  EXPECT_EQ(s.pixel(400, 300), 0xFFFFFFFF);
  EXPECT_EQ(s.pixel(1, 1), 0xFFFFFFFF);
}

TEST_F(BoxTest, TooSmallIsReportedAfterThePaintOnceUntilASuccess) {
  int shown = 0;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    EXPECT_EQ(o.text, u"Insufficient window size. Displaying impossible.");
    ++shown;
    return IDOK;
  });
  Make(1);
  box_->resize(800, 12);
  box_->ResetPicture();
  box_->OnPaint();
  EXPECT_EQ(shown, 0);  // never inside the paint
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 1);
  box_->ResetPicture();
  box_->OnPaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 1);
  box_->resize(800, 600);
  box_->ResetPicture();
  box_->OnPaint();
  box_->resize(800, 12);
  box_->ResetPicture();
  box_->OnPaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 2);
  qx::ui::setMessageBoxAutoAnswer({});
}

TEST_F(BoxTest, LabelsAreKeptForTheSignalsThatStay) {
  CaptionPict* p = Make(3);
  for (int g = 0; g < 3; ++g) {
    CGraph* graph = p->GetGraph(g);
    ASSERT_NE(box_->AddLabel(graph, 1.0, 100.0 * (g + 1), 0), nullptr);
    ASSERT_NE(box_->AddLabel(graph, 2.0, 150.0 * (g + 1), 1), nullptr);
  }
  EXPECT_EQ(p->GetLabelList().size(), 6u);
  box_->SaveLabels();
  EXPECT_TRUE(p->GetLabelList().empty());
  EXPECT_EQ(box_->store.Records().size(), 3u);
  // The rebuild keeps signals 102 and 100 (in a new order) and drops 101.
  p->Clear();
  for (int key : {102, 100}) {
    auto* graph = new CSimpleDataGraphT<float, double>(set_->GetAxeX(), set_->GetAxeY(), data_[0]->data(), 101, 0.0,
                                                       10.0, &options_);
    graph->SetSignalKey(key);
    p->AddGraph(graph);
  }
  box_->RestoreLabels();
  EXPECT_TRUE(box_->store.Records().empty());
  ASSERT_EQ(p->GetLabelList().size(), 4u);
  ASSERT_NE(p->GetGraph(0)->GetLabels(), nullptr);
  EXPECT_DOUBLE_EQ((*p->GetGraph(0)->GetLabels())[0]->GetArgument(), 300.0);
  EXPECT_DOUBLE_EQ((*p->GetGraph(1)->GetLabels())[1]->GetArgument(), 150.0);
  // A key differs in any of its five words.
  GUID id{};
  id.Data4[7] = 1;
  p->GetGraph(0)->SetWaveId(id);
  box_->SaveLabels();
  p->GetGraph(0)->SetWaveId(GUID{});
  p->ForgetLabels();
  box_->RestoreLabels();
  EXPECT_EQ(p->GetGraph(0)->GetLabels(), nullptr);
  EXPECT_EQ(p->GetGraph(1)->GetLabels()->size(), 2u);
  // Saved labels are gone from the picture: clearing the store and painting touches none of them.
  box_->SaveLabels();
  box_->ClearLabelStore();
  EXPECT_TRUE(p->GetLabelList().empty());
  box_->ResetPicture();
  EXPECT_EQ(box_->OnPaint(), 0);
  EXPECT_EQ(p->GetState(), kStateDrawn);
}

TEST_F(BoxTest, DrawToDCLaysOutForThePageAndThenAnewForTheWindow) {
  CaptionPict* p = Make(1);
  QTemporaryDir dir;
  QPdfWriter pdf(dir.filePath("page.pdf"));
  {
    ChartDC dc(&pdf);
    box_->DrawToDC(&dc, RECT{0, 0, 2000, 1500});
  }
  EXPECT_EQ(p->GetState(), kStateReset);
  EXPECT_TRUE(box_->NeedsPaint());
  box_->OnPaint();
  EXPECT_EQ(p->GetState(), kStateDrawn);
  EXPECT_EQ(p->GetGridSize().cx, p->GetPlotSize().cx);
  EXPECT_FALSE(box_->NeedsPaint());
}

TEST_F(BoxTest, ProfileViewHasNoGridHighlightOrWarnings) {
  QWidget parent;
  CProfileView view;
  EXPECT_FALSE(view.Create(nullptr, &options_));
  EXPECT_FALSE(view.Create(&parent, nullptr));
  EXPECT_EQ(view.GetPict(), nullptr);
  EXPECT_EQ(view.OnPaint(), -1);
  ASSERT_TRUE(view.Create(&parent, &options_));
  ASSERT_NE(view.GetSimplePict(), nullptr);
  EXPECT_FALSE(view.GetSimplePict()->GetGrid());
  EXPECT_FALSE(view.GetSimplePict()->GetHighlightActive());
  EXPECT_FALSE(view.GetSimplePict()->GetWarningsEnabled());
  EXPECT_EQ(view.GetCursor(), nullptr);
  EXPECT_EQ(view.GetScaleController(), view.GetAxeSet());
  view.resize(300, 200);
  EXPECT_EQ(view.OnPaint(), 0);
  EXPECT_FALSE(view.IsReady());
}

// --- activation ----------------------------------------------------------------------------

TEST_F(BoxTest, ActivationTellsTheOwnerWithTheDataObject) {
  CaptionPict* p = Make(3);
  ASSERT_EQ(p->GetActiveGraph(), p->GetGraph(0));
  EXPECT_FALSE(box_->ActivateGraph(p->GetGraph(0), true));  // already active
  EXPECT_FALSE(box_->ActivateGraph(nullptr, true));
  EXPECT_TRUE(box_->activations.empty());
  EXPECT_TRUE(box_->ActivateGraph(p->GetGraph(2), true));
  ASSERT_EQ(box_->activations.size(), 1u);
  EXPECT_EQ(box_->activations[0], &objects_[2]);
  const int status = box_->status;
  EXPECT_TRUE(box_->ActivateGraph(p->GetGraph(1), false));
  EXPECT_EQ(box_->activations.size(), 1u);
  EXPECT_EQ(box_->status, status + 1);
  // Up and Down walk the graphs; past either end nothing happens.
  box_->OnKeyDown(Qt::Key_Up, {}, false);
  EXPECT_EQ(p->GetActiveGraph(), p->GetGraph(0));
  box_->OnKeyDown(Qt::Key_Up, {}, false);
  EXPECT_EQ(box_->activations.size(), 2u);
  box_->OnKeyDown(Qt::Key_Down, {}, false);
  box_->OnKeyDown(Qt::Key_Down, {}, false);
  box_->OnKeyDown(Qt::Key_Down, {}, false);
  EXPECT_EQ(p->GetActiveGraph(), p->GetGraph(2));
  EXPECT_EQ(box_->activations.size(), 4u);
  // A picture that is not drawn activates nothing.
  box_->ResetPicture();
  EXPECT_FALSE(box_->ActivateGraph(p->GetGraph(0), true));
}

// --- scroll bars ---------------------------------------------------------------------------

TEST_F(BoxTest, ScrollBarsFollowTheViewInAxisUnits) {
  Make(1, true);
  rx_.viewMode = 2;
  rx_.viewMin = 250;
  rx_.viewMax = 500;
  ry_.viewMode = 2;
  ry_.viewMin = 0;
  ry_.viewMax = 5;
  box_->UpdateScrollBar(0);
  box_->UpdateScrollBar(1);
  QScrollBar* h = box_->GetScrollBar(0);
  QScrollBar* v = box_->GetScrollBar(1);
  EXPECT_EQ(h->pageStep(), 16384);  // ceil(250 x 65.534)
  EXPECT_EQ(h->value(), 16383);     // trunc(65.534 x 250)
  EXPECT_EQ(h->maximum(), 65535 - 16384 + 1);
  EXPECT_EQ(v->pageStep(), 16384);
  EXPECT_EQ(v->value(), 16383);  // from the top: 10 - 5
}

TEST_F(BoxTest, DecibelScrollBarMovesInDecibels) {
  ry_ = RangeRecord{0.001, 1, 0.001, 1, 0.01, 0.1, 1, 2};
  CAxeXYSet<CParLineAxeXWithScaleMult, CDbAxeY, CParLineAxeXWithScaleMult, CDbAxeY> set(&options_, &sx_, &sy_, false,
                                                                                        false);
  CSimplePict pict(&options_, &set);
  TestBox box;
  box.set = &set;
  box.options = &options_;
  box.pict = &pict;
  box.SetScrollBarsWanted(false, true);
  box.UpdateScrollBar(1);
  // -30..0 dB with -20..-10 dB in view (10 log10): a third of the bar, a third down from the top.
  EXPECT_EQ(box.GetScrollBar(1)->pageStep(), 21845);
  EXPECT_EQ(box.GetScrollBar(1)->value(), 21844);
  // The top: the view's width in decibels kept, in linear values again.
  box.OnScroll(1, kScrollTop, 1);
  EXPECT_NEAR(ry_.viewMin, 0.1, 1e-12);
  EXPECT_NEAR(ry_.viewMax, 1.0, 1e-12);
}

TEST_F(BoxTest, ScrollRequests) {
  struct Case {
    int bar;
    uint32_t request;
    int amount;
    double lo, hi;  // the view after; NAN: unchanged, no refresh
  };
  const double k = 65534.0 / 1000;
  const Case cases[] = {
      {0, kScrollLineDown, 1, (16383 + 257) / k, (16383 + 257) / k + 250},
      {0, kScrollLineUp, 3, (16383 - 771) / k, (16383 - 771) / k + 250},
      {0, kScrollPageDown, 1, (16383 + 16384) / k, (16383 + 16384) / k + 250},
      {0, kScrollPageUp, 1, 0, 250},
      {0, kScrollThumbTrack | (30000u << 16), 1, 30000 / k, 30000 / k + 250},
      {0, kScrollThumbPosition | (16383u << 16), 1, NAN, NAN},  // the same position
      {0, kScrollTop, 1, 0, 250},
      {0, kScrollBottom, 1, 750, 1000},  // the width kept at the end of the base range
      {0, 8, 1, NAN, NAN},
      {0, kScrollThumbTrack | (16384u << 16), 1, NAN, NAN},  // one unit
      {1, kScrollTop, 1, 5, 10},                            // the top of the amplitudes
      {1, kScrollBottom, 1, -10, -5},
      {2, kScrollTop, 1, NAN, NAN},
  };
  for (const Case& c : cases) {
    Make(1, true);
    rx_ = RangeRecord{0, 1000, 0, 1000, 250, 500, 1, 2};
    ry_ = RangeRecord{-10, 10, -10, 10, 0, 5, 1, 2};
    box_->UpdateScrollBar(0);
    box_->UpdateScrollBar(1);
    const int status = box_->status;
    box_->OnScroll(c.bar, c.request, c.amount);
    const RangeRecord& r = c.bar == 1 ? ry_ : rx_;
    const double lo0 = c.bar == 1 ? 0 : 250, hi0 = c.bar == 1 ? 5 : 500;
    if (std::isnan(c.lo)) {
      EXPECT_DOUBLE_EQ(r.viewMin, lo0) << c.bar << " " << c.request;
      EXPECT_DOUBLE_EQ(r.viewMax, hi0) << c.bar << " " << c.request;
      EXPECT_EQ(box_->status, status) << c.request;
    } else {
      EXPECT_NEAR(r.viewMin, c.lo, 1e-9) << c.bar << " " << c.request;
      EXPECT_NEAR(r.viewMax, c.hi, 1e-9) << c.bar << " " << c.request;
      EXPECT_EQ(box_->status, status + 1) << c.request;  // Refresh
      EXPECT_TRUE(box_->NeedsPaint());
    }
  }
  // The bar's own actions arrive as the same requests.
  Make(1, true);
  rx_ = RangeRecord{0, 1000, 0, 1000, 250, 500, 1, 2};
  box_->UpdateScrollBar(0);
  box_->GetScrollBar(0)->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_NEAR(rx_.viewMin, (16383 + 16384) / k, 1e-9);
  EXPECT_EQ(box_->GetScrollBar(0)->value(), 16383 + 16384);
  // The whole range shown: nothing scrolls.
  rx_ = RangeRecord{0, 1000, 0, 1000, 0, 1000, 1, 1};
  Make(1, true);
  box_->OnScroll(0, kScrollLineDown, 1);
  EXPECT_EQ(rx_.viewMode, 1);
  EXPECT_DOUBLE_EQ(rx_.viewMin, 0);
  // A base range of no width leaves the bar and the view alone.
  rx_ = RangeRecord{5, 5, 5, 5, 5, 5, 1, 2};
  const int page = box_->GetScrollBar(0)->pageStep();
  box_->UpdateScrollBar(0);
  EXPECT_EQ(box_->GetScrollBar(0)->pageStep(), page);
  box_->OnScroll(0, kScrollLineDown, 1);
  EXPECT_DOUBLE_EQ(rx_.viewMin, 5);
  EXPECT_DOUBLE_EQ(rx_.viewMax, 5);
}

// --- keys ----------------------------------------------------------------------------------

TEST_F(BoxTest, ArrowKeysMoveTheCursorAndScrollAtTheEnd) {
  CaptionPict* p = Make(1, true);
  const std::vector<int> f = Filled(p->GetActiveGraph());
  ASSERT_EQ(cursor_->GetColumn(), f[0]);
  box_->OnKeyDown(Qt::Key_Right, {}, false);
  EXPECT_EQ(cursor_->GetColumn(), f[1]);
  box_->OnKeyDown(Qt::Key_Right, {}, true);  // a repeat moves by 3 columns, to the nearest filled one
  EXPECT_GT(cursor_->GetColumn(), f[1]);
  box_->OnKeyDown(Qt::Key_End, {}, false);
  EXPECT_EQ(cursor_->GetColumn(), f.back());
  box_->OnKeyDown(Qt::Key_Home, {}, false);
  EXPECT_EQ(cursor_->GetColumn(), f[0]);
  // Left on the first column with the whole range shown: nothing.
  box_->OnKeyDown(Qt::Key_Left, {}, false);
  EXPECT_EQ(cursor_->GetColumn(), f[0]);
  EXPECT_EQ(rx_.viewMode, 1);
  // Zoomed in: the view scrolls one line (at most 257 of 65534 units) to the left.
  rx_ = RangeRecord{0, 1000, 0, 1000, 500, 600, 1, 2};
  box_->Refresh();
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_Home, {}, false);
  box_->OnKeyDown(Qt::Key_Left, {}, false);
  EXPECT_NEAR(rx_.viewMin, 500 - 257 * 1000.0 / 65534, 0.02);
  EXPECT_NEAR(rx_.viewMax - rx_.viewMin, 100, 1e-9);
  // Page keys: X, with Ctrl Y.
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_PageDown, {}, false);
  EXPECT_GT(rx_.viewMin, 500);
  ry_ = RangeRecord{-10, 10, -10, 10, 0, 5, 1, 2};
  box_->Refresh();
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_PageDown, Qt::ControlModifier, false);
  EXPECT_NEAR(ry_.viewMax, 0, 1e-3);
  // Insert: the middle of the view.
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_Insert, {}, false);
  EXPECT_NEAR(cursor_->GetX(), (rx_.viewMin + rx_.viewMax) / 2, 10);
  // A disabled cursor stays; the arrow scrolls in its place.
  cursor_->SetEnabled(false);
  const int column = cursor_->GetColumn();
  const double min = rx_.viewMin;
  box_->OnKeyDown(Qt::Key_End, {}, false);
  EXPECT_EQ(cursor_->GetColumn(), column);
  box_->OnKeyDown(Qt::Key_Right, {}, false);
  EXPECT_GT(rx_.viewMin, min);
}

TEST_F(BoxTest, KeypadZoomAndLabelKeys) {
  CaptionPict* p = Make(1);
  TestBox none;
  EXPECT_EQ(none.OnKeyDown(Qt::Key_Right, {}, false), -1);
  // The main + key is not the keypad's.
  EXPECT_EQ(box_->OnKeyDown(Qt::Key_Plus, {}, false), 0);
  EXPECT_EQ(rx_.viewMode, 1);
  box_->OnKeyDown(Qt::Key_Insert, {}, false);
  const double c = cursor_->GetAxeValue();
  box_->OnKeyDown(Qt::Key_Plus, Qt::KeypadModifier, false);  // halved around the cursor
  EXPECT_EQ(rx_.viewMode, 2);
  EXPECT_NEAR(rx_.viewMin, c - 250, 1e-9);
  EXPECT_NEAR(rx_.viewMax, c + 250, 1e-9);
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_Minus, Qt::KeypadModifier, false);
  EXPECT_NEAR(rx_.viewMax - rx_.viewMin, 1000, 1e-9);
  box_->OnKeyDown(Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier, false);
  EXPECT_NEAR(ry_.viewMin, -10, 1e-9);
  EXPECT_NEAR(ry_.viewMax, 0, 1e-9);
  box_->OnKeyDown(Qt::Key_Asterisk, Qt::KeypadModifier, false);
  EXPECT_EQ(rx_.viewMode, 1);
  box_->OnKeyDown(Qt::Key_Asterisk, Qt::KeypadModifier | Qt::ControlModifier, false);
  EXPECT_EQ(ry_.viewMode, 1);
  // Ctrl+keypad /: the amplitudes fitted to the graphs in view.
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_Slash, Qt::KeypadModifier | Qt::ControlModifier, false);
  EXPECT_EQ(ry_.viewMode, 2);
  EXPECT_NEAR(ry_.viewMin, -5, 1e-5);
  EXPECT_NEAR(ry_.viewMax, -1, 1e-5);
  // Ctrl+Insert, Ctrl+Delete, Ctrl+I.
  box_->OnPaint();
  box_->OnKeyDown(Qt::Key_Insert, Qt::ControlModifier, false);
  ASSERT_EQ(p->GetLabelList().size(), 1u);
  EXPECT_EQ(p->GetLabelList()[0].first->GetKind(), 0);
  EXPECT_TRUE(cursor_->IsShown());
  box_->OnKeyDown(Qt::Key_Delete, {}, false);
  EXPECT_EQ(p->GetLabelList().size(), 1u);
  box_->OnKeyDown(Qt::Key_Delete, Qt::ControlModifier, false);
  EXPECT_TRUE(p->GetLabelList().empty());
  EXPECT_TRUE(cursor_->IsEnabled());
  box_->OnKeyDown(Qt::Key_I, {}, false);
  EXPECT_EQ(box_->about, 0);
  box_->OnKeyDown(Qt::Key_I, Qt::ControlModifier, false);
  EXPECT_EQ(box_->about, 1);
}

// --- mouse ---------------------------------------------------------------------------------

TEST_F(BoxTest, ClicksActivateMoveTheCursorAndPlaceLabels) {
  CaptionPict* p = Make(3);
  CGraph* g2 = p->GetGraph(2);
  const std::vector<int> f = Filled(g2);
  // Ctrl+click on graph 2: active, the cursor at the clicked column, a hand label there.
  box_->OnLButtonDown(kMouseLeft | kMouseControl, Dev(OnCurve(g2, f[30])));
  EXPECT_EQ(p->GetActiveGraph(), g2);
  EXPECT_EQ(cursor_->GetColumn(), f[30]);
  ASSERT_EQ(p->GetLabelList().size(), 1u);
  EXPECT_EQ(p->GetLabelList()[0].second, g2);
  EXPECT_DOUBLE_EQ(p->GetLabelList()[0].first->GetArgument(), cursor_->GetXAtMax());
  EXPECT_EQ(box_->activations.size(), 1u);
  // Ctrl+click on the X axis: no label, no drag.
  CDragScaleX dx(p, &sx_);
  box_->dragX = &dx;
  const POINT o = p->GetPlotOrigin();
  box_->OnLButtonDown(kMouseLeft | kMouseControl, Dev({o.x + 100, o.y - 5}));
  EXPECT_EQ(p->GetLabelList().size(), 1u);
  EXPECT_FALSE(dx.IsActive());
  // Shift+click near the label removes it; on a graph without labels nothing.
  box_->OnLButtonDown(kMouseLeft | kMouseShift, Dev(OnCurve(g2, f[31])));
  EXPECT_TRUE(p->GetLabelList().empty());
  box_->OnLButtonDown(kMouseLeft | kMouseShift, Dev(OnCurve(p->GetGraph(0), f[31])));
  EXPECT_EQ(p->GetActiveGraph(), p->GetGraph(0));
  // The cursor follows the pointer unless fixed; a fixed one still jumps to a click.
  box_->OnMouseMove(0, Dev(OnCurve(p->GetGraph(0), f[50])));
  EXPECT_EQ(cursor_->GetColumn(), f[50]);
  box_->SetCursorFixed(true);
  box_->OnMouseMove(0, Dev(OnCurve(p->GetGraph(0), f[60])));
  EXPECT_EQ(cursor_->GetColumn(), f[50]);
  box_->OnLButtonDown(kMouseLeft, Dev(OnCurve(p->GetGraph(0), f[70])));
  EXPECT_EQ(cursor_->GetColumn(), f[70]);
}

TEST_F(BoxTest, ZoomDragsThroughTheBox) {
  CaptionPict* p = Make(1);
  CDragScaleX dx(p, &sx_);
  CDragScaleY dy(p, &sy_);
  box_->dragX = &dx;
  box_->dragY = &dy;
  const POINT o = p->GetPlotOrigin();
  // Hovering the X band: the resize pointer and a leave notification.
  box_->OnMouseMove(0, Dev({o.x + 100, o.y - 5}));
  EXPECT_EQ(box_->GetPointerShape(), Qt::SizeHorCursor);
  EXPECT_TRUE(box_->IsLeaveTracked());
  // The corner of both bands starts the X drag.
  box_->OnLButtonDown(kMouseLeft, Dev({o.x - 3, o.y - 3}));
  EXPECT_TRUE(dx.IsActive());
  EXPECT_FALSE(dy.IsActive());
  box_->OnMouseMove(kMouseLeft, Dev({o.x + 200, o.y - 3}));
  const int status = box_->status;
  box_->OnLButtonUp(0, Dev({o.x + 200, o.y - 3}));
  EXPECT_EQ(rx_.viewMode, 2);
  EXPECT_EQ(box_->status, status + 1);  // refreshed
  EXPECT_TRUE(box_->NeedsPaint());
  // Leaving the window during a drag cancels it, the band leaves the screen as it was, and the
  // release zooms nothing.
  rx_.viewMode = 1;
  box_->Refresh();
  box_->OnPaint();
  box_->OnMouseMove(0, Dev({o.x - 5, o.y + 100}));
  EXPECT_EQ(box_->GetPointerShape(), Qt::SizeVerCursor);
  const QImage before = box_->ScreenImage();
  box_->OnLButtonDown(kMouseLeft, Dev({o.x - 5, o.y + 100}));
  ASSERT_TRUE(dy.IsActive());
  box_->OnMouseMove(kMouseLeft, Dev({o.x - 5, o.y + 200}));
  EXPECT_NE(box_->ScreenImage(), before);
  box_->OnMouseLeave();
  EXPECT_FALSE(dy.IsActive());
  EXPECT_FALSE(dy.IsHovering());
  EXPECT_EQ(box_->GetPointerShape(), Qt::ArrowCursor);
  EXPECT_EQ(box_->ScreenImage(), before);
  box_->OnLButtonUp(0, Dev({o.x - 5, o.y + 200}));
  EXPECT_EQ(ry_.viewMode, 1);
}

TEST_F(BoxTest, RotationThroughTheBox) {
  CaptionPict* p = Make(5);
  p->Set3D(1);
  box_->ResetPicture();
  box_->OnPaint();
  ASSERT_TRUE(p->Is3D());
  CDragRotate rot(p);
  box_->rotate = &rot;
  const POINT o = p->GetPlotOrigin();
  const SIZE step = p->GetDepthStep();
  const POINT edge{o.x + step.cx * 2, o.y + step.cy * 2};
  box_->OnMouseMove(0, Dev(edge));
  EXPECT_EQ(box_->GetPointerShape(), Qt::SizeFDiagCursor);
  box_->OnLButtonDown(kMouseLeft, Dev(edge));
  ASSERT_TRUE(rot.IsActive());
  EXPECT_FALSE(cursor_->IsEnabled());
  const double h = p->GetHorizontalFraction();
  box_->OnMouseMove(kMouseLeft, Dev({edge.x + 60, edge.y - 40}));
  box_->OnMouseMove(kMouseLeft, Dev({edge.x + 90, edge.y - 60}));
  EXPECT_NE(p->GetHorizontalFraction(), h);
  EXPECT_EQ(p->GetState(), kStateDrawn);  // repainted at once
  box_->OnLButtonUp(0, Dev({edge.x + 90, edge.y - 60}));
  EXPECT_FALSE(rot.IsActive());
  EXPECT_TRUE(cursor_->IsEnabled());
  EXPECT_EQ(box_->rotateEnds, 1);
  // Leaving during a rotation ends it without the pane's end step; the proportions stay.
  const POINT o2 = p->GetPlotOrigin();
  const SIZE step2 = p->GetDepthStep();
  const POINT edge2{o2.x + step2.cx * 2, o2.y + step2.cy * 2};
  box_->OnMouseMove(0, Dev(edge2));
  box_->OnLButtonDown(kMouseLeft, Dev(edge2));
  ASSERT_TRUE(rot.IsActive());
  box_->OnMouseMove(kMouseLeft, Dev({edge2.x + 40, edge2.y - 30}));
  box_->OnMouseMove(kMouseLeft, Dev({edge2.x + 20, edge2.y - 50}));
  const double kept = p->GetVerticalFraction();
  box_->OnMouseLeave();
  EXPECT_FALSE(rot.IsActive());
  EXPECT_TRUE(cursor_->IsEnabled());
  EXPECT_EQ(box_->rotateEnds, 1);
  EXPECT_DOUBLE_EQ(p->GetVerticalFraction(), kept);
}

TEST_F(BoxTest, RightClicksOpenTheMenus) {
  CaptionPict* p = Make(2);
  const POINT o = p->GetPlotOrigin();
  const RECT r = p->GetPlotRect();
  box_->OnRButtonDown(kMouseRight, Dev({o.x + 5, std::max(r.top, r.bottom) - 2}));  // empty plot area
  box_->OnRButtonDown(kMouseRight, Dev({o.x + 100, o.y - 5}));
  box_->OnRButtonDown(kMouseRight, Dev({o.x - 5, o.y + 100}));
  EXPECT_EQ(box_->menus, (std::vector<std::string>{"graph", "x", "y"}));
}

TEST_F(BoxTest, QtEventsReachTheHandlers) {
  CaptionPict* p = Make(2);
  CDragScaleX dx(p, &sx_);
  box_->dragX = &dx;
  const std::vector<int> f = Filled(p->GetActiveGraph());
  QTest::keyClick(box_.get(), Qt::Key_Right);
  EXPECT_EQ(cursor_->GetColumn(), f[1]);
  QTest::keyClick(box_.get(), Qt::Key_Asterisk, Qt::KeypadModifier);  // the whole range already
  QTest::keyClick(box_.get(), Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(rx_.viewMode, 2);
  EXPECT_TRUE(box_->NeedsPaint());
  box_->OnPaint();
  QTest::keyClick(box_.get(), Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(rx_.viewMode, 1);
  box_->OnPaint();
  CGraph* g1 = p->GetGraph(1);
  const std::vector<int> f1 = Filled(g1);
  QTest::mouseClick(box_.get(), Qt::LeftButton, Qt::ControlModifier, Dev(OnCurve(g1, f1[40])));
  EXPECT_EQ(p->GetActiveGraph(), g1);
  EXPECT_EQ(p->GetLabelList().size(), 1u);
  QTest::mouseClick(box_.get(), Qt::RightButton, {}, Dev(OnCurve(g1, f1[40])));
  EXPECT_EQ(box_->menus, std::vector<std::string>{"graph"});
  // A drag by press, moves and release zooms; the leave event cancels a drag once hovering began.
  const POINT o = p->GetPlotOrigin();
  auto move = [&](POINT at, Qt::MouseButtons buttons) {
    QMouseEvent e(QEvent::MouseMove, QPointF(Dev(at)), QPointF(), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(box_.get(), &e);
  };
  move({o.x + 100, o.y - 5}, Qt::NoButton);
  EXPECT_EQ(box_->GetPointerShape(), Qt::SizeHorCursor);
  QTest::mousePress(box_.get(), Qt::LeftButton, {}, Dev({o.x + 100, o.y - 5}));
  ASSERT_TRUE(dx.IsActive());
  move({o.x + 300, o.y - 5}, Qt::LeftButton);
  EXPECT_EQ(dx.GetCurrent(), o.x + 300);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(box_.get(), &leave);
  EXPECT_FALSE(dx.IsActive());
  QTest::mouseRelease(box_.get(), Qt::LeftButton, {}, Dev({o.x + 300, o.y - 5}));
  EXPECT_EQ(rx_.viewMode, 1);
}

TEST_F(BoxTest, ToolTipTextIsReplacedOnlyWhenItChanges) {
  CaptionPict* p = Make(1);
  p->captions = true;
  box_->SetToolTipEnabled(true);
  const POINT o = p->GetPlotOrigin();
  box_->OnMouseMove(0, Dev({o.x + 10, o.y + 50}));
  box_->OnMouseMove(0, Dev({o.x + 20, o.y + 50}));
  EXPECT_EQ(box_->GetToolTipText(), "left");
  EXPECT_EQ(box_->GetToolTipUpdates(), 1);
  EXPECT_TRUE(box_->IsToolTipActive());
  box_->OnMouseMove(0, Dev({500, o.y + 50}));
  EXPECT_EQ(box_->GetToolTipUpdates(), 2);
  box_->OnMouseMove(0, Dev({500, o.y - 5}));  // off the captions
  EXPECT_FALSE(box_->IsToolTipActive());
  box_->OnMouseMove(0, Dev({500, o.y + 50}));
  EXPECT_EQ(box_->GetToolTipUpdates(), 2);
}

// A caption that reads as markup ("<B>" is a tag) shows in the tool tip as written, as Qt shows
// a tool tip (markup is read as rich text).
TEST_F(BoxTest, ToolTipShowsACaptionAsWritten) {
  CaptionPict* p = Make(1);
  p->captions = true;
  p->left = QStringLiteral("Pump <B>");
  box_->SetToolTipEnabled(true);
  const POINT o = p->GetPlotOrigin();
  box_->OnMouseMove(0, Dev({o.x + 10, o.y + 50}));
  const QString tip = box_->toolTip();
  QTextDocument doc;
  doc.setHtml(tip);
  EXPECT_EQ(Qt::mightBeRichText(tip) ? doc.toPlainText() : tip, QStringLiteral("Pump <B>"));
}

}  // namespace
}  // namespace qx::chart::test
