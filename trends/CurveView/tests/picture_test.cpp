// The picture as a whole: loading families (checks, limits, removal), the layout of the value axes,
// drawing into an image (cursor, axes, grid, labels), the extremum search, the cursor moves and
// the saved views of the axes.
#include <QDir>
#include <cstring>
#include <map>
#include <stdexcept>

#include "qx/screenshot.h"
#include "enginefixture.h"
#include "qx/com.h"
#include "qx/storage.h"

namespace curveview::test {
namespace {

using qx::ComPtr;

qx::ComPtr<IUnitHeaderArray> unitsOf(std::vector<uint32_t> ids, float lo = 0, float hi = 100, WORD fields = 3) {
  auto a = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  a->Alloc(static_cast<ULONG>(ids.size()));
  for (uint32_t id : ids) {
    tUnitHeader u{};
    u.fUnitName[0] = u'U';
    u.fUnitID = id;
    u.fUnitMin = lo;
    u.fUnitMax = hi;
    u.fields = fields;
    a->add(&u);
  }
  return a;
}

// A format-1/2 family (value arguments) of trends over units, each trend i with 200 points whose
// value follows f(i, k).
template <class F>
qx::ComPtr<ITrendSets> family12(const std::vector<uint32_t>& trendUnits, F&& f, std::vector<uint32_t> units = {}) {
  auto fam = makeFamily(1, kTrendArgValue);
  if (units.empty())
    for (uint32_t u : trendUnits)
      if (std::find(units.begin(), units.end(), u) == units.end()) units.push_back(u);
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf(units).get()), S_OK);
  for (size_t i = 0; i < trendUnits.size(); ++i) {
    std::vector<tData1_2> r;
    for (int k = 0; k < 200; ++k) r.push_back({static_cast<float>(f(static_cast<int>(i), k)), static_cast<float>(k)});
    tTagHeader tag = tagOf(static_cast<ULONG>(i + 1), trendUnits[i]);
    tag.fUnitName[0] = u'V';
    EXPECT_EQ(fam->AddTrend(IID_ITrend, trend12(tag, r).get()), S_OK);
  }
  return fam;
}

qx::ComPtr<ITrendSets> simple(const std::vector<uint32_t>& trendUnits) {
  return family12(trendUnits, [](int i, int k) { return 10.0 * (i + 1) + (k % 20); });
}

// Records the errors the picture reports.
struct Errors {
  std::vector<HRESULT> codes;
  void attach(Tpict& p) {
    p.OnError = [this](int, UINT, UINT, HRESULT hr) {
      codes.push_back(hr);
      return hr;
    };
  }
};

// A picture drawn into an 800 x 600 image; feedback drawing goes to the same image.
struct Drawn {
  Page page;
  Tpict pict;
  Errors errors;
  Drawn() {
    errors.attach(pict);
    pict.OnOwnerCanvas = [this](const std::function<void(TCanvas&)>& f) { drawOn(page.image(), f); };
  }
  void draw() {
    drawOn(page.image(), [&](TCanvas& c) { pict.Draw(c, pict.screenAttr, RECT{0, 0, 800, 600}); });
  }
  void save(const char* name) { qx::test::saveScreenshot(page.image(), QString::fromUtf8(name)); }
};

TEST(PictureDrawing, WholePictureOnItsImage) {
  Drawn d;
  auto fam = simple({1, 2});
  ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
  ASSERT_EQ(d.pict.GraphCount(), 2);
  d.draw();
  ASSERT_EQ(d.pict.State(), kStateDrawn);
  ASSERT_EQ(d.pict.ActiveGraph(), d.pict.Graph(0));
  const TpictAttr& a = d.pict.screenAttr;
  const int zb = d.pict.geometry[kZoneBottom], zh = d.pict.geometry[kZoneHeight];
  // Home: the cursor on the first filled column, pure red on the background.
  const int c = d.pict.cursor.column;
  ASSERT_EQ(c, d.pict.geometry[kZoneLeft]);
  EXPECT_TRUE(d.pict.cursor.visible);
  int redRows = 0;
  for (int y = zb + 2; y < zb + zh - 2; ++y) redRows += d.page.at(c, y) == 0x0000FF;
  EXPECT_GT(redRows, zh / 2);
  // The active axis (left, index 0) in the axis colour, the other in the grid grey.
  const TgrAxe* left = d.pict.ValueAxis(0);
  const TgrAxe* right = d.pict.ValueAxis(1);
  const int mid = zb + zh / 2 + 1;
  EXPECT_EQ(d.page.at(left->position, mid), a.axis.pen.Color);
  EXPECT_EQ(d.page.at(right->position, mid), GridColour(a.backColor));
  EXPECT_EQ(GridColour(a.backColor), clGray);
  EXPECT_LT(left->position, d.pict.geometry[kZoneLeft]);
  EXPECT_GT(right->position, d.pict.geometry[kZoneLeft] + d.pict.geometry[kZoneWidth]);
  // Moving the cursor leaves the old column as it was drawn.
  auto redIn = [&](int x) {
    int n = 0;
    for (int y = zb + 2; y < zb + zh - 2; ++y) n += d.page.at(x, y) == 0x0000FF;
    return n;
  };
  EXPECT_TRUE(d.pict.cursor.Move(1, c + 40));
  const int moved = d.pict.cursor.column;
  EXPECT_GT(redIn(moved), zh / 2);
  EXPECT_LT(redIn(c), 3);
  // Drawing the cursor twice leaves the picture as it was.
  const QImage shown = d.page.image().copy();
  d.pict.cursor.Show(false);
  d.pict.cursor.Show(true);
  EXPECT_EQ(d.page.image(), shown);
  // A hand label at the cursor: its rectangle holds the label's background.
  d.pict.params.horizontalLabels = true;
  d.pict.screenAttr.handLabels.backColor = 0x00FF00;
  const int i = d.pict.AddHandLabel(d.pict.cursor.column, 1);
  ASSERT_EQ(i, 0);
  const TgrLabel* l = d.pict.Graph(0)->Label(0);
  EXPECT_TRUE(l->shown);
  EXPECT_GT(l->right, l->left);
  EXPECT_GT(l->top, l->bottom);
  int green = 0;
  for (int x = l->left; x < l->right; ++x) green += d.page.at(x, (l->bottom + l->top) / 2) == 0x00FF00;
  EXPECT_GT(green, (l->right - l->left) / 2);
  EXPECT_TRUE(d.errors.codes.empty());
  d.save("CurveView_picture");
  // Deleting it asks for a repaint of its own rectangle only (labels are no overlays).
  std::vector<QRect> repaint;
  d.pict.OnInvalidateRect = [&](const QRect& r) { repaint.push_back(r); };
  const int w = l->right - l->left;
  d.pict.DeleteNearestLabel();
  EXPECT_EQ(d.pict.Graph(0)->LabelCount(), 0);
  ASSERT_EQ(repaint.size(), 1u);
  EXPECT_GE(repaint[0].width(), w);
  EXPECT_LT(repaint[0].width(), w + 12);
  EXPECT_LT(repaint[0].height(), 40);
}

