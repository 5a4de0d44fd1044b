/*
 * Turns the tag samples of record files into charts on three pages: amplitude and phase tracks,
 * trends over shaft speed and trends over time. Opening a point fills the selectors from the
 * configuration, picks the tags, asks the manager for their data and stores them there as the
 * shared selection. The data then arrive file by file and become one track or trend each, which
 * can be removed again by file id. While code fills a selector, updating_ must be set, or its
 * signals would count as the user's choice. The trend pages reach the chart and its family through
 * cookies of the global interface table.
 */
#include "bboxpages.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/storage.h"
#include "qx/text.h"
#include "qx/ui/color.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/sortedlist.h"
#include "qxfwui/olecontainer.h"

namespace bbox {

namespace {

// Stands for no tag. In the third and fourth place of a request it also makes the manager load two
// tags instead of four.
constexpr USHORT kNone = 0xFFFF;

QString qstr(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// The fixed text fields of the packed records are reached byte-wise: FIELD names one as its
// address and its length in units.
#define FIELD(f) static_cast<void*>(&(f)), sizeof(f) / sizeof(char16_t)
// Both macros expand to two arguments and need the array itself; on a pointer, sizeof would
// measure the pointer instead of the field.
#define CFIELD(f) static_cast<const void*>(&(f)), sizeof(f) / sizeof(char16_t)

// Copies a text into a field of n units, at most max units of it, terminated.
void copyName(void* field, size_t n, std::u16string_view text, size_t max = SIZE_MAX) {
  // One unit is kept back for the terminator: a field of 4 units takes "abcdef" as "abc". The
  // whole field is written, so the units after the text are zero; n must be at least 1.
  const size_t count = std::min({text.size(), max, n - 1});
  std::u16string buffer(n, u'\0');
  std::copy_n(text.data(), count, buffer.begin());
  std::memcpy(field, buffer.data(), n * sizeof(char16_t));
}

// The text of a field of n units, up to its terminator.
std::u16string text(const void* field, size_t n) {
  std::u16string s(n, u'\0');
  std::memcpy(s.data(), field, n * sizeof(char16_t));
  // Without a terminator find returns npos, and the minimum then keeps all n units.
  s.resize(std::min(s.find(u'\0'), s.size()));
  return s;
}

// Adds an item at its place (the selectors are sorted lists).
void addSorted(QComboBox* selector, const QString& text, int data) { qx::ui::addSorted(selector, text, data); }

// The item's value -1 turns into 0xFFFF in selectedTag, which is kNone, so a placeholder reads as
// no tag.
void addPlaceholder(QComboBox* selector, const QString& text) {
  selector->clear();
  selector->addItem(text, -1);
  selector->setCurrentIndex(0);
}

USHORT selectedTag(const QComboBox* selector) {
  const int i = selector->currentIndex();
  return i < 0 ? kNone : static_cast<USHORT>(selector->itemData(i).toInt());
}

// Selects the remembered tag, else the first item; the selected item's tag.
USHORT selectRemembered(QComboBox* selector, USHORT remembered) {
  int i = remembered != kNone ? FindSelectorItem(selector, remembered) : -1;
  // Covers both no remembered tag and one that this point does not offer. The selector must hold
  // an item: on an empty one the result would be tag 0, which is why the callers look at the count
  // first.
  if (i < 0) i = 0;
  selector->setCurrentIndex(i);
  return static_cast<USHORT>(selector->itemData(i).toInt());
}

bool belongsTo(const TTndFileTagMInfo& t, BYTE logicNum, ULONG directionId) {
  return t.logicalNumber == logicNum && t.directionId == directionId;
}

const TTndFileTagMInfo* findDescription(const BBoxRecordConfig& config, USHORT tag) {
  return FindTagDescription(config.tags, tag);
}

// Creates a control by its ProgID in the container and activates it in place; its IUnknown, or
// null when the class is unknown or the control fails.
qx::ComPtr<IUnknown> hostControl(qx::fwui::TOleContainer* host, const char16_t* progId) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(progId, &clsid)) || FAILED(host->CreateObject(clsid))) return nullptr;
  qx::ComPtr<IUnknown> control;
  if (FAILED(host->DoVerb(OLEIVERB_INPLACEACTIVATE)) ||
      FAILED(host->QueryControl(IID_IUnknown, control.put_void()))) {
    // The object exists by now but is of no use, so the container is emptied before null is
    // returned.
    host->DestroyObject();
    return nullptr;
  }
  return control;
}

// The interface id comes from the pointer's own type, so the two cannot disagree. Only in-process
// servers are considered.
template <class I>
HRESULT createObject(REFCLSID clsid, qx::ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), out.put_void());
}

// The five names and identifiers of two machine descriptions equal (the bytes after a name's
// terminator play no part).
bool sameMachine(const TTndFileMachineInfo& a, const TTndFileMachineInfo& b) {
  const TTndFileMachineEntry* x[] = {&a.m_wszCompany, &a.m_wszPlant, &a.m_wszShop, &a.m_wszMachineModel,
                                     &a.m_wszMachine};
  const TTndFileMachineEntry* y[] = {&b.m_wszCompany, &b.m_wszPlant, &b.m_wszShop, &b.m_wszMachineModel,
                                     &b.m_wszMachine};
  for (size_t i = 0; i < 5; ++i) {
    if (x[i]->id != y[i]->id || text(CFIELD(x[i]->text)) != text(CFIELD(y[i]->text))) return false;
  }
  return true;
}

// Owns one BSTR for the length of a call. Copying is barred because two owners would free the same
// string twice; a null string is harmless to SysFreeString.
struct Bstr {
  explicit Bstr(const char16_t* s) : b(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR b;
};

}  // namespace

// ---- The amplitude-phase page's logic ----

