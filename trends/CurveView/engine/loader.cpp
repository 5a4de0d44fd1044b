// Loading a family into the picture: the checks of a family, loading, adding and removing trends,
// the argument range from the data, the saved views of the axes in the user's storage and the
// copies of the value axes that the ranges dialog edits.
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

#include "qx/bytes.h"
#include "tpict.h"

namespace curveview {

namespace {

// Reported and returned when an exception ends a load or an added trend.
constexpr HRESULT kLoadException = static_cast<HRESULT>(0x80002003u);
constexpr HRESULT kNoFamily = static_cast<HRESULT>(0x80001001u);
constexpr HRESULT kBadFormat = static_cast<HRESULT>(0x80001011u);
constexpr HRESULT kBadArgType = static_cast<HRESULT>(0x80001012u);
constexpr HRESULT kTooManyUnits = static_cast<HRESULT>(0x80001018u);
constexpr HRESULT kNoTrendObject = static_cast<HRESULT>(0x80001021u);
constexpr HRESULT kBadTagRanges = static_cast<HRESULT>(0x80001025u);
constexpr HRESULT kBadArgRanges = static_cast<HRESULT>(0x80001026u);
constexpr HRESULT kNoUnitHeader = static_cast<HRESULT>(0x80001033u);
constexpr HRESULT kBadUnitRange = static_cast<HRESULT>(0x80001034u);
constexpr HRESULT kArgsEmpty = static_cast<HRESULT>(0x80001044u);
constexpr HRESULT kBadUnitProp = static_cast<HRESULT>(0x80001052u);
constexpr HRESULT kArgumentsReversed = static_cast<HRESULT>(0x800010e1u);

// The smallest width a range may have; equal limits count as an error, not as an empty range.
constexpr double kEps = 1e-12;
// The stored size of one entry: id 4, mode 1 and two doubles of 8, together 21 bytes. It is not
// sizeof(TUnitOptSave), which may contain padding, and must follow the fields that readMaps and
// writeMap handle.
constexpr size_t kEntrySize = 4 + 1 + 8 + 8;
// 16 MiB.
constexpr uint64_t kMaxSettingsBytes = 16u << 20;
// The new content is written here first and renamed over the stream once it is complete.
constexpr const char16_t* kCurrentSettingsScratch = u"propCurrentSettingsStream2~";

// Copies a record out of foreign memory byte by byte, so the source need not be aligned for T. The
// pointer must not be null and T must be trivially copyable.
template <class T>
T copyOf(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The callers apply this to formats 2 and 3. The float range must be at least kEps wide and the
// integer range must rise.
bool badTagRanges(const tTagHeader& t) { return t.fFloatMax - t.fFloatMin < kEps || t.fIntMin >= t.fIntMax; }

bool bothValid(WORD fields) { return (fields & E_UNITHEADER_FIELD_UNIT_MIN) && (fields & E_UNITHEADER_FIELD_UNIT_MAX); }

// The name field has a fixed length and may fill it without a terminating zero, so the scan stops
// at kTrendUnitLength.
std::string unitName(const char16_t* units) {
  int n = 0;
  while (n < kTrendUnitLength && units[n] != 0) ++n;
  return QString::fromUtf16(units, n).toStdString();
}

// Hands a copy of each record to f until f returns false. False therefore means a missing array
// pointer or an early stop; searches stop early on a hit, so they ignore the result and keep a
// flag of their own where they need one. An empty array gives true.
template <class A, class F>
bool eachRecord(A* array, F&& f) {
  const ULONG n = array->GetCount();
  const auto* p = reinterpret_cast<const uint8_t*>(array->first());
  using Rec = std::remove_pointer_t<decltype(array->first())>;
  if (n && !p) return false;
  for (ULONG i = 0; i < n; ++i)
    if (!f(copyOf(reinterpret_cast<const Rec*>(p + static_cast<size_t>(i) * sizeof(Rec))))) return false;
  return true;
}

using SaveMap = std::map<uint32_t, TUnitOptSave>;

// The order must match the fields of TUnitOptSave.
TUnitOptSave entryOf(const TgrAxe& a) { return TUnitOptSave{a.unitId, a.mode, a.viewMin, a.viewMax}; }

// Both maps from a stream: every count is checked against the bytes that follow it.
HRESULT readMaps(IStream* stream, SaveMap& arg, SaveMap& value) {
  // Without the name there is no string from Stat to free.
  STATSTG st{};
  HRESULT hr = stream->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const uint64_t size = st.cbSize.QuadPart;
  // A few hundred units at most; a stream far beyond that is not ours and is not read.
  if (size > kMaxSettingsBytes) return STG_E_READFAULT;
  std::vector<uint8_t> bytes;
  // The size comes from the stream, so a failed allocation is turned into an HRESULT here and does
  // not leave as an exception.
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ULONG got = 0;
  if (!bytes.empty()) {
    hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    if (FAILED(hr)) return hr;
    // A short read counts as a damaged stream; no part of it is used.
    if (got != bytes.size()) return STG_E_READFAULT;
  }
  qx::ByteReader r(bytes.data(), bytes.size());
  // The argument map comes first, in the order SaveCurrentSettings writes them.
  for (SaveMap* m : {&arg, &value}) {
    uint32_t count = 0;
    // Refuses a count that the remaining bytes cannot hold before looping over it: 50 bytes have
    // room for 2 entries of 21, so a count of 3 fails.
    if (!r.u32(count) || count > r.remaining() / kEntrySize) return STG_E_READFAULT;
    // Should an id occur twice, the later entry wins.
    for (uint32_t i = 0; i < count; ++i) {
      TUnitOptSave e;
      if (!r.u32(e.unitId) || !r.u8(e.mode) || !r.f64(e.viewMin) || !r.f64(e.viewMax)) return STG_E_READFAULT;
      (*m)[e.unitId] = e;
    }
  }
  return S_OK;
}

// The layout readMaps expects: the count, then the packed entries. The map key is not written,
// since the entry carries the same id.
void writeMap(qx::ByteWriter& w, const SaveMap& m) {
  w.u32(static_cast<uint32_t>(m.size()));
  for (const auto& [id, e] : m) {
    w.u32(e.unitId);
    w.u8(e.mode);
    w.f64(e.viewMin);
    w.f64(e.viewMax);
  }
}

// A stored view is used only when it is a real range.
bool usable(const TUnitOptSave& e) {
  // The finite checks keep infinities out, and a mode other than 0 or 1 rejects the whole entry.
  return std::isfinite(e.viewMin) && std::isfinite(e.viewMax) && e.viewMin < e.viewMax && e.mode <= 1;
}

}  // namespace

// Checks the family without changing the picture, so LoadFamily can refuse a bad one while the old
// picture stays. The first fault found is reported and ends the check.
HRESULT Tpict::ValidateFamily(ITrendSets* f) {
  if (!f) return ReportError(1035, kNoFamily, 1051);
  const tTrendSetsHeader* hp = f->getDataHeaderPtr();
  if (!hp) return ReportError(1035, TRENDSETS_E_NOHEADER, 1053);
  const tTrendSetsHeader h = copyOf(hp);
  const ULONG format = h.fDataFormatID;
  if (format == 0 || format > 3) return ReportError(1035, kBadFormat, 1057);
  if (h.fArgTypeID != kTrendArgTime && h.fArgTypeID != kTrendArgValue) return ReportError(1035, kBadArgType, 1058);
  // These formats hold scaled numbers that need a real range in the tag. The argument's own range
  // matters only for value arguments, because time arguments use the base time.
  const bool integral = format == 2 || format == 3;
  if (h.fArgTypeID == kTrendArgValue && integral && badTagRanges(h.fArgTag))
    return ReportError(1035, kBadArgRanges, 1070);
  qx::ComPtr<IUnitHeaderArray> units;
  if (f->getUnitArray(QX_UUIDOF(IUnitHeaderArray), units.put_void()) != S_OK || !units)
    return ReportError(1035, TRENDSETS_E_NOUNITS, 1071);
  // eachRecord also returns false for a missing array; both cases end in the same error.
  bool unitsOk = true;
  if (!eachRecord(units.get(),
                  [&](const tUnitHeader& u) {
                    if (bothValid(u.fields) && u.fUnitMin + kEps > u.fUnitMax) unitsOk = false;
                    return unitsOk;
                  }) ||
      !unitsOk)
    return ReportError(1035, kBadUnitRange, 1075);
  // A count that cannot be read is taken as no trends, and a family without trends passes.
  ULONG n = 0;
  if (f->getTagCount(&n) != S_OK) n = 0;
  if (n > kMaxGraphs) return ReportError(1035, TRENDSETS_E_CANNOTADD, 1059);
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<ITrend> t;
    if (f->getTag_atIndex(QX_UUIDOF(ITrend), static_cast<USHORT>(i), t.put_void()) != S_OK || !t)
      return ReportError(1035, TRENDSETS_E_NOTTREND, 1066);
    const tTagHeader* tag = t->getTagHeaderPtr();
    if (!tag) return ReportError(1035, TRENDSETS_E_NOTAGHEADER, 1067);
    if (integral && badTagRanges(copyOf(tag))) return ReportError(1035, kBadTagRanges, 1069);
  }
  // Format 3 keeps the arguments in one shared array, so without it, or with an empty one, there
  // is nothing to plot against.
  if (format == 3) {
    qx::ComPtr<IArg3_Array> args;
    if (f->getArg3Tag(QX_UUIDOF(IArg3_Array), args.put_void()) != S_OK || !args)
      return ReportError(1035, TRENDSETS_E_NOTARGS, 1078);
    if (args->GetCount() == 0) return ReportError(1035, kArgsEmpty, 1079);
  }
  return S_OK;
}

// Takes the data format, the argument type and the conversion of raw arguments from the family's
// header. The operation number goes into the error report, so loading and adding can be told apart
// there.
HRESULT Tpict::ReadDataHeader(UINT operation) {
  const tTrendSetsHeader* hp = family ? family->getDataHeaderPtr() : nullptr;
  if (!hp) return ReportError(operation, TRENDSETS_E_NOHEADER, 1053);
  const tTrendSetsHeader h = copyOf(hp);
  dataFormat = static_cast<uint16_t>(h.fDataFormatID);
  argType = static_cast<uint16_t>(h.fArgTypeID);
  // Time arguments need the base time and value arguments a scale and offset; format 1 needs
  // neither.
  if (dataFormat == 2 || dataFormat == 3) {
    if (argType == kTrendArgTime) {
      baseTime = trendFileTimeDays(h.fBaseTime);
    } else {
      trendTagScale(h.fArgTag, &argScale, &argOffset);
    }
  }
  return S_OK;
}

// Replaces the picture's content: check, clear, header, argument axis, graphs, argument range. A
// family refused by the check leaves the old picture in place; a failure after Clear leaves it
// empty.
HRESULT Tpict::LoadFamily(ITrendSets* f, IUnitPropArray* properties) {
  try {
    HRESULT hr = ValidateFamily(f);
    if (hr != S_OK) return hr;
    // Clear resets family and the data format, so both must be set after it. It leaves unitProps
    // alone, which is why that is reset separately here.
    Clear();
    family = f;
    unitProps = nullptr;
    // Properties are optional. One bad record drops the whole array with a report, but the load
    // goes on and the axes take their limits from the unit array.
    if (properties) {
      bool ok = true;
      eachRecord(properties, [&](const tUnitProp& p) {
        if (bothValid(p.fUnitHeader.fields) && p.fUnitHeader.fUnitMin + kEps > p.fUnitHeader.fUnitMax) {
          ReportError(1035, kBadUnitProp, 1081);
          ok = false;
        }
        return ok;
      });
      if (ok) unitProps = properties;
    }
    hr = ReadDataHeader(1035);
    if (FAILED(hr)) {
      family = nullptr;
      return hr;
    }
    const tTrendSetsHeader h = copyOf(family->getDataHeaderPtr());
    if (dataFormat == 3) {
      qx::ComPtr<IArg3_Array> args;
      if (family->getArg3Tag(QX_UUIDOF(IArg3_Array), args.put_void()) != S_OK || !args) {
        family = nullptr;
        return ReportError(1035, TRENDSETS_E_NOTARGS, 1078);
      }
      // Only the room is made here; PrepareOnce calls ComputeSharedArguments later. Running out of
      // memory gets its own code here, not the general one of the outer catch.
      try {
        sharedArgs.assign(args->GetCount(), TSharedArgument{});
        sharedArgCount = static_cast<int>(sharedArgs.size());
      } catch (const std::bad_alloc&) {
        family = nullptr;
        sharedArgs.clear();
        return ReportError(1035, E_OUTOFMEMORY, 1024);
      }
    }
    // The argument axis must exist before ArgumentRange, which fails without it.
    TgrAxe* arg = CreateArgumentAxis(h.fArgTag.fUnitID);
    arg->name = unitName(h.fArgTag.fUnitName);
    ULONG n = 0;
    if (family->getTagCount(&n) != S_OK) n = 0;
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<ITrend> t;
      if (family->getTag_atIndex(QX_UUIDOF(ITrend), static_cast<USHORT>(i), t.put_void()) != S_OK || !t) {
        Clear();
        return ReportError(1035, TRENDSETS_E_NOTTREND, 1066);
      }
      hr = AddGraph(t.get());
      // One trend that cannot be added gives up the whole load, so no half-filled family stays
      // behind.
      if (FAILED(hr)) {
        Clear();
        return hr;
      }
    }
    // Comes after the loop because it spans the arguments of all the graphs.
    hr = ArgumentRange(true);
    if (FAILED(hr)) {
      Clear();
      return hr;
    }
    UpdateUnitNameWidth();
    Invalidate(kStateNone);
    // A load makes its axes anew, so the picture's handler has to be handed to them again.
    argAxis_->OnScaleChange = scaleChangeEvent;
    for (auto& a : axes_) a->OnScaleChange = scaleChangeEvent;
    InvalidateOwner();
    return S_OK;
  } catch (...) {
    ReportError(1035, kLoadException, 1026);
    Clear();
    return kLoadException;
  }
}