TEST(PictureDrawing, ActiveTrendChosenBeforeTheFirstDrawing) {
  Drawn d;
  auto fam = simple({1, 1, 2});
  ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
  std::vector<int> flags;
  d.pict.OnDataChange = [&](int flag, double, double) { flags.push_back(flag); };
  EXPECT_EQ(d.pict.ActivateTrend(3), 0);
  EXPECT_EQ(d.pict.ActivateTrend(9), 1);
  d.draw();
  EXPECT_EQ(d.pict.ActiveGraph(), d.pict.Graph(2));
  // Its axis (index 1, right) stands out; the other is grey.
  const int mid = d.pict.geometry[kZoneBottom] + d.pict.geometry[kZoneHeight] / 2 + 1;
  EXPECT_EQ(d.page.at(d.pict.ValueAxis(1)->position, mid), d.pict.screenAttr.axis.pen.Color);
  EXPECT_EQ(d.page.at(d.pict.ValueAxis(0)->position, mid), clGray);
  // Switching on a drawn picture keeps the cursor's column and redraws the axes.
  const int column = d.pict.cursor.column;
  d.pict.SetActiveGraph(d.pict.Graph(0));
  EXPECT_EQ(d.pict.cursor.column, column);
  EXPECT_EQ(d.page.at(d.pict.ValueAxis(0)->position, mid), d.pict.screenAttr.axis.pen.Color);
  EXPECT_EQ(d.page.at(d.pict.ValueAxis(1)->position, mid), clGray);
  EXPECT_FALSE(flags.empty());
  EXPECT_EQ(flags.back(), 0);
}

TEST(PictureDrawing, EndlessRestartsLeaveOnlyTheBackground) {
  Drawn d;
  auto fam = makeFamily(1, kTrendArgTime);
  fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
  std::vector<tData1_1> r;
  for (int k = 0; k < 10; ++k) r.push_back({float(k), fileTimeOf(133000000000000000ull + k * 10000000ull * 3600)});
  fam->AddTrend(IID_ITrend, trend11(tagOf(1), r).get());
  ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
  // Whatever the time axis does, something puts it back on a view shorter than a millisecond.
  TgrAxe* arg = d.pict.ArgumentAxis();
  int changes = 0;
  arg->OnScaleChange = [&](uint8_t) {
    ++changes;
    arg->mode = 1;
    arg->effectiveMin = arg->viewMin = arg->previousViewMin = arg->fullMin;
    arg->effectiveMax = arg->viewMax = arg->previousViewMax = arg->fullMin + 1e-10;
  };
  arg->SetViewRange(arg->fullMin, arg->fullMin + 1e-10);
  d.draw();
  EXPECT_EQ(d.pict.State(), kStateNone);
  EXPECT_GE(changes, kPrepareRestarts);
  EXPECT_LE(changes, 2 * (kPrepareRestarts + 2));
  // Only the background: no axis line, no graph.
  const QImage& img = d.page.image();
  int other = 0;
  for (int y = 5; y < 595; y += 3)
    for (int x = 5; x < 795; x += 3) other += img.pixelColor(x, y) != qx::chart::toQColor(d.pict.screenAttr.backColor);
  EXPECT_EQ(other, 0);
}

TEST(PictureDrawing, GridColourTable) {
  struct Case {
    TColor background, grid;
  } cases[] = {{0x000000, clGray}, {0x606060, clGray},   {0x616161, clSilver}, {0xAFAFAF, clSilver}, {0xB0B0B0, clGray},
               {0xCFCFCF, clGray}, {0xD0D0D0, clSilver}, {0xFFFFFF, clSilver}, {0x0000FF, clGray}};
  for (const Case& c : cases) EXPECT_EQ(GridColour(c.background), c.grid) << std::hex << c.background;
}