std::vector<BBoxBandParameter> BuildBandParameters(const BBoxRecordConfig& config, BYTE logicNum, ULONG directionId,
                                                   const std::function<void(int, int)>& badChannel) {
  // Three passes: collect the speed and phase tags the record has, read shaft, order and channel
  // of each band tag, then list the amplitudes whose phase and speed tags are both present.
  std::set<USHORT> speeds, phases;
  for (const TTndFileTagMInfo& t : config.tags) {
    const USHORT tag = t.tag;
    if (tag >= 205 && tag <= 207) speeds.insert(tag);
    // The last three digits 200 to 211 are three shafts times four orders, and the thousands give
    // the channel: 20200 and 35211 are taken, 20212 is not.
    if (tag >= 20200 && tag % 1000 >= 200 && tag % 1000 <= 211) phases.insert(tag);
  }
  struct Band {
    int shaft, order, channel;
  };
  std::map<USHORT, Band> bands;
  // The two lists are parallel, entry i of one describing entry i of the other. With different
  // lengths no pairing can be relied on, so there are no bands and the result is empty.
  if (config.bandTags.size() == config.bandRecords.size()) {
    for (size_t i = 0; i < config.bandTags.size(); ++i) {
      const TTndFileTagMInfo& t = config.bandTags[i];
      const TTndFileBandTagMInfo& b = config.bandRecords[i];
      // The shaft must be 1 to 3, because the speed tag is worked out from it as 205 to 207.
      if (!belongsTo(t, logicNum, directionId) || b.kind != 3 || b.shaft < 1 || b.shaft > 3) continue;
      // The order in tenths; one that no int holds (or no number at all) is none of the four.
      const double tenths = b.order * 10.0;
      // An order of 0.5 gives 5 and index 0, 2.0 gives 20 and index 2. The fraction is dropped, so
      // 1.25 gives 12 and matches none. The range test is also false for a NaN, which keeps the
      // cast defined.
      const int order = tenths > -1000.0 && tenths < 1000.0 ? static_cast<int>(tenths) : -1;
      int k = -1;
      switch (order) {
        case 5: k = 0; break;
        case 10: k = 1; break;
        case 20: k = 2; break;
        case 30: k = 3; break;
        default: break;
      }
      if (k < 0) continue;
      const USHORT tag = t.tag;
      // The channel is the thousands less 20: tag 23105 gives 3. A tag under 20000 gives a
      // negative channel, one of 36000 or more gives at least 16; both are reported and left out.
      const int c = tag / 1000 - 20;
      if (c < 0 || c > 15) {
        if (badChannel) badChannel(tag, c);
        continue;
      }
      // When a tag has several usable records, the last one counts.
      bands[tag] = Band{b.shaft, k, c};
    }
  }
  std::vector<BBoxBandParameter> out;
  std::set<USHORT> listed;
  for (const TTndFileTagMInfo& t : config.tags) {
    const USHORT tag = t.tag;
    auto it = bands.find(tag);
    // The result follows the order of the configuration's tags, and listed keeps a tag described
    // twice from appearing twice.
    if (it == bands.end() || !belongsTo(t, logicNum, directionId) || listed.count(tag)) continue;
    const Band& b = it->second;
    // Channel 3, shaft 2 and order index 1 give 23000 + 200 + 4 + 1 = 23205 for the phase and 206
    // for the speed. The highest possible phase tag is 35211, which a USHORT holds.
    const auto phase = static_cast<USHORT>((20 + b.channel) * 1000 + 200 + 4 * (b.shaft - 1) + b.order);
    const auto speed = static_cast<USHORT>(204 + b.shaft);
    if (!phases.count(phase) || !speeds.count(speed)) continue;
    listed.insert(tag);
    out.push_back({tag, phase, speed, text(CFIELD(t.m_wszTagName))});
  }
  return out;
}

float ScaleTrackSample(const TTndFileTagMInfo& tag, WORD raw) {
  // An empty raw range would divide by zero, so it yields 0. Otherwise the scale is linear and not
  // clamped: with raw 0 to 4000 for 0 to 20, raw 1000 gives 5 and raw 5000 gives 25.
  if (tag.rawMax == tag.rawMin) return 0.0f;
  const float range = static_cast<float>(static_cast<int>(tag.rawMax) - static_cast<int>(tag.rawMin));
  const float offset = static_cast<float>(static_cast<int>(raw) - static_cast<int>(tag.rawMin));
  return tag.engMin + offset / range * (tag.engMax - tag.engMin);
}

// A record needs a sample from each of the three lists, so the shortest one sets the count and
// surplus samples are dropped.
size_t TrackRecordCount(const BBoxTagData& data) {
  return std::min({data.first.size(), data.second.size(), data.third.size()});
}

void FillTrackRecords(const TTndFileTagMInfo& speed, const TTndFileTagMInfo& amplitude, const TTndFileTagMInfo& phase,
                      const BBoxTagData& data, std::span<TrackRecord_tag> out) {
  // Bounded by the caller's space as well; entries of out beyond n are not touched.
  const size_t n = std::min(out.size(), TrackRecordCount(data));
  // Revolutions and cycles per minute alike are sixty to the hertz.
  const bool rpm = speed.unitCode == EN_UNIT_TYPE_rpm || speed.unitCode == EN_UNIT_TYPE_cpm;
  for (size_t i = 0; i < n; ++i) {
    float f = ScaleTrackSample(speed, data.first[i].fData);
    // The factor is one sixtieth: 3000 per minute become 50 Hz.
    if (rpm) f *= 0.016666668f;
    out[i] = {ScaleTrackSample(amplitude, data.second[i].fData), ScaleTrackSample(phase, data.third[i].fData), f};
  }
  // Sorting comes last, on whole records, so that amplitude and phase stay with their frequency.
  // The order of time is lost, and records of equal frequency may come in either order.
  std::sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(n),
            [](const TrackRecord_tag& a, const TrackRecord_tag& b) { return a.Freq < b.Freq; });
}

std::vector<TrackRecord_tag> BuildTrackRecords(const TTndFileTagMInfo& speed, const TTndFileTagMInfo& amplitude,
                                               const TTndFileTagMInfo& phase, const BBoxTagData& data) {
  std::vector<TrackRecord_tag> records(TrackRecordCount(data));
  FillTrackRecords(speed, amplitude, phase, data, records);
  return records;
}

std::array<BYTE, 31> TrackParameterBlock() {
  std::array<BYTE, 31> b{};
  b[0] = 0x5A;
  b[1] = 0x5A;
  b[2] = 1;
  return b;
}

// ---- CBBoxTrackPage ----