// Adds one trend to the loaded family. Without a family ReadDataHeader already fails, and unlike
// LoadFamily a failure here does not clear the picture.
HRESULT Tpict::AddTrend(ITrend* trend) {
  if (!trend) return E_INVALIDARG;
  try {
    HRESULT hr = ReadDataHeader(1038);
    if (FAILED(hr)) return hr;
    if (!argAxis_) {
      const tTrendSetsHeader h = copyOf(family->getDataHeaderPtr());
      CreateArgumentAxis(h.fArgTag.fUnitID)->name = unitName(h.fArgTag.fUnitName);
    }
    hr = AddGraph(trend);
    if (FAILED(hr)) return hr;
    // The range may have grown with the new trend; false asks for no mode reset, in contrast to a
    // load.
    hr = ArgumentRange(false);
    if (FAILED(hr)) return hr;
    UpdateUnitNameWidth();
    Invalidate(kStateNone);
    argAxis_->OnScaleChange = scaleChangeEvent;
    // The trend may have brought an axis of its own, which still lacks the handler.
    for (auto& a : axes_) a->OnScaleChange = scaleChangeEvent;
    InvalidateOwner();
    return S_OK;
  } catch (...) {
    ReportError(1038, kLoadException, 1026);
    return kLoadException;
  }
}

