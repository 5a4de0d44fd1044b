// The family interface of the control, the trend list beside the picture, the scale commands with the scroll bars, and
// the cursor, label and extremum commands with their dialogs: real TrendSets families loaded through the control.
#include <QAccessible>
#include <QApplication>
#include <QDateEdit>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextDocument>
#include <QTimeEdit>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "dialogs.h"
#include "fixture.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/oledrop.h"

namespace curveview::test {
namespace {

#define EXPECT_FAILED_HR(x) EXPECT_TRUE(FAILED(x))

struct Tag {
  ULONG id;
  ULONG unit;
};

qx::ComPtr<ITrend> trendOf(const Tag& t) {
  std::vector<tData1_2> r;
  for (int k = 0; k < 50; ++k) r.push_back({static_cast<float>(10 * t.id + k % 7), static_cast<float>(k)});
  tTagHeader h = tagOf(t.id, t.unit);
  const std::u16string name = u"T" + QString::number(t.id).toStdU16String();
  std::copy(name.begin(), name.end(), h.fTagName);
  return trend12(h, r);
}

// A value-argument family of trends of 50 points (arguments 0..49, values 10 x id + k % 7) named "T<id>".
qx::ComPtr<ITrendSets> familyOf(const std::vector<Tag>& tags) {
  auto fam = makeFamily(1, kTrendArgValue);
  auto units = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  std::vector<ULONG> seen;
  for (const Tag& t : tags) {
    if (std::find(seen.begin(), seen.end(), t.unit) != seen.end()) continue;
    seen.push_back(t.unit);
    tUnitHeader u{};
    u.fUnitID = t.unit;
    u.fUnitName[0] = static_cast<char16_t>(u'a' + t.unit);
    units->add(&u);
  }
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get()), S_OK);
  for (const Tag& t : tags) EXPECT_EQ(fam->AddTrend(IID_ITrend, trendOf(t).get()), S_OK);
  return fam;
}

std::vector<ULONG> idsOf(ITrendSets* f) {
  std::vector<ULONG> ids;
  ULONG n = 0;
  f->getTagCount(&n);
  for (ULONG i = 0; i < n; ++i) ids.push_back(ULONG{f->getTagHeader_atIndex(static_cast<USHORT>(i))->fTagID});
  return ids;
}

qx::ComPtr<ITagID_Array> tagIds(const std::vector<ULONG>& ids) {
  auto a = create<ITagID_Array>(ts::createTagIDArray);
  for (ULONG id : ids) a->add(&id);
  return a;
}

std::vector<ULONG> idsOf(ITagID_Array* a) {
  std::vector<ULONG> ids;
  for (ULONG i = 0; i < a->GetCount(); ++i) ids.push_back(a->first()[i]);
  return ids;
}

class CurveViewFamily : public CurveViewControl {
 protected:
  void SetUp() override {
    curvetest::RegisterServers();
    CurveViewControl::SetUp();
    activate();
    form_ = impl_->Form();
    box_ = form_->GraphBox();
    // Shown offscreen, so that the layouts give the box and the list their sizes.
    form_->pnPict->show();
    host_->show();
    QApplication::processEvents();
    family_ = control_.query<ITrendsFamily>();
  }
  void TearDown() override {
    SetMessageBoxFn(nullptr);
    SetDialogExecFn(nullptr);
    CurveViewControl::TearDown();
  }
  // The picture drawn now (state 4).
  void draw() {
    pict().InvalidateOwner();
    box_->Render();
    ASSERT_EQ(impl_->Picture()->State(), kStateDrawn);
  }
  Tpict& pict() { return *impl_->Picture(); }
  std::vector<bool> shown() {
    std::vector<bool> r;
    for (int i = 0; i < pict().GraphCount(); ++i) r.push_back(pict().Graph(i)->Visible());
    return r;
  }
  int active() { return pict().IndexOf(pict().ActiveGraph()); }

  TCurveViewX* form_ = nullptr;
  TgrBox* box_ = nullptr;
  qx::ComPtr<ITrendsFamily> family_;
};

TEST(CurveViewList, ValueTexts) {
  struct Case {
    double value;
    int precision, length;
    const char* text;
  };
  for (const Case& c : {Case{123456.789, 4, 7, "123457"}, Case{12345678, 4, 7, "1.235E+007"}, Case{0.5, 4, 7, "0.500"},
                        Case{-250, 4, 7, "-250.0"}, Case{1234.6, 4, 7, "1235"}})
    EXPECT_EQ(ListValueText(c.value, c.precision, c.length).toStdString(), c.text) << c.value;
}

TEST(CurveViewCommands, ExtremumShares) {
  EXPECT_EQ(ExtremumShares(10, 3, 2), (std::vector<int>{3, 3, 4}));
  EXPECT_EQ(ExtremumShares(10, 3, 0), (std::vector<int>{4, 3, 3}));
  EXPECT_EQ(ExtremumShares(2, 3, 1), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ExtremumShares(9, 3, 1), (std::vector<int>{3, 3, 3}));
}

TEST(CurveViewSettings, TimeFormatConversion) {
  EXPECT_EQ(ConvertTimeFormat(u"HH:mm:ss"), "hh:nn:ss");
  EXPECT_EQ(ConvertTimeFormat(u"h:mm:ss tt"), "h:nn:ss AM/PM");
  EXPECT_EQ(ConvertTimeFormat(u"H:mm t"), "h:nn am/pm");
  // Only the first marker is replaced; the text after it is converted as well.
  EXPECT_EQ(ConvertTimeFormat(u"tt mm tt"), "AM/PM nn tt");
  EXPECT_EQ(ConvertTimeFormat(u""), "");
  const std::string cut = ConvertTimeFormat(std::u16string(400, u'm'));
  EXPECT_EQ(cut, std::string(255, 'n'));
}

