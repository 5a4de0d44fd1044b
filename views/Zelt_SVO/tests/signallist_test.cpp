// The signal list over a signal array built through the update bracket: cells, order and header
// clicks, the enabled rule with the keyboard and the mouse, and the drag-out, offscreen.
#include "signallist.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMimeData>
#include <QTest>

#include <cmath>

#include "dragdrop.h"
#include "module.h"
#include "qx/datefmt.h"
#include "qx/ui/oledrop.h"
#include "svoui.h"

namespace svo {
namespace {

using svotest::HostTree;

struct DataView final : CSV_DataView {
  HRESULT OnDataChanged() override { return S_OK; }
  void ShowDataError(HRESULT) override {}
};

class SignalList : public svotest::SignalUi {
 protected:
  static void SetUpTestSuite() {
    SignalUi::SetUpTestSuite();
    static qx::ServerModule module(serverClasses(), serverInfo());
    for (const qx::ServerClass& c : module.classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD& cookie = cookies_[&c - module.classes().data()];
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
    }
  }
  static void TearDownTestSuite() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    SignalUi::TearDownTestSuite();
  }

  void SetUp() override {
    SignalUi::SetUp();
    options_->BindSignalArray(&controller_.signalArray());
    qx::ComPtr<ISvo_MachineArray> machines;
    ASSERT_EQ(controller_.GetData(machines.put()), S_OK);
    tree_ = std::make_unique<HostTree>(machines.get());
    parent_.resize(800, 200);
  }
  void TearDown() override {
    list_.reset();
    tree_.reset();
    SignalUi::TearDown();
  }

  // Spectra 1 (1500 rpm, day 46001) and 3 (900 rpm, day 46003), waves 2 (1200 rpm, day 46002) and
  // 4 (no run speed, day 46004), committed through one bracket.
  void fill() {
    qx::ComPtr<ISvo_Update> update;
    ASSERT_EQ(controller_.BeginUpdate(update.put()), S_OK);
    auto waves = secondChannel(*tree_);
    auto s1 = tree_->addSpectrum(1);
    auto w2 = tree_->addWave(2, 101, 1024, 1000.0f, 2.0f, 100.0, waves.get());
    auto s3 = tree_->addSpectrum(3);
    auto w4 = tree_->addWave(4, 101, 1024, 1000.0f, 2.0f, 100.0, waves.get());
    HostTree::addRunSpeed(s1.get(), 100, 25.0f);
    HostTree::addRunSpeed(w2.get(), 100, 20.0f);
    HostTree::addRunSpeed(s3.get(), 100, 15.0f);
    for (auto [s, day] : {std::pair{static_cast<ISvo_Signal*>(s1.get()), 46001.0},
                          {static_cast<ISvo_Signal*>(w2.get()), 46002.0},
                          {static_cast<ISvo_Signal*>(s3.get()), 46003.0},
                          {static_cast<ISvo_Signal*>(w4.get()), 46004.5}})
      setDate(s, day);
    ASSERT_EQ(update->Commit(), S_OK);
    ASSERT_EQ(controller_.signalArray().size(), 4u);
  }
  void create(int type = 1) {
    list_ = std::make_unique<CSVSignalList>();
    ASSERT_TRUE(list_->Create(&controller_.signalArray(), &parent_, options_.get()));
    list_->SetDragFunction([this](IDataObject* data, IDropSource*, DWORD ok, DWORD* effect) {
      ++drags_;
      EXPECT_EQ(ok, static_cast<DWORD>(DROPEFFECT_MOVE));
      if (!target_) {
        *effect = DROPEFFECT_NONE;
        return DRAGDROP_S_CANCEL;
      }
      // The drop target of the other side decides.
      POINTL pt{0, 0};
      DWORD e = DROPEFFECT_MOVE | DROPEFFECT_COPY;
      qx::ComPtr<IDropTarget> t;
      EXPECT_EQ(target_->QueryInterface(IID_IDropTarget, t.put_void()), S_OK);
      t->DragEnter(data, MK_LBUTTON, pt, &e);
      e = DROPEFFECT_MOVE | DROPEFFECT_COPY;
      t->Drop(data, 0, pt, &e);
      *effect = copyOnly_ ? (e & DROPEFFECT_COPY) : e;
      return DRAGDROP_S_DROP;
    });
    list_->Fill(type);
    parent_.show();
  }
  std::vector<LONG> order() const {
    std::vector<LONG> ids;
    for (CSV_DOSignal* s : list_->model()->rows()) ids.push_back(s->dataId());
    return ids;
  }
  QString cell(int row, int column) const {
    return list_->model()->data(list_->model()->index(row, column), Qt::DisplayRole).toString();
  }
  void click(int row) {
    QWidget* vp = list_->window()->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, list_->window()->visualRect(list_->model()->index(row, 2)).center());
  }
  LONG activeId() const { return control_.active.empty() ? -1 : control_.active.back()->dataId(); }