TEST(PictureLayout, OneToFourAxes) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Drawn d;
    std::vector<uint32_t> units;
    for (int i = 0; i < n; ++i) units.push_back(static_cast<uint32_t>(i + 1));
    auto fam = simple(units);
    ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
    d.draw();
    ASSERT_EQ(d.pict.State(), kStateDrawn);
    const auto& g = d.pict.geometry;
    const int zl = g[kZoneLeft], zr = zl + g[kZoneWidth];
    EXPECT_EQ(d.pict.InnermostLeft(), n >= 3 ? 2 : 0);
    EXPECT_EQ(d.pict.InnermostRight(), n == 4 ? 3 : n >= 2 ? 1 : -1);
    for (int i = 0; i < n; ++i) {
      const int p = d.pict.ValueAxis(i)->position;
      if (i % 2 == 0)
        EXPECT_LT(p, zl);
      else
        EXPECT_GT(p, zr);
    }
    if (n >= 3) { EXPECT_GT(d.pict.ValueAxis(2)->position, d.pict.ValueAxis(0)->position); }
    if (n == 4) { EXPECT_LT(d.pict.ValueAxis(3)->position, d.pict.ValueAxis(1)->position); }
    const int il = d.pict.ValueAxis(d.pict.InnermostLeft())->position;
    if (n >= 2) {
      // The innermost right axis stands as far right of the zone as the innermost left one left.
      const int ir = d.pict.ValueAxis(d.pict.InnermostRight())->position;
      EXPECT_EQ(ir - zr, zl - il);
    }
    EXPECT_EQ(g[kArgAxisRight], g[kArgCaptionRight]);
    EXPECT_LT(g[kArgAxisRight], 800);
    EXPECT_GT(g[kZoneHeight], 0);
    EXPECT_EQ(g[kZoneHeight] % std::max(1, g[kValueStep]), 0);
    EXPECT_EQ(g[kZoneWidth] % std::max(1, g[kArgStep]), 0);
  }
}

TEST(PictureLayout, DeletingAxisZeroMovesTheOthers) {
  Drawn d;
  auto fam = simple({1, 2, 3});
  ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
  d.draw();
  ComPtr<ITrend> t0;
  ASSERT_EQ(fam->getTag_atIndex(IID_ITrend, 0, t0.put_void()), S_OK);
  ASSERT_EQ(d.pict.DeleteTrend(t0.get()), S_OK);
  ASSERT_EQ(d.pict.AxisCount(), 2);
  EXPECT_EQ(d.pict.ValueAxis(0)->unitId, 2u);
  EXPECT_EQ(d.pict.ValueAxis(0)->index, 0);
  EXPECT_EQ(d.pict.ValueAxis(1)->unitId, 3u);
  EXPECT_EQ(d.pict.ValueAxis(1)->index, 1);
  EXPECT_EQ(d.pict.State(), kStateNone);
  d.draw();
  // The former right axis now stands left of the zone.
  EXPECT_LT(d.pict.ValueAxis(0)->position, d.pict.geometry[kZoneLeft]);
  // A tag that is not in the picture.
  ComPtr<ITrend> t1;
  ASSERT_EQ(fam->getTag_atIndex(IID_ITrend, 0, t1.put_void()), S_OK);
  EXPECT_EQ(d.pict.DeleteTrend(t1.get()), E_INVALIDARG);
  EXPECT_EQ(d.pict.GraphCount(), 2);
}

// ---- Loading ----
TEST(PictureLoading, ValidateFamilyCodes) {
  auto withHeader = [](ULONG format, ULONG arg) { return makeFamily(format, arg); };
  struct Case {
    const char* name;
    std::function<ComPtr<ITrendSets>()> make;
    HRESULT code;
  };
  auto badArgTag = [] {
    auto f = makeFamily(2, kTrendArgValue);
    f->getDataHeaderPtr()->fArgTag.fIntMin = 5;
    f->getDataHeaderPtr()->fArgTag.fIntMax = 5;
    return f;
  };
  auto badUnit = [] {
    auto f = makeFamily(1, 2);
    f->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}, 10, 10).get());
    return f;
  };
  auto badTag = [] {
    auto f = makeFamily(2, kTrendArgTime);
    f->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
    tTagHeader t = tagOf(1);
    t.fFloatMax = t.fFloatMin;
    f->AddTrend(IID_ITrend, trend2(t, {{1, 1}}).get());
    return f;
  };
  auto noArgs = [] {
    auto f = makeFamily(3, kTrendArgTime);
    f->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
    return f;
  };
  auto emptyArgs = [] {
    auto f = makeFamily(3, kTrendArgTime);
    f->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
    f->setArg3Tag(QX_UUIDOF(IArg3_Array), create<IArg3_Array>(ts::createArg3Array).get());
    return f;
  };
  const Case cases[] = {
      {"null", [] { return ComPtr<ITrendSets>(); }, static_cast<HRESULT>(0x80001001u)},
      {"no header", [] { return create<ITrendSets>(ts::createTrendSets); }, static_cast<HRESULT>(0x80001003u)},
      {"format 0", [&] { return withHeader(0, 1); }, static_cast<HRESULT>(0x80001011u)},
      {"format 4", [&] { return withHeader(4, 1); }, static_cast<HRESULT>(0x80001011u)},
      {"argument 3", [&] { return withHeader(1, 3); }, static_cast<HRESULT>(0x80001012u)},
      {"argument tag", badArgTag, static_cast<HRESULT>(0x80001026u)},
      {"no units", [&] { return withHeader(1, 2); }, static_cast<HRESULT>(0x80001031u)},
      {"unit range", badUnit, static_cast<HRESULT>(0x80001034u)},
      {"tag range", badTag, static_cast<HRESULT>(0x80001025u)},
      {"no arguments", noArgs, static_cast<HRESULT>(0x80001043u)},
      {"empty arguments", emptyArgs, static_cast<HRESULT>(0x80001044u)},
  };
  for (const Case& c : cases) {
    Tpict p;
    Errors e;
    e.attach(p);
    auto f = c.make();
    EXPECT_EQ(p.ValidateFamily(f.get()), c.code) << c.name;
    EXPECT_EQ(e.codes, std::vector<HRESULT>{c.code}) << c.name;
  }
}

