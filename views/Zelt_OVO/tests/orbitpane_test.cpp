// The orbit pane: creation, the background never erased, direct and double-buffered painting,
// hand labels that leave the cursor intact, and the drag of the wave pair out of the view.
#include "orbitpane.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "data.h"
#include "dragdrop.h"
#include "module.h"
#include "ovodata.h"
#include "qx/qt_app.h"
#include "qxchart/drawing.h"
#include "uioptions.h"

namespace {

using namespace ovo;
using namespace qx::chart;

// Drives one pane through painting, labelling and dragging and judges it by return values, cursor
// position and whole-image comparison. The fixture gives it five-label axes and a graph of four
// samples, so each test starts from the same picture. Dragging runs without a real drag loop:
// lambdas stand in for the source factory and the drag function, and the test sets their outcome.
// The class below is installed as the options' owner window, where it counts the delete messages
// that a finished drag sends.
class DeleteCounter final : public QWidget, public qx::ui::MessageTarget {
 public:
  DeleteCounter() : MessageTarget(this) {}
  LRESULT onWindowMessage(UINT msg, WPARAM, LPARAM, bool&) override {
    if (msg == ovoMessages().deleteSignal) ++deletes;
    return 0;
  }
  int deletes = 0;
};

class OrbitPane : public ::testing::Test {
 protected:
  // Text metrics are fixed first so that label sizes do not depend on the machine's fonts. Each
  // axis gets the labels -10, -5, 0, 5, 10 from i * 5 - 10, matching the range set after them.
  void SetUp() override {
    setTextMetrics(&fixed_);
    parent_.resize(400, 300);
    ASSERT_TRUE(pane_.Create(&parent_, &options_));
    pane_.resize(400, 300);
    for (CAxe* a : {pane_.GetAxeSet()->GetFirstAxeX(), pane_.GetAxeSet()->GetFirstAxeY()}) {
      auto* p = dynamic_cast<CPathAxeBuild*>(a);
      for (int i = 0; i < 5; ++i) p->AddLabel(QString::number(i * 5 - 10));
      p->SetRange(-10, 10);
    }
    CAxe* ax = pane_.GetAxeSet()->GetFirstAxeX();
    CAxe* ay = pane_.GetAxeSet()->GetFirstAxeY();
    // The samples form a diamond, (-5,0), (0,5), (5,0), (0,-5), at times 0 to 0.003 s.
    pane_.GetPathPict()->AddGraph(new COV_OrbitGraph(ax, ay, xs_, ys_, 4, 0.0, 0.001, &options_));
  }
  // Withdraws the pointer to fixed_ before that member is destroyed.
  void TearDown() override { setTextMetrics(nullptr); }

