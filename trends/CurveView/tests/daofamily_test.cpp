// A format-1/1 family as the trend data access object prepares it from archived samples, drawn
// by the engine: one column per sample, the arguments in whole milliseconds.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qx/screenshot.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "enginefixture.h"
#include "export.h"
#include "fixture.h"
#include "qx/datefmt.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"

namespace curveview::test {
namespace {

// Feeds made-up samples through the trend data access object and checks the resulting family three
// ways: as columns of a bound graph, as a loaded and drawn picture, and as a CSV file. prepare()
// does the shared work: it puts a parameter with its unit and sample source into the container,
// then asks the access object for the family. Times are FILETIME ticks of 100 ns. The samples lie
// 5000 ticks past a whole second, while the expected times are counted from kT0 itself, so a
// fraction that survived would show.
constexpr uint64_t kT0 = 133000000000000000ull;
constexpr uint64_t kSecond = 10000000ull;

class CurveViewDaoFamily : public ::testing::Test, public curvetest::CurveFixture {
 protected:
  void SetUp() override { container->setGlobal(CLSID_RefData, qx::makeObject<curvetest::AllUnits>().get()); }

  // A parameter below the model with a sample a second (half a millisecond past it), value i.
  qx::ComPtr<ITrendSets> prepare(int samples) {
    const OBJID id = container->add(model, u"RMS", CLSID_RetentionParam);
    container->setTag(id, 12);
    qx::ComPtr<IZeltDict_ParamProp> props;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp,
                               props.put_void()),
              S_OK);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    EXPECT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES,
                               unit.put_void()),
              S_OK);
    // EXPECT_EQ does not stop the function, so the null checks here and below turn a class that
    // cannot be created into a reported failure instead of a crash.
    if (unit) unit->OLE_SetValue(300);
    if (props) props->put_UnitType(unit.get());
    source = qx::makeObject<curvetest::Source>();
    if (props) props->QueryInterface(IID_IUnknown, source->props.put_void());
    // Sample 2, for example, has the time kT0 + 20005000 ticks and the value 2.
    for (int i = 0; i < samples; ++i)
      source->samples.push_back({kT0 + static_cast<uint64_t>(i) * kSecond + 5000, static_cast<float>(i)});
    container->setInstance(id, static_cast<IDataStorage*>(source.get()));

    // attach() takes over the reference the new object starts with, so no extra one is left behind
    // to leak.
    auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
    EXPECT_EQ(dao->SetContainer(container.get()), S_OK);
    EXPECT_EQ(dao->SetObject(storage(model)), S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> trends;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               trends.put_void()),
              S_OK);
    qx::ComPtr<IUnknown> r;
    curvetest::Reference(id)->QueryInterface(IID_IUnknown, r.put_void());
    trends->Add(r.get());
    qx::ComPtr<IIntArray> bands;
    qx::ComPtr<ITrendSets> family;
    // A failure is only noted here and the family may come back null, which is why the tests
    // assert it before using it.
    EXPECT_EQ(dao->PrepareTrendSets(1, u"F", trends.get(), bands.put(), IID_ITrendSets, family.put_void()), S_OK);
    return family;
  }

  qx::ComPtr<curvetest::Source> source;
};

