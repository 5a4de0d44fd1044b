// The drag data source and drop target: the data's bytes, the format checks, the effects the
// target answers, and their registration.
#include "dragdrop.h"

#include <gtest/gtest.h>

#include <QMimeData>

#include "qx/com.h"
#include "qx/hresult.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/ui/oledrop.h"

namespace svo {
namespace {

template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  qx::ComPtr<I> p;
  EXPECT_EQ(create(nullptr, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

qx::ComPtr<IDataObject> sourceOf(ULONG oper) {
  auto s = make<ISvo_DataSource>(&CSV_DODataSource::create);
  s->put_operType(oper);
  qx::ComPtr<IDataObject> d;
  // The returned interface holds its own reference, so the source outlives the local pointer s.
  EXPECT_EQ(s->QueryInterface(IID_IDataObject, d.put_void()), S_OK);
  return d;
}

// A data object that offers the format only in global memory.
class GlobalOnly final : public qx::ComObject<GlobalOnly, IDataObject> {
 public:
  // Even the medium it offers fails to deliver, so a target gets no data from this object
  // whichever way it asks.
  HRESULT GetData(FORMATETC* f, STGMEDIUM*) override { return f && f->tymed == TYMED_HGLOBAL ? E_FAIL : DV_E_TYMED; }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* f) override {
    // The medium is compared for equality, not as a bit mask: a request for TYMED_ISTREAM |
    // TYMED_HGLOBAL is refused as well.
    return f && f->cfFormat == svoDragFormat() && f->tymed == TYMED_HGLOBAL ? S_OK : DV_E_TYMED;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

TEST(SignalDrag, SourceDataAndFormatChecks) {
  auto src = make<ISvo_DataSource>(&CSV_DODataSource::create);
  EXPECT_EQ(src->get_operType(nullptr), E_INVALIDARG);
  // Four different bytes make the byte order visible in the stream checks below.
  ASSERT_EQ(src->put_operType(0x01020304), S_OK);
  qx::ComPtr<IDataObject> data;
  ASSERT_EQ(src->QueryInterface(IID_IDataObject, data.put_void()), S_OK);
  // Registering a name again answers the same number, so this compares the format's name.
  EXPECT_EQ(svoDragFormat(), RegisterClipboardFormatW(u"ISvo_DataSource"));

  struct Row {
    CLIPFORMAT cf;
    DWORD aspect, tymed;
    HRESULT result;
  };
  const CLIPFORMAT other = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("ITrend"));
  // The rows fix the order of the checks. The second is wrong in format, medium and aspect and
  // reports the format; the third is wrong in medium and aspect and reports the medium, although
  // its mask includes the stream; the last is wrong in aspect alone.
  for (Row r : {Row{svoDragFormat(), DVASPECT_CONTENT, TYMED_ISTREAM, S_OK},
                Row{other, DVASPECT_ICON, TYMED_HGLOBAL, DV_E_FORMATETC},
                Row{svoDragFormat(), DVASPECT_ICON, TYMED_ISTREAM | TYMED_HGLOBAL, DV_E_TYMED},
                Row{svoDragFormat(), DVASPECT_ICON, TYMED_ISTREAM, DV_E_DVASPECT}}) {
    FORMATETC f{r.cf, nullptr, r.aspect, -1, r.tymed};
    EXPECT_EQ(data->QueryGetData(&f), r.result);
  }
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);

  FORMATETC f = svoDragFormatEtc();
  STGMEDIUM m{};
  EXPECT_EQ(data->GetData(nullptr, &m), E_INVALIDARG);
  ASSERT_EQ(data->GetData(&f, &m), S_OK);
  ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  // A null pUnkForRelease leaves the stream to the receiver, whose ReleaseStgMedium below releases
  // it.
  EXPECT_EQ(m.pUnkForRelease, nullptr);
  // 0x01020304 is written with its lowest byte first, giving 4, 3, 2, 1.
  EXPECT_EQ(qx::test::bytesOf(m.pstm), (std::vector<uint8_t>{4, 3, 2, 1}));
  ReleaseStgMedium(&m);

  // GetDataHere writes at the stream's position.
  qx::ComPtr<IStream> s = qx::test::streamOf({9, 9});
  LARGE_INTEGER end{};
  // Position 2 is just past the two existing bytes, so they must survive and the four new ones
  // follow them.
  end.QuadPart = 2;
  s->Seek(end, STREAM_SEEK_SET, nullptr);
  STGMEDIUM here{};
  here.tymed = TYMED_ISTREAM;
  // The medium only borrows the stream from s. It must not go through ReleaseStgMedium, which
  // would drop a reference that s still counts on.
  here.pstm = s.get();
  EXPECT_EQ(data->GetDataHere(&f, &here), S_OK);
  EXPECT_EQ(qx::test::bytesOf(s.get()), (std::vector<uint8_t>{9, 9, 4, 3, 2, 1}));
  here.tymed = TYMED_HGLOBAL;
  // Here the format still asks for a stream and only the caller's medium is wrong, which gives
  // E_INVALIDARG and not one of the DV_E codes.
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

TEST(SignalDrag, SourceFeedback) {
  auto src = make<ISvo_DataSource>(&CSV_DODataSource::create);
  qx::ComPtr<IDropSource> drop;
  ASSERT_EQ(src->QueryInterface(IID_IDropSource, drop.put_void()), S_OK);
  // Escape wins even while the mouse button is down. Without it, the drag goes on as long as the
  // button is held and drops when it is released.
  EXPECT_EQ(drop->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);  // Escape
  EXPECT_EQ(drop->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(drop->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(drop->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
}

TEST(SignalDrag, TargetEffects) {
  struct Row {
    ULONG source, target;
    DWORD effect;
  };
  // The list's delete drag on the control's own pane (accepts adds only), and on a host target.
  for (Row r : {Row{OPER_DELETE_SIGNAL, OPER_ADD_SIGNAL, DROPEFFECT_NONE},
                Row{OPER_DELETE_SIGNAL, OPER_DELETE_SIGNAL, DROPEFFECT_MOVE},
                Row{OPER_ADD_SIGNAL, OPER_ADD_SIGNAL, DROPEFFECT_MOVE}}) {
    // Each row gets a new target, so no answer from an earlier drag can carry over.
    auto target = make<ISvo_DataTarget>(&CSV_DODataTarget::create);
    ASSERT_EQ(target->put_operType(r.target), S_OK);
    qx::ComPtr<IDropTarget> drop;
    ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
    qx::ComPtr<IDataObject> data = sourceOf(r.source);
    // 99 is no effect the target would answer, so a call that left the value untouched would be
    // noticed.
    DWORD effect = 99;
    EXPECT_EQ(drop->DragEnter(data.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
    // Even the mismatched first row answers a move here and at DragOver, since the operation is
    // not compared before the drop.
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    effect = 99;
    EXPECT_EQ(drop->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    effect = 99;
    // A mismatch is no error: the first row still returns S_OK and reports the refusal through the
    // effect alone.
    EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, r.effect) << r.source << "/" << r.target;
  }
  // A data object in global memory only: refused at enter, over and drop.
  auto target = make<ISvo_DataTarget>(&CSV_DODataTarget::create);
  ULONG oper = 7;
  EXPECT_EQ(target->get_operType(&oper), S_OK);
  EXPECT_EQ(oper, 0u);
  qx::ComPtr<IDropTarget> drop;
  ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
  auto global = qx::makeObject<GlobalOnly>();
  DWORD effect = 99;
  EXPECT_EQ(drop->DragEnter(global.get(), MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = 99;
  // DragOver is given no data object, so it can only repeat what DragEnter found.
  EXPECT_EQ(drop->DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);  // what DragEnter decided
  effect = 99;
  // Unlike a mismatched operation, an unusable format makes Drop itself fail, and the effect must
  // still be written.
  EXPECT_EQ(drop->Drop(global.get(), 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(drop->DragLeave(), S_OK);
}

TEST(SignalDrag, DropOfTwoBytesOrAnotherFormatCarriesNothing) {
  auto target = make<ISvo_DataTarget>(&CSV_DODataTarget::create);
  qx::ComPtr<IDropTarget> drop;
  ASSERT_EQ(target->QueryInterface(IID_IDropTarget, drop.put_void()), S_OK);
  // Mime data under the format's name hold what a foreign source put there.
  for (const QByteArray& bytes : {QByteArray(2, 0), QByteArray()}) {
    QMimeData mime;
    mime.setData(QStringLiteral("ISvo_DataSource"), bytes);
    // The data object is declared after the mime data, so it is destroyed first and never outlives
    // the pointer it was given.
    qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(&mime);
    DWORD effect = 99;
    // Drop is called without a DragEnter before it, so it has to judge the data by itself.
    EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
  }
  QMimeData other;
  // The length is right this time and only the format's name is wrong, so the refusal comes from
  // the format.
  other.setData(QStringLiteral("ITrend"), QByteArray(4, 0));
  qx::ComPtr<IDataObject> data = qx::ui::dataObjectOf(&other);
  DWORD effect = 99;
  EXPECT_EQ(drop->DragEnter(data.get(), 0, POINTL{}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(drop->Drop(data.get(), 0, POINTL{}, &effect), E_INVALIDARG);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
}

TEST(SignalDrag, RegistrationKeys) {
  const std::string lib = qx::test::componentPath("Zelt_SVO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  struct Row {
    const char16_t* clsid;
    const char16_t* progId;
    const char16_t* independent;
  };
  for (Row r : {Row{u"{6FCC4ED8-7CC1-44A0-8066-DAE8210A5EF9}", u"Zelt_SVO.Svo_DataSource.1",
                    u"Zelt_SVO.Svo_DataSource"},
                Row{u"{359782A0-8FE6-4C71-ABE6-B84057497183}", u"Zelt_SVO.Svo_DataTarget.1",
                    u"Zelt_SVO.Svo_DataTarget"}}) {
    const std::u16string key = std::u16string(u"CLSID\\") + r.clsid;
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_TRUE(qx::test::hasClassesKey(key + u"\\Programmable"));
    EXPECT_EQ(qx::test::readClassesString(key, u"AppID"), u"{CB08323B-94EC-4DA3-BCE0-C651F5FA3244}");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\TypeLib"), u"{814AB481-6CC8-4046-B488-763B14B2089F}");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProgID"), r.progId);
    // The keys form a chain: the name without a version leads to the versioned one, that leads to
    // the class id, and the class key names the versioned one again.
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.independent) + u"\\CurVer"), r.progId);
    EXPECT_EQ(qx::test::readClassesString(std::u16string(r.progId) + u"\\CLSID"), r.clsid);
  }
  // Created by class id through the registered library.
  qx::ComPtr<ISvo_DataTarget> t;
  ASSERT_EQ(CoCreateInstance(CLSID_Svo_DataTarget, nullptr, CLSCTX_INPROC_SERVER, IID_ISvo_DataTarget, t.put_void()),
            S_OK);
  // The object is let go before the registration it was created through is removed.
  t.reset();
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(u"Zelt_SVO.Svo_DataSource"));
}

}  // namespace
}  // namespace svo
