// The class table of TrendSets, its registration data, the live-object count and the clipboard
// format of a dragged trend.
#include "trendsets.h"

namespace ts {

namespace {
// Describes the classes to the server module and counts the objects that are alive. An object with
// a LiveObject base raises the counter when built and lowers it when destroyed, and the server
// information carries the function that reads it. The class table pairs identifiers and names with
// creation functions, and also supplies the identifiers for the value-object list.
std::atomic<LONG> g_liveObjects{0};
}  // namespace

LONG liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }
LiveObject::LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
// The release half pairs with the acquire load in liveObjectCount: a thread that sees the lowered
// count also sees the writes made before it. The increment publishes nothing and can be relaxed.
LiveObject::~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

CLIPFORMAT trendClipboardFormat() {
  // Registered once, on first use. Windows gives the same number for the same name, so drag source
  // and target agree across processes.
  static const CLIPFORMAT format = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kTrendClipboardFormatName));
  return format;
}

namespace {

// TS_CLASS(Trend, createTrend) yields "TrendSets.Trend.1", "TrendSets.Trend" and "Trend Class".
#define TS_CLASS(Name, create) \
  {&CLSID_##Name, u"TrendSets." #Name ".1", u"TrendSets." #Name, u"" #Name " Class", u"Both", &create}

// Registration order of the classes.
const qx::ServerClass kClasses[] = {
    TS_CLASS(TrendSets, createTrendSets),
    TS_CLASS(Trend, createTrend),
    TS_CLASS(TagHeader, createTagHeader),
    TS_CLASS(TrendSetsHeader, createTrendSetsHeader),
    TS_CLASS(FamilyHeader, createFamilyHeader),
    TS_CLASS(UnitHeader, createUnitHeader),
    TS_CLASS(TagHeaderArray, createTagHeaderArray),
    TS_CLASS(UnitHeaderArray, createUnitHeaderArray),
    TS_CLASS(UnitPropArray, createUnitPropArray),
    TS_CLASS(TagID_Array, createTagIDArray),
    TS_CLASS(Data1_1_Array, createData11Array),
    TS_CLASS(Data1_2_Array, createData12Array),
    TS_CLASS(Data2_Array, createData2Array),
    TS_CLASS(Data3_Array, createData3Array),
    TS_CLASS(Arg3_Array, createArg3Array),
};
#undef TS_CLASS

const qx::ServerInfo kInfo = {
    .appId = &APPID_TrendSets,
    .appIdName = u"TrendSets",
    .moduleName = u"TrendSets.DLL",
    .typeLibId = &LIBID_TrendSetsLib,
    .typeLibVersion = u"2.0",
    .typeLibName = u"TrendSetsLib",
    .programmable = true,
    .liveObjects = &liveObjectCount,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

void registerValueObjectClasses() {
  for (const qx::ServerClass& c : kClasses) qx::registerValueObjectClass(*c.clsid);
  (void)trendClipboardFormat();
}

}  // namespace ts