TEST(PictureLoading, RefusedFamiliesKeepThePreviousContent) {
  Tpict p;
  auto good = simple({1});
  ASSERT_EQ(p.LoadFamily(good.get(), nullptr), S_OK);
  ASSERT_EQ(p.GraphCount(), 1);
  // 33 trends: refused before anything is cleared.
  auto big = family12(std::vector<uint32_t>(33, 1), [](int, int k) { return k; });
  EXPECT_EQ(p.LoadFamily(big.get(), nullptr), static_cast<HRESULT>(0x80001013u));
  EXPECT_EQ(p.GraphCount(), 1);
  EXPECT_EQ(p.family.get(), good.get());
  // 32 load; the 33rd trend added is refused.
  auto full = family12(std::vector<uint32_t>(32, 1), [](int, int k) { return k; });
  ASSERT_EQ(p.LoadFamily(full.get(), nullptr), S_OK);
  EXPECT_EQ(p.GraphCount(), 32);
  auto extra = trend12(tagOf(99, 1), {{1, 1}});
  EXPECT_EQ(p.AddTrend(extra.get()), static_cast<HRESULT>(0x80001013u));
  EXPECT_EQ(p.GraphCount(), 32);
}

TEST(PictureLoading, UnitsAxesAndArgumentRange) {
  Tpict p;
  Errors e;
  e.attach(p);
  auto fam = family12({1, 2, 3, 4}, [](int i, int k) { return i + k; }, {1, 2, 3, 4, 5});
  ASSERT_EQ(p.LoadFamily(fam.get(), nullptr), S_OK);
  EXPECT_EQ(p.AxisCount(), 4);
  EXPECT_EQ(p.ArgumentAxis()->fullMin, 0);
  EXPECT_EQ(p.ArgumentAxis()->fullMax, 199);
  // A fifth unit is refused; a trend of a known unit still goes in.
  EXPECT_EQ(p.AddTrend(trend12(tagOf(50, 5), {{1, 1}}).get()), static_cast<HRESULT>(0x80001018u));
  EXPECT_EQ(p.AddTrend(trend12(tagOf(51, 3), {{1, 300}}).get()), S_OK);
  EXPECT_EQ(p.GraphCount(), 5);
  EXPECT_EQ(p.AxisCount(), 4);
  // The argument range grows with it, the mode kept.
  EXPECT_EQ(p.ArgumentAxis()->fullMax, 300);
  // No unit header of that unit: reported, the range 0..1000.
  p.Clear();
  e.codes.clear();
  auto missing = family12({7}, [](int, int k) { return k; }, {1});
  ASSERT_EQ(p.LoadFamily(missing.get(), nullptr), S_OK);
  EXPECT_EQ(e.codes, std::vector<HRESULT>{static_cast<HRESULT>(0x80001033u)});
  EXPECT_EQ(p.ValueAxis(0)->unitMin, 0);
  EXPECT_EQ(p.ValueAxis(0)->unitMax, 1000);
  // Invalid unit properties are only dropped.
  auto props = create<IUnitPropArray>(ts::createUnitPropArray);
  tUnitProp bad{};
  bad.fUnitHeader.fUnitID = 1;
  bad.fUnitHeader.fUnitMin = 5;
  bad.fUnitHeader.fUnitMax = 1;
  bad.fUnitHeader.fields = 3;
  props->add(&bad);
  e.codes.clear();
  auto one = simple({1});
  ASSERT_EQ(p.LoadFamily(one.get(), props.get()), S_OK);
  EXPECT_EQ(e.codes, std::vector<HRESULT>{static_cast<HRESULT>(0x80001052u)});
  EXPECT_FALSE(p.unitProps);
  EXPECT_EQ(p.ValueAxis(0)->colour, 255);
  EXPECT_EQ(p.GraphCount(), 1);
}

TEST(PictureLoading, IntegerFormatsLoadAndDraw) {
  // Format 2 with a time argument (hundredths of a second after the base time) and format 3
  // with value arguments shared by its trends.
  for (ULONG format : {2u, 3u}) {
    SCOPED_TRACE(format);
    const ULONG argType = format == 2 ? kTrendArgTime : kTrendArgValue;
    auto fam = makeFamily(format, argType, fileTimeOf(133000000000000000ull));
    tTagHeader& argTag = fam->getDataHeaderPtr()->fArgTag;
    argTag.fIntMin = 0;
    argTag.fIntMax = 1000;
    argTag.fFloatMin = 0;
    argTag.fFloatMax = 10;
    fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
    if (format == 2) {
      std::vector<tData2> r;
      for (ULONG k = 0; k < 300; ++k) r.push_back({static_cast<WORD>(k * 100), k * 100});
      fam->AddTrend(IID_ITrend, trend2(tagOf(1), r).get());
    } else {
      auto args = create<IArg3_Array>(ts::createArg3Array);
      std::vector<tData3> r;
      for (ULONG k = 0; k < 300; ++k) {
        tArg3 a{k * 3, 1};
        args->add(&a);
        r.push_back({static_cast<WORD>(k * 200), 1});
      }
      fam->setArg3Tag(QX_UUIDOF(IArg3_Array), args.get());
      fam->AddTrend(IID_ITrend, trend3(tagOf(1), r).get());
    }
    Drawn d;
    ASSERT_EQ(d.pict.LoadFamily(fam.get(), nullptr), S_OK);
    if (format == 2) {
      EXPECT_DOUBLE_EQ(d.pict.ArgumentAxis()->fullMin, d.pict.baseTime);
      EXPECT_NEAR((d.pict.ArgumentAxis()->fullMax - d.pict.baseTime) * 86400.0, 299.0, 1e-6);
    } else {
      EXPECT_EQ(d.pict.sharedArgCount, 300);
      EXPECT_DOUBLE_EQ(d.pict.ArgumentAxis()->fullMax, 299 * 3 * 0.01);
    }
    d.draw();
    ASSERT_EQ(d.pict.State(), kStateDrawn);
    EXPECT_GT(d.pict.Graph(0)->ColumnCount(), 200);
    EXPECT_GE(d.pict.cursor.column, d.pict.geometry[kZoneLeft]);
    EXPECT_TRUE(d.errors.codes.empty());
  }
}