// Makes the axis for the unit of a tag and looks up its limits and colour. A unit without a header
// is reported but still gets its axis, with 0 to 1000 as limits.
HRESULT Tpict::CreateValueAxis(const tTagHeader& tag, TgrAxe** made) {
  TgrAxe* a = AddValueAxis(tag.fUnitID);
  *made = a;
  if (!a) return TRENDSETS_E_CANNOTADD;
  a->name = unitName(tag.fUnitName);
  a->unitMin = 0.0;
  a->unitMax = 1000.0;
  // No field flags, so the fallback limits do not pass as limits given by the unit.
  a->unitFields = 0;
  qx::ComPtr<IUnitHeaderArray> units;
  if (!family || family->getUnitArray(QX_UUIDOF(IUnitHeaderArray), units.put_void()) != S_OK || !units) {
    ReportError(1072, TRENDSETS_E_NOTUNITS, 1073);
  } else {
    bool found = false;
    // Returning false ends the search at the first match, so found, not the result, tells whether
    // there was one.
    eachRecord(units.get(), [&](const tUnitHeader& u) {
      if (u.fUnitID != tag.fUnitID) return true;
      a->unitMin = u.fUnitMin;
      a->unitMax = u.fUnitMax;
      a->unitFields = u.fields;
      found = true;
      return false;
    });
    if (!found) ReportError(1072, kNoUnitHeader, 1074);
  }
  // The unit's own limits are the default, so this copy must follow the search above; a matching
  // property record then overrides it.
  a->propMin = a->unitMin;
  a->propMax = a->unitMax;
  // Red, since the low byte of a colour is the red part.
  a->colour = 255;
  if (unitProps) {
    eachRecord(unitProps.get(), [&](const tUnitProp& p) {
      if (p.fUnitHeader.fUnitID != tag.fUnitID) return true;
      a->propMin = p.fUnitHeader.fUnitMin;
      a->propMax = p.fUnitHeader.fUnitMax;
      // Keeps the three colour bytes and drops the top one.
      a->colour = p.fUnitColor & 0xFFFFFF;
      return false;
    });
  }
  a->SetMode(0);
  return S_OK;
}