TEST_F(CurveViewDaoFamily, PreparedFamilyInFullView) {
  constexpr int kSamples = 100;
  qx::ComPtr<ITrendSets> family = prepare(kSamples);
  ASSERT_TRUE(family);
  const tTrendSetsHeader* h = family->getDataHeaderPtr();
  ASSERT_NE(h, nullptr);
  // The scene takes the format and argument type from the prepared header, so the two asserts
  // below check what the access object wrote there.
  Scene scene(family, static_cast<uint16_t>(h->fDataFormatID), static_cast<uint16_t>(h->fArgTypeID));
  ASSERT_EQ(scene.pict.dataFormat, 1);
  ASSERT_EQ(scene.pict.argType, kTrendArgTime);
  qx::ComPtr<ITrend> trend;
  ASSERT_EQ(family->getTag_atIndex(IID_ITrend, 0, trend.put_void()), S_OK);
  // The whole family in view: the first and the last sample in whole milliseconds.
  const double first = trendFileTimeDays(fileTimeOf(kT0));
  // 100 samples span 99 seconds, hence kSamples - 1.
  const double last = trendFileTimeDays(fileTimeOf(kT0 + (kSamples - 1) * kSecond));
  scene.pict.ArgumentAxis()->displayedMin = first;
  scene.pict.ArgumentAxis()->displayedMax = last;
  HRESULT hr = E_FAIL;
  // The zone is 400 high, so a value view of [0, 400] puts value v at y = 100 + v; the last value,
  // 99, is expected at 199.
  TgrGraph* g = scene.pict.BindGraph(trend.get(), scene.valueAxis(0, 400), &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(g->dataMax, kSamples - 1);
  ASSERT_EQ(g->BuildColumns(), kStateComputed);
  // 99 steps over 600 pixels are about 6 pixels each, so no two samples share a column and the
  // count stays 100.
  ASSERT_EQ(g->ColumnCount(), kSamples);
  EXPECT_EQ(g->Columns().front().x, 100);
  EXPECT_EQ(g->Columns().back().x, 700);
  // With one sample in the cell the sum is that sample's argument, so the exact comparison also
  // shows that the 5000 ticks are gone.
  EXPECT_EQ(g->Cells().At(100).argumentSum, first);
  EXPECT_EQ(g->Cells().At(700).argumentSum, last);
  EXPECT_EQ(g->Columns().back().yMax, 100 + kSamples - 1);
  // The view covers the whole family, so no sample is left outside on either side.
  EXPECT_FALSE(g->HasLeftNeighbour());
  EXPECT_FALSE(g->HasRightNeighbour());
}

TEST_F(CurveViewDaoFamily, LoadedAndDrawnWithItsUnitHeader) {
  constexpr int kSamples = 100;
  qx::ComPtr<ITrendSets> family = prepare(kSamples);
  ASSERT_TRUE(family);
  // The page must live through the drawing: its constructor installs the fixed text metrics and
  // its destructor removes them.
  Page page;
  Tpict pict;
  std::vector<HRESULT> errors;
  // Collecting the errors as well as checking the result catches one that is reported while
  // LoadFamily still returns S_OK.
  pict.OnError = [&](int, UINT, UINT, HRESULT hr) {
    errors.push_back(hr);
    return hr;
  };
  ASSERT_EQ(pict.LoadFamily(family.get(), nullptr), S_OK);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(pict.GraphCount(), 1);
  ASSERT_EQ(pict.AxisCount(), 1);
  EXPECT_TRUE(pict.ArgumentAxis()->IsTimeAxis());
  EXPECT_EQ(pict.ArgumentAxis()->fullMin, trendFileTimeDays(fileTimeOf(kT0)));
  drawOn(page.image(), [&](TCanvas& c) { pict.Draw(c, pict.screenAttr, RECT{0, 0, 800, 600}); });
  ASSERT_EQ(pict.State(), kStateDrawn);
  EXPECT_EQ(pict.ActiveGraph(), pict.Graph(0));
  // The graph rises through the zone: its first and last columns lie on the cursor's way.
  EXPECT_EQ(pict.cursor.column, pict.Graph(0)->Cells().FirstIndex());
  int y0 = 0, y1 = 0;
  ASSERT_TRUE(pict.Graph(0)->YAtColumn(pict.Graph(0)->Cells().FirstIndex(), &y0));
  ASSERT_TRUE(pict.Graph(0)->YAtColumn(pict.Graph(0)->Cells().LastIndex(), &y1));
  // Page y grows upwards, so a rising curve has the smaller y in its first column.
  EXPECT_LT(y0, y1);
  qx::test::saveScreenshot(page.image(), QStringLiteral("CurveView_daofamily"));
}

// The prepared family exported as CSV: one row a sample, the arguments as OLE dates in whole
// seconds (the half millisecond dropped), the values as they are.
TEST_F(CurveViewDaoFamily, ExportedAsCsv) {
  qx::ComPtr<ITrendSets> family = prepare(3);
  ASSERT_TRUE(family);
  CCurveViewExportCSV e;
  ASSERT_EQ(e.Prepare({}, family.get()), S_OK);
  ASSERT_EQ(e.GetMaxRowCount(), 3u);
  const CITndDataAccessor& r = *e.Accessors()[0]->reader;
  double a = 0, v = 0;
  ASSERT_TRUE(r.GetArgument(2, &a));
  ASSERT_TRUE(r.GetValue(2, &v));
  // The integer division drops the fraction of a second, and 109205 is the number of days from
  // 1601-01-01 to 1899-12-30, where OLE dates start. Here 13300000002 s / 86400 - 109205 =
  // 44730.185208, the number looked for in the file below.
  EXPECT_DOUBLE_EQ(a, static_cast<double>((kT0 + 2 * kSecond) / kSecond) / 86400.0 - 109205.0);
  EXPECT_EQ(v, 2);
  char name[] = "/tmp/curveview_dao_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the unique name is wanted; Export opens the file by itself.
  close(fd);
  // This locale gives the decimal point and the comma between fields that the searches below
  // expect. It holds for the whole process, so it is set back right after the export.
  qx::setUserDefaultLocale(1033);
  ASSERT_EQ(e.Export(nullptr, name, kExportRowsPerPart), S_OK);
  qx::setUserDefaultLocale(1049);
  FILE* f = std::fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  std::remove(name);
  size_t rows = 0;
  // Stepping by 2 passes the pair just found, so each line end counts once.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++rows;
  EXPECT_EQ(rows, 17u + 2u + 3u);  // header lines, names and units, three samples
  // The names row: the trend's name (the fixture's trend has none) and two separators.
  const std::string name8 = qx::toUtf8(std::u16string(e.Accessors()[0]->Tag().fTagName));
  // An empty name is written as nothing at all, not as a pair of quotes, which leaves a names row
  // of just two commas.
  const std::string field = name8.empty() ? std::string() : "\"" + name8 + "\"";
  EXPECT_NE(text.find("\r\n\r\n" + field + ",,\r\n"), std::string::npos) << text;
  // The leading line end ties the match to the start of a row, so the numbers cannot be the tail
  // of a longer field.
  EXPECT_NE(text.find(",\r\n44730.185208,2.000000,\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace curveview::test