  DataView view_;
  CSV_DOController controller_{&view_};
  std::unique_ptr<HostTree> tree_;
  QWidget parent_;
  std::unique_ptr<CSVSignalList> list_;
  int drags_ = 0;
  qx::ComPtr<ISvo_DataTarget> target_;
  bool copyOnly_ = false;
  static inline DWORD cookies_[2] = {};
};

TEST(SignalListTexts, DatesAndRunSpeeds) {
  ASSERT_TRUE(qx::setUserDefaultLocale(1049));
  EXPECT_EQ(SignalDateText(46001.0), "10.12.2025");
  EXPECT_EQ(SignalDateText(46004.5), "13.12.2025 12:00:00");
  EXPECT_EQ(SignalDateText(0.25), "6:00:00");
  EXPECT_EQ(SignalDateText(1e10), "Invalid DateTime");
  EXPECT_EQ(SignalDateText(-1e7), "Invalid DateTime");
  EXPECT_EQ(SignalDateText(std::nan("")), "");
  EXPECT_EQ(RunSpeedText(1500.0f, true), "25.00");
  EXPECT_EQ(RunSpeedText(1500.0f, false), "1500.00");
  EXPECT_EQ(RunSpeedText(9.5f, false), "  9.50");
  qx::setUserDefaultLocale(0x007F);  // the next tests find the invariant locale again
}