CBBoxTrackPage::CBBoxTrackPage(CBBoxViewManager* manager, QWidget* parent)
    : CBBoxPage(BBoxPage_Phase, manager, parent) {
  if (qx::ComPtr<IUnknown> control = hostControl(ChartHost(), u"ZELT_TVO.Zelt_TrackViewObject.1"))
    UseChart(control.get());
  // The signal also comes when code changes the selector, which is why SelectionChanged looks at
  // updating_ first.
  connect(ParameterSelector(), &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
}

CBBoxTrackPage::~CBBoxTrackPage() {
  // The interface pointers are released before the container destroys the control they belong to.
  unit_ = nullptr;
  parameter_ = nullptr;
  chart_ = nullptr;
  tracks_ = nullptr;
  ChartHost()->DestroyObject();
}

HRESULT CBBoxTrackPage::UseChart(IUnknown* control) {
  // The former chart is let go first, so after a failure the page has no chart rather than the old
  // one.
  chart_ = nullptr;
  tracks_ = nullptr;
  parameter_ = nullptr;
  if (!control) return E_POINTER;
  qx::ComPtr<IZelt_TrackViewObject> chart;
  HRESULT hr = control->QueryInterface(IID_IZelt_TrackViewObject, chart.put_void());
  if (FAILED(hr)) return hr;
  chart_ = chart;
  createObject(CLSID_ObjectRefArray, tracks_);
  qx::ComPtr<IZadudAR_Init> init;
  // From here on the settings are best effort: a chart that refuses one of them is still shown and
  // the result is S_OK. Only a control without the chart interface fails the call.
  if (SUCCEEDED(chart->Init(init.put())) && init) {
    init->setMode(WM_DYNAMIC);
    init->setLanguage(static_cast<LONG>(Language()));
  }
  qx::ComPtr<IZadudAR_Config> config;
  if (SUCCEEDED(chart->Configuration(config.put())) && config) {
    config->EnableViewTypes(DVT_BODE | DVT_NYQUIST);
    config->Commit();
  }
  // The parameter: amplitudes in mm/s, no visible name, the parameter block.
  [&] {
    // A return in this block gives up the parameter alone and still leads to Show below.
    // parameter_ is set only after every step has succeeded.
    qx::ComPtr<IZadudAR_Data> data;
    if (FAILED(chart->Data(data.put())) || !data) return;
    qx::ComPtr<IZeltDict_ParamProp> param;
    if (FAILED(createObject(CLSID_ParamProp, param))) return;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    if (FAILED(createObject(CLSID_EN_UNIT_TYPES, unit)) || FAILED(unit->OLE_SetValue(EN_UNIT_TYPE_mm_s))) return;
    // Kept because AddFileData later writes the amplitude's unit text into it.
    unit_ = unit;
    if (FAILED(param->put_UnitType(unit.get()))) return;
    qx::ComPtr<IZeltDict_Description> description;
    if (FAILED(createObject(CLSID_Description, description))) return;
    Bstr empty(u"");
    if (FAILED(description->put_VisibleName(empty.b)) || FAILED(param->put_Description(description.get()))) return;
    const std::array<BYTE, 31> block = TrackParameterBlock();
    qx::ComPtr<IStream> stream;
    // With TRUE the stream owns its memory and frees it with the last reference.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return;
    ULONG written = 0;
    if (FAILED(stream->Write(block.data(), block.size(), &written)) || written != block.size()) return;
    // After writing, the position is at the end of the block; without the seek a reader would
    // start there and find nothing.
    LARGE_INTEGER zero{};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The variant borrows the stream without a reference of its own. It must therefore not be
    // cleared, or the stream would be released once too often.
    v.punkVal = stream.get();
    if (SUCCEEDED(data->DefineParameter(param.get(), v))) parameter_ = param;
  }();
  chart->Show();
  return S_OK;
}

ULONG CBBoxTrackPage::TrackCount() const { return tracks_ ? tracks_->GetCount() : 0; }

// The order speed, amplitude, phase is the order in which AddFileData later reads the data's
// lists. The phase also fills the fourth place, because kNone there would turn the request into
// one for two tags. An amplitude without entries in the maps gets kNone for speed and phase.
void CBBoxTrackPage::DeriveSelection(USHORT amplitude) {
  auto p = phaseOf_.find(amplitude);
  auto s = speedOf_.find(amplitude);
  const USHORT phase = p != phaseOf_.end() ? p->second : kNone;
  selection_ = {s != speedOf_.end() ? s->second : kNone, amplitude, phase, phase};
}

void CBBoxTrackPage::OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) {
  if (!HasChart()) return;  // the message stays
  QComboBox* selector = ParameterSelector();
  // Held until the selector is complete: otherwise clearing and filling it would remove tracks and
  // send requests for tags nobody chose.
  updating_ = true;
  selector->clear();
  selector->setEnabled(false);
  phaseOf_.clear();
  speedOf_.clear();
  const std::vector<BBoxBandParameter> list =
      BuildBandParameters(config, point.logicNum, point.directionId, [](int tag, int channel) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "Error occured while determining the channel index.\nThe base tag number is [%d] - result "
                      "channel index is [%d],\nbut it must be in the range [0-15]",
                      tag, channel);
        // The box is modal, so OpenPoint waits here in the middle of building the list until it is
        // closed.
        MessageBoxA(nullptr, text, "Error", MB_ICONEXCLAMATION | MB_OK);
      });
  for (const BBoxBandParameter& p : list) {
    addSorted(selector, qstr(p.name), p.amplitude);
    phaseOf_[p.amplitude] = p.phase;
    speedOf_[p.amplitude] = p.speed;
  }
  if (selector->count() > 0 && !phaseOf_.empty() && !speedOf_.empty()) {
    MessageLabel()->setText(QString());
    ShowView(true);
    std::array<USHORT, 4> remembered{};
    manager_->GetSelectedTags(&remembered[0], &remembered[1], &remembered[2], &remembered[3]);
    // Place 1 of the manager's remembered tags is the amplitude here and the parameter on the
    // trend pages, so a tag chosen on one page is selected again on another that offers it.
    DeriveSelection(selectRemembered(selector, remembered[1]));
    const auto& t = selection_;
    manager_->RequestTagData(t[0], t[1], t[2], t[3], true);
    manager_->SetSelectedTags(t[0], t[1], t[2], t[3]);
    RebuildView();
  } else {
    ShowPageMessage(Text(116).toStdString());
    // Set once more after the message, so that putting in the placeholder does not count as a
    // selection.
    updating_ = true;
    addPlaceholder(selector, Text(115));
  }
  selector->setEnabled(HasRealItem(selector));
  updating_ = false;
}

void CBBoxTrackPage::ShowPageMessage(std::string text) {
  CBBoxPage::ShowPageMessage(std::move(text));
  // A message replaces the view, so the tracks go, and with them the map, whose positions would
  // refer to tracks that no longer exist.
  RemoveAllTracks();
  trackIndex_.clear();
}

void CBBoxTrackPage::SelectionChanged() {
  if (updating_ || !HasChart()) return;
  DeriveSelection(selectedTag(ParameterSelector()));
  // The tracks shown belong to the former tags. They are removed before the new request, so that
  // old and new data do not stand side by side.
  RemoveAllTracks();
  trackIndex_.clear();
  const auto& t = selection_;
  manager_->RequestTagData(t[0], t[1], t[2], t[3], true);
  manager_->SetSelectedTags(t[0], t[1], t[2], t[3]);
}

void CBBoxTrackPage::RemoveAllTracks() {
  if (!HasChart()) return;
  qx::ComPtr<IZadudAR_Data> data;
  if (FAILED(chart_->Data(data.put())) || !data) return;
  LONG n = 0;
  if (SUCCEEDED(data->Count(&n)) && n > 0) {
    // Each removal moves the rest down, so position 0 is removed n times; counting the position up
    // would skip every second track. One commit then covers them all.
    for (LONG i = 0; i < n; ++i) data->RemoveAt(0);
    data->Commit();
  }
  tracks_->removeAll();
}

void CBBoxTrackPage::AddFileData(ULONG fileId, BBoxTagData& data) {
  if (!HasChart()) return;
  // The copy must live to the end of the method, because the three descriptions below are pointers
  // into its tag list.
  const BBoxRecordConfig config = manager_->Configuration();
  const TTndFileTagMInfo* speed = findDescription(config, selection_[0]);
  const TTndFileTagMInfo* amplitude = findDescription(config, selection_[1]);
  const TTndFileTagMInfo* phase = findDescription(config, selection_[2]);
  // Without its description a tag cannot be scaled, so the file gets no track. This is also the
  // way out when the selection holds kNone.
  if (!speed || !amplitude || !phase) return;
  qx::ComPtr<IZeltDict_TrackData> track;
  if (FAILED(createObject(CLSID_TrackData, track))) return;
  const LONG number = ++counter_;  // never reused
  qx::ComPtr<IDispatch> attributesDisp, recordsDisp;
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  qx::ComPtr<IZeltDict_TrackRecords> records;
  if (FAILED(track->put_ID(number)) || FAILED(track->get_Attributes(attributesDisp.put())) || !attributesDisp ||
      FAILED(attributesDisp->QueryInterface(IID_IZeltDict_DataAttributes, attributes.put_void())) ||
      FAILED(track->get_Records(recordsDisp.put())) || !recordsDisp ||
      FAILED(recordsDisp->QueryInterface(IID_IZeltDict_TrackRecords, records.put_void())))
    return;
  attributes->put_LocaleId(number);
  attributes->put_DataId(number);
  attributes->put_DataTime(data.startTime);
  // The records are made in the track's own list, sized once.
  const size_t n = TrackRecordCount(data);
  // A file without complete samples still gets a track, only an empty one, and can be removed like
  // the others.
  if (n > 0) {
    // The count is compared with n because the records are written straight into this memory
    // through a span of n.
    if (FAILED(records->Alloc(static_cast<ULONG>(n))) || !records->Ary() || records->GetCount() != n) return;
    FillTrackRecords(*speed, *amplitude, *phase, data, std::span(records->Ary(), n));
  }
  qx::ComPtr<IZadudAR_Data> chartData;
  if (FAILED(chart_->Data(chartData.put())) || !chartData) return;
  // The count before Add is the position the new track takes at the end of the list;
  // RemoveFileData needs it.
  LONG index = 0;
  if (FAILED(chartData->Count(&index))) return;
  qx::ComPtr<IDispatch> trackDisp = track.query<IDispatch>();
  if (!trackDisp || FAILED(chartData->Add(trackDisp.get()))) return;
  tracks_->Add(track.get());
  if (unit_) {
    Bstr unitText(text(CFIELD(amplitude->m_wszUnitType)).c_str());
    unit_->OLE_SetDescription(unitText.b);
  }
  chartData->Commit();
  trackIndex_[fileId] = index;
}

