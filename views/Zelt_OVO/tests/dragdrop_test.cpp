// The drag data source and drop target of orbits: the data's bytes, the format checks, the
// effects the target answers, drags from other processes, and their registration.
#include "dragdrop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>

#include "ovotest.h"
#include "qx/com.h"
#include "qx/hresult.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/ui/oledrop.h"

namespace ovo {
namespace {

template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  qx::ComPtr<I> p;
  EXPECT_EQ(create(nullptr, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// Sets the code through the source's own interface and hands out the data object side of the same
// object. The reference in d keeps that object alive after s is gone.
qx::ComPtr<IDataObject> sourceOf(ULONG oper) {
  auto s = make<IOrbitVO_DataSource>(&COV_DODataSource::create);
  s->put_OperType(oper);
  qx::ComPtr<IDataObject> d;
  EXPECT_EQ(s->QueryInterface(IID_IDataObject, d.put_void()), S_OK);
  return d;
}

// A data object that offers the format only in global memory.
class GlobalOnly final : public qx::ComObject<GlobalOnly, IDataObject> {
 public:
  // Even the one accepted medium ends in E_FAIL, so no bytes ever come out of this object. The
  // comparison is for equality: a mask of TYMED_HGLOBAL with another medium is refused as well.
  HRESULT GetData(FORMATETC* f, STGMEDIUM*) override { return f && f->tymed == TYMED_HGLOBAL ? E_FAIL : DV_E_TYMED; }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* f) override {
    // Says yes to the right format name in the wrong medium, so a target that looked at the name
    // alone would wrongly take this object. Aspect and index are not looked at.
    return f && f->cfFormat == ovoDragFormat() && f->tymed == TYMED_HGLOBAL ? S_OK : DV_E_TYMED;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

TEST(OrbitDrag, SourceDataAndFormatChecks) {
  auto src = make<IOrbitVO_DataSource>(&COV_DODataSource::create);
  EXPECT_EQ(src->get_OperType(nullptr), E_INVALIDARG);
  // Four different bytes make the byte order visible: 0x01020304 must come out of the stream as 4,
  // 3, 2, 1, lowest byte first.
  ASSERT_EQ(src->put_OperType(0x01020304), S_OK);
  qx::ComPtr<IDataObject> data;
  ASSERT_EQ(src->QueryInterface(IID_IDataObject, data.put_void()), S_OK);
  // Registering a name a second time gives the same id, which ties ovoDragFormat() to this exact
  // spelling.
  EXPECT_EQ(ovoDragFormat(), RegisterClipboardFormatW(u"IOrbitVO_DataSource"));

  struct Row {
    CLIPFORMAT cf;
    DWORD aspect, tymed;
    HRESULT result;
  };
  // A properly registered id that differs from the drag format, so the refusal below is about the
  // format and not about an invalid id.
  const CLIPFORMAT other = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("ITrend"));
  // The rows fix the order of the checks. The second is wrong in format, medium and aspect and
  // reports the format; the third is wrong in medium and aspect and reports the medium; the fourth
  // is wrong in aspect alone. The third also shows that the medium must be exactly TYMED_ISTREAM,
  // since a mask containing it is refused.
  for (Row r : {Row{ovoDragFormat(), DVASPECT_CONTENT, TYMED_ISTREAM, S_OK},
                Row{other, DVASPECT_ICON, TYMED_HGLOBAL, DV_E_FORMATETC},
                Row{ovoDragFormat(), DVASPECT_ICON, TYMED_ISTREAM | TYMED_HGLOBAL, DV_E_TYMED},
                Row{ovoDragFormat(), DVASPECT_ICON, TYMED_ISTREAM, DV_E_DVASPECT}}) {
    FORMATETC f{r.cf, nullptr, r.aspect, -1, r.tymed};
    EXPECT_EQ(data->QueryGetData(&f), r.result);
  }
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);

  FORMATETC f = ovoDragFormatEtc();
  STGMEDIUM m{};
  EXPECT_EQ(data->GetData(nullptr, &m), E_INVALIDARG);
  ASSERT_EQ(data->GetData(&f, &m), S_OK);
  ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  // A null pUnkForRelease leaves the stream to the receiver, so the ReleaseStgMedium below is what
  // drops its reference.
  EXPECT_EQ(m.pUnkForRelease, nullptr);
  EXPECT_EQ(qx::test::bytesOf(m.pstm), (std::vector<uint8_t>{4, 3, 2, 1}));
  ReleaseStgMedium(&m);

  // GetDataHere writes at the stream's position.
  qx::ComPtr<IStream> s = qx::test::streamOf({9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  LARGE_INTEGER end{};
  // Position 10 is just past the ten nines, so the result is 14 bytes long. A source that rewound
  // first would overwrite the leading nines instead.
  end.QuadPart = 10;
  s->Seek(end, STREAM_SEEK_SET, nullptr);
  STGMEDIUM here{};
  here.tymed = TYMED_ISTREAM;
  // The medium only borrows the stream; s keeps the reference, which is why here is not passed to
  // ReleaseStgMedium.
  here.pstm = s.get();
  EXPECT_EQ(data->GetDataHere(&f, &here), S_OK);
  EXPECT_EQ(qx::test::bytesOf(s.get()), (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 4, 3, 2, 1}));
  // The stream is still set, but the medium's type no longer agrees with it or with f. The type is
  // put back before the next call so that the aspect is the only thing wrong there.
  here.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->GetDataHere(&f, &here), E_INVALIDARG);
  FORMATETC wrong = f;
  wrong.dwAspect = DVASPECT_ICON;
  here.tymed = TYMED_ISTREAM;
  EXPECT_EQ(data->GetDataHere(&wrong, &here), DV_E_DVASPECT);

  FORMATETC out{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&f, &out), E_NOTIMPL);
  EXPECT_EQ(data->SetData(&f, &m, FALSE), E_NOTIMPL);
  qx::ComPtr<IEnumFORMATETC> e;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, e.put()), E_NOTIMPL);
  DWORD c = 0;
  EXPECT_EQ(data->DAdvise(&f, 0, nullptr, &c), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
}

TEST(OrbitDrag, SourceFeedback) {
  auto src = make<IOrbitVO_DataSource>(&COV_DODataSource::create);
  qx::ComPtr<IDropSource> drop;
  ASSERT_EQ(src->QueryInterface(IID_IDropSource, drop.put_void()), S_OK);
  EXPECT_EQ(drop->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);  // Escape
  // With no Escape the left button decides: held, the drag goes on; released (key state 0), it
  // becomes a drop.
  EXPECT_EQ(drop->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(drop->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  // This answer leaves the cursors to OLE, so the source draws none of its own.
  EXPECT_EQ(drop->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
}

TEST(OrbitDrag, TargetEffects) {
  struct Row {
    ULONG source, target;
    DWORD effect;
  };
  // A drag out of the orbit pane over the control's own target (loads only), and on a host target.
  for (Row r : {Row{OV_OPER_REMOVE_DATA, OV_OPER_LOAD_DATA, DROPEFFECT_NONE},
                Row{OV_OPER_REMOVE_DATA, OV_OPER_REMOVE_DATA, DROPEFFECT_MOVE},
                Row{OV_OPER_LOAD_DATA, OV_OPER_LOAD_DATA, DROPEFFECT_MOVE}}) {
    auto target = make<IOrbitVO_DataTarget>(&COV_DODataTarget::create);
    ASSERT_EQ(target->put_OperType(r.target), S_OK);
    qx::ComPtr<IDropTarget> drop;
    ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
    qx::ComPtr<IDataObject> data = sourceOf(r.source);
    // 99 is none of the expected effects, so a call that leaves the effect unwritten fails the
    // check. It is set again before each call for the same reason.
    DWORD effect = 99;
    EXPECT_EQ(drop->DragEnter(data.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
    // Enter and over answer MOVE in every row, even for the pair whose drop ends in NONE. The two
    // operation codes only tell at Drop: in these rows equal codes give MOVE and a remove source
    // on a load target gives NONE.
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    effect = 99;
    EXPECT_EQ(drop->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    effect = 99;
    EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, r.effect) << r.source << "/" << r.target;
  }
  // A data object in global memory only: refused at enter, over and drop.
  auto target = make<IOrbitVO_DataTarget>(&COV_DODataTarget::create);
  // Starts at 7 to prove that the getter writes; a new target holds code 0.
  ULONG oper = 7;
  EXPECT_EQ(target->get_OperType(&oper), S_OK);
  EXPECT_EQ(oper, 0u);
  qx::ComPtr<IDropTarget> drop;
  ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
  auto global = qx::makeObject<GlobalOnly>();
  DWORD effect = 99;
  // A refusal during the drag is carried by the effect, while the call itself still succeeds.
  EXPECT_EQ(drop->DragEnter(global.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = 99;
  EXPECT_EQ(drop->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);  // what DragEnter decided
  effect = 99;
  // Drop judges the data object again and, unlike enter and over, also returns an error for it.
  EXPECT_EQ(drop->Drop(global.get(), 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(drop->DragLeave(), S_OK);
}

// Separates two kinds of failed drop, both with effect NONE: the right format with too few bytes
// still returns S_OK, while another format returns E_INVALIDARG. Drop is called in the loop
// without a DragEnter before it, so its answer rests on the data object it is given.
TEST(OrbitDrag, DropOfTwoBytesOrAnotherFormatCarriesNothing) {
  auto target = make<IOrbitVO_DataTarget>(&COV_DODataTarget::create);
  qx::ComPtr<IDropTarget> drop;
  ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
  // Mime data under the format's name hold what a foreign source put there.
  for (const QByteArray& bytes : {QByteArray(2, 0), QByteArray()}) {
    QMimeData mime;
    mime.setData(QStringLiteral("IOrbitVO_DataSource"), bytes);
    // mime is declared before data and so outlives it, as locals are destroyed in reverse order.
    qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(&mime);
    DWORD effect = 99;
    EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
  }
  QMimeData other;
  // Four zero bytes would be a full code equal to the new target's 0, so only the format's name
  // can cause the refusal.
  other.setData(QStringLiteral("ITrend"), QByteArray(4, 0));
  qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(&other);
  DWORD effect = 99;
  EXPECT_EQ(drop->DragEnter(data.get(), 0, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
}

// The platform carries the source as mime data of the format's name holding the 4 bytes.
TEST(OrbitDrag, MimeDataOfTheSource) {
  qx::ComPtr<IDataObject> data = sourceOf(OV_OPER_REMOVE_DATA);
  // The caller owns the returned mime data, hence the unique_ptr.
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(data.get()));
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->formats(), QStringList{QStringLiteral("IOrbitVO_DataSource")});
  // The length is given because the literal holds zero bytes; without it the array would end after
  // the first byte. The code 1 appears lowest byte first.
  EXPECT_EQ(mime->data(QStringLiteral("IOrbitVO_DataSource")), QByteArray("\x01\x00\x00\x00", 4));
}

// A window of the control answers drags only from this process: Qt knows no source of a drag
// another process started, and such events never reach the target.
TEST(OrbitDrag, DragsOfOtherProcessesAreRefused) {
  QWidget window;
  auto target = make<IOrbitVO_DataTarget>(&COV_DODataTarget::create);
  qx::ComPtr<IDropTarget> drop;
  ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
  // Registration also turns on the widget's acceptDrops, and revoking turns it off again; both are
  // checked here.
  ASSERT_EQ(RegisterLocalDropTarget(&window, drop.get()), S_OK);
  EXPECT_TRUE(window.acceptDrops());
  QMimeData mime;
  mime.setData(QStringLiteral("IOrbitVO_DataSource"), QByteArray(4, 0));
  // Events built by hand and sent directly stand in for a foreign drag: no QDrag runs in this
  // process, so Qt has no source object to report for them.
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent dropEvent(QPointF(5, 5), Qt::MoveAction, &mime, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &dropEvent);
  EXPECT_FALSE(dropEvent.isAccepted());  // the target itself would take this drop (its own code, 0)
  ASSERT_EQ(RevokeLocalDropTarget(&window), S_OK);
  EXPECT_FALSE(window.acceptDrops());
  // The second revoke finds nothing, which shows that the first one really removed the entry.
  EXPECT_EQ(RevokeLocalDropTarget(&window), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(RegisterLocalDropTarget(nullptr, drop.get()), E_INVALIDARG);
}

TEST(OrbitDrag, RegistrationKeys) {
  const std::string lib = qx::test::componentPath("Zelt_OVO").string();
  // Must succeed before anything else: the key checks and the CoCreateInstance below depend on
  // what this run writes.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  struct Row {
    const char16_t* clsid;
    const char16_t* progId;
    const char16_t* independent;
    const char16_t* description;
  };
  for (Row r : {Row{u"{A98FC6A3-AA6A-430B-8723-10D5720A8DE5}", u"Zelt_OVO.OrbitVO_DataSource.1",
                    u"Zelt_OVO.OrbitVO_DataSource", u"OrbitVO_DataSource Class"},
                Row{u"{F5077FBC-EB6D-4754-8247-D80950864CCE}", u"Zelt_OVO.OrbitVO_DataTarget.1",
                    u"Zelt_OVO.OrbitVO_DataTarget", u"OrbitVO_DataTarget Class"}}) {
    const std::u16string key = std::u16string(u"CLSID\\") + r.clsid;
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
    EXPECT_EQ(qx::test::readClassesString(key, u"AppID"), u"{4C1E9A2D-7B36-4F0E-9D52-3A8E61F0B7C4}");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\TypeLib"), u"{58873642-D553-46AD-8723-7CF7941EAFE1}");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProgID"), r.progId);
    // The names must lead round in a circle: the independent name's CurVer gives the versioned
    // name, that name's CLSID gives the class id, and the class id's ProgID gives the versioned
    // name again.
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.independent) + u"\\CurVer"), r.progId);
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.progId) + u"\\CLSID"), r.clsid);
  }
  qx::ComPtr<IOrbitVO_DataSource> s;
  // Creates the source by class id, through the registration, where the other tests call the
  // create function directly.
  ASSERT_EQ(CoCreateInstance(CLSID_OrbitVO_DataSource, nullptr, CLSCTX_INPROC_SERVER, IID_IOrbitVO_DataSource,
                             s.put_void()),
            S_OK);
  ULONG oper = 9;
  EXPECT_EQ(s->get_OperType(&oper), S_OK);
  EXPECT_EQ(oper, 0u);
  // The object is let go before the library is unregistered, so the test holds no reference to it
  // by then.
  s.reset();
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(u"Zelt_OVO.OrbitVO_DataSource"));
}

}  // namespace
}  // namespace ovo