// Puts the trend on the axis of its unit and makes that axis if there is none yet, so trends of
// one unit share an axis. The limits and the tag are checked before anything is changed.
HRESULT Tpict::AddGraph(ITrend* trend) {
  if (!trend) return ReportError(1038, kNoTrendObject, 1065);
  if (graphs_.size() >= kMaxGraphs) return ReportError(1038, TRENDSETS_E_CANNOTADD, 1059);
  const tTagHeader* tp = trend->getTagHeaderPtr();
  if (!tp) return ReportError(1038, TRENDSETS_E_NOTAGHEADER, 1067);
  const tTagHeader tag = copyOf(tp);
  if ((dataFormat == 2 || dataFormat == 3) && badTagRanges(tag)) return ReportError(1038, kBadTagRanges, 1069);
  TgrAxe* axis = AxisByUnit(tag.fUnitID);
  bool created = false;
  if (!axis) {
    // Checked here so that too many units gets its own error and not the general one below.
    if (axes_.size() >= kMaxValueAxes) return ReportError(1038, kTooManyUnits, 1064);
    const HRESULT hr = CreateValueAxis(tag, &axis);
    if (FAILED(hr) || !axis) return ReportError(1038, kBadTagRanges, 1069);
    created = true;
  }
  HRESULT hr = E_FAIL;
  // A new axis is the last in the list, so pop_back removes exactly that one; a shared axis stays.
  if (!BindGraph(trend, axis, &hr)) {
    // An axis made for this trend alone goes with it.
    if (created) axes_.pop_back();
    return ReportError(1038, kBadTagRanges, 1069);
  }
  // The axis range is worked out again with the new graph included. An axis that was already there
  // in user mode goes back to automatic.
  axis->CollectDataRange();
  axis->ApplyRangeRules();
  axis->SetMode(0);
  Invalidate(kStateNone);
  return S_OK;
}