int CBBoxTrackPage::RemoveFileData(ULONG fileId) {
  auto it = trackIndex_.find(fileId);
  // A file that has no track here is no error.
  if (it == trackIndex_.end() || !HasChart()) return 0;
  const LONG removed = it->second;
  qx::ComPtr<IZadudAR_Data> data;
  if (SUCCEEDED(chart_->Data(data.put())) && data) {
    data->RemoveAt(removed);
    data->Commit();
  }
  // tracks_ runs parallel to the chart's list, so the same position goes here; the bounds are
  // checked because the two are filled by separate calls.
  if (removed >= 0 && static_cast<ULONG>(removed) < tracks_->GetCount()) tracks_->removeAt(static_cast<ULONG>(removed));
  trackIndex_.erase(it);
  // The tracks behind the removed one have moved down by one. With files at 0, 1 and 2, removing 1
  // makes the last one 1; without this step the next removal would hit the wrong track.
  for (auto& [id, index] : trackIndex_)
    if (index > removed) --index;
  return 0;
}

// ---- The trend pages' records ----

const std::array<LONG, 34> kTrendColours = {
    0x00FF00, 0xFF0000, 0xFF00FF, 0xFFFF00, 0x000088, 0x008800, 0x880000, 0x888800, 0x008888,
    0x880088, 0x0088FF, 0x88FF00, 0xFF0088, 0x8800FF, 0x00FF88, 0xFF8800, 0xCC88FF, 0x88FFCC,
    0xFFCC88, 0x88CCFF, 0xCCFF88, 0xFF88CC, 0xCC8800, 0x8800CC, 0x00CC88, 0x88CC00, 0xCC0088,
    0x0088CC, 0xFFCC00, 0xCC00FF, 0x00FFCC, 0xCCFF00, 0xFF00CC, 0x00CCFF};

double RawToEngineering(double raw, double rawMin, double rawMax, double engMin, double engMax) {
  // An empty raw range gives 0, not engMin. Otherwise the scale is linear: raw 500 in 0 to 1000
  // for -10 to 10 gives 0.
  if (rawMax == rawMin) return 0.0;
  return engMin + (raw - rawMin) * (engMax - engMin) / (rawMax - rawMin);
}

// Searches from the back, so of several descriptions of a tag the last one counts. When none is
// found, record is left alone and callers see the zeros they put there; record may be null to ask
// just whether the tag exists.
bool FindTagRecord(const BBoxRecordConfig& config, USHORT tag, TTndFileTagMInfo* record) {
  for (auto it = config.tags.rbegin(); it != config.tags.rend(); ++it) {
    if (it->tag == tag) {
      if (record) *record = *it;
      return true;
    }
  }
  return false;
}

std::string FormatFileStamp(const CBBoxFileEntry& entry) {
  SYSTEMTIME t{};
  entry.GetRecordSystemTime(&t);
  char text[64];
  // Zero-padded with the largest unit first, so the order of the texts is the order in time.
  // Seconds are left out: files of the same minute get the same text and differ by their id alone.
  std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

tTagHeader MakeTrendHeader(const CBBoxFileEntry& entry, const TTndFileTagMInfo& record) {
  tTagHeader h{};
  copyName(FIELD(h.fTagName), qx::toUtf16(FormatFileStamp(entry)), 254);
  // The trend's id is the file's, not the measured tag's. The removal by file id in
  // RemoveFileTrend depends on this.
  h.fTagID = entry.Id();
  copyName(FIELD(h.fUnitName), text(CFIELD(record.m_wszUnitType)), 31);
  h.fUnitID = record.unitCode;
  h.fIntMin = record.rawMin;
  h.fIntMax = record.rawMax;
  h.fFloatMin = record.engMin;
  h.fFloatMax = record.engMax;
  h.fields = 0;
  return h;
}

// The value axis depends on the unit code. Codes 501 and 502 run from 0 to 360 whatever the record
// says. Codes 201 to 205 start at 0 and mark the minimum alone, with engMax left as the upper
// value. Other codes keep the record's range, which is marked on the time page and left unmarked
// on the speed page.
tUnitHeader ParameterUnit(const TTndFileTagMInfo& record, bool timePage) {
  tUnitHeader u{};
  copyName(FIELD(u.fUnitName), text(CFIELD(record.m_wszUnitType)), 31);
  u.fUnitID = record.unitCode;
  u.fUnitMin = record.engMin;
  u.fUnitMax = record.engMax;
  if (record.unitCode == 501 || record.unitCode == 502) {
    u.fUnitMin = 0;
    u.fUnitMax = 360;
    u.fields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
  } else if (record.unitCode >= 201 && record.unitCode <= 205) {
    u.fUnitMin = 0;
    u.fields = E_UNITHEADER_FIELD_UNIT_MIN;
  } else {
    u.fields = timePage ? E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX : 0;
  }
  return u;
}

tUnitHeader TimeUnit() {
  tUnitHeader u{};
  copyName(FIELD(u.fUnitName), u"t,c");
  // BuildTimeFamily gives the argument tag the same unit code; the two must be changed together.
  u.fUnitID = 602;
  u.fUnitMin = 0;
  u.fUnitMax = 3600;
  u.fields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
  return u;
}

// ---- CBBoxTrendPage ----

CBBoxTrendPage::CBBoxTrendPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent)
    : CBBoxPage(kind, manager, parent) {
  // The table hands out interfaces by cookie, usable from another apartment than the one that
  // registered them. Without it the chart cannot be configured and no family can be registered;
  // those methods then return E_UNEXPECTED.
  CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                   git_.put_void());
  MessageLabel()->setText(Text(106));
  if (qx::ComPtr<IUnknown> control = hostControl(ChartHost(), u"CurveView.CurveViewX")) UseChart(control.get());
  connect(ParameterSelector(), &QComboBox::currentIndexChanged, this, [this] {
    if (!updating_) SelectionChanged(false);
  });
  connect(ShaftSelector(), &QComboBox::currentIndexChanged, this, [this] {
    if (!updating_) SelectionChanged(true);
  });
}

CBBoxTrendPage::~CBBoxTrendPage() {
  // The table holds references of its own to the chart's interface and the family. They are
  // revoked before the control is destroyed, or they would outlive the page.
  if (git_) {
    if (familyCookie_) git_->RevokeInterfaceFromGlobal(familyCookie_);
    if (chartCookie_) git_->RevokeInterfaceFromGlobal(chartCookie_);
  }
  chart_ = nullptr;
  ChartHost()->DestroyObject();
}