  FixedTextMetrics fixed_;
  const float xs_[4] = {-5, 0, 5, 0}, ys_[4] = {0, 5, 0, -5};
  COV_UIOptions options_;
  QWidget parent_;
  // Declared last, so it is destroyed first, while the parent, the options and the sample arrays
  // it was given still exist.
  COrbitPane pane_;
};

TEST_F(OrbitPane, CreationNeedsParentAndOptions) {
  COrbitPane other;
  EXPECT_FALSE(other.Create(nullptr, &options_));
  EXPECT_FALSE(other.Create(&parent_, nullptr));
  EXPECT_EQ(other.GetPict(), nullptr);
  EXPECT_NE(pane_.GetAxeSet()->GetFirstAxeX(), nullptr);
  EXPECT_EQ(pane_.GetAxeSet()->GetSecondAxeX(), nullptr);
  bool handled = false;
  EXPECT_EQ(pane_.onWindowMessage(0x0014, 0, 0, handled), 1);  // the background is never erased
  EXPECT_TRUE(handled);
}

TEST_F(OrbitPane, PaintsDirectlyThenBufferedWithTheCursor) {
  EXPECT_EQ(pane_.OnPaint(), 0);
  EXPECT_EQ(pane_.GetPict()->GetState(), kStateDrawn);
  EXPECT_EQ(pane_.GetPathPict()->GetCursorPos().x, -1);  // no cursor before an orbit is shown
  // A deep copy, so later painting cannot change the reference picture.
  const QImage direct = pane_.ScreenImage().copy();

  pane_.SetOrbitShown(true);
  pane_.SetCursor(0, 0);
  EXPECT_EQ(pane_.OnPaint(), 0);
  EXPECT_NE(pane_.GetPathPict()->GetCursorPos().x, -1);
  const QImage withCursor = pane_.ScreenImage().copy();
  EXPECT_NE(withCursor, direct);
  pane_.ShowCursor(false);
  EXPECT_EQ(pane_.ScreenImage(), direct);  // the buffered picture is the direct one

  // A label added and deleted while the cursor is shown leaves the cursor and the picture.
  pane_.ShowCursor(true);
  // No position is passed on showing again, so the cursor must return to the sample it was hidden
  // at.
  ASSERT_EQ(pane_.ScreenImage(), withCursor);
  // This is sample 1 of the fixture: x 0, y 5, time 0.001.
  CLabel* l = pane_.AddHandLabel(0, 5, 0.001);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(pane_.ScreenImage(), withCursor);
  EXPECT_NE(pane_.GetPathPict()->GetCursorPos().x, -1);
  pane_.DeleteHandLabel(0);
  EXPECT_TRUE(pane_.GetPathPict()->GetLabelList().empty());
  EXPECT_EQ(pane_.ScreenImage(), withCursor);
  pane_.DeleteHandLabel(0);  // nothing left
}

TEST_F(OrbitPane, DraggingThePairOutDeletesItOnlyAfterAMoveDrop) {
  ovotest::DictionaryClasses classes;
  COV_DOControllerBase data;
  for (int i = 0; i < 2; ++i) {
    qx::ComPtr<IFloatArray> a = ovotest::create<IFloatArray>(CLSID_FloatArray);
    ASSERT_TRUE(a);
    for (float v : {1.0f, 2.0f}) a->Add(v);
    ASSERT_EQ(data.Pair().waves[static_cast<size_t>(i)].SetSamples(i + 1, &data.Pair(), a.get()), S_OK);
  }
  DeleteCounter owner;
  options_.SetOwnerWindow(&owner);
  int made = 0;
  pane_.SetSourceFactory([&](IOrbitVO_DataSource** out) {
    ++made;
    return COV_DODataSource::create(nullptr, IID_IOrbitVO_DataSource, reinterpret_cast<void**>(out));
  });
  HRESULT result = DRAGDROP_S_DROP;
  DWORD effect = DROPEFFECT_MOVE;
  // Starts at 0, which is OV_OPER_LOAD_DATA, so the later check for OV_OPER_REMOVE_DATA can pass
  // only once the drag function has read the value from the source.
  ULONG oper = 0;
  // Stands in for the drag loop. It captures result and effect by reference, so the cases below
  // can change the outcome without installing it again.
  pane_.SetDragFunction([&](IDataObject* object, IDropSource*, DWORD allowed, DWORD* out) {
    EXPECT_EQ(allowed, static_cast<DWORD>(DROPEFFECT_MOVE));
    qx::ComPtr<IOrbitVO_DataSource> s;
    EXPECT_EQ(object->QueryInterface(IID_IOrbitVO_DataSource, s.put_void()), S_OK);
    s->get_OperType(&oper);
    *out = effect;
    return result;
  });

  EXPECT_EQ(pane_.OnLButtonDown(), 0);  // no data controller: nothing to drag
  EXPECT_EQ(made, 0);
  options_.SetDataController(&data);
  const struct {
    HRESULT result;
    DWORD effect;
    int deletes;
  } cases[] = {{DRAGDROP_S_DROP, DROPEFFECT_MOVE, 1},
               {DRAGDROP_S_DROP, DROPEFFECT_COPY, 0},
               {DRAGDROP_S_CANCEL, DROPEFFECT_MOVE, 0}};
  // Both conditions must hold for a delete: a copy drop leaves the data, and so does a cancel
  // whose effect still reads as move.
  for (const auto& c : cases) {
    owner.deletes = 0;
    result = c.result;
    effect = c.effect;
    EXPECT_EQ(pane_.OnLButtonDown(), 0);
    EXPECT_EQ(oper, static_cast<ULONG>(OV_OPER_REMOVE_DATA));
    EXPECT_EQ(owner.deletes, c.deletes) << c.result << " " << c.effect;
  }
  // Dragging not allowed.
  options_.SetDragDropDelete(false);
  // The three drags above raised the count, so it is cleared to show that no source is made now.
  made = 0;
  EXPECT_EQ(pane_.OnLButtonDown(), 0);
  EXPECT_EQ(made, 0);
  options_.SetDragDropDelete(true);
  // A source that cannot be made.
  pane_.SetSourceFactory([](IOrbitVO_DataSource**) { return E_FAIL; });
  EXPECT_EQ(pane_.OnLButtonDown(), -1);
  // The controller and the owner are locals of this test while options_ belongs to the fixture, so
  // both pointers are withdrawn before the locals die.
  options_.SetDataController(nullptr);
  options_.SetOwnerWindow(nullptr);
}

}  // namespace