// Finds the graph by the tag id of the trend, not by its pointer, so another object with the same
// tag id works too. A trend that is not in the picture gives E_INVALIDARG.
HRESULT Tpict::DeleteTrend(ITrend* trend) {
  if (!trend || !trend->getTagHeaderPtr()) return E_INVALIDARG;
  const tTagHeader tag = copyOf(trend->getTagHeaderPtr());
  TgrGraph* g = GraphByTag(tag.fTagID);
  if (!g) return E_INVALIDARG;
  // graphs_ owns the graph, so references to it must go before the erase below, or they would
  // dangle.
  if (activeGraph_ == g) activeGraph_ = nullptr;
  if (previousActive == g) previousActive = nullptr;
  // Read now, because g no longer exists after the erase.
  TgrAxe* axis = g->Axis();
  graphs_.erase(graphs_.begin() + IndexOf(g));
  const bool used = std::any_of(graphs_.begin(), graphs_.end(), [axis](const auto& o) { return o->Axis() == axis; });
  if (used) {
    // The removed graph may have held the lowest or highest value, so the range is collected again
    // from those that remain.
    axis->CollectDataRange();
    axis->ApplyRangeRules();
  } else {
    axes_.erase(std::find_if(axes_.begin(), axes_.end(), [axis](const auto& a) { return a.get() == axis; }));
    // The index decides the side of an axis, so the gap has to close. If axis 0 of three goes, the
    // old axis 1 becomes 0 and moves to the left, and the old axis 2 becomes 1 and moves to the
    // right.
    for (size_t i = 0; i < axes_.size(); ++i) axes_[i]->index = static_cast<int>(i);
  }
  Invalidate(kStateNone);
  InvalidateOwner();
  return S_OK;
}