HRESULT CBBoxTrendPage::UseChart(IUnknown* control) {
  // The former chart's cookie goes first. If configuring the new one fails, the cookie stays 0 and
  // ChartFamily refuses, although chart_ is set.
  if (git_ && chartCookie_) git_->RevokeInterfaceFromGlobal(chartCookie_);
  chartCookie_ = 0;
  chart_ = control;
  if (!control) return E_POINTER;
  return ConfigureChart();
}

HRESULT CBBoxTrendPage::ConfigureChart() {
  if (!chart_ || !git_) return E_UNEXPECTED;
  qx::ComPtr<ICurveViewX> view;
  qx::ComPtr<ITrendsListProp> list;
  HRESULT hr = chart_->QueryInterface(IID_ICurveViewX, view.put_void());
  if (PageFailed(hr)) return hr;
  if (PageFailed(hr = chart_->QueryInterface(IID_ITrendsListProp, list.put_void()))) return hr;
  Bstr arial(u"Arial");
  // The settings are applied in this order and the first failure ends the configuration, so the
  // remaining ones are not tried.
  for (auto step : std::initializer_list<std::function<HRESULT()>>{
           [&] { return list->setListBottom(VARIANT_FALSE); },
           [&] { return list->showCheckBoxes(VARIANT_FALSE); },
           [&] { return list->setMinListHeight(70); },
           [&] { return list->setMinListWidth(150); },
           [&] { return list->setDataLength(4); },
           [&] { return list->setTrendFont(arial.b, 14, 0); },
           [&] { return list->setDataFont(arial.b, 14, efsBold); },
           [&] { return list->setUnitFont(arial.b, 14, 0); },
       }) {
    if (PageFailed(hr = step())) return hr;
  }
  qx::ComPtr<IDataPrintProp> print;
  if (PageFailed(hr = chart_->QueryInterface(IID_IDataPrintProp, print.put_void()))) return hr;
  if (PageFailed(hr = print->setBackColor_prn(0xFFFFFF))) return hr;
  qx::ComPtr<IDataScreenProp> screen;
  if (PageFailed(hr = chart_->QueryInterface(IID_IDataScreenProp, screen.put_void()))) return hr;
  if (PageFailed(hr = screen->setAxeTextProp_scr(0, 14))) return hr;
  // Both arrays have one entry per colour, so that entry i of each describes the same trend. They
  // are new and not yet shared, so they can be filled without locking.
  SAFEARRAY* colours = SafeArrayCreateVector(VT_I4, 0, kTrendColours.size());
  SAFEARRAY* styles = SafeArrayCreateVector(VT_I4, 0, kTrendColours.size());
  if (colours && styles) {
    std::copy(kTrendColours.begin(), kTrendColours.end(), static_cast<LONG*>(colours->pvData));
    std::fill_n(static_cast<LONG*>(styles->pvData), kTrendColours.size(), LONG{epsSolid});
    hr = screen->setTrendsProp_scr(colours, styles);
  } else {
    hr = E_OUTOFMEMORY;
  }
  // The arrays are still this method's own after the call. They are destroyed before hr is looked
  // at, so a refusal leaks neither.
  if (colours) SafeArrayDestroy(colours);
  if (styles) SafeArrayDestroy(styles);
  if (PageFailed(hr)) return hr;
  if (PageFailed(hr = screen->setBackColor_scr(GetSysColor(COLOR_BTNFACE)))) return hr;
  if (PageFailed(hr = view->init(nullptr, Language(), nullptr, nullptr))) return hr;
  qx::ComPtr<ITrendsFamily> family;
  if (PageFailed(hr = chart_->QueryInterface(IID_ITrendsFamily, family.put_void()))) return hr;
  // Registered last, so that a cookie exists only for a chart that accepted all the settings
  // above.
  return git_->RegisterInterfaceInGlobal(family.get(), IID_ITrendsFamily, &chartCookie_);
}

HRESULT CBBoxTrendPage::InitChart() {
  if (!chart_) return E_UNEXPECTED;
  qx::ComPtr<ICurveViewX> view;
  HRESULT hr = chart_->QueryInterface(IID_ICurveViewX, view.put_void());
  if (PageFailed(hr)) return hr;
  // Repeats just the init step of ConfigureChart; fonts, colours and the registered interface are
  // not set again.
  return view->init(nullptr, Language(), nullptr, nullptr);
}

HRESULT CBBoxTrendPage::ChartFamily(qx::ComPtr<ITrendsFamily>& family) const {
  if (!git_ || !chartCookie_) return E_UNEXPECTED;
  return git_->GetInterfaceFromGlobal(chartCookie_, IID_ITrendsFamily, family.put_void());
}

HRESULT CBBoxTrendPage::CurrentFamily(qx::ComPtr<ITrendSets>& family) const {
  if (!git_ || !familyCookie_) return E_UNEXPECTED;
  return git_->GetInterfaceFromGlobal(familyCookie_, IID_ITrendSets, family.put_void());
}

// Null when no family is registered or the table cannot deliver it; the reason is dropped.
qx::ComPtr<ITrendSets> CBBoxTrendPage::Family() const {
  qx::ComPtr<ITrendSets> f;
  CurrentFamily(f);
  return f;
}

HRESULT CBBoxTrendPage::Register(ITrendSets* family) {
  if (!git_) return E_UNEXPECTED;
  DWORD cookie = 0;
  // The new cookie is obtained before the old one is revoked, so a failure leaves the former
  // family registered. It also makes registering the current family again harmless, as
  // RemoveFileTrend and Publish do.
  const HRESULT hr = git_->RegisterInterfaceInGlobal(family, IID_ITrendSets, &cookie);
  if (FAILED(hr)) return hr;
  if (familyCookie_) git_->RevokeInterfaceFromGlobal(familyCookie_);
  familyCookie_ = cookie;
  return S_OK;
}

void CBBoxTrendPage::OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) {
  if (!HasChart()) return;  // the message stays
  QComboBox* parameter = ParameterSelector();
  QComboBox* shaft = ShaftSelector();
  updating_ = true;
  parameter->clear();
  shaft->clear();
  parameter->setEnabled(false);
  shaft->setEnabled(false);
  for (const TTndFileTagMInfo& t : config.tags) {
    const QString name = qstr(text(CFIELD(t.m_wszTagName)));
    // A shaft tag is listed whatever point it belongs to, while a parameter must match the point's
    // number and direction. One tag can therefore appear in both selectors.
    if (t.tag >= 205 && t.tag <= 207) addSorted(shaft, name, t.tag);
    if (belongsTo(t, point.logicNum, point.directionId)) addSorted(parameter, name, t.tag);
  }
  // A trend needs a tag from each selector, so one empty list is enough to show the message
  // instead.
  if (parameter->count() == 0 || shaft->count() == 0) {
    ShowPageMessage(Text(116).toStdString());
    updating_ = true;
    addPlaceholder(shaft, Text(115));
    addPlaceholder(parameter, Text(115));
  } else {
    MessageLabel()->setText(QString());
    ShowView(true);
    std::array<USHORT, 4> remembered{};
    manager_->GetSelectedTags(&remembered[0], &remembered[1], &remembered[2], &remembered[3]);
    shaftTag_ = selectRemembered(shaft, remembered[0]);
    parameterTag_ = selectRemembered(parameter, remembered[1]);
    // Two tags are requested, the shaft's first. The last argument asks for reduced data on the
    // speed page; the time page, where a sample's index stands for its time, passes false.
    manager_->RequestTagData(shaftTag_, parameterTag_, kNone, kNone, Kind() == BBoxPage_Speed);
    manager_->SetSelectedTags(shaftTag_, parameterTag_, kNone, kNone);
    RebuildView();
  }
  parameter->setEnabled(HasRealItem(parameter));
  shaft->setEnabled(HasRealItem(shaft));
  updating_ = false;
}