TEST_F(SignalList, ColumnsCellsAndOneResetFill) {
  CSVSignalList none;
  EXPECT_FALSE(none.Create(nullptr, &parent_, options_.get()));
  EXPECT_FALSE(none.Create(&controller_.signalArray(), &parent_, nullptr));
  fill();
  create();
  QTreeView* v = list_->window();
  EXPECT_EQ(v->height(), 50);
  for (int c = 0; c < kSignalListColumns; ++c) EXPECT_EQ(v->columnWidth(c), kSignalListWidths[c]) << c;
  QStringList titles;
  for (int c = 0; c < kSignalListColumns; ++c)
    titles << list_->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(titles, (QStringList{"Date/Time", "Shaft, Hz", "Code", "Point", "Machine", "Shop"}));
  EXPECT_EQ(order(), (std::vector<LONG>{1, 2, 3, 4}));  // by run speed, descending, the missing last
  EXPECT_EQ(options_->SortKey().runSpeedId, 100);
  EXPECT_EQ(cell(0, 1), "25.00");
  EXPECT_EQ(cell(3, 1), "no data");
  EXPECT_EQ(cell(0, 3), "P1");
  EXPECT_EQ(cell(0, 4), "M1");
  EXPECT_EQ(cell(0, 5), "Shop 3");
  EXPECT_EQ(cell(0, 2), controller_.signalArray().at(0)->GetLabel(1033));
  EXPECT_FALSE(list_->model()->data(list_->model()->index(0, 0), Qt::DecorationRole).isNull());

  options_->SetRunSpeedInHz(false);
  int resets = 0, inserts = 0;
  QObject::connect(list_->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(list_->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  list_->Fill(1);
  EXPECT_EQ(inserts, 0);
  EXPECT_GE(resets, 1);
  EXPECT_EQ(cell(0, 1), "1500.00");
  EXPECT_EQ(list_->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Shaft, rpm");

  options_->SetLanguage(1049);
  ASSERT_TRUE(list_->SetColumnTitles());
  EXPECT_EQ(cell(3, 1), QString::fromUtf8("нет данных"));
  EXPECT_EQ(list_->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QString::fromUtf8("Дата/Время"));

  // Fitting the columns into a narrow window and back.
  v->resize(354, 50);
  list_->FitColumnsToWidth();
  const int width = v->viewport()->width();
  EXPECT_EQ(v->columnWidth(0), 140 * width / 710);
  EXPECT_EQ(v->columnWidth(5), 120 * width / 710);
  list_->RestoreColumnWidths();
  EXPECT_EQ(v->columnWidth(0), 140);
}

TEST_F(SignalList, HeaderClicksChangeTheOrder) {
  fill();
  create();
  auto images = [&] { return std::pair{list_->GetSortImage(0), list_->GetSortImage(1)}; };
  EXPECT_EQ(images(), std::pair(4, 2));
  EXPECT_EQ(list_->GetSortImage(2), -1);
  QHeaderView* h = list_->window()->header();
  auto clickHeader = [&](int c) {
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(c) + 20, h->height() / 2));
  };
  clickHeader(1);  // active run speed: reversed
  EXPECT_EQ(images(), std::pair(4, 3));
  EXPECT_EQ(order(), (std::vector<LONG>{3, 2, 1, 4}));
  clickHeader(0);  // the date becomes the key with its remembered direction (descending)
  EXPECT_EQ(images(), std::pair(2, 5));
  EXPECT_FALSE(options_->SortKey().byRunSpeed);
  EXPECT_EQ(order(), (std::vector<LONG>{4, 3, 2, 1}));
  clickHeader(0);
  EXPECT_EQ(images(), std::pair(3, 5));
  EXPECT_EQ(order(), (std::vector<LONG>{1, 2, 3, 4}));
  clickHeader(1);  // run speed again, ascending as it was left
  EXPECT_EQ(images(), std::pair(5, 3));
  EXPECT_EQ(order(), (std::vector<LONG>{3, 2, 1, 4}));
  list_->SortByColumn(4);  // ignored
  EXPECT_EQ(images(), std::pair(5, 3));
  EXPECT_EQ(list_->model()->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull(), false);
}

TEST_F(SignalList, KeysAndClicksActivateEnabledRows) {
  fill();
  create(0);  // waves shown: rows 1 and 3 (signals 2 and 4) enabled
  EXPECT_FALSE(list_->IsItemEnabled(0));
  EXPECT_TRUE(list_->IsItemEnabled(1));
  EXPECT_EQ(list_->FindEnabledItem(-5, true), 1);
  EXPECT_EQ(list_->FindEnabledItem(2, false), 1);
  EXPECT_EQ(list_->FindEnabledItem(99, true), 3);
  QTreeView* v = list_->window();
  v->setFocus();
  QTest::keyClick(v, Qt::Key_Home);
  EXPECT_EQ(list_->selectedIndex(), 1);
  EXPECT_EQ(activeId(), 2);
  QTest::keyClick(v, Qt::Key_Down);
  EXPECT_EQ(activeId(), 4);
  QTest::keyClick(v, Qt::Key_Down);  // the last enabled row: kept and activated again
  EXPECT_EQ(list_->selectedIndex(), 3);
  EXPECT_EQ(control_.active.size(), 3u);
  EXPECT_EQ(activeId(), 4);
  QTest::keyClick(v, Qt::Key_Up);
  EXPECT_EQ(activeId(), 2);
  QTest::keyClick(v, Qt::Key_Up);  // nothing enabled above: stays
  EXPECT_EQ(list_->selectedIndex(), 1);
  QTest::keyClick(v, Qt::Key_End);
  EXPECT_EQ(activeId(), 4);
  EXPECT_EQ(control_.active.size(), 6u);
  EXPECT_EQ(control_.active.back(), list_->model()->Signal(3));

  // A click on a spectrum row activates the nearest waveform row below it, else above it.
  click(2);
  EXPECT_EQ(activeId(), 4);
  EXPECT_EQ(drags_, 1);  // the click ran a drag that ended at once
  list_->SortByColumn(0);  // by date, descending: 4, 3, 2, 1
  click(3);
  EXPECT_EQ(activeId(), 2);
  // Selecting a signal tells nobody.
  const size_t told = control_.active.size();
  list_->SelectSignal(list_->model()->Signal(0));
  EXPECT_EQ(list_->selectedIndex(), 0);
  EXPECT_EQ(control_.active.size(), told);
  // Spectra shown: every row is enabled.
  list_->SetViewSignalType(1);
  click(3);
  EXPECT_EQ(activeId(), 1);
}

TEST_F(SignalList, OnlySpectraWithWavesShownActivatesNothing) {
  qx::ComPtr<ISvo_Update> update;
  ASSERT_EQ(controller_.BeginUpdate(update.put()), S_OK);
  tree_->addSpectrum(1);
  ASSERT_EQ(update->Commit(), S_OK);
  create(2);
  click(0);
  QTest::keyClick(list_->window(), Qt::Key_Down);
  EXPECT_TRUE(control_.active.empty());
  CSVSignalList empty;
  empty.OnKeyDown(Qt::Key_Down);  // no rows: nothing
  EXPECT_EQ(empty.FindEnabledItem(0, true), -1);
}

TEST_F(SignalList, DragOutDeletesOnlyOnAMove) {
  fill();
  create();
  // A target that takes the delete operation answers a move: one delete.
  ASSERT_EQ(CSV_DODataTarget::create(nullptr, IID_ISvo_DataTarget, target_.put_void()), S_OK);
  target_->put_operType(OPER_DELETE_SIGNAL);
  click(1);
  EXPECT_EQ(control_.deleted, (std::vector<LONG>{2}));
  EXPECT_TRUE(control_.active.empty());  // a moved row is not activated
  // A copy-only target: no delete, the row is activated.
  copyOnly_ = true;
  click(1);
  EXPECT_EQ(control_.deleted.size(), 1u);
  EXPECT_EQ(activeId(), 2);
  // A target for added signals refuses the data: no delete.
  copyOnly_ = false;
  target_->put_operType(OPER_ADD_SIGNAL);
  click(0);
  EXPECT_EQ(control_.deleted.size(), 1u);
  // Deleting by drag not allowed: no drag at all.
  const int drags = drags_;
  target_->put_operType(OPER_DELETE_SIGNAL);
  options_->SetAllowDelete(false);
  click(0);
  EXPECT_EQ(drags_, drags);
  EXPECT_EQ(control_.deleted.size(), 1u);
  EXPECT_EQ(activeId(), 1);
}

// The options bound to the array hand it the records, and a load applies the filter changes to
// the objects through it.
TEST_F(SignalList, BoundArrayGetsTheLoadedRecords) {
  fill();
  auto user = svotest::memoryStorage();
  qx::chart::ItemDef filter;
  filter.low = 10;
  filter.high = 100;
  filter.shown = true;
  filter.guid.Data1 = 7;
  options_->WaveAttr().Filters().push_back(filter);
  ASSERT_EQ(options_->SaveUserProp(user.get()), S_OK);
  EXPECT_EQ(options_->LoadUserProp(user.get()), S_OK);
  EXPECT_EQ(options_->WaveAttr().Block().filtersChanged, 0);  // applied to the objects
  // A wave got its filtered record of the loaded definition.
  CSV_DOSignal* wave = controller_.signalArray().FindByDataId(2);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->filteredWaves(0).size(), 2u);

  CSV_UIOptions unbound;
  EXPECT_EQ(unbound.LoadUserProp(user.get()), S_OK);
  EXPECT_EQ(unbound.WaveAttr().Block().filtersChanged, 1);  // nothing to apply to
}

