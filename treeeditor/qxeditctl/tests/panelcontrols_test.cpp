// The panel's basic controls: picture settings, the forced splitter, drops per control and the
// button's click.
#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

#include "pagefixture.h"
#include "panelcontrols.h"
#include "qxutilcls/textcoder.h"

namespace {

using namespace pagetest;

// Edit objects are created through COM here, not with new. make gives one its frame, record and
// object, closeEdit takes them away again, record supplies the in-memory record, and settings
// builds the text that goes into its F_PCD_S_DATA field.
class PanelControlsTest : public PageTest {
 protected:
  qx::ComPtr<IEditObject> make(const CLSID& cls, IPanelControlData* rec) {
    qx::ComPtr<IEditObject> edit;
    EXPECT_EQ(CoCreateInstance(cls, nullptr, CLSCTX_SERVER, IID_IEditObject, edit.put_void()), S_OK);
    // A failed creation has already been reported by EXPECT_EQ; the null pointer goes back to the
    // test.
    if (!edit) return edit;
    edit->SetFrame(frame.get(), TRUE);
    // The record is in place before the bind. The edit object works on this same record, so tests
    // read the effects of a command straight from it.
    edit->SetPanelControlData(rec);
    edit->BindToObject(container.get(), &objid, 0);
    return edit;
  }
  void closeEdit(IEditObject* edit) {
    // The record and the frame are detached explicitly, so the edit object no longer refers to
    // them when a test's local pointers go.
    edit->UnbindFromObject();
    edit->SetPanelControlData(nullptr);
    edit->SetFrame(nullptr, FALSE);
  }
  static qx::ComPtr<qx::fakes::FakePanelControlData> record(LONG width = 80, LONG height = 40) {
    auto rec = qx::makeObject<qx::fakes::FakePanelControlData>();
    rec->SetValue(width, F_PCD_D_WIDTH);
    rec->SetValue(height, F_PCD_D_HEIGHT);
    // Starts at 1 so that a control which forces the value to 0, as the picture does, leaves a
    // visible change.
    rec->SetValue(1, F_PCD_D_ACCEPTCHILD);
    return rec;
  }
  // The text is made by the real encoder, so the tests do not depend on its notation. A null file
  // leaves the IMAGEFILE key out altogether, which differs from an empty one.
  static std::u16string settings(std::initializer_list<std::pair<const char16_t*, LONG>> numbers, const char16_t* file) {
    qx::ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_SERVER, IID_ITextEncoder, enc.put_void()), S_OK);
    for (auto [k, v] : numbers) enc->AddValueLong(k, v);
    if (file) enc->AddValueString(u"IMAGEFILE", file);
    WSTRING_tag text{0, nullptr};
    enc->GetText(&text);
    return qx::editctl::takeWString(text);
  }
};