HRESULT CBBoxTrendPage::RemoveFileTrend(ULONG fileId, bool ignoreFailures) {
  auto it = std::find(trends_.begin(), trends_.end(), fileId);
  // A file without a trend counts as done, so AddFile can call for removal before each addition.
  if (it == trends_.end()) return S_OK;
  qx::ComPtr<ITrendsFamily> chartFamily;
  qx::ComPtr<ITrendSets> family;
  HRESULT hr = ChartFamily(chartFamily);
  if (!PageFailed(hr)) hr = CurrentFamily(family);
  if (!PageFailed(hr)) {
    // The chart gives up the trend first, then the family. ignoreFailures passes over refusals of
    // these two deletions, but not over a chart or family that cannot be reached.
    HRESULT r = chartFamily->deleteTag(fileId);
    if (PageFailed(r) && !ignoreFailures) return r;
    // In the process the chart holds the family object itself, and its deleteTag has taken the
    // trend out of it already; a copy still holds it.
    qx::ComPtr<ITrend> left;
    if (SUCCEEDED(family->getTag_atID(IID_ITrend, fileId, left.put_void())) && left) {
      r = family->delTag(fileId);
      if (PageFailed(r) && !ignoreFailures) return r;
    }
    hr = Register(family.get());
  }
  if (PageFailed(hr)) return hr;
  // Reached only when the chart and the family were dealt with and the family is registered again;
  // on the earlier returns the file stays listed.
  trends_.erase(std::find(trends_.begin(), trends_.end(), fileId));
  if (trends_.empty()) TrendRemoved();
  return S_OK;
}

void CBBoxTrendPage::RemoveAllTrends() {
  // A chart that fails to drop a trend does not keep it in the family either: the family's data
  // of a file arriving again would be refused as a duplicate.
  while (!trends_.empty()) {
    // Either the call below takes this id off the list or the line after it does, so each pass
    // shortens the list and the loop ends.
    const ULONG id = trends_.front();
    RemoveFileTrend(id, true);
    if (!trends_.empty() && trends_.front() == id) trends_.erase(trends_.begin());  // it failed: the list goes on
  }
  trends_.shrink_to_fit();
  TrendRemoved();
}

HRESULT CBBoxTrendPage::MakeTrend(ULONG fileId, const TTndFileTagMInfo& record, qx::ComPtr<ITrend>& trend) {
  qx::ComPtr<ITrend> t;
  qx::ComPtr<ITagHeader> header;
  HRESULT hr = createObject(CLSID_Trend, t);
  if (PageFailed(hr) || PageFailed(hr = createObject(CLSID_TagHeader, header))) return hr;
  const std::optional<CBBoxFileEntry> entry = manager_->FindFile(fileId);
  // Returns 1 for a file the manager no longer lists. That is a success code to FAILED, so callers
  // must compare the result with S_OK before they use the trend.
  if (!entry) return 1;
  tTagHeader* h = header->getDataPtr();
  if (!h) return E_POINTER;
  *h = MakeTrendHeader(*entry, record);
  if (PageFailed(hr = t->setHeader(IID_ITagHeader, header.get()))) return hr;
  trend = t;
  return S_OK;
}

HRESULT CBBoxTrendPage::Publish(ITrendSets* family, ULONG fileId) {
  // The file enters trends_ only after the chart has loaded the family, since the list stands for
  // what the chart shows. trendsAdded_ tells ShowPageMessage that there is something to remove.
  HRESULT hr = Register(family);
  if (PageFailed(hr)) return hr;
  qx::ComPtr<ITrendsFamily> chartFamily;
  if (PageFailed(hr = ChartFamily(chartFamily))) return hr;
  if (PageFailed(hr = chartFamily->loadFamily(family))) return hr;
  trendsAdded_ = true;
  trends_.push_back(fileId);
  return S_OK;
}

void CBBoxTrendPage::FillMachine(tFamilyHeader* h, const TTndFileMachineInfo& m) {
  copyName(FIELD(h->fCompanyName), text(CFIELD(m.m_wszCompany.text)), 254);
  h->fCompanyID = m.m_wszCompany.id;
  copyName(FIELD(h->fPlantName), text(CFIELD(m.m_wszPlant.text)), 254);
  h->fPLantID = m.m_wszPlant.id;
  copyName(FIELD(h->fShopName), text(CFIELD(m.m_wszShop.text)), 254);
  h->fShopID = m.m_wszShop.id;
  copyName(FIELD(h->fModelName), text(CFIELD(m.m_wszMachineModel.text)), 254);
  h->fModelID = m.m_wszMachineModel.id;
  copyName(FIELD(h->fMachineName), text(CFIELD(m.m_wszMachine.text)), 254);
  h->fMachineID = m.m_wszMachine.id;
}

// ---- CBBoxSpeedTrendPage ----

CBBoxSpeedTrendPage::CBBoxSpeedTrendPage(CBBoxViewManager* manager, QWidget* parent)
    : CBBoxTrendPage(BBoxPage_Speed, manager, parent) {}