TEST(PictureLoading, AnExceptionIsReportedAndAnswered) {
  Tpict p;
  std::vector<HRESULT> codes;
  bool thrown = false;
  // The first report (a unit without header) throws out of the loader.
  p.OnError = [&](int, UINT, UINT, HRESULT hr) -> HRESULT {
    codes.push_back(hr);
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("report");
    }
    return hr;
  };
  auto fam = family12({7}, [](int, int k) { return k; }, {1});
  EXPECT_EQ(p.LoadFamily(fam.get(), nullptr), static_cast<HRESULT>(0x80002003u));
  EXPECT_EQ(codes, (std::vector<HRESULT>{static_cast<HRESULT>(0x80001033u), static_cast<HRESULT>(0x80002003u)}));
  EXPECT_EQ(p.GraphCount(), 0);
  EXPECT_FALSE(p.family);
  // Adding a trend: the same.
  auto good = simple({1});
  ASSERT_EQ(p.LoadFamily(good.get(), nullptr), S_OK);
  thrown = false;
  codes.clear();
  EXPECT_EQ(p.AddTrend(trend12(tagOf(5, 9), {{1, 1}}).get()), static_cast<HRESULT>(0x80002003u));
  EXPECT_EQ(codes.back(), static_cast<HRESULT>(0x80002003u));
  EXPECT_EQ(p.AddTrend(nullptr), E_INVALIDARG);
}

TEST(PictureLoading, ReversedArguments) {
  Tpict p;
  auto fam = makeFamily(1, kTrendArgValue);
  fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get());
  fam->AddTrend(IID_ITrend, trend12(tagOf(1), {{1, 50}, {2, 10}}).get());
  Errors e;
  e.attach(p);
  EXPECT_EQ(p.LoadFamily(fam.get(), nullptr), static_cast<HRESULT>(0x800010e1u));
  EXPECT_EQ(p.GraphCount(), 0);
  EXPECT_FALSE(p.family);
}

// ---- Extremums ----
struct ExtremumCase {
  const char* name;
  std::vector<double> values;  // one per column from x = 100
  bool maxima;
  int count;
  std::vector<int> columns;  // expected, best first (column offsets from 100)
};

TEST(PictureMarks, ExtremumTable) {
  std::vector<double> ten, fifty;
  for (int i = 0; i < 5; ++i) ten.insert(ten.end(), {0, double(10 + i), 0});
  for (int i = 0; i < 50; ++i) fifty.insert(fifty.end(), {0, double(i + 1)});
  const ExtremumCase cases[] = {
      {"plateau inside", {1, 2, 5, 5, 5, 3, 1}, true, 10, {2}},
      {"plateau rising further", {1, 5, 5, 7, 1}, true, 10, {3}},
      {"plateau at the right end", {1, 2, 6, 6, 6}, true, 10, {2}},
      {"plateau at the left end", {4, 4, 1, 0}, true, 10, {0}},
      {"minima", {5, 1, 5, 0, 5}, false, 10, {3, 1}},
      {"5 of 10", ten, true, 10, {13, 10, 7, 4, 1}},
      {"10 of 50", fifty, true, 10, {99, 97, 95, 93, 91, 89, 87, 85, 83, 81}},
  };
  for (const ExtremumCase& c : cases) {
    Scene s(makeFamily(1, kTrendArgValue), 1, kTrendArgValue);
    s.valueAxis(-100, 300);
    std::vector<tData1_2> r;
    for (size_t i = 0; i < c.values.size(); ++i) r.push_back({float(c.values[i]), float(i)});
    TgrGraph* g = s.add(trend12(tagOf(1), r));
    ASSERT_EQ(g->BuildColumns(), kStateComputed);
    std::vector<tGrExtremum> found;
    ASSERT_TRUE(g->FindExtremums(&found, c.maxima, c.count)) << c.name;
    std::vector<int> got;
    for (size_t i = 0; i < std::min<size_t>(found.size(), c.count); ++i) got.push_back(found[i].column - 100);
    EXPECT_EQ(got, c.columns) << c.name;
    EXPECT_FALSE(g->FindExtremums(nullptr, true, 10));
    EXPECT_FALSE(g->FindExtremums(&found, true, 0));
    // The labels: as many as candidates, at most count.
    g->AddExtremumLabels(s.pict.screenAttr, found, c.count);
    EXPECT_EQ(g->LabelCount(), static_cast<int>(c.columns.size())) << c.name;
  }
}

// Columns of two points each (a high one and a low one): a label put on a minimum shows that
// minimum, a label on a maximum the maximum.
TEST(PictureMarks, ExtremumLabelsOnColumnsOfManyPoints) {
  for (const bool maxima : {false, true}) {
    Scene s(makeFamily(1, kTrendArgValue), 1, kTrendArgValue);
    s.valueAxis(-100, 300);
    const double high[] = {50, 60, 40, 70, 50}, low[] = {10, 5, 20, 2, 30};
    std::vector<tData1_2> r;
    for (int i = 0; i < 5; ++i) {
      r.push_back({float(high[i]), float(i)});
      r.push_back({float(low[i]), float(i) + 0.5f});
    }
    TgrGraph* g = s.add(trend12(tagOf(1), r));
    ASSERT_EQ(g->BuildColumns(), kStateComputed);
    std::vector<tGrExtremum> found;
    ASSERT_TRUE(g->FindExtremums(&found, maxima, 10));
    g->AddExtremumLabels(s.pict.screenAttr, found, 10);
    ASSERT_EQ(g->LabelCount(), 2) << maxima;
    // Best first: 70 then 60 for maxima, 2 then 5 for minima.
    EXPECT_EQ(g->Label(0)->value, maxima ? 70 : 2);
    EXPECT_EQ(g->Label(1)->value, maxima ? 60 : 5);
    EXPECT_EQ(g->Label(0)->argument, 3.25);
  }
}