// The longest unit name in characters, but at least 6. The conversion to QString counts UTF-16
// units and not bytes, so "°C" is 2 and not 3.
void Tpict::UpdateUnitNameWidth() {
  unitNameWidth = 6;
  for (auto& g : graphs_)
    unitNameWidth = std::max(unitNameWidth, static_cast<int>(QString::fromStdString(g->Axis()->name).size()));
}

// Returns the picture to its empty state and releases the family. References go before the graphs,
// and graphs before the axes they point to.
void Tpict::Clear() {
  activeGraph_ = previousActive = nullptr;
  graphs_.clear();
  axes_.clear();
  argAxis_.reset();
  sharedArgs.clear();
  sharedArgCount = 0;
  geometry.fill(0);
  argTickCount = valueTickCount = 0;
  zoneWidthAvailable = 0;
  state = kStateNone;
  dataFormat = argType = 0;
  unitNameWidth = 6;
  argScale = argOffset = 0.0;
  // -1 stands for no column, as the old columns are gone.
  cursor.column = -1;
  family = nullptr;
}

// Finds the first and last argument of the data and passes them to the argument axis. Without data
// both stay 0.
HRESULT Tpict::ArgumentRange(bool resetMode) {
  if (!argAxis_) return E_POINTER;
  double first = 0.0, last = 0.0;
  if (dataFormat == 1 || dataFormat == 2) {
    // The first graph with data sets both ends. Comparing with the starting 0 instead would turn
    // 40000 to 40010 into 0 to 40010. Graphs that report no ends are skipped.
    bool any = false;
    for (const auto& g : graphs_) {
      double a = 0.0, b = 0.0;
      if (!g->ArgumentEnds(&a, &b)) continue;
      if (!any)
        first = a, last = b, any = true;
      else
        first = std::min(first, a), last = std::max(last, b);
    }
  } else if (dataFormat == 3) {
    qx::ComPtr<IArg3_Array> args;
    if (!family || family->getArg3Tag(QX_UUIDOF(IArg3_Array), args.put_void()) != S_OK || !args)
      return ReportError(1036, TRENDSETS_E_NOTARGS, 1078);
    const ULONG n = args->GetCount();
    const auto* p = reinterpret_cast<const uint8_t*>(args->first());
    // Reads just the first and last record, which relies on rising arguments; the check below
    // refuses a last one that lies before the first.
    if (n && p) {
      first = RawArgument(copyOf(reinterpret_cast<const tArg3*>(p)).fArg);
      last = RawArgument(copyOf(reinterpret_cast<const tArg3*>(p + (n - 1) * sizeof(tArg3))).fArg);
    }
  } else {
    return kBadFormat;
  }
  // Equal ends are allowed, as with a single point.
  if (first > last) return ReportError(1036, kArgumentsReversed, 1110);
  return argAxis_->Reset(first, last, resetMode);
}