HRESULT CBBoxSpeedTrendPage::Rebuild() {
  const BBoxRecordConfig config = manager_->Configuration();
  // A tag without a description leaves its record at zeros, which gives empty names and an empty
  // range instead of an error.
  TTndFileTagMInfo shaft{}, parameter{};
  FindTagRecord(config, shaftTag_, &shaft);
  FindTagRecord(config, parameterTag_, &parameter);
  const QString name = FillStringArgs(Text(107), {QString::fromStdU16String(text(CFIELD(parameter.m_wszTagName))),
                                                 QString::fromStdU16String(text(CFIELD(shaft.m_wszTagName)))});
  qx::ComPtr<ITrendSets> family;
  qx::ComPtr<IFamilyHeader> header;
  HRESULT hr = createObject(CLSID_TrendSets, family);
  if (PageFailed(hr) || PageFailed(hr = createObject(CLSID_FamilyHeader, header))) return hr;
  tFamilyHeader* h = header->getDataPtr();
  if (!h) return E_POINTER;
  copyName(FIELD(h->fFamilyName), name.toStdU16String(), 254);
  FillMachine(h, config.machine);
  h->fDataHeader.fDataFormatID = 2;
  h->fDataHeader.fArgTypeID = kTrendArgValue;
  // The samples are handed over raw. The raw and engineering limits of this tag give the scale of
  // the horizontal axis, as the header from MakeTrendHeader gives that of the values.
  tTagHeader& arg = h->fDataHeader.fArgTag;
  arg.fTagID = 0;
  copyName(FIELD(arg.fUnitName), text(CFIELD(shaft.m_wszUnitType)), 31);
  arg.fUnitID = shaft.unitCode;
  arg.fIntMin = shaft.rawMin;
  arg.fIntMax = shaft.rawMax;
  arg.fFloatMin = shaft.engMin;
  arg.fFloatMax = shaft.engMax;
  if (PageFailed(hr = family->setHeader(IID_IFamilyHeader, header.get()))) return hr;
  qx::ComPtr<IUnitHeaderArray> units;
  if (PageFailed(hr = createObject(CLSID_UnitHeaderArray, units))) return hr;
  tUnitHeader shaftUnit{};
  copyName(FIELD(shaftUnit.fUnitName), text(CFIELD(shaft.m_wszUnitType)), 31);
  shaftUnit.fUnitID = shaft.unitCode;
  shaftUnit.fUnitMin = shaft.engMin;
  shaftUnit.fUnitMax = shaft.engMax;
  tUnitHeader parameterUnit = ParameterUnit(parameter, false);
  // The order matters: the shaft is entry 0 and the parameter entry 1, and AddTagData raises the
  // maximum of entry 1.
  if (PageFailed(hr = units->add(&shaftUnit)) || PageFailed(hr = units->add(&parameterUnit))) return hr;
  if (PageFailed(hr = family->setUnitArray(IID_IUnitHeaderArray, units.get()))) return hr;
  qx::ComPtr<ITrendsFamily> chartFamily;
  if (PageFailed(hr = ChartFamily(chartFamily))) return hr;
  if (PageFailed(hr = chartFamily->loadFamily(family.get()))) return hr;
  trendsAdded_ = false;
  // Lets the first file set the upper limit of the axis, where later files can only raise it.
  maximumSet_ = false;
  // The chart shows the new, empty family: the trends of the old one are gone with it, and the
  // list (the files whose trends are in the chart) starts again.
  trends_.clear();
  return Register(family.get());
}

void CBBoxSpeedTrendPage::AddFileData(ULONG fileId, BBoxTagData& data) { AddTagData(parameterTag_, data, fileId); }

int CBBoxSpeedTrendPage::AddTagData(USHORT tag, BBoxTagData& data, ULONG fileId) {
  // Data that arrive after the manager has left the loading state are dropped. The result 1 means
  // not taken and is no failure code.
  if (manager_->State() != BBoxState_DataLoading || !HasChart()) return 1;
  TTndFileTagMInfo record{};
  FindTagRecord(manager_->Configuration(), tag, &record);
  qx::ComPtr<ITrend> trend;
  HRESULT hr = MakeTrend(fileId, record, trend);
  if (hr != S_OK) return hr;
  // The axis is fitted to the data only when the range has no negative part; otherwise the peak is
  // not used and the unit array is not fetched.
  const bool positive = !(record.engMin < 0);
  qx::ComPtr<IData2_Array> samples;
  if (PageFailed(hr = createObject(CLSID_Data2_Array, samples))) return hr;
  WORD peak = data.second.empty() ? 0 : data.second[0].fData;
  // A point needs a shaft sample and a parameter sample, so the longer list is cut to the shorter
  // one.
  const size_t n = std::min(data.first.size(), data.second.size());
  samples->Alloc(static_cast<ULONG>(n));
  for (size_t i = 0; i < n; ++i) {
    // The value comes first and the argument second, while the data hold the shaft in first and
    // the parameter in second.
    tData2 s{data.second[i].fData, data.first[i].fData};
    samples->add(&s);
    if (positive && s.fData > peak) peak = s.fData;
  }
  if (PageFailed(hr = trend->setData(IID_IData2_Array, samples.get()))) return hr;
  qx::ComPtr<ITrendSets> family;
  qx::ComPtr<ITrendsFamily> chartFamily;
  if (PageFailed(hr = CurrentFamily(family)) || PageFailed(hr = ChartFamily(chartFamily))) return hr;
  // The value axis is raised in the family's own unit array, once the family took the trend: data
  // the family refuses (a file it holds already) leave the axis as it was.
  qx::ComPtr<IUnitHeaderArray> units;
  if (positive && PageFailed(hr = family->getUnitArray(IID_IUnitHeaderArray, units.put_void()))) return hr;
  if (PageFailed(hr = family->AddTrend(IID_ITrend, trend.get()))) return hr;
  if (units && units->GetCount() >= 2) {
    const double y = RawToEngineering(peak, record.rawMin, record.rawMax, record.engMin, record.engMax);
    tUnitHeader& unit = units->first()[1];
    // A peak at the lower limit would leave an axis without height, so it changes nothing. With
    // raw 0 to 1000 for 0 to 50, a first peak of 600 sets the maximum to 30, even though it stood
    // at 50; a later 800 raises it to 40 and a later 400 leaves it.
    if (y - unit.fUnitMin > 1e-12) {
      if (!maximumSet_) {
        unit.fUnitMax = static_cast<float>(y);
        maximumSet_ = true;
      } else if (y > unit.fUnitMax) {
        unit.fUnitMax = static_cast<float>(y);
      }
    }
  }
  hr = Publish(family.get(), fileId);
  return PageFailed(hr) ? hr : 0;
}

void CBBoxSpeedTrendPage::SelectionChanged(bool shaft) {
  // Only the selector that changed is read again; the other tag keeps its value.
  if (shaft)
    shaftTag_ = selectedTag(ShaftSelector());
  else
    parameterTag_ = selectedTag(ParameterSelector());
  maximumSet_ = false;
  manager_->RequestTagData(shaftTag_, parameterTag_, kNone, kNone, true);
  manager_->SetSelectedTags(shaftTag_, parameterTag_, kNone, kNone);
  RebuildView();
}

void CBBoxSpeedTrendPage::TrendRemoved() {
  // With the last trend gone, the next file sets the axis afresh instead of keeping the limit of
  // files no longer shown.
  if (trends_.empty()) maximumSet_ = false;
}

void CBBoxSpeedTrendPage::ShowPageMessage(std::string text) {
  CBBoxPage::ShowPageMessage(std::move(text));
  if (trendsAdded_) {
    qx::ComPtr<ITrendsFamily> chartFamily;
    qx::ComPtr<ITrendSets> family;
    if (PageFailed(ChartFamily(chartFamily)) || PageFailed(CurrentFamily(family))) return;
    RemoveAllTrends();
    ULONG count = 0;
    // Removes what the family still holds although trends_ did not list it. A deletion that fails
    // ends the loop, since the same first trend would otherwise come up for ever.
    while (SUCCEEDED(family->getTagCount(&count)) && count > 0) {
      const tTagHeader* first = family->getTagHeader_atIndex(0);
      if (!first || FAILED(family->delTag(first->fTagID))) break;
    }
  }
  InitChart();
}

// ---- CBBoxTimeTrendPage ----

CBBoxTimeTrendPage::CBBoxTimeTrendPage(CBBoxViewManager* manager, QWidget* parent)
    : CBBoxTrendPage(BBoxPage_Time, manager, parent) {}

void CBBoxTimeTrendPage::OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) {
  CBBoxTrendPage::OpenPoint(point, config);
  if (HasChart()) {
    // Set after the base call, because that call may show a message and this page's
    // ShowPageMessage resets the interval to 0.
    interval_ = config.interval;
    machine_ = config.machine;
  }
}