// Goes through three states: empty settings, a full round trip with a real image, and paths that
// give no picture. The settings travel through the record's F_PCD_S_DATA text, read by
// F_EO_UPDATECONTROL and written by F_EO_APPLYCONTROL.
TEST_F(PanelControlsTest, PictureSettingsRoundTripAndOnlyRegularFilesAreRead) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("pump.png"));
  QImage img(8, 6, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(png));

  auto rec = record();
  auto edit = make(CLSID_PCPicture, rec.get());
  QWidget* w = nullptr;
  ASSERT_EQ(edit->GetControl(&w, 0), S_OK);
  auto* label = qobject_cast<QLabel*>(w);
  ASSERT_NE(label, nullptr);

  // Empty settings: nothing set, nothing shown; value 8 forced to 0; an apply writes all four keys.
  ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
  // record() had set this to 1, so the 0 was written by the update.
  EXPECT_EQ(rec->GetValue(F_PCD_D_ACCEPTCHILD), 0);
  EXPECT_TRUE(label->pixmap().isNull());
  ASSERT_EQ(edit->Command(F_EO_APPLYCONTROL), S_OK);
  qx::ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_SERVER, IID_ITextDecoder, dec.put_void()), S_OK);
  dec->SetText(rec->GetName(F_PCD_S_DATA));
  DWORD count = 0;
  dec->GetCount(&count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(dec->ValueLong(u"STRETCH"), 0);
  EXPECT_EQ(std::u16string(dec->ValueString(u"IMAGEFILE")), u"");

  // A stretched picture with a real file.
  const std::u16string file = png.toStdU16String();
  // CENTER differs from the other two numbers, so a mix-up between it and either of them would
  // show in the checks below.
  const std::u16string text = settings({{u"STRETCH", 1}, {u"CENTER", 0}, {u"TRANSPARENT", 1}}, file.c_str());
  rec->SetName(text.c_str(), F_PCD_S_DATA);
  ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_FALSE(label->pixmap().isNull());
  EXPECT_TRUE(label->hasScaledContents());
  // Emptying the text first proves that the apply rebuilds it from the control's own state;
  // otherwise the checks would just read back what the test had put in.
  rec->SetName(u"", F_PCD_S_DATA);
  ASSERT_EQ(edit->Command(F_EO_APPLYCONTROL), S_OK);
  dec->SetText(rec->GetName(F_PCD_S_DATA));
  EXPECT_EQ(dec->ValueLong(u"STRETCH"), 1);
  EXPECT_EQ(dec->ValueLong(u"CENTER"), 0);
  EXPECT_EQ(dec->ValueLong(u"TRANSPARENT"), 1);
  EXPECT_EQ(std::u16string(dec->ValueString(u"IMAGEFILE")), file);
  closeEdit(edit.get());

  // A directory, a missing file and a file that is no image show nothing.
  QFile junk(dir.filePath(QStringLiteral("junk.png")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image");
  junk.close();
  // Each path gets a record and an edit object of its own, so no picture from an earlier path can
  // remain. The missing file is simply never created.
  for (const QString& path : {dir.path(), dir.filePath(QStringLiteral("missing.png")), junk.fileName()}) {
    SCOPED_TRACE(path.toStdString());
    auto other = record();
    const std::u16string p = path.toStdU16String();
    const std::u16string t = settings({}, p.c_str());
    other->SetName(t.c_str(), F_PCD_S_DATA);
    auto e = make(CLSID_PCPicture, other.get());
    ASSERT_EQ(e->Command(F_EO_UPDATECONTROL), S_OK);
    QWidget* c = nullptr;
    e->GetControl(&c, 0);
    EXPECT_TRUE(qobject_cast<QLabel*>(c)->pixmap().isNull());
    closeEdit(e.get());
  }
}

TEST_F(PanelControlsTest, SplitterIsAlwaysAThreePixelBarAlignedLeft) {
  // Width 10 and alignment 1 are both different from the forced values, so the two 3s below can
  // come just from the update, which writes them back into the record.
  auto rec = record(10, 40);
  rec->SetValue(1, F_PCD_D_ALIGN);
  auto edit = make(CLSID_PCPanelSplitter, rec.get());
  ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
  EXPECT_EQ(rec->GetValue(F_PCD_D_WIDTH), 3);
  EXPECT_EQ(rec->GetValue(F_PCD_D_ALIGN), 3);
  QWidget* w = nullptr;
  edit->GetControl(&w, 0);
  EXPECT_EQ(w->width(), 3);
  closeEdit(edit.get());
}

TEST_F(PanelControlsTest, PaletteDragsAreAcceptedByPanelButtonAndPictureOnly) {
  qx::ComPtr<IEditObjectDragDrop> slot;
  ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_SERVER, IID_IEditObjectDragDrop, slot.put_void()),
            S_OK);
  // The controls look for the dragged template in this service of the frame, not in the mime data,
  // which stay empty throughout the test.
  frame->setService(CLSID_EditObjectDragDrop, slot.get());
  auto tmpl = record(50, 50);
  struct Case {
    const CLSID* cls;
    bool accepts;
  };
  for (const Case& c : {Case{&CLSID_PCPanel, true}, Case{&CLSID_PCPanelButton, true}, Case{&CLSID_PCPicture, true},
                        Case{&CLSID_PCPanelSplitter, false}}) {
    auto rec = record();
    auto edit = make(*c.cls, rec.get());
    ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
    QWidget* w = nullptr;
    edit->GetControl(&w, 0);
    for (bool withTemplate : {true, false}) {
      // The mime data stand for the drag. A new object in each pass makes the control judge the
      // slot's present content again.
      QMimeData mime;  // a drag of its own
      slot->SetData(withTemplate ? static_cast<IUnknown*>(static_cast<IPanelControlData*>(tmpl.get())) : nullptr);
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      // Cleared beforehand so that an accepted event can be put down to the control.
      enter.setAccepted(false);
      QCoreApplication::sendEvent(w, &enter);
      EXPECT_EQ(enter.isAccepted(), c.accepts && withTemplate) << w->objectName().toStdString();
    }
    // The loop's last pass left the slot empty, so the template is put back for the drop.
    slot->SetData(static_cast<IPanelControlData*>(tmpl.get()));
    if (c.accepts) {
      QMimeData mime;
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &enter);
      // Whatever the enter event caused is dropped, so the count of 1 below belongs to the drop
      // alone.
      frame->clearEvents();
      QDropEvent drop(QPointF(12, 7), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &drop);
      const auto events = frame->events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, 7u);
      // The control adds nothing itself. It writes the drop point (12, 7) into the template and
      // passes event 7 to the frame.
      EXPECT_EQ(tmpl->GetValue(F_PCD_D_LEFT), 12);
      EXPECT_EQ(tmpl->GetValue(F_PCD_D_TOP), 7);
    }
    slot->SetData(nullptr);
    closeEdit(edit.get());
  }
  frame->setService(CLSID_EditObjectDragDrop, nullptr);
}