// ---- Labels ----
TEST(PictureMarks, LabelTextAndClipping) {
  Scene s(makeFamily(1, kTrendArgValue), 1, kTrendArgValue);
  s.valueAxis(0, 400);
  TgrGraph* g = s.add(trend12(tagOf(1), {{12.345f, 10}, {399, 598}}));
  ASSERT_EQ(g->BuildColumns(), kStateComputed);
  const TpictAttr& a = s.pict.screenAttr;
  TgrLabel l(g, 110, 12.345, 10, 1, false);
  EXPECT_EQ(l.left, 110);
  EXPECT_EQ(l.Font(a).Escapement, 0);
  EXPECT_EQ(TgrLabel(g, 110, 1, 1, 0, true).Font(a).Escapement, -900);
  EXPECT_EQ(l.Text(&a), QStringLiteral("12.35  10.000"));
  s.pict.params.labelShowArgument = false;
  EXPECT_EQ(l.Text(&a), QStringLiteral("12.35"));
  s.pict.params.labelShowValue = false;
  EXPECT_EQ(l.Text(&a), QString());
  EXPECT_EQ(l.Text(nullptr), QString());
  s.pict.params.labelShowValue = s.pict.params.labelShowArgument = true;
  // Long texts (ten digits) reach the edges of the page.
  s.pict.screenAttr.handLabels.digits = 10;
  Page page;
  drawOn(page.image(), [&](TCanvas& c) {
    // Near the right edge: cut at x 799.
    TgrLabel right(g, 698, 100, 598, 1, false);
    ASSERT_TRUE(right.Place(c, a));
    EXPECT_EQ(right.left, 699);
    EXPECT_EQ(right.right, 799);
    // Vertical near the top: cut at y 599.
    TgrLabel top(g, 698, 399, 598, 1, true);
    ASSERT_TRUE(top.Place(c, a));
    EXPECT_EQ(top.bottom, 499);
    EXPECT_EQ(top.top, 599);
    EXPECT_GT(top.right, top.left);
    // Outside the displayed ranges: not placed.
    TgrLabel out(g, 100, 500, 10, 1, false);
    EXPECT_FALSE(out.Place(c, a));
  });
  s.pict.screenAttr.handLabels.digits = 4;
  // No points at a column: -1; the nearest label ties to the earlier one.
  EXPECT_EQ(g->AddLabel(a, 300, 1, false), -1);
  EXPECT_EQ(g->AddLabel(a, 110, 1, false), 0);
  EXPECT_EQ(g->AddLabel(a, 698, 0, false), 1);
  EXPECT_EQ(g->NearestLabel(304), g->Label(0));
  EXPECT_EQ(g->NearestLabel(500), g->Label(1));
  g->DeleteLabels(nullptr, true);
  EXPECT_EQ(g->LabelCount(), 1);
  EXPECT_EQ(g->DeleteLabel(nullptr, 3), -1);
}

// ---- Cursor ----
TEST(PictureMarks, CursorMoveTable) {
  // Filled columns at 100, 101, 105, 106, 110 (offsets 0, 1, 5, 6, 10).
  Scene s(makeFamily(1, kTrendArgValue), 1, kTrendArgValue);
  s.valueAxis(0, 400);
  TgrGraph* g = s.add(trend12(tagOf(1), {{1, 0}, {2, 1}, {3, 5}, {4, 6}, {5, 10}}));
  ASSERT_EQ(g->BuildColumns(), kStateComputed);
  T_cursor& c = s.pict.cursor;
  EXPECT_FALSE(c.Move(2, 0));  // no active graph
  s.pict.SetActiveGraphField(g);
  EXPECT_TRUE(c.Move(2, 0));
  EXPECT_EQ(c.column, 100);
  EXPECT_FALSE(c.Move(3, 1));
  EXPECT_EQ(c.column, 100);
  EXPECT_TRUE(c.Move(5, 1));
  EXPECT_EQ(c.column, 101);
  EXPECT_TRUE(c.Move(5, 3));  // nearest to 104: 105
  EXPECT_EQ(c.column, 105);
  EXPECT_TRUE(c.Move(5, 3));  // nearest to 108: 106 (2 away) against 110 (2 away): the next one
  EXPECT_EQ(c.column, 110);
  EXPECT_FALSE(c.Move(5, 1));
  EXPECT_FALSE(c.Move(5, 3));  // nearest to 113 is 110 itself, no next cell
  EXPECT_EQ(c.column, 110);
  EXPECT_TRUE(c.Move(3, 3));  // nearest to 107: 106
  EXPECT_EQ(c.column, 106);
  EXPECT_TRUE(c.Move(3, 2));  // nearest to 104: 105, one step only: it did move
  EXPECT_EQ(c.column, 105);
  EXPECT_TRUE(c.Move(3, 2));  // nearest to 103: 105 again, the cell it stands on: one further left
  EXPECT_EQ(c.column, 101);
  EXPECT_TRUE(c.Move(6, 0));
  EXPECT_EQ(c.column, 110);
  EXPECT_TRUE(c.Move(1, 102));
  EXPECT_EQ(c.column, 101);
  EXPECT_DOUBLE_EQ(c.argument, 1.0);
  EXPECT_DOUBLE_EQ(s.pict.CursorArgument(), 1.0);
  EXPECT_DOUBLE_EQ(s.pict.CursorValue(), 2.0);
  // Centre: argument 300 at column 400, the nearest filled cell 110.
  EXPECT_TRUE(c.Move(4, 0));
  EXPECT_EQ(c.column, 110);
  // Re-placing by argument; refresh with the jump flag.
  c.argument = 5.2;
  EXPECT_TRUE(c.Move(0, 0));
  EXPECT_EQ(c.column, 105);
  c.argument = 0.4;
  s.pict.cursorJump = true;
  s.pict.RefreshCursor();
  EXPECT_EQ(c.column, 100);
  EXPECT_FALSE(s.pict.cursorJump);
}

