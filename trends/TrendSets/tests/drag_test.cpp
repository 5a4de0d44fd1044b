// A trend dragged between windows as Qt carries it: the trend's data object turned into mime data
// under "ITrend", Qt's drag events on two windows registered with one family's drop target, and
// DoDragDrop's drag loop.
#include <sys/wait.h>
#include <unistd.h>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "fixture.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/oledrop.h"

namespace ts::test {
namespace {

struct Outcome {
  bool enterAccepted, moveAccepted, dropAccepted;
  Qt::DropAction dropAction;
};

// Enter, move and drop on the window as Qt delivers them, a move allowed.
Outcome dropOn(QWidget& window, const QMimeData* mime) {
  QDragEnterEvent enter(QPoint(4, 4), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QDragMoveEvent move(QPoint(5, 5), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &move);
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, mime, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  return {enter.isAccepted(), move.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

ULONG countOf(ITrendSets* f) {
  ULONG n = 0;
  EXPECT_EQ(f->getTagCount(&n), S_OK);
  return n;
}

TEST_F(TrendObjects, ATrendDraggedOntoTwoWindowsOfAFamily) {
  auto f = family(1, 1);
  auto target = f.query<IDropTarget>();
  QWidget list, graph;  // the two windows of a chart that take trends
  ASSERT_EQ(RegisterDragDrop(&list, target.get()), S_OK);
  ASSERT_EQ(RegisterDragDrop(&graph, target.get()), S_OK);
  EXPECT_EQ(RegisterDragDrop(&list, target.get()), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(RegisterDragDrop(nullptr, target.get()), E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(&list, nullptr), E_INVALIDARG);
  EXPECT_TRUE(list.acceptDrops());

  auto dragged = trend(7, IID_IData1_1_Array, 3);
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(dragged.query<IDataObject>().get()));
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->formats(), QStringList{QStringLiteral("ITrend")});
  const QByteArray carried = mime->data(QStringLiteral("ITrend"));
  const Bytes packet(carried.begin(), carried.end());
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_ITrend, dragged.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  EXPECT_EQ(packet, bytesOf(stm.get())) << "the by-value packet of the trend, byte for byte";

  Outcome o = dropOn(list, mime.get());
  EXPECT_TRUE(o.enterAccepted && o.moveAccepted && o.dropAccepted);
  EXPECT_EQ(o.dropAction, Qt::MoveAction);
  ASSERT_EQ(countOf(f.get()), 1u);
  qx::ComPtr<ITrend> added;
  ASSERT_EQ(f->getTag_atIndex(IID_ITrend, 0, added.put_void()), S_OK);
  EXPECT_NE(added.get(), dragged.get()) << "a copy is added, never the dragged object";
  EXPECT_EQ(marshalStream(added.get()), marshalStream(dragged.get()));

  // The same tag on the other window: enter and over accept, the drop is refused (no MOVE, so
  // the source keeps its trend) and the family is unchanged.
  o = dropOn(graph, mime.get());
  EXPECT_TRUE(o.enterAccepted && o.moveAccepted);
  EXPECT_FALSE(o.dropAccepted);
  EXPECT_EQ(countOf(f.get()), 1u);

  auto other = trend(8, IID_IData1_1_Array, 2);
  std::unique_ptr<QMimeData> otherMime(qx::ui::mimeDataOf(other.query<IDataObject>().get()));
  o = dropOn(graph, otherMime.get());
  EXPECT_TRUE(o.dropAccepted);
  EXPECT_EQ(countOf(f.get()), 2u);

  // Mime data without the format: nothing accepted, nothing added.
  QMimeData text;
  text.setText(QStringLiteral("ITrend"));
  o = dropOn(list, &text);
  EXPECT_FALSE(o.enterAccepted || o.moveAccepted || o.dropAccepted);
  EXPECT_EQ(countOf(f.get()), 2u);

  // Revoked, the window no longer takes drops.
  EXPECT_EQ(RevokeDragDrop(&list), S_OK);
  EXPECT_EQ(RevokeDragDrop(&list), DRAGDROP_E_NOTREGISTERED);
  EXPECT_FALSE(list.acceptDrops());
  auto third = trend(9, IID_IData1_1_Array, 1);
  std::unique_ptr<QMimeData> thirdMime(qx::ui::mimeDataOf(third.query<IDataObject>().get()));
  dropOn(list, thirdMime.get());
  EXPECT_EQ(countOf(f.get()), 2u);
  // `graph` keeps its registration until it is destroyed, which releases the target.
}

TEST_F(TrendObjects, MimeDataBackToTheTrend) {
  auto dragged = trend(5, IID_IData1_1_Array, 4);
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(dragged.query<IDataObject>().get()));
  ASSERT_TRUE(mime);
  qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(mime.get());
  ASSERT_TRUE(data);
  const CLIPFORMAT cf = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"ITrend"));
  FORMATETC f{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  EXPECT_EQ(data->QueryGetData(&f), S_OK);
  FORMATETC wrong = f;
  wrong.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->QueryGetData(&wrong), DV_E_TYMED);
  wrong = f;
  wrong.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"NotATrend"));
  EXPECT_EQ(data->QueryGetData(&wrong), DV_E_FORMATETC);
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&f, &medium), S_OK);
  ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  qx::ComPtr<ITrend> copy;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(medium.pstm, IID_ITrend, copy.put_void()), S_OK);
  EXPECT_EQ(marshalStream(copy.get()), marshalStream(dragged.get()));

  EXPECT_EQ(qx::ui::mimeDataOf(nullptr), nullptr);
  EXPECT_FALSE(qx::ui::dataObjectOf(nullptr));
  DWORD effect = 99;
  auto source = dragged.query<IDropSource>();
  auto object = dragged.query<IDataObject>();
  EXPECT_EQ(DoDragDrop(object.get(), source.get(), DROPEFFECT_NONE, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(DoDragDrop(nullptr, source.get(), DROPEFFECT_MOVE, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(object.get(), nullptr, DROPEFFECT_MOVE, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(object.get(), source.get(), DROPEFFECT_MOVE, nullptr), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(data.get(), source.get(), DROPEFFECT_MOVE, &effect), E_UNEXPECTED)
      << "a data object that enumerates no format has nothing to carry";
}

// DoDragDrop's loop. The offscreen platform runs none: a drag there ends at once, cancelled.
// Qt's "minimal" platform (headless as well) runs the real loop, so the loop is driven in a child
// process of this program started on it: mouse moves and a release posted from a timer while
// the loop runs, as the window system would deliver them.
int runOnMinimalPlatform(const std::string& test) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "minimal", 1);
    setenv("TRENDSETS_DRAG_CHILD", "1", 1);
    alarm(60);  // a loop that never ends fails the test instead of hanging it
    const std::string filter = "--gtest_filter=DragLoopChild." + test;
    execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Posts a move to `at` (then a release there) to the window while the drag loop runs.
void moveAndReleaseAt(QWidget& window, QPoint at) {
  QTimer::singleShot(0, &window, [&window, at] {
    const QPointF local = window.mapFromGlobal(at);
    QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseMove, local, local, at, Qt::NoButton,
                                                         Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonRelease, local, local, at, Qt::LeftButton,
                                                         Qt::NoButton, Qt::NoModifier));
  });
}