void CBBoxTimeTrendPage::ShowPageMessage(std::string text) {
  CBBoxPage::ShowPageMessage(std::move(text));
  if (trendsAdded_) {
    qx::ComPtr<ITrendsFamily> chartFamily;
    qx::ComPtr<ITrendSets> family;
    if (!PageFailed(ChartFamily(chartFamily)) && !PageFailed(CurrentFamily(family))) {
      // The kept samples go together with the trends made from them.
      stored_.clear();
      RemoveAllTrends();
      InitChart();
    }
  }
  interval_ = 0;
}

HRESULT CBBoxTimeTrendPage::BuildTimeFamily(qx::ComPtr<ITrendSets>& out) {
  qx::ComPtr<ITrendSets> family;
  qx::ComPtr<IFamilyHeader> header;
  HRESULT hr = createObject(CLSID_TrendSets, family);
  if (PageFailed(hr) || PageFailed(hr = createObject(CLSID_FamilyHeader, header))) return hr;
  tFamilyHeader* h = header->getDataPtr();
  if (!h) return E_POINTER;
  h->fFamilyName[0] = 0;
  h->fFamilyID = 0xFFFFFFFF;
  FillMachine(h, machine_);
  h->fDataHeader.fDataFormatID = 2;
  h->fDataHeader.fArgTypeID = kTrendArgValue;
  // Today at 00:00:00.000 UTC.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The whole-number division drops the time of day: 100000 seconds become 86400.
  const uint64_t day = static_cast<uint64_t>(seconds / 86400 * 86400);
  // Adds the seconds between the start of FILETIME and that of Unix time and converts to steps of
  // 100 ns. The next line splits the result into its low and high halves.
  const uint64_t filetime = (day + 11644473600ull) * 10000000ull;
  h->fDataHeader.fBaseTime = {static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
  tTagHeader& arg = h->fDataHeader.fArgTag;
  arg = tTagHeader{};
  copyName(FIELD(arg.fUnitName), BBoxString(111, LANGIDFROMLCID(GetUserDefaultLCID())), 31);
  arg.fUnitID = 602;
  // The argument of a sample is its index, and raw 0 to 1 spans one sample interval. With an
  // interval of 200 a step is 0.2, so index 10 stands for 2.0.
  arg.fIntMin = 0;
  arg.fIntMax = 1;
  arg.fFloatMin = 0;
  arg.fFloatMax = static_cast<float>(interval_ * 0.001);
  if (PageFailed(hr = family->setHeader(IID_IFamilyHeader, header.get()))) return hr;
  qx::ComPtr<IUnitHeaderArray> units;
  if (PageFailed(hr = createObject(CLSID_UnitHeaderArray, units))) return hr;
  tUnitHeader time = TimeUnit();
  if (PageFailed(hr = units->add(&time))) return hr;
  if (PageFailed(hr = family->setUnitArray(IID_IUnitHeaderArray, units.get()))) return hr;
  // Remembered so that AddFile can tell when a record no longer fits the family.
  familyInterval_ = interval_;
  familyMachine_ = machine_;
  out = family;
  return S_OK;
}

HRESULT CBBoxTimeTrendPage::AddFile(ULONG fileId, BBoxTagData& data) {
  if (!HasChart()) return E_UNEXPECTED;
  // A record of another sample interval or machine gets a family of its own, so that the time
  // axis follows the record.
  const bool changed = familyCookie_ && (familyInterval_ != interval_ || !sameMachine(familyMachine_, machine_));
  if (!familyCookie_ || changed) {
    // The old trends are removed while their family is still registered, because RemoveFileTrend
    // finds it through the cookie.
    if (changed) RemoveAllTrends();
    qx::ComPtr<ITrendSets> family;
    HRESULT hr = BuildTimeFamily(family);
    if (PageFailed(hr)) return hr;
    qx::ComPtr<ITrendsFamily> chartFamily;
    if (PageFailed(hr = ChartFamily(chartFamily))) return hr;
    if (PageFailed(hr = chartFamily->loadFamily(family.get()))) return hr;
    trendsAdded_ = false;
    trends_.clear();
    if (PageFailed(hr = Register(family.get()))) return hr;
  }
  // A file that arrives again loses its former trend first, as the family refuses a second one
  // with the same id. This also erases its kept samples, so the new ones must be stored
  // afterwards.
  RemoveFileData(fileId);
  stored_[fileId] = data;
  return AddTagData(parameterTag_, data, fileId);
}

int CBBoxTimeTrendPage::AddTagData(USHORT tag, BBoxTagData& data, ULONG fileId) {
  if (manager_->State() != BBoxState_DataLoading || !HasChart()) return 1;
  TTndFileTagMInfo record{};
  FindTagRecord(manager_->Configuration(), tag, &record);
  qx::ComPtr<ITrend> trend;
  HRESULT hr = MakeTrend(fileId, record, trend);
  if (hr != S_OK) return hr;
  qx::ComPtr<IData2_Array> samples;
  if (PageFailed(hr = createObject(CLSID_Data2_Array, samples))) return hr;
  samples->Alloc(static_cast<ULONG>(data.second.size()));
  for (size_t i = 0; i < data.second.size(); ++i) {
    // The index serves as the argument; the family's header turns it into time.
    tData2 s{data.second[i].fData, static_cast<ULONG>(i)};
    samples->add(&s);
  }
  if (PageFailed(hr = trend->setData(IID_IData2_Array, samples.get()))) return hr;
  qx::ComPtr<ITrendSets> family;
  if (PageFailed(hr = CurrentFamily(family))) return hr;
  qx::ComPtr<IUnitHeaderArray> units;
  if (PageFailed(hr = createObject(CLSID_UnitHeaderArray, units))) return hr;
  // Unlike on the speed page, the units are set anew with each file: the family starts with the
  // time unit alone and outlives a change of parameter.
  tUnitHeader time = TimeUnit();
  tUnitHeader parameter = ParameterUnit(record, true);
  if (PageFailed(hr = units->add(&time)) || PageFailed(hr = units->add(&parameter))) return hr;
  if (PageFailed(hr = family->setUnitArray(IID_IUnitHeaderArray, units.get()))) return hr;
  if (PageFailed(hr = family->AddTrend(IID_ITrend, trend.get()))) return hr;
  hr = Publish(family.get(), fileId);
  return PageFailed(hr) ? hr : 0;
}

int CBBoxTimeTrendPage::RemoveFileData(ULONG fileId) {
  stored_.erase(fileId);
  return RemoveFileTrend(fileId);
}

void CBBoxTimeTrendPage::SelectionChanged(bool shaft) {
  if (shaft)
    shaftTag_ = selectedTag(ShaftSelector());
  else
    parameterTag_ = selectedTag(ParameterSelector());
  // The family stays in use after a new selection, so the trends of the former tags must be taken
  // out here; on the speed page Rebuild replaces the whole family instead.
  RemoveAllTrends();
  manager_->RequestTagData(shaftTag_, parameterTag_, kNone, kNone, false);
  manager_->SetSelectedTags(shaftTag_, parameterTag_, kNone, kNone);
  RebuildView();
}

CBBoxPage* MakeBBoxPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent) {
  // There is no default branch, so a compiler can warn when a new kind is not handled; a value
  // outside the three gives null.
  switch (kind) {
    case BBoxPage_Time: return new CBBoxTimeTrendPage(manager, parent);
    case BBoxPage_Speed: return new CBBoxSpeedTrendPage(manager, parent);
    case BBoxPage_Phase: return new CBBoxTrackPage(manager, parent);
  }
  return nullptr;
}

}  // namespace bbox