TEST(PictureMarks, NearestGraphTiesToTheEarlier) {
  Scene s(makeFamily(1, kTrendArgValue), 1, kTrendArgValue);
  s.valueAxis(0, 400);
  TgrGraph* a = s.add(trend12(tagOf(1), {{100, 0}, {100, 50}}));
  TgrGraph* b = s.add(trend12(tagOf(2), {{300, 0}, {300, 50}}));
  a->BuildColumns();
  b->BuildColumns();
  EXPECT_EQ(s.pict.NearestGraph(120, 210), a);
  EXPECT_EQ(s.pict.NearestGraph(120, 300), a);  // both 100 away
  EXPECT_EQ(s.pict.NearestGraph(120, 320), b);
  EXPECT_EQ(s.pict.NearestGraph(700, 320), a);  // none answers: the first
}

// ---- Saved views ----
class SettingsStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb_.put()), S_OK);
    ASSERT_EQ(
        StgCreateDocfileOnILockBytes(lb_.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()),
        S_OK);
    fam = simple({1, 2});
    ASSERT_EQ(pict.LoadFamily(fam.get(), nullptr), S_OK);
  }
  std::vector<uint8_t> bytes() {
    ComPtr<IStream> s;
    EXPECT_EQ(stg->OpenStream(kCurrentSettingsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
    if (!s) return {};
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
    ULONG got = 0;
    if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
    return b;
  }
  void put(const std::vector<uint8_t>& b) {
    ComPtr<IStream> s;
    ASSERT_EQ(
        stg->CreateStream(kCurrentSettingsStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()),
        S_OK);
    ULONG w = 0;
    if (!b.empty()) s->Write(b.data(), static_cast<ULONG>(b.size()), &w);
  }
  static void entry(std::vector<uint8_t>& b, uint32_t id, uint8_t mode, double lo, double hi) {
    qx::ByteWriter w(b);
    w.u32(id);
    w.u8(mode);
    w.f64(lo);
    w.f64(hi);
  }
  static void count(std::vector<uint8_t>& b, uint32_t n) { qx::ByteWriter(b).u32(n); }
  ComPtr<ILockBytes> lb_;
  ComPtr<IStorage> stg;
  ComPtr<ITrendSets> fam;
  Tpict pict;
};

TEST_F(SettingsStream, BytesAndRoundTrip) {
  TgrAxe* v1 = pict.ValueAxis(1);
  v1->SetViewRange(v1->fullMin + 1, v1->fullMin + 2);
  v1->SetMode(1);
  ASSERT_EQ(pict.SaveCurrentSettings(stg.get()), S_OK);
  std::vector<uint8_t> want;
  count(want, 1);
  entry(want, 0, 0, pict.ArgumentAxis()->viewMin, pict.ArgumentAxis()->viewMax);
  count(want, 2);
  entry(want, 1, 0, pict.ValueAxis(0)->viewMin, pict.ValueAxis(0)->viewMax);
  entry(want, 2, 1, v1->viewMin, v1->viewMax);
  EXPECT_EQ(bytes(), want);
  Tpict other;
  ASSERT_EQ(other.LoadFamily(fam.get(), nullptr), S_OK);
  ASSERT_EQ(other.LoadCurrentSettings(stg.get()), S_OK);
  EXPECT_EQ(other.ValueAxis(1)->mode, 1);
  EXPECT_EQ(other.ValueAxis(1)->viewMin, v1->viewMin);
  EXPECT_EQ(other.ValueAxis(1)->viewMax, v1->viewMax);
  EXPECT_EQ(other.ValueAxis(0)->mode, 0);
}

TEST_F(SettingsStream, KeptEntriesAndFallbacks) {
  TgrAxe* v0 = pict.ValueAxis(0);
  const double lo = v0->fullMin, hi = v0->fullMax;
  // The argument axis: a minimum within the full range and a maximum beyond it, stored over a
  // view that ends before that minimum: the view goes on to the full maximum.
  TgrAxe* arg = pict.ArgumentAxis();
  arg->SetViewRange(0, 10);
  std::vector<uint8_t> b;
  count(b, 1);
  entry(b, 0, 1, 50, 500);
  count(b, 3);
  entry(b, 1, 1, lo + 1, hi + 50);  // maximum outside: the full maximum
  entry(b, 2, 1, lo - 50, lo + 1);  // minimum outside: the full range
  entry(b, 9, 1, 3, 4);             // a unit not loaded: kept on saving
  put(b);
  ASSERT_EQ(pict.LoadCurrentSettings(stg.get()), S_OK);
  EXPECT_EQ(arg->viewMin, 50);
  EXPECT_EQ(arg->viewMax, 199);
  EXPECT_EQ(arg->mode, 1);
  EXPECT_EQ(v0->viewMin, lo + 1);
  EXPECT_EQ(v0->viewMax, hi);
  EXPECT_EQ(v0->mode, 1);
  TgrAxe* v1 = pict.ValueAxis(1);
  EXPECT_EQ(v1->viewMin, v1->fullMin);
  EXPECT_EQ(v1->viewMax, v1->fullMax);
  ASSERT_EQ(pict.SaveCurrentSettings(stg.get()), S_OK);
  const std::vector<uint8_t> saved = bytes();
  ASSERT_EQ(saved.size(), 4 + 21 + 4 + 3 * 21u);
  uint32_t third = 0;
  std::memcpy(&third, saved.data() + 4 + 21 + 4 + 2 * 21, 4);
  EXPECT_EQ(third, 9u);
}

// A day of time arguments, one value a minute from its midnight (days after 1601 as FILETIME).
qx::ComPtr<ITrendSets> dayOf(uint64_t days) {
  auto fam = makeFamily(3, kTrendArgTime, fileTimeOf(days * 864000000000ull));
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), unitsOf({1}).get()), S_OK);
  auto args = create<IArg3_Array>(ts::createArg3Array);
  std::vector<tData3> values;
  for (ULONG i = 0; i < 1440; ++i) {
    tArg3 a{i * 6000, 1};
    args->add(&a);
    values.push_back({static_cast<WORD>(i), 1});
  }
  EXPECT_EQ(fam->setArg3Tag(QX_UUIDOF(IArg3_Array), args.get()), S_OK);
  EXPECT_EQ(fam->AddTrend(IID_ITrend, trend3(tagOf(1), values).get()), S_OK);
  return fam;
}