// The data source lists its one format, so the platform's drag carries it.
TEST_F(SignalList, TheSourceListsItsFormat) {
  qx::ComPtr<ISvo_DataSource> source;
  ASSERT_EQ(CoCreateInstance(CLSID_Svo_DataSource, nullptr, CLSCTX_ALL, IID_ISvo_DataSource, source.put_void()), S_OK);
  source->put_operType(OPER_DELETE_SIGNAL);
  qx::ComPtr<IDataObject> data;
  ASSERT_EQ(source->QueryInterface(IID_IDataObject, data.put_void()), S_OK);
  qx::ComPtr<IEnumFORMATETC> formats;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, formats.put()), E_NOTIMPL);
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
  FORMATETC f[2]{};
  ULONG got = 0;
  EXPECT_EQ(formats->Next(2, f, &got), S_FALSE);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(f[0].cfFormat, svoDragFormat());
  EXPECT_EQ(formats->Next(1, f, &got), S_FALSE);
  EXPECT_EQ(formats->Reset(), S_OK);
  qx::ComPtr<IEnumFORMATETC> copy;
  ASSERT_EQ(formats->Clone(copy.put()), S_OK);
  EXPECT_EQ(copy->Next(1, f, nullptr), S_OK);
  std::unique_ptr<QMimeData> mime(qx::ui::mimeDataOf(data.get()));
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->data("ISvo_DataSource"), QByteArray("\x01\x00\x00\x00", 4));
}

}  // namespace
}  // namespace svo