// loadFamily: refusals leave the previous family; a good one is listed and announced.
TEST_F(CurveViewFamily, LoadFamily) {
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(&log, 1);
  advise(sink.get());
  auto fam = familyOf({{1, 1}, {2, 1}, {3, 2}});
  EXPECT_EQ(family_->loadFamily(nullptr), CURVEVIEW_E_NOFAMILY);
  EXPECT_EQ(errorText(), res16(1051));
  auto other = qx::makeObject<NotStorage>();
  EXPECT_EQ(family_->loadFamily(other.get()), CURVEVIEW_E_NOTFAMILY);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  EXPECT_EQ(impl_->Family(), fam.get());
  ASSERT_EQ(form_->lbTrends->count(), 3);
  EXPECT_EQ(form_->lbTrends->item(2)->text(), QStringLiteral("T3"));
  EXPECT_EQ(form_->ItemIndex(), 0);
  EXPECT_EQ(active(), 0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& e) { return e.id == DISPID_CURVEVIEWX_TRENDSETSCHANGE; }),
            1);
  // A family the picture refuses (format 4): the previous one stays, no event.
  log.clear();
  auto refused = makeFamily(4, kTrendArgValue);
  EXPECT_FAILED_HR(family_->loadFamily(refused.get()));
  EXPECT_EQ(impl_->Family(), fam.get());
  EXPECT_EQ(pict().GraphCount(), 3);
  EXPECT_EQ(form_->lbTrends->count(), 3);
  qx::ComPtr<IUnknown> got;
  EXPECT_EQ(family_->getFamily(got.put()), S_OK);
  EXPECT_EQ(got.query<ITrendSets>().get(), fam.get());
  EXPECT_EQ(family_->getFamily(nullptr), E_INVALIDARG);
  // Without a previous family a refused one leaves the control empty.
  EXPECT_EQ(family_->clearData(), S_OK);
  EXPECT_EQ(impl_->Family(), nullptr);
  EXPECT_EQ(form_->lbTrends->count(), 0);
  log.clear();
  EXPECT_FAILED_HR(family_->loadFamily(refused.get()));
  EXPECT_EQ(impl_->Family(), nullptr);
  EXPECT_EQ(pict().GraphCount(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(impl_->Busy());
}

// addTrend takes a trend the picture refuses (a fifth unit) back out of the family; addFamily's rollback removes
// only what the merge added, so a trend the family held before survives.
TEST_F(CurveViewFamily, AddTrendAndAddFamilyRollBack) {
  auto fam = familyOf({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  EXPECT_EQ(family_->addTrend(trendOf({9, 1}).get()), CURVEVIEW_E_NOFAMILY);
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  EXPECT_EQ(family_->addTrend(nullptr), CURVEVIEW_E_NULLTREND);
  EXPECT_EQ(family_->addTrend(trendOf({5, 1}).get()), S_OK);
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{1, 2, 3, 4, 5}));
  EXPECT_EQ(form_->lbTrends->count(), 5);
  EXPECT_FAILED_HR(family_->addTrend(trendOf({6, 5}).get()));
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pict().GraphCount(), 5);

  // The merge adds 7 (a fifth unit) and stops at the duplicate 2; the picture refuses five units.
  auto merged = familyOf({{7, 5}, {2, 2}});
  EXPECT_FAILED_HR(family_->addFamily(merged.get()));
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pict().GraphCount(), 5);
  EXPECT_EQ(form_->lbTrends->count(), 5);
  // A merge the picture takes.
  EXPECT_EQ(family_->addFamily(familyOf({{8, 1}}).get()), S_OK);
  EXPECT_EQ(form_->lbTrends->count(), 6);
}

// deleteTrends, deleteTag, showTrend(s), setShowingTrends, getShowingTrends.
TEST_F(CurveViewFamily, ShowAndDeleteTrends) {
  auto fam = familyOf({{1, 1}, {2, 1}, {3, 1}, {4, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  pict().Invalidate(0);
  EXPECT_EQ(family_->showTrend(2, VARIANT_FALSE), S_FALSE);  // not drawn
  draw();
  EXPECT_EQ(family_->showTrend(99, VARIANT_FALSE), S_OK);
  EXPECT_EQ(family_->showTrend(2, VARIANT_TRUE), S_OK);
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true}));
  // Hiding the active trend activates the next visible one.
  int i = 1;
  form_->ActivateFromIndex(i);
  ASSERT_EQ(active(), 1);
  EXPECT_EQ(family_->showTrend(2, 1), S_OK);  // any non-zero shows
  EXPECT_EQ(family_->showTrend(2, VARIANT_FALSE), S_OK);
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(active(), 2);
  EXPECT_EQ(form_->ItemIndex(), 2);

  qx::ComPtr<IUnknown> list;
  ASSERT_EQ(family_->getShowingTrends(list.put()), S_OK);
  EXPECT_EQ(idsOf(list.query<ITagID_Array>().get()), (std::vector<ULONG>{1, 3, 4}));
  draw();
  EXPECT_EQ(family_->showTrends(tagIds({1, 3, 77}).get(), VARIANT_FALSE), S_OK);
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(family_->showTrends(tagIds({}).get(), VARIANT_TRUE), S_FALSE);  // no element block
  EXPECT_EQ(family_->setShowingTrends(tagIds({}).get()), S_FALSE);
  EXPECT_EQ(family_->setShowingTrends(tagIds({2, 3}).get()), S_OK);
  EXPECT_EQ(shown(), (std::vector<bool>{false, true, true, false}));

  // A null array raises OnError from inside the call and answers 1.
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(&log, 1);
  advise(sink.get());
  EXPECT_EQ(family_->showTrends(nullptr, VARIANT_TRUE), S_FALSE);
  EXPECT_EQ(family_->setShowingTrends(nullptr), S_FALSE);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].id, DISPID_CURVEVIEWX_ONERROR);
  EXPECT_EQ(log[0].texts[1], res16(1275));
  EXPECT_EQ(log[0].texts[3], res16(1277));
  EXPECT_EQ(log[1].texts[1], res16(1280));

  EXPECT_EQ(family_->deleteTrends(tagIds({1, 4}).get()), S_OK);
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{2, 3}));
  EXPECT_EQ(form_->lbTrends->count(), 2);
  EXPECT_EQ(family_->deleteTag(3), S_OK);
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{2}));
  EXPECT_FAILED_HR(family_->deleteTag(3));
  EXPECT_EQ(pict().GraphCount(), 1);
  // clearData fires no event; refreshView then shows nothing.
  log.clear();
  EXPECT_EQ(family_->clearData(), S_OK);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(control_->refreshView(), S_FALSE);
  EXPECT_EQ(pict().GraphCount(), 0);
  EXPECT_EQ(family_->showTrends(tagIds({2}).get(), VARIANT_TRUE), CURVEVIEW_E_NOFAMILY);
}

