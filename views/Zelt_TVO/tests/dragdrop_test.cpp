// The measure drag objects: the data source's protocol (formats, media, aspects, the 4 bytes,
// advise calls, the drag loop's answers), the target's effect by operation type, the classes of
// the library, and a measure dragged from the hosted control's list to its own view (kept) and to
// a target of the list's operation (removed).
#include "dragdrop.h"

#include <gtest/gtest.h>

#include <QDrag>
#include <QMimeData>
#include <QTest>

#include <algorithm>

#include "qx/comptr.h"
#include "qx/storage.h"
#include "qx/ui/oledrop.h"
#include "signallist.h"
#include "tvohost.h"

namespace {

using namespace tvo;
using namespace tvotest;

// Creates a COM object through its class's static create function, with no outer object, and
// returns it as interface I. The check is EXPECT rather than ASSERT because ASSERT's bare return
// does not compile in a function that returns a value, so a failed creation is reported but the
// test runs on.
template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  qx::ComPtr<I> p;
  EXPECT_EQ(create(nullptr, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

TEST(TvoDragDrop, TheSourceAnswersOnlyItsFormatInAStreamOfFourBytes) {
  auto source = make<IDataObject>(&CZadudAR_DataSource::create);
  const FORMATETC good = tvoDragFormatOf().formatEtc();
  struct Case {
    const char* name;
    FORMATETC format;
    HRESULT query;
  };
  // Each variant changes one field of the good format, so the error code it gets can be traced to
  // that field alone.
  FORMATETC other = good, global = good, thumb = good;
  other.cfFormat = static_cast<CLIPFORMAT>(good.cfFormat + 1);
  global.tymed = TYMED_HGLOBAL;
  thumb.dwAspect = DVASPECT_THUMBNAIL;
  for (const Case& k : {Case{"ours", good, S_OK}, Case{"another format", other, DV_E_FORMATETC},
                        Case{"global memory", global, DV_E_TYMED}, Case{"another aspect", thumb, DV_E_DVASPECT}}) {
    FORMATETC f = k.format;
    EXPECT_EQ(source->QueryGetData(&f), k.query) << k.name;
    // Zeroed means TYMED_NULL, so the release below does nothing if GetData refused and left the
    // medium untouched.
    STGMEDIUM m{};
    EXPECT_EQ(source->GetData(&f, &m), k.query) << k.name;
    ReleaseStgMedium(&m);
  }
  EXPECT_EQ(source->QueryGetData(nullptr), E_INVALIDARG);
  FORMATETC f = good;
  EXPECT_EQ(source->GetData(&f, nullptr), E_INVALIDARG);

  // OperType 1 (the list's) as 4 bytes little-endian at the stream's start.
  qx::ComPtr<IZadudAR_DataSource> oper;
  ASSERT_EQ(source->QueryInterface(IID_IZadudAR_DataSource, oper.put_void()), S_OK);
  EXPECT_EQ(oper->get_OperType(nullptr), E_INVALIDARG);
  // Starts at a value other than the expected one, so a getter that returned S_OK without writing
  // would be caught.
  ULONG type = 9;
  ASSERT_EQ(oper->get_OperType(&type), S_OK);
  EXPECT_EQ(type, ULONG{OPER_DELETE_MEASURE});
  // Four different bytes make the order visible: little-endian stores 04 03 02 01, so bytes[0] is
  // 4 and bytes[3] is 1. Big-endian would swap these two.
  ASSERT_EQ(oper->put_OperType(0x01020304), S_OK);
  STGMEDIUM m{};
  ASSERT_EQ(source->GetData(&f, &m), S_OK);
  ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  // Reading begins at the stream's current position, which may be past the data just written, so
  // go back to the start first.
  m.pstm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  // Larger than the payload, so that a count of 4 shows the stream ends there.
  uint8_t bytes[8] = {};
  ULONG got = 0;
  m.pstm->Read(bytes, sizeof bytes, &got);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[3], 1);
  ReleaseStgMedium(&m);
  // GetDataHere writes at the given stream's position; only into a stream.
  qx::ComPtr<IStream> here;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, here.put()), S_OK);
  STGMEDIUM given{};
  given.tymed = TYMED_ISTREAM;
  // Borrowed from the smart pointer without an added reference. That is why this medium is not
  // passed to ReleaseStgMedium, which would release the stream a second time.
  given.pstm = here.get();
  EXPECT_EQ(source->GetDataHere(&f, &given), S_OK);
  STATSTG stat{};
  here->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  STGMEDIUM none{};
  EXPECT_EQ(source->GetDataHere(&f, &none), E_INVALIDARG);
  DWORD cookie = 0;
  EXPECT_EQ(source->DAdvise(&f, 0, nullptr, &cookie), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(source->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(source->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);

  // The drag loop: Escape cancels, a released button drops, a held one goes on.
  qx::ComPtr<IDropSource> loop;
  ASSERT_EQ(source->QueryInterface(IID_IDropSource, loop.put_void()), S_OK);
  // The button is still down here, so Escape has to win over the answer for a held button.
  EXPECT_EQ(loop->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(loop->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(loop->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(loop->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
}

TEST(TvoDragDrop, TheTargetMovesOnlyItsOwnOperationAndTheLibraryServesBothClasses) {
  auto source = make<IDataObject>(&CZadudAR_DataSource::create);  // operation 1
  struct Case {
    ULONG targetType;
    DWORD effect;
  };
  // The source keeps operation 1 in both passes. Entering gives MOVE either way; only the drop
  // compares operations, and a mismatch shows up as effect NONE with S_OK still returned, so a
  // caller must read the effect and not just the result.
  for (const Case& k : {Case{OPER_ADD_MEASURE, DROPEFFECT_NONE}, Case{OPER_DELETE_MEASURE, DROPEFFECT_MOVE}}) {
    auto target = make<IDropTarget>(&CZadudAR_DataTarget::create);
    qx::ComPtr<IZadudAR_DataTarget> oper;
    ASSERT_EQ(target->QueryInterface(IID_IZadudAR_DataTarget, oper.put_void()), S_OK);
    ASSERT_EQ(oper->put_OperType(k.targetType), S_OK);
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragEnter(source.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));  // the format is offered
    effect = DROPEFFECT_MOVE;
    EXPECT_EQ(target->Drop(source.get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, k.effect) << k.targetType;
  }
  auto target = make<IDropTarget>(&CZadudAR_DataTarget::create);
  // Set to MOVE beforehand so that NONE afterwards proves the failing call cleared it.
  DWORD effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->Drop(nullptr, 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  int found = 0;
  for (const qx::ServerClass& c : serverClasses())
    found += *c.clsid == CLSID_ZadudAR_DataSource || *c.clsid == CLSID_ZadudAR_DataTarget;
  EXPECT_EQ(found, 2);
}

using HostedDrag = TrackView;

TEST_F(HostedDrag, AMeasureDroppedOnTheControlStaysAndOneTakenByTheListsOperationGoes) {
  activate();
  host_->show();
  load({11, 12});
  tvo::CTV_UIController& c = ui();
  ASSERT_NE(c.DropTarget(), nullptr);  // adding by drag and drop is allowed by default
  ASSERT_NE(c.List(), nullptr);
  c.Options().EnableDragDropDelete(true);
  auto target = make<IDropTarget>(&CZadudAR_DataTarget::create);
  qx::ComPtr<IZadudAR_DataTarget> oper;
  ASSERT_EQ(target->QueryInterface(IID_IZadudAR_DataTarget, oper.put_void()), S_OK);
  oper->put_OperType(OPER_DELETE_MEASURE);
  // The order matters: the control's own target comes first and leaves both measures, then the
  // delete target takes one, leaving 1. Reversed, the control's pass would find 1 where 2 is
  // expected.
  for (IDropTarget* at : {c.DropTarget(), target.get()}) {
    // Plays the drop side of the drag by calling the target directly, and reports the outcome as a
    // Qt action. Any failure counts as ignored.
    setSignalListDragHook([at](QDrag* drag) {
      qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(drag->mimeData());
      DWORD effect = DROPEFFECT_MOVE;
      if (!data || FAILED(at->DragEnter(data.get(), MK_LBUTTON, POINTL{}, &effect))) return Qt::IgnoreAction;
      effect = DROPEFFECT_MOVE;
      if (FAILED(at->Drop(data.get(), 0, POINTL{}, &effect))) return Qt::IgnoreAction;
      return effect == DROPEFFECT_MOVE ? Qt::MoveAction : Qt::IgnoreAction;
    });
    QListView* list = c.List();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    // visualRect is in viewport coordinates, so the click goes to the viewport, at the height of
    // the first row's middle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(100, first.center().y()));
    // Cleared in each pass because the hook holds a raw pointer to a target that does not outlive
    // this test.
    setSignalListDragHook({});
    EXPECT_EQ(count(), at == target.get() ? 1 : 2);
  }
}

}  // namespace
