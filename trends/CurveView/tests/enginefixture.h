// Test helpers of the drawing engine: real trend families of every format (the TrendSets
// objects), a picture over one with a fixed zone, and an 800 x 600 image drawn with fixed text
// metrics.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

#include "TrendSets/TrendSets.h"
#include "qx/comptr.h"
#include "qxchart/drawing.h"
#include "tpict.h"
#include "trendsets.h"

namespace curveview::test {

template <class I>
qx::ComPtr<I> create(HRESULT (*make)(IUnknown*, REFIID, void**)) {
  qx::ComPtr<I> p;
  EXPECT_EQ(make(nullptr, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

inline qx::ComPtr<ITrendSets> makeFamily(ULONG format, ULONG argType, FILETIME base = {}) {
  auto f = create<ITrendSets>(ts::createTrendSets);
  auto h = create<IFamilyHeader>(ts::createFamilyHeader);
  tTrendSetsHeader* d = h->getTrendSetsHeaderPtr();
  d->fDataFormatID = format;
  d->fArgTypeID = argType;
  d->fBaseTime = base;
  EXPECT_EQ(f->setHeader(IID_IFamilyHeader, h.get()), S_OK);
  return f;
}

inline tTagHeader tagOf(ULONG id, ULONG unit = 1) {
  tTagHeader t{};
  t.fTagID = id;
  t.fUnitID = unit;
  t.fTagName[0] = u'T';
  t.fIntMin = 0;
  t.fIntMax = 65535;
  t.fFloatMin = 0;
  t.fFloatMax = 100;
  return t;
}

template <class Array, class Rec>
qx::ComPtr<ITrend> makeTrend(const tTagHeader& tag, const std::vector<Rec>& records,
                             HRESULT (*makeArray)(IUnknown*, REFIID, void**)) {
  auto t = create<ITrend>(ts::createTrend);
  auto h = create<ITagHeader>(ts::createTagHeader);
  *h->getDataPtr() = tag;
  EXPECT_EQ(t->setHeader(IID_ITagHeader, h.get()), S_OK);
  auto a = create<Array>(makeArray);
  a->Alloc(static_cast<ULONG>(records.size()));
  for (Rec r : records) a->add(&r);
  EXPECT_EQ(t->setData(QX_UUIDOF(Array), a.get()), S_OK);
  return t;
}

inline qx::ComPtr<ITrend> trend12(const tTagHeader& tag, const std::vector<tData1_2>& r) {
  return makeTrend<IData1_2_Array>(tag, r, ts::createData12Array);
}
inline qx::ComPtr<ITrend> trend11(const tTagHeader& tag, const std::vector<tData1_1>& r) {
  return makeTrend<IData1_1_Array>(tag, r, ts::createData11Array);
}
inline qx::ComPtr<ITrend> trend2(const tTagHeader& tag, const std::vector<tData2>& r) {
  return makeTrend<IData2_Array>(tag, r, ts::createData2Array);
}
inline qx::ComPtr<ITrend> trend3(const tTagHeader& tag, const std::vector<tData3>& r) {
  return makeTrend<IData3_Array>(tag, r, ts::createData3Array);
}

inline FILETIME fileTimeOf(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// A picture over a family with the zone (100, 100)-(700, 500): the argument view [0, 600] and a
// value view [0, 400] put argument a at x = 100 + floor(a) and value v at y = 100 + floor(v).
struct Scene {
  qx::ComPtr<ITrendSets> family;
  Tpict pict;

  Scene(qx::ComPtr<ITrendSets> f, uint16_t format, uint16_t argType) : family(std::move(f)) {
    pict.family = family;
    pict.dataFormat = format;
    pict.argType = argType;
    pict.geometry[kZoneLeft] = 100;
    pict.geometry[kZoneWidth] = 600;
    pict.geometry[kZoneBottom] = 100;
    pict.geometry[kZoneHeight] = 400;
    TgrAxe* arg = pict.CreateArgumentAxis(0);
    arg->displayedMin = 0;
    arg->displayedMax = 600;
  }
  TgrAxe* valueAxis(double lo = 0, double hi = 400) {
    TgrAxe* a = pict.AxisCount() ? pict.ValueAxis(0) : pict.AddValueAxis(1);
    a->displayedMin = lo;
    a->displayedMax = hi;
    return a;
  }
  TgrGraph* add(const qx::ComPtr<ITrend>& t) {
    EXPECT_EQ(family->AddTrend(IID_ITrend, t.get()), S_OK);
    HRESULT hr = E_FAIL;
    TgrGraph* g = pict.BindGraph(t.get(), pict.AxisCount() ? pict.ValueAxis(0) : valueAxis(), &hr);
    EXPECT_EQ(hr, S_OK);
    return g;
  }
};

// An 800 x 600 image mapped one logical unit per pixel (page y at row 600 - y), with the fixed
// text metrics of the framework while it lives.
class Page {
 public:
  Page() : image_(800, 600, QImage::Format_RGB32) {
    qx::chart::setTextMetrics(&metrics_);
    image_.fill(QColor(192, 192, 192));
  }
  ~Page() { qx::chart::setTextMetrics(nullptr); }
  QImage& image() { return image_; }
  // The colour at page point (x, y) as 0x00BBGGRR.
  TColor at(int x, int y) const { return static_cast<TColor>(qx::chart::toColorRef(image_.pixelColor(x, 600 - y))); }

 private:
  qx::chart::FixedTextMetrics metrics_;
  QImage image_;
};

// Draws on the page through a canvas with the page mapping.
template <class F>
void drawOn(QImage& image, F&& f) {
  qx::chart::ChartDC dc(&image);
  Tpict::SetMapping(dc, RECT{0, 0, 800, 600});
  TCanvas canvas(dc);
  f(canvas);
}

}  // namespace curveview::test