class DragLoopChild : public TrendObjects {};

TEST_F(DragLoopChild, DragsTrendsOntoAFamilyWindow) {
  if (!std::getenv("TRENDSETS_DRAG_CHILD")) GTEST_SKIP() << "runs as a child of TrendObjects.DragLoop";
  auto f = family(1, 1);
  auto target = f.query<IDropTarget>();
  QWidget window;
  window.setGeometry(100, 100, 200, 150);
  window.show();
  ASSERT_EQ(RegisterDragDrop(&window, target.get()), S_OK);

  struct Case {
    ULONG tag;
    QPoint releaseAt;
    HRESULT hr;
    DWORD effect;
    ULONG trendsAfter;
  } cases[] = {
      {7, {150, 150}, DRAGDROP_S_DROP, DROPEFFECT_MOVE, 1},   // onto the window: added, moved
      {8, {120, 230}, DRAGDROP_S_DROP, DROPEFFECT_MOVE, 2},
      {7, {160, 170}, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, 2},  // the same tag again: refused
      {9, {20, 20}, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, 2},    // released beside the window
      {9, {150, 150}, DRAGDROP_S_DROP, DROPEFFECT_MOVE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " at " << c.releaseAt.x() << "," << c.releaseAt.y());
    auto dragged = trend(c.tag, IID_IData1_1_Array, 3);
    moveAndReleaseAt(window, c.releaseAt);
    DWORD effect = 99;
    EXPECT_EQ(DoDragDrop(dragged.query<IDataObject>().get(), dragged.query<IDropSource>().get(),
                         DROPEFFECT_MOVE | DROPEFFECT_COPY, &effect),
              c.hr);
    EXPECT_EQ(effect, c.effect);
    EXPECT_EQ(countOf(f.get()), c.trendsAfter);
    if (c.hr == DRAGDROP_S_DROP) {
      qx::ComPtr<ITrend> added;
      ASSERT_EQ(f->getTag_atID(IID_ITrend, c.tag, added.put_void()), S_OK);
      EXPECT_NE(added.get(), dragged.get()) << "a copy is added, never the dragged object";
      EXPECT_EQ(marshalStream(added.get()), marshalStream(dragged.get()));
    }
    // The loop hands the release on to the window after it ends; it is delivered here, before
    // the next drag (whose loop would take it for its own release).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(RevokeDragDrop(&window), S_OK);
}

TEST_F(TrendObjects, DragLoop) {
  auto dragged = trend(7, IID_IData1_1_Array, 3);
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(dragged.query<IDataObject>().get(), dragged.query<IDropSource>().get(), DROPEFFECT_MOVE,
                       &effect),
            DRAGDROP_S_CANCEL)
      << "offscreen: no loop, the drag ends at once";
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(runOnMinimalPlatform("DragsTrendsOntoAFamilyWindow"), 0) << "the drags driven through the loop";
}

}  // namespace
}  // namespace ts::test