TEST_F(PanelControlsTest, ButtonClickSendsItsTargetToTheNamedControl) {
  auto viewRec = record();
  // A marker text: the checks tell from it whether a click reached the view's record.
  viewRec->SetName(u"Old\\Path", F_PCD_S_OBJECT);
  auto view = make(CLSID_TextEditPage, viewRec.get());
  QWidget* viewControl = nullptr;
  view->GetControl(&viewControl, 0);
  frame->setPanelObject(u"View", view.get());

  auto rec = record();
  rec->SetName(u"Go", F_PCD_S_CAPTION);
  // No panel object is registered under this name, so the first click has no receiver.
  rec->SetName(u"Nobody", F_PCD_S_EVENTSRC);
  auto edit = make(CLSID_PCPanelButton, rec.get());
  ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
  QWidget* w = nullptr;
  edit->GetControl(&w, 0);
  auto* button = qobject_cast<QPushButton*>(w);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Go"));
  button->click();  // unknown name: nothing cleared
  EXPECT_EQ(std::u16string(viewRec->GetName(F_PCD_S_OBJECT)), u"Old\\Path");

  rec->SetName(u"View", F_PCD_S_EVENTSRC);
  // The new event source takes effect with this update.
  ASSERT_EQ(edit->Command(F_EO_UPDATECONTROL), S_OK);
  button->click();
  // The button has no object path at this point, so the click sends an empty target and the view's
  // path is cleared.
  EXPECT_EQ(std::u16string(viewRec->GetName(F_PCD_S_OBJECT)), u"");
  // Delivers the events still posted from this click before the next case changes the records.
  QCoreApplication::sendPostedEvents();

  // A path that does not resolve leaves the button without a target.
  rec->SetName(u"No\\Such", F_PCD_S_OBJECT);
  // The previous click emptied the path, so a new marker is needed to see that this click leaves
  // it alone.
  viewRec->SetName(u"Kept", F_PCD_S_OBJECT);
  edit->Command(F_EO_UPDATECONTROL);
  button->click();
  EXPECT_EQ(std::u16string(viewRec->GetName(F_PCD_S_OBJECT)), u"Kept");
  closeEdit(edit.get());
  // The name is withdrawn before the view is closed, so the frame does not offer a closed object.
  frame->setPanelObject(u"View", nullptr);
  closeEdit(view.get());
}

}  // namespace