// The user zooms into one day and then chooses another: the zoom (user mode) is stored, but its
// range lies outside the new day, which then shows whole instead of a range it does not have.
TEST_F(SettingsStream, AnotherDayAfterAZoomShowsThatDayWhole) {
  constexpr uint64_t kDay = 155'192;  // a day of 2025, counted from 1601
  ASSERT_EQ(pict.LoadFamily(dayOf(kDay).get(), nullptr), S_OK);
  TgrAxe* arg = pict.ArgumentAxis();
  arg->SetViewRange(arg->fullMin + 0.25, arg->fullMin + 0.5);
  ASSERT_EQ(pict.SaveCurrentSettings(stg.get()), S_OK);

  for (uint64_t day : {kDay + 1, kDay - 1}) {
    ASSERT_EQ(pict.LoadFamily(dayOf(day).get(), nullptr), S_OK);
    ASSERT_EQ(pict.LoadCurrentSettings(stg.get()), S_OK);
    arg = pict.ArgumentAxis();
    const double midnight = static_cast<double>(day) - 109205.0;
    EXPECT_EQ(arg->fullMin, midnight);
    EXPECT_EQ(arg->effectiveMin, arg->fullMin) << day;
    EXPECT_EQ(arg->effectiveMax, arg->fullMax) << day;
  }
  // The same day again takes the stored zoom.
  ASSERT_EQ(pict.LoadFamily(dayOf(kDay).get(), nullptr), S_OK);
  ASSERT_EQ(pict.LoadCurrentSettings(stg.get()), S_OK);
  arg = pict.ArgumentAxis();
  EXPECT_EQ(arg->mode, 1);
  EXPECT_DOUBLE_EQ(arg->effectiveMin, arg->fullMin + 0.25);
  EXPECT_DOUBLE_EQ(arg->effectiveMax, arg->fullMin + 0.5);
}

TEST_F(SettingsStream, AxisOptionCopies) {
  TgrAxe* v1 = pict.ValueAxis(1);
  v1->SetViewRange(v1->fullMin + 1, v1->fullMin + 2);
  std::vector<tUnitOptions> list;
  pict.CopyAxisOptions(list);
  ASSERT_EQ(list.size(), 2u);
  // An automatic axis is copied with its full range as the view.
  EXPECT_EQ(list[0].viewMin, pict.ValueAxis(0)->fullMin);
  EXPECT_EQ(list[0].viewMax, pict.ValueAxis(0)->fullMax);
  EXPECT_EQ(list[1].unitId, 2u);
  EXPECT_EQ(list[1].viewMin, v1->viewMin);
  EXPECT_EQ(list[1].name, "V");
  list[1].colour = 0x00FF00;
  list[1].viewMax = v1->fullMin + 3;
  pict.RestoreAxisOptions(list);
  EXPECT_EQ(v1->colour, 0x00FF00);
  EXPECT_EQ(v1->viewMax, v1->fullMin + 3);
}

TEST_F(SettingsStream, CorruptStreamsChangeNothing) {
  TgrAxe* v0 = pict.ValueAxis(0);
  const double lo = v0->viewMin, hi = v0->viewMax;
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({1, 0});                                   // short count
  bad.push_back({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});     // negative count
  bad.push_back({0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1});  // two entries promised, a piece of one
  for (const auto& b : bad) {
    put(b);
    EXPECT_EQ(pict.LoadCurrentSettings(stg.get()), STG_E_READFAULT);
    EXPECT_EQ(v0->viewMin, lo);
    EXPECT_EQ(v0->viewMax, hi);
    EXPECT_EQ(v0->mode, 0);
  }
  // An inverted or non-finite entry is not applied.
  for (auto [a, z] : {std::pair{lo + 2, lo + 1}, std::pair{lo + 1, std::nan("")}}) {
    std::vector<uint8_t> b;
    count(b, 0);
    count(b, 1);
    entry(b, 1, 1, a, z);
    put(b);
    EXPECT_EQ(pict.LoadCurrentSettings(stg.get()), S_OK);
    EXPECT_EQ(v0->viewMin, lo);
    EXPECT_EQ(v0->mode, 0);
  }
  EXPECT_EQ(pict.LoadCurrentSettings(nullptr), E_INVALIDARG);
  EXPECT_EQ(pict.SaveCurrentSettings(nullptr), E_INVALIDARG);
  // Saving over a garbage stream replaces it with the picture's entries.
  put({7, 7, 7});
  ASSERT_EQ(pict.SaveCurrentSettings(stg.get()), S_OK);
  EXPECT_EQ(bytes().size(), 4 + 21 + 4 + 2 * 21u);
}

}  // namespace
}  // namespace curveview::test