TEST_F(CurveViewFamily, AnEmptiedTrendSetShowsAnEmptyPicture) {
  // After the trends are gone the box's next paint shows the background and the frame only,
  // nothing of the trends, axes and cursor drawn before.
  auto pictureInk = [this] {
    const QImage& img = box_->ScreenImage();
    const TColor bc = pict().screenAttr.backColor;
    const QRgb back = qRgb(bc & 0xFF, (bc >> 8) & 0xFF, (bc >> 16) & 0xFF);
    int ink = 0;
    for (int y = 4; y < img.height() - 4; ++y)
      for (int x = 4; x < img.width() - 4; ++x) ink += img.pixel(x, y) != back;
    return ink;
  };
  for (const char* how : {"clearData", "deleteTrends", "an empty set loaded"}) {
    SCOPED_TRACE(how);
    auto fam = familyOf({{1, 1}, {2, 1}});
    ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
    draw();
    ASSERT_GT(pictureInk(), 1000);
    const std::string way = how;
    if (way == "clearData") {
      ASSERT_EQ(family_->clearData(), S_OK);
    } else if (way == "deleteTrends") {
      ASSERT_EQ(family_->deleteTrends(tagIds({1, 2}).get()), S_OK);
    } else {
      family_->loadFamily(familyOf({}).get());
    }
    box_->repaint();
    EXPECT_EQ(pictureInk(), 0);
  }
}