// ---- Saved views ----
HRESULT Tpict::SaveCurrentSettings(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  // The stored entries are read first and then overlaid, so views of units that this picture does
  // not show survive the save.
  SaveMap arg, value;
  {
    // The inner block closes the old stream, which is opened exclusively, before it is destroyed
    // further down.
    qx::ComPtr<IStream> old;
    if (storage->OpenStream(kCurrentSettingsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, old.put()) == S_OK &&
        old && FAILED(readMaps(old.get(), arg, value))) {
      // An unreadable stream keeps nothing.
      arg.clear();
      value.clear();
    }
  }
  // Replaces the entry of a unit already stored or adds a new one.
  if (argAxis_) arg[argAxis_->unitId] = entryOf(*argAxis_);
  for (const auto& a : axes_) value[a->unitId] = entryOf(*a);
  std::vector<uint8_t> bytes;
  qx::ByteWriter w(bytes);
  writeMap(w, arg);
  writeMap(w, value);

  // The complete new content first; the stored one is replaced only then.
  qx::ComPtr<IStream> next;
  // STGM_CREATE also replaces a scratch stream left over from a save that was cut short.
  HRESULT hr =
      storage->CreateStream(kCurrentSettingsScratch, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, next.put());
  if (FAILED(hr)) return hr;
  if (!next) return E_FAIL;
  ULONG written = 0;
  hr = next->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A short write can come with a success code, so it is made a failure here, while the old stream
  // still exists.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_WRITEFAULT;
  // The scratch stream must be closed before it is destroyed or renamed.
  next = nullptr;
  if (FAILED(hr)) {
    storage->DestroyElement(kCurrentSettingsScratch);
    return hr;
  }
  hr = storage->DestroyElement(kCurrentSettingsStream);
  // On a first save there is no old stream, which is not an error. Any other failure removes the
  // scratch stream and gives up the save.
  if (FAILED(hr) && hr != STG_E_FILENOTFOUND) {
    storage->DestroyElement(kCurrentSettingsScratch);
    return hr;
  }
  return storage->RenameElement(kCurrentSettingsScratch, kCurrentSettingsStream);
}