TEST_F(CurveViewFamily, UnitPropertiesAndLimits) {
  auto props = create<IUnitPropArray>(ts::createUnitPropArray);
  auto prop = control_.query<ITrendsFamilyProp>();
  EXPECT_EQ(prop->setProperties(nullptr), E_INVALIDARG);
  EXPECT_EQ(prop->getProperties(nullptr), E_INVALIDARG);
  EXPECT_EQ(prop->setProperties(props.get()), S_OK);
  qx::ComPtr<IUnknown> got;
  EXPECT_EQ(prop->getProperties(got.put()), S_OK);
  EXPECT_EQ(got.query<IUnitPropArray>().get(), props.get());
  EXPECT_EQ(prop->allowSetLimits(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(form_->limitsEditable);
  EXPECT_EQ(prop->allowSetLimits(2), S_OK);
  EXPECT_TRUE(form_->limitsEditable);
}

// A trend dropped on the list goes to the family; the list shows it after refreshView.
TEST_F(CurveViewFamily, ATrendDroppedOnTheListAppearsAfterRefresh) {
  auto fam = familyOf({{1, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  auto dragged = trendOf({5, 1});
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(dragged.query<IDataObject>().get()));
  ASSERT_TRUE(mime);
  QWidget* list = form_->lbTrends->viewport();
  QDragEnterEvent enter(QPoint(4, 4), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, mime.get(), Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list, &drop);
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{1, 5}));
  EXPECT_EQ(form_->lbTrends->count(), 1);
  EXPECT_EQ(control_->refreshView(), S_OK);
  EXPECT_EQ(form_->lbTrends->count(), 2);
  // Switched off, the windows take nothing.
  auto dd = control_.query<IDragDropProp>();
  EXPECT_EQ(dd->enableDragDropAdd(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(list->acceptDrops());
  EXPECT_EQ(dd->enableDragDropDelete(VARIANT_TRUE), S_OK);
  EXPECT_EQ(dd->enableDragDropAdd(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(list->acceptDrops());
}

// Activation: all hidden, the active one hidden by its check box, Up before a click.
TEST_F(CurveViewFamily, ListActivation) {
  auto fam = familyOf({{1, 1}, {2, 1}, {3, 1}, {4, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  draw();
  form_->SetCheckBoxes(true);
  QImage image(640, 120, QImage::Format_RGB32);
  form_->lbTrends->viewport()->render(&image);  // lays the check rectangles
  // The check box of line 2 (the active trend after a click) hides it: line 3 becomes active.
  int i = 2;
  form_->ActivateFromIndex(i);
  const RECT check = form_->items[2]->checkRect;
  ASSERT_LT(check.left, check.right);
  form_->ListMouseDown(QPoint(check.left + 2, check.top + 2), Qt::LeftButton, Qt::NoModifier);
  EXPECT_FALSE(pict().Graph(2)->Visible());
  EXPECT_EQ(active(), 3);
  // Up scans backward once, wrapping to the bottom.
  form_->ListKey(Qt::Key_Up, Qt::NoModifier);
  i = 2;
  EXPECT_EQ(form_->ActivateFromIndex(i), 1);
  EXPECT_TRUE(form_->scanForward);
  i = 0;
  form_->scanForward = false;
  pict().Graph(0)->SetVisible(false);
  EXPECT_EQ(form_->ActivateFromIndex(i), 3);
  // Nothing visible: no line selected, no active graph.
  for (int k = 0; k < 4; ++k) pict().Graph(k)->SetVisible(false);
  i = 1;
  EXPECT_EQ(form_->ActivateFromIndex(i), -1);
  EXPECT_EQ(form_->ItemIndex(), -1);
  EXPECT_EQ(pict().ActiveGraph(), nullptr);
}

// Item heights at the bottom and at the left; the splitter's refusals; Ctrl+Delete.
TEST_F(CurveViewFamily, ListLayoutAndKeys) {
  auto fam = familyOf({{1, 1}, {2, 1}, {3, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  const int bottom = form_->ItemHeight();
  EXPECT_GT(bottom, 4);
  ASSERT_EQ(form_->SetListBottom(false), S_OK);
  EXPECT_EQ(form_->ItemHeight(), 2 * bottom);
  ASSERT_EQ(form_->SetListBottom(true), S_OK);
  EXPECT_EQ(form_->ItemHeight(), bottom);
  // Bottom: more than the minimum height, and more than 50 pixels left for the picture.
  form_->resize(640, 400);
  const int tools = form_->pnTools->height();
  EXPECT_FALSE(form_->SplitterMayResize(form_->minListHeight));
  EXPECT_TRUE(form_->SplitterMayResize(400 - tools - 51));
  EXPECT_FALSE(form_->SplitterMayResize(400 - tools - 50));
  form_->SetListBottom(false);
  EXPECT_TRUE(form_->SplitterMayResize(640 - 121));
  EXPECT_FALSE(form_->SplitterMayResize(640 - 120));
  EXPECT_FALSE(form_->SplitterMayResize(form_->minListWidth));
  form_->SetListBottom(true);

  // Ctrl+Delete: nothing without a selection, Delete alone nothing; the selected lines' trends go.
  form_->lbTrends->clearSelection();
  EXPECT_TRUE(form_->ListKey(Qt::Key_Delete, Qt::ControlModifier));
  EXPECT_EQ(idsOf(fam.get()).size(), 3u);
  form_->lbTrends->item(0)->setSelected(true);
  form_->lbTrends->item(2)->setSelected(true);
  EXPECT_FALSE(form_->ListKey(Qt::Key_Delete, Qt::NoModifier));
  EXPECT_EQ(idsOf(fam.get()).size(), 3u);
  EXPECT_TRUE(form_->ListKey(Qt::Key_Delete, Qt::ControlModifier));
  EXPECT_EQ(idsOf(fam.get()), (std::vector<ULONG>{2}));
  EXPECT_EQ(form_->lbTrends->count(), 1);
}

// The hint of a cut name is the list's own tooltip text.
TEST_F(CurveViewFamily, ListHintOfACutName) {
  auto fam = familyOf({{1, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  pict().Graph(0)->name = std::string(120, 'W');  // no room for the name
  QImage image(form_->lbTrends->viewport()->size(), QImage::Format_RGB32);
  form_->lbTrends->viewport()->render(&image);
  const RECT name = form_->items[0]->nameRect;
  QPoint at;
  ASSERT_TRUE(form_->items[0]->nameCut);
  EXPECT_EQ(form_->ListHint(QPoint(name.left, name.top + 1), &at), QString(120, QLatin1Char('W')));
  EXPECT_EQ(at, QPoint(name.left, name.top));
  EXPECT_TRUE(form_->ListHint(QPoint(name.right + 20, name.top + 1), &at).isEmpty());
  // A name that reads as markup ("<B>" is a tag) shows in the tooltip as written, as Qt shows a
  // tooltip (markup is read as rich text).
  const QString named = QString(120, QLatin1Char('W')) + QStringLiteral(" <B>");
  pict().Graph(0)->name = named.toStdString();
  form_->lbTrends->viewport()->render(&image);
  const QString tip = form_->ListHint(QPoint(name.left, name.top + 1), &at);
  QTextDocument doc;
  doc.setHtml(tip);
  EXPECT_EQ(Qt::mightBeRichText(tip) ? doc.toPlainText() : tip, named);
}

// Two X zooms, drags under one eighth, the end of the bar, X back to automatic.
TEST_F(CurveViewFamily, ScrollBars) {
  auto fam = familyOf({{1, 1}, {2, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  draw();
  TgrAxe* x = pict().ArgumentAxis();
  const double fullMin = x->fullMin, fullMax = x->fullMax;
  pict().cursor.argument = (fullMin + fullMax) / 2;
  auto scale = control_.query<ITndScale>();
  EXPECT_EQ(scale->setScaleX(estMicro), S_OK);
  draw();
  QScrollBar* bar = form_->sbHorz;
  const int once = bar->pageStep();
  EXPECT_EQ(scale->setScaleX(estMicro), S_OK);
  draw();
  EXPECT_EQ(scale->setScaleX(estInsert), S_FALSE);
  ASSERT_EQ(x->mode, 1);
  EXPECT_FALSE(bar->isHidden());
  // Each zoom narrows the page: the view over the full range in 64000 steps, a quarter of it per small step.
  const int page = static_cast<int>((x->viewMax - x->viewMin) * 64000 / (fullMax - fullMin));
  EXPECT_EQ(bar->pageStep(), page);
  EXPECT_LT(bar->pageStep(), once);
  EXPECT_EQ(bar->singleStep(), page / 4);
  const double span = x->viewMax - x->viewMin;
  const double viewMin = x->viewMin;
  // A drag by less than an eighth of the span does nothing until the drag ends.
  const int step = static_cast<int>(64000 * span / (fullMax - fullMin) / 10);
  form_->HorzScroll(5, bar->value() + step);
  EXPECT_EQ(x->viewMin, viewMin);
  form_->HorzScroll(8, bar->value() + step);
  EXPECT_GT(x->viewMin, viewMin);
  EXPECT_NEAR(x->viewMax - x->viewMin, span, 1e-9);
  // To the end: the view ends at the full maximum with its span.
  form_->HorzScroll(8, 64000);
  EXPECT_EQ(x->viewMax, fullMax);
  EXPECT_NEAR(x->viewMax - x->viewMin, span, 1e-9);
  // The box's scroll event moves only the bar.
  const double before = x->viewMin;
  const int position = bar->value();
  form_->BoxScroll(0, 1);
  EXPECT_EQ(bar->value(), position - bar->singleStep());
  EXPECT_EQ(x->viewMin, before);
  // The whole range shown again: back to automatic, bar hidden.
  x->viewMin = fullMin;
  x->viewMax = fullMax;
  EXPECT_EQ(form_->UpdateScrollBars(), S_OK);
  EXPECT_EQ(x->mode, 0);
  form_->UpdateScrollBars();
  EXPECT_TRUE(bar->isHidden());
  // Y full size with no zoomed axis and reset scales clear does nothing; Y fit zooms the active axis.
  EXPECT_EQ(scale->setScaleY(estAuto), S_OK);
  EXPECT_EQ(scale->setScaleY(7), S_FALSE);
  TgrAxe* y = pict().ActiveGraph()->Axis();
  ASSERT_EQ(y->mode, 0);
  draw();
  double lo = 0, hi = 0;
  ASSERT_TRUE(pict().ActiveUnitViewRange(&lo, &hi));
  EXPECT_EQ(scale->setScaleY(estInsert), S_OK);
  EXPECT_EQ(y->mode, 1);
  EXPECT_EQ(y->viewMin, std::max(lo, y->fullMin));
  EXPECT_EQ(y->viewMax, std::min(hi, y->fullMax));
  // A magnified value axis shows the vertical bar, following that axis.
  draw();
  EXPECT_EQ(scale->setScaleY(estMicro), S_OK);
  EXPECT_FALSE(form_->sbVert->isHidden());
  EXPECT_TRUE(form_->sbVert->isEnabled());
  EXPECT_EQ(form_->sbVert->pageStep(),
            static_cast<int>((y->viewMax - y->viewMin) * 64000 / (y->fullMax - y->fullMin)));
  // Auto scale puts every axis back.
  draw();
  EXPECT_EQ(scale->setAutoScale(), S_OK);
  EXPECT_EQ(y->mode, 0);
  EXPECT_EQ(pict().ArgumentAxis()->mode, 0);
}

// The extremum command: shares over all graphs, the active graph alone, Cancel; labels and captions.
TEST_F(CurveViewFamily, ExtremumsAndLabels) {
  auto fam = familyOf({{1, 1}, {2, 1}, {3, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  draw();
  int i = 2;
  form_->ActivateFromIndex(i);
  auto labels = control_.query<ITndLabels>();
  auto count = [&](int g) { return pict().Graph(g)->LabelCount(); };
  // Cancel changes nothing.
  SetDialogExecFn([](QDialog* d) {
    auto* e = static_cast<TfmExtremums*>(d);
    e->rbAll->setChecked(true);
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(labels->showExtremums(), S_OK);
  EXPECT_TRUE(pict().params.extremumActiveOnly);
  EXPECT_EQ(count(0) + count(1) + count(2), 0);
  SetDialogExecFn([](QDialog* d) {
    auto* e = static_cast<TfmExtremums*>(d);
    e->rbAll->setChecked(true);
    e->edExtremumsCnt->setText(QStringLiteral("10"));
    e->CountEditLeft();
    return int(QDialog::Accepted);
  });
  EXPECT_EQ(labels->showExtremums(), S_OK);
  EXPECT_FALSE(pict().params.extremumActiveOnly);
  EXPECT_EQ(count(0), 3);
  EXPECT_EQ(count(1), 3);
  EXPECT_EQ(count(2), 4);
  // The active graph alone gets the whole count; the earlier extremum labels go.
  SetDialogExecFn([](QDialog* d) {
    auto* e = static_cast<TfmExtremums*>(d);
    e->rbActive->setChecked(true);
    e->edExtremumsCnt->setText(QStringLiteral("5"));
    e->CountEditLeft();
    return int(QDialog::Accepted);
  });
  EXPECT_EQ(labels->showExtremums(), S_OK);
  EXPECT_EQ(pict().params.extremumCount, 5);
  EXPECT_EQ(count(0) + count(1), 0);
  EXPECT_EQ(count(2), 5);
  // Hand labels, then all deleted.
  EXPECT_EQ(labels->addHandLabel(), S_OK);
  EXPECT_EQ(count(2), 6);
  EXPECT_EQ(labels->delAllLabels(), S_OK);
  EXPECT_EQ(count(2), 0);
  // Captions and direction.
  // A click on the graph-zone copy of a checked caption item clears the option.
  QAction* copy = form_->Item("itShowValue__");
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->isChecked());
  copy->trigger();
  EXPECT_FALSE(pict().params.labelShowValue);
  copy->trigger();
  EXPECT_TRUE(pict().params.labelShowValue);
  EXPECT_EQ(labels->showLabelValue(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(pict().params.labelShowValue);
  EXPECT_FALSE(form_->Item("itShowValue")->isChecked());
  EXPECT_EQ(labels->showLabelArg(1), S_OK);
  EXPECT_TRUE(pict().params.labelShowArgument);
  EXPECT_EQ(labels->setLabelDirection(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(pict().params.horizontalLabels);
  EXPECT_TRUE(form_->Item("itHorizontalLabels")->isChecked());
  auto graph = control_.query<ITndGraph>();
  EXPECT_EQ(graph->setFixedCursor(-1), S_OK);
  EXPECT_TRUE(pict().params.fixedCursor);
  EXPECT_EQ(graph->setActiveTrend(1), S_OK);
  EXPECT_EQ(active(), 0);
  EXPECT_EQ(graph->setActiveTrend(99), S_FALSE);
  // The cursor commands of the box: end, home, next and previous point.
  draw();
  const TgrArray& cells = pict().ActiveGraph()->Cells();
  EXPECT_EQ(graph->toEnd(), S_OK);
  EXPECT_EQ(pict().cursor.column, cells.LastIndex());
  EXPECT_EQ(graph->toHome(), S_OK);
  EXPECT_EQ(pict().cursor.column, cells.FirstIndex());
  EXPECT_EQ(graph->nextPoint(), S_OK);
  EXPECT_GT(pict().cursor.column, cells.FirstIndex());
  EXPECT_EQ(graph->priorPoint(), S_OK);
  EXPECT_EQ(pict().cursor.column, cells.FirstIndex());
}

// The read-out paints the cursor argument only when visible, drawn and with an active graph; the list values follow.
TEST_F(CurveViewFamily, ReadOutAndListValuesPaint) {
  auto fam = familyOf({{1, 1}, {2, 1}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  draw();
  QImage image(form_->pnArgZone->size(), QImage::Format_RGB32);
  const long before = form_->argZoneDrawings_;
  form_->pnArgZone->render(&image);
  EXPECT_EQ(form_->argZoneDrawings_, before + 1);
  pict().Invalidate(0);
  form_->pnArgZone->render(&image);
  EXPECT_EQ(form_->argZoneDrawings_, before + 1);
  draw();
  form_->argZoneAttr.visible = false;
  form_->pnArgZone->render(&image);
  EXPECT_EQ(form_->argZoneDrawings_, before + 1);
  // Every line shows its value at the cursor.
  const long values = form_->valueDrawings_;
  QImage list(640, 120, QImage::Format_RGB32);
  form_->lbTrends->viewport()->render(&list);
  EXPECT_EQ(form_->valueDrawings_, values + 2);
}

// The ranges command: the dialog filled from the axes, its view of the argument taken back on OK, nothing on Cancel.
TEST_F(CurveViewFamily, RangesCommand) {
  auto fam = familyOf({{1, 1}, {2, 2}});
  ASSERT_EQ(family_->loadFamily(fam.get()), S_OK);
  draw();
  int units = 0;
  SetDialogExecFn([&](QDialog* d) {
    auto* r = static_cast<TfmRanges*>(d);
    units = static_cast<int>(r->Units().size());
    r->edXDataRangesFrom->setText(QStringLiteral("10"));
    r->edXDataRangesTo->setText(QStringLiteral("20"));
    return r->ValidateArgument() ? int(QDialog::Accepted) : int(QDialog::Rejected);
  });
  EXPECT_EQ(control_.query<ITndScale>()->setRanges(), S_OK);
  EXPECT_EQ(units, 2);
  TgrAxe* x = pict().ArgumentAxis();
  EXPECT_EQ(x->mode, 1);
  EXPECT_EQ(x->viewMin, 10.0);
  EXPECT_EQ(x->viewMax, 20.0);
  EXPECT_FALSE(form_->sbHorz->isHidden());
  SetDialogExecFn([](QDialog* d) {
    static_cast<TfmRanges*>(d)->edXDataRangesFrom->setText(QStringLiteral("0"));
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(control_.query<ITndScale>()->setRanges(), S_OK);
  EXPECT_EQ(x->viewMin, 10.0);
}

// An argument axis that was never zoomed offers its whole range: the dialog confirmed untouched is valid and leaves
// the picture showing all the data.
TEST_F(CurveViewFamily, RangesOfferTheWholeArgumentWhenAutomatic) {
  ASSERT_EQ(family_->loadFamily(familyOf({{1, 1}}).get()), S_OK);
  draw();
  TgrAxe* x = pict().ArgumentAxis();
  ASSERT_EQ(x->mode, 0);
  QString from, to;
  bool valid = false;
  SetDialogExecFn([&](QDialog* d) {
    auto* r = static_cast<TfmRanges*>(d);
    from = r->edXDataRangesFrom->text().trimmed();
    to = r->edXDataRangesTo->text().trimmed();
    valid = r->ValidateArgument();
    return valid ? int(QDialog::Accepted) : int(QDialog::Rejected);
  });
  EXPECT_EQ(control_.query<ITndScale>()->setRanges(), S_OK);
  EXPECT_EQ(from, QStringLiteral("0.000"));
  EXPECT_EQ(to, QStringLiteral("49.000"));
  EXPECT_TRUE(valid);
  EXPECT_EQ(x->viewMin, x->fullMin);
  EXPECT_EQ(x->viewMax, x->fullMax);
}

// A drawing that moves the cursor (the argument range changed under it) is a move like any other: the host hears of
// the point the cursor stands on now, and the argument read-out is drawn again.
TEST_F(CurveViewFamily, CursorMovedByADrawingIsAnnounced) {
  ASSERT_EQ(family_->loadFamily(familyOf({{1, 1}}).get()), S_OK);
  draw();
  ASSERT_EQ(control_.query<ITndGraph>()->toEnd(), S_OK);
  ASSERT_EQ(pict().CursorArgument(), 49.0);
  std::vector<EventSink::Event> log;
  auto sink = qx::makeObject<EventSink>(&log, 1);
  advise(sink.get());
  SetDialogExecFn([](QDialog* d) {
    auto* r = static_cast<TfmRanges*>(d);
    r->edXDataRangesFrom->setText(QStringLiteral("10"));
    r->edXDataRangesTo->setText(QStringLiteral("20"));
    return r->ValidateArgument() ? int(QDialog::Accepted) : int(QDialog::Rejected);
  });
  ASSERT_EQ(control_.query<ITndScale>()->setRanges(), S_OK);
  draw();
  const double now = pict().CursorArgument();
  ASSERT_GE(now, 10.0);
  ASSERT_LE(now, 20.0);
  const auto last = std::find_if(log.rbegin(), log.rend(), [](auto& e) { return e.id == DISPID_CURVEVIEWX_TRENDDATACHANGE; });
  ASSERT_NE(last, log.rend());
  EXPECT_EQ(last->args[3].dblVal, now);
}

// A view interval typed for a value axis is what the chart shows after OK, whether the axis was automatic or zoomed
// already; an axis whose interval was left alone keeps its mode.
TEST_F(CurveViewFamily, RangesShowTheTypedValueInterval) {
  ASSERT_EQ(family_->loadFamily(familyOf({{1, 1}, {2, 2}}).get()), S_OK);
  draw();
  const auto typed = [&](const char* from, const char* to) {
    SetDialogExecFn([=](QDialog* d) {
      auto* r = static_cast<TfmRanges*>(d);
      r->edYRangesFrom->setText(QString::fromLatin1(from));
      r->edYRangesTo->setText(QString::fromLatin1(to));
      return r->ValidateArgument() && r->ValidateUnit() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    EXPECT_EQ(control_.query<ITndScale>()->setRanges(), S_OK);
  };
  TgrAxe* y = pict().ActiveGraph()->Axis();
  TgrAxe* other = pict().ValueAxis(0) == y ? pict().ValueAxis(1) : pict().ValueAxis(0);
  ASSERT_EQ(y->mode, 0);
  typed("11", "13");
  EXPECT_EQ(y->mode, 1);
  EXPECT_EQ(y->effectiveMin, 11.0);
  EXPECT_EQ(y->effectiveMax, 13.0);
  EXPECT_EQ(other->mode, 0);
  typed("12", "15");
  EXPECT_EQ(y->effectiveMin, 12.0);
  EXPECT_EQ(y->effectiveMax, 15.0);
}

// One instance of each dialog for the module; any form's destruction ends them.
TEST_F(CurveViewFamily, ModuleDialogsEndWithAForm) {
  QPointer<TfmRanges> ranges = ModuleRangesDialog(form_);
  QPointer<TfmExtremums> extremums = ModuleExtremumsDialog(form_);
  EXPECT_EQ(ModuleRangesDialog(form_), ranges.data());
  impl_->Close(OLECLOSE_NOSAVE);
  EXPECT_TRUE(ranges.isNull());
  EXPECT_TRUE(extremums.isNull());
}

TEST(CurveViewDialogs, ExtremumCountClamps) {
  TfmExtremums d;
  d.SetOptions(1, 1, 1, 10);
  EXPECT_EQ(d.TypeIndex(), 1);
  EXPECT_EQ(d.TrendIndex(), 1);
  EXPECT_EQ(d.SearchIndex(), 1);
  for (auto [typed, count] : {std::pair{"75", 50}, std::pair{"0", 1}, std::pair{"x", 1}, std::pair{"12", 12}}) {
    d.edExtremumsCnt->setText(QString::fromLatin1(typed));
    d.CountEditLeft();
    EXPECT_EQ(d.Count(), count) << typed;
    EXPECT_EQ(d.edExtremumsCnt->text(), QString::number(count));
  }
}

// Ranges dialog validation with the message boxes recorded.
std::vector<QString> g_messages;
int RecordBox(QWidget*, const QString&, const QString& text, UINT) {
  g_messages.push_back(text);
  return IDOK;
}

class CurveViewRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The texts of the control's library, as a form holds them.
    if (!ResLibrary()) {
      library_ = LoadLibraryW(u"CurveViewRes.dll");
      SetResLibrary(library_);
    }
    SetMessageBoxFn(&RecordBox);
    g_messages.clear();
    unit.unitId = 1;
    unit.name = "mm";
    unit.dataMin = 0;
    unit.dataMax = 100;
    unit.fullMin = 0;
    unit.fullMax = 100;
    unit.viewMin = 10;
    unit.viewMax = 90;
  }
  void TearDown() override {
    SetMessageBoxFn(nullptr);
    if (library_) {
      SetResLibrary(nullptr);
      FreeLibrary(library_);
    }
  }
  HMODULE library_ = nullptr;
  void open(bool time, const tUnitOptions& argument) {
    ASSERT_EQ(d.Initialise(nullptr, 1049, true, false, false, time), S_OK);
    d.LoadArgument(argument);
    d.SetUnits({unit, unit});
    d.ShowFirstPage();
  }
  QString lines(UINT a, UINT b = 0) { return b ? res(a) + u'\n' + res(b) : res(a); }
  TfmRanges d;
  tUnitOptions unit;
};

TEST_F(CurveViewRanges, UnitValidation) {
  tUnitOptions arg;
  arg.fullMin = 0, arg.fullMax = 50, arg.viewMin = 0, arg.viewMax = 50;
  open(false, arg);
  ASSERT_EQ(d.CurrentIndex(), 0);
  // The texts of the control's library.
  for (UINT id : {162u, 157u, 158u, 1223u, 1120u, 1121u, 1124u}) ASSERT_FALSE(res(id).isEmpty()) << id;
  EXPECT_EQ(d.windowTitle(), res(162));
  EXPECT_EQ(d.btDefault->text(), res(1223));
  const QList<QLabel*> labels = d.findChildren<QLabel*>();
  EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == res(158); }), 5);
  EXPECT_EQ(d.edYRangesFrom->text(), QStringLiteral("10.000"));
  // A lower view bound above the upper limit: reset to the lower limit with 1121, then accepted.
  d.edYRangesFrom->setText(QStringLiteral("150"));
  EXPECT_TRUE(d.ValidateUnit());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], lines(1121));
  EXPECT_EQ(d.Units()[0].viewMin, 0.0);
  // Equal typed limits: 1120.
  g_messages.clear();
  d.rbYLimitsFromByUnits->setChecked(true);
  d.rbYLimitsToByUnits->setChecked(true);
  d.edYLimitsFrom->setText(QStringLiteral("5"));
  d.edYLimitsTo->setText(QStringLiteral("5"));
  EXPECT_FALSE(d.ValidateUnit());
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], lines(1120, 1124));
  // The limits are shown again from the record (from the data).
  EXPECT_TRUE(d.rbYLimitsFromByData->isChecked());
  // An invalid unit blocks a switch.
  auto handLimits = [&](const char* lo, const char* hi) {
    d.rbYLimitsFromByUnits->setChecked(true);
    d.rbYLimitsToByUnits->setChecked(true);
    d.edYLimitsFrom->setText(QString::fromLatin1(lo));
    d.edYLimitsTo->setText(QString::fromLatin1(hi));
  };
  handLimits("5", "5");
  EXPECT_FALSE(d.SelectUnit(1));
  EXPECT_EQ(d.CurrentIndex(), 0);
  // Hand limits stored with their flags; a change below 0.001 keeps the old view bound.
  g_messages.clear();
  handLimits("0", "95");
  d.edYRangesFrom->setText(QStringLiteral("0.0004"));
  d.edYRangesTo->setText(QStringLiteral("80"));
  EXPECT_TRUE(d.ValidateUnit());
  EXPECT_TRUE(g_messages.empty());
  const tUnitOptions& u = d.Units()[0];
  EXPECT_EQ(u.unitMin, 0.0);
  EXPECT_EQ(u.unitMax, 95.0);
  EXPECT_EQ(u.unitFields, 3);
  EXPECT_EQ(u.viewMin, 0.0);  // the 0.0004 change is below the threshold
  EXPECT_EQ(u.viewMax, 80.0);
  // Not a number.
  d.edYRangesTo->setText(QStringLiteral("-"));
  EXPECT_FALSE(d.ValidateUnit());
  EXPECT_EQ(g_messages.back(), lines(1123, 1124));
}

// The view bounds are shown inside the view to three decimals; a bound of three decimals is shown as it is.
TEST_F(CurveViewRanges, ViewBoundsShownToThreeDecimals) {
  tUnitOptions arg;
  arg.fullMin = -100, arg.fullMax = 100;
  const struct {
    double lower, upper;
    const char *from, *to;
  } cases[] = {
      {10.0004, 89.9996, "10.001", "89.999"},
      {-2.046, 1.005, "-2.046", "1.005"},
      {1.005, -2.047, "1.005", "-2.047"},
      {0.009, 2.017, "0.009", "2.017"},
  };
  for (const auto& c : cases) {
    unit.viewMin = arg.viewMin = c.lower;
    unit.viewMax = arg.viewMax = c.upper;
    open(false, arg);
    EXPECT_EQ(d.edYRangesFrom->text(), QString::fromLatin1(c.from)) << c.lower;
    EXPECT_EQ(d.edYRangesTo->text(), QString::fromLatin1(c.to)) << c.upper;
    EXPECT_EQ(d.edXDataRangesFrom->text(), QString::fromLatin1(c.from)) << c.lower;
    EXPECT_EQ(d.edXDataRangesTo->text(), QString::fromLatin1(c.to)) << c.upper;
  }
}

// Unit names that read as markup ("<B>", "<i>" are tags) are shown as written beside the bounds.
TEST_F(CurveViewRanges, UnitNamesAreShownAsWritten) {
  auto shown = [](QLabel* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    return a ? a->text(QAccessible::Name) : QString();
  };
  tUnitOptions arg;
  arg.name = "<i>s</i>";
  arg.fullMin = 0, arg.fullMax = 50, arg.viewMin = 0, arg.viewMax = 50;
  unit.name = "m<B>m";
  open(false, arg);
  for (QLabel* l : {d.stYRangeUnit, d.stYLimitsFromUnit, d.stYLimitsToUnit}) EXPECT_EQ(shown(l), "m<B>m");
  EXPECT_EQ(shown(d.lbXUnitName), "<i>s</i>");
  EXPECT_TRUE(shown(d.stXDataLimitsFrom).endsWith(QStringLiteral(" <i>s</i>"))) << shown(d.stXDataLimitsFrom).toStdString();
  EXPECT_TRUE(shown(d.stXDataLimitsTo).endsWith(QStringLiteral(" <i>s</i>"))) << shown(d.stXDataLimitsTo).toStdString();
}

TEST_F(CurveViewRanges, TimeArgument) {
  tUnitOptions arg;
  const double day = EncodeDate(2024, 3, 10);
  arg.fullMin = day + 0.25, arg.fullMax = day + 2, arg.viewMin = day + 0.5, arg.viewMax = day + 1.5;
  open(true, arg);
  // Untouched pickers keep the view.
  EXPECT_TRUE(d.ValidateArgument());
  tUnitOptions out;
  d.StoreArgument(out);
  EXPECT_EQ(out.viewMin, arg.viewMin);
  // A sub-second edit is kept (one millisecond is enough).
  d.dtXTimeRangesTimeFrom->setTime(QTime(12, 0, 0, 400));
  EXPECT_TRUE(d.ValidateArgument());
  d.StoreArgument(out);
  EXPECT_NEAR((out.viewMin - arg.viewMin) * 86400000.0, 400.0, 1e-3);
  // A "from" one day before the data passes the picker and fails with 1121.
  d.dtXTimeRangesDateFrom->setDate(QDate(2024, 3, 9));
  EXPECT_FALSE(d.ValidateArgument());
  EXPECT_EQ(g_messages.back(), lines(1121, 1124));
  // Inverted.
  d.dtXTimeRangesDateFrom->setDate(QDate(2024, 3, 12));
  EXPECT_FALSE(d.ValidateArgument());
  EXPECT_EQ(g_messages.back(), lines(1120, 1124));
}

// OK with an invalid input asks whether to go on editing: OK keeps the dialog open, Cancel closes it cancelled.
int g_answer = IDOK;
int AnswerBox(QWidget*, const QString&, const QString& text, UINT) {
  g_messages.push_back(text);
  return g_answer;
}

TEST_F(CurveViewRanges, OkAsksToGoOnEditing) {
  tUnitOptions arg;
  arg.fullMax = arg.viewMax = 50;
  open(false, arg);
  SetMessageBoxFn(&AnswerBox);
  d.edXDataRangesFrom->setText(QStringLiteral("60"));
  g_answer = IDOK;
  d.setResult(-1);
  d.Ok();
  EXPECT_EQ(d.result(), -1);  // still open
  EXPECT_EQ(g_messages.back(), res(1128));
  g_answer = 2;  // IDCANCEL
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  d.edXDataRangesFrom->setText(QStringLiteral("5"));
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  tUnitOptions out;
  d.StoreArgument(out);
  EXPECT_EQ(out.viewMin, 5.0);
}

TEST_F(CurveViewRanges, DefaultRestoresUnitLimits) {
  tUnitOptions arg;
  arg.fullMax = arg.viewMax = 10;
  auto headers = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  tUnitHeader h{};
  h.fUnitID = 1;
  h.fUnitMin = -5;
  h.fUnitMax = 7;
  h.fields = 3;
  headers->add(&h);
  ASSERT_EQ(d.Initialise(headers.get(), 1049, true, false, false, false), S_OK);
  d.LoadArgument(arg);
  d.SetUnits({unit});
  d.ShowFirstPage();
  d.Default();
  EXPECT_EQ(d.Units()[0].unitMin, -5.0);
  EXPECT_EQ(d.Units()[0].unitMax, 7.0);
  EXPECT_EQ(d.Units()[0].unitFields, 3);
  EXPECT_EQ(d.Units()[0].viewMin, 10.0);
  EXPECT_EQ(d.edYLimitsFrom->text(), QStringLiteral("-5.000"));
  auto other = qx::makeObject<NotStorage>();
  EXPECT_EQ(d.Initialise(other.get(), 1049, true, false, false, false), E_NOINTERFACE);
}

}  // namespace
}  // namespace curveview::test