// Applies stored views to the axes whose unit id has an entry. The axes and their full ranges must
// be loaded first, since stored limits are checked against them.
HRESULT Tpict::LoadCurrentSettings(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  qx::ComPtr<IStream> s;
  HRESULT hr = storage->OpenStream(kCurrentSettingsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
  // With nothing saved yet the storage's error goes to the caller. This and an unreadable stream
  // both return before an axis is changed.
  if (FAILED(hr)) return hr;
  if (!s) return E_FAIL;
  SaveMap arg, value;
  hr = readMaps(s.get(), arg, value);
  if (FAILED(hr)) return hr;
  if (argAxis_) {
    auto it = arg.find(argAxis_->unitId);
    if (it != arg.end() && usable(it->second)) {
      TgrAxe& a = *argAxis_;
      const TUnitOptSave& e = it->second;
      // A stored minimum outside the full range leaves the current view alone. With a full range
      // of 100 to 200 and a stored 120 to 250, the minimum becomes 120 and the maximum stays; if
      // that was 110, it becomes 200.
      if (a.fullMin <= e.viewMin && e.viewMin <= a.fullMax) {
        a.viewMin = e.viewMin;
        if (a.fullMin <= e.viewMax && e.viewMax <= a.fullMax) a.viewMax = e.viewMax;
        // A stored minimum beyond the view's old maximum takes the full maximum with it.
        if (!(a.viewMin < a.viewMax)) a.viewMax = a.fullMax;
      }
      a.SetMode(e.mode);
    }
  }
  for (auto& ap : axes_) {
    TgrAxe& a = *ap;
    auto it = value.find(a.unitId);
    if (it == value.end() || !usable(it->second)) continue;
    const TUnitOptSave& e = it->second;
    // Unlike the argument axis, a value axis falls back to its full limits. With a full range of 0
    // to 100, a stored 20 to 150 gives 20 to 100, and a stored -10 to 50 gives 0 to 100.
    const bool minIn = a.fullMin <= e.viewMin && e.viewMin <= a.fullMax;
    a.viewMin = minIn ? e.viewMin : a.fullMin;
    a.viewMax = minIn && a.fullMin <= e.viewMax && e.viewMax <= a.fullMax ? e.viewMax : a.fullMax;
    a.SetMode(e.mode);
  }
  return S_OK;
}

// ---- Axis option copies ----
void Tpict::CopyAxisOptions(std::vector<tUnitOptions>& list) {
  list.clear();
  for (auto& ap : axes_) {
    TgrAxe& a = *ap;
    // An automatic axis shows its full range, so the copy, and the axis itself, get that as the
    // view in place of an older user range.
    if (a.mode == 0) {
      a.viewMin = a.fullMin;
      a.viewMax = a.fullMax;
    }
    // The values go in by position, so their order must follow the fields of tUnitOptions.
    // RestoreAxisOptions reads the same fields back.
    list.push_back(tUnitOptions{a.unitId, a.name, a.unitMin, a.unitMax, a.dataMin, a.dataMax, a.propMin, a.propMax,
                                a.hasLowerLevel, a.hasUpperLevel, a.lowestLowerLevel, a.highestUpperLevel, a.fullMin,
                                a.fullMax, a.viewMin, a.viewMax, a.unitFields, a.colour});
  }
}

// Writes the copies back by position and not by unit id, so the list must come from
// CopyAxisOptions on the same axes in the same order. Surplus entries or axes are ignored. The
// mode is not part of the copy and stays as it is.
void Tpict::RestoreAxisOptions(const std::vector<tUnitOptions>& list) {
  const size_t n = std::min(list.size(), axes_.size());
  for (size_t i = 0; i < n; ++i) {
    TgrAxe& a = *axes_[i];
    const tUnitOptions& o = list[i];
    a.name = o.name;
    a.unitId = o.unitId;
    a.unitMin = o.unitMin, a.unitMax = o.unitMax;
    a.dataMin = o.dataMin, a.dataMax = o.dataMax;
    a.propMin = o.propMin, a.propMax = o.propMax;
    a.hasLowerLevel = o.hasLowerLevel, a.hasUpperLevel = o.hasUpperLevel;
    a.lowestLowerLevel = o.lowestLowerLevel, a.highestUpperLevel = o.highestUpperLevel;
    a.fullMin = o.fullMin, a.fullMax = o.fullMax;
    a.viewMin = o.viewMin, a.viewMax = o.viewMax;
    a.unitFields = o.unitFields;
    a.colour = o.colour;
    // Runs last, so that the rules see the restored limits.
    a.ApplyRangeRules();
  }
}

}  // namespace curveview
