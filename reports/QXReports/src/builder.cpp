// TInspResultsBuilder: the report of one container object. For every machine at or below it a
// machine record (place in the plant, times), its rotation items, its points with their
// parameters and its elements with their calculated parameters, each parameter with its last
// value, level texts, alarm state and prognosis from the values store.
#include <algorithm>
#include <cstdio>

#include "FormulaObjects/formulaclasses.h"
#include "frame/arverrorinfo.h"
#include "insprep.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/textfit.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/structinfo.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace qxreports {
namespace {

// Unit group whose members mark a parameter as a rotation frequency; ReadRequest loads the units
// of this group alone, and IsFrequency tests against them.
constexpr LONG kFrequencyUnitGroup = 13;
// This code and the next have the failure bit set, so fail() throws them unchanged instead of
// replacing them with E_FAIL.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kBufferTooSmall = static_cast<HRESULT>(0x8007006Fu);
constexpr DWORD kBuildContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Throws, so a caller may use the checked pointer or value on the next line without an else. A
// success code passed in, such as S_FALSE, is thrown as E_FAIL, so the exception carries a
// failure.
[[noreturn]] void fail(HRESULT hr, const char16_t* text) {
  XCHECK::_THROW_TXCheck(FAILED(hr) ? hr : E_FAIL, kIdsReportFailed, kIdsReportTitle, text);
}
void check(HRESULT hr, const char16_t* text) {
  if (FAILED(hr)) fail(hr, text);
}

// Cuts a long text to the field instead of failing. N is taken from the array itself, and one unit
// is kept back for the terminator: a field of 32 holds at most 31 units.
template <size_t N>
void copyText(char16_t (&dst)[N], const std::u16string& src) {
  const size_t n = qx::fittingLength(src, N - 1);
  std::copy_n(src.begin(), n, dst);
  dst[n] = 0;
}

// Throws both on a failed call and on a success that delivers no object, so callers use the result
// without a null test. templateOf keeps the same rule.
template <class I>
qx::ComPtr<I> make(REFCLSID clsid, REFIID iid, const char16_t* what) {
  qx::ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, kBuildContext, iid, p.put_void()), what);
  if (!p) fail(E_NOINTERFACE, what);
  return p;
}

template <class T>
qx::ComPtr<T> templateOf(IDataStorage* storage, REFIID iid, const char16_t* what) {
  qx::ComPtr<T> t;
  check(storage->GetDataTemplate(iid, t.put_void()), what);
  if (!t) fail(E_NOINTERFACE, what);
  return t;
}

// A null name becomes an empty string, because building a std::u16string from a null pointer is
// undefined.
std::u16string textOf(const char16_t* p) { return p ? std::u16string(p) : std::u16string(); }

// Both bounds belong to the range: inState(4, 3, 4) is true.
bool inState(int32_t state, int32_t lo, int32_t hi) { return state >= lo && state <= hi; }

}  // namespace

// Reads the request while the object is being made, which the service does inside Start. A throw
// from here therefore becomes the return code of Start, and no thread is started.
TInspResultsBuilder::TInspResultsBuilder(const WorkerParams& params) : InspResultsWorker(params) { ReadRequest(); }

TInspResultsBuilder::~TInspResultsBuilder() = default;

// Gathers what stays the same for all machines of the report: the object and its class, the
// frequency units and the request's settings. Each failure throws, since no machine could be built
// without them.
void TInspResultsBuilder::ReadRequest() {
  qx::ObjInfoHolder info;
  check(owner_->GetObjectInfo(F_OBJINFO_OBJID, info.get()), u"GetObjectInfo");
  if (info->nCount < 1 || !info->aObjectId) fail(E_FAIL, u"GetObjectInfo");
  reportObject_ = info->aObjectId[0];
  check(container_->GetObjectClass(&reportObject_, &reportClass_), u"GetObjectClass");

  qx::ComPtr<IObjectContainerGlobals> globals;
  check(container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), u"IObjectContainerGlobals");
  qx::ComPtr<IQueryRefData> refData;
  check(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), u"TRefData");
  if (!refData) fail(E_NOINTERFACE, u"TRefData");
  auto groups = make<IIntArray>(CLSID_IntArray, IID_IIntArray, u"IntArray");
  check(groups->Add(kFrequencyUnitGroup), u"IntArray");
  check(refData->QueryRefData(TResLoader().Language(), 1, groups.get(), REFDATA_UNIT_TYPES,
                              frequencyUnits_.put_void()),
        u"Frequency units");
  // The query can succeed and still hand out nothing; IsFrequency uses this pointer without a test
  // of its own.
  if (!frequencyUnits_) fail(E_NOINTERFACE, u"Frequency units");

  check(request_->GetInterval(&start_, &end_), u"GetInterval");
  check(request_->GetAlarmFilter(&alarmFilter_), u"GetAlarmFilter");
  check(request_->GetComposition(&composition_), u"GetComposition");
  check(request_->GetDataType(&dataType_), u"GetDataType");
  // Comes last because it passes on the data type and the interval read just above.
  values_.Bind(container_.get(), dataType_, start_, end_);
}

// ---- tree helpers ----

std::vector<OBJID> TInspResultsBuilder::Below(const OBJID& start, const GUID& cls) {
  qx::ObjInfoHolder found;
  // The ids are copied into the vector, so the result no longer depends on the holder, which goes
  // at return. An empty result gives an empty vector, and a failed search throws.
  check(container_->FindSubChildren(&start, &cls, nullptr, 0, F_OBJINFO_OBJID, found.get()), u"FindSubChildren");
  std::vector<OBJID> out;
  if (found->aObjectId) out.assign(found->aObjectId, found->aObjectId + found->nCount);
  return out;
}

// Only S_OK counts as found. A failed search reads as "nothing above" and does not throw, unlike
// the search in Below.
bool TInspResultsBuilder::HasAbove(const OBJID& object, const GUID& cls) {
  OBJID found{};
  return container_->FindSubParent(&object, &cls, nullptr, &found) == S_OK;
}

GUID TInspResultsBuilder::ClassOf(const OBJID& object) {
  GUID cls{};
  check(container_->GetObjectClass(&object, &cls), u"Failed to get param's ObjectClass");
  return cls;
}

std::u16string TInspResultsBuilder::TreeName(const OBJID& object) {
  char16_t buf[1024] = {};
  DWORD length = 0;
  const HRESULT hr = container_->GetObjectName(&object, 1024, buf, &length);
  if (FAILED(hr) || length >= 2048) fail(FAILED(hr) ? hr : E_FAIL, u"GetObjectName");
  buf[1023] = 0;
  return buf;
}

// Finds the tag under which the values store knows an object. A link is followed to its source
// first, so a linked parameter gets its source's tag; a machine node is looked up as itself. The
// wider return type leaves room for -1, meaning no tag, beside the 32-bit keys the lookups take.
int64_t TInspResultsBuilder::TagOf(const OBJID& object) {
  OBJID source = object;
  if (ClassOf(object) != CLSID_MachineNode) {
    OBJID found{};
    if (container_->GetLinkSource(&object, &found, 0) == S_OK) {
      source = found;
    } else {
      // An object that is no link stands for itself; a linked one whose source is gone for none.
      DWORD flags = 0;
      // Flags that cannot be read are treated like a link without a source: no tag.
      if (FAILED(container_->GetObjectFlags(&object, &flags)) || (flags & F_OBJ_LINKED)) return -1;
    }
  }
  qx::ObjInfoHolder info;
  if (container_->GetObjectsInfo(&source, 1, F_OBJINFO_TAG, info.get()) != S_OK || info->nCount < 1 || !info->aTag)
    return -1;
  return info->aTag[0];
}

// Opens the object at every call, and IsFrequency goes through here, so each frequency test costs
// an open. An object that cannot be opened or has no parameter record throws.
LONG TInspResultsBuilder::UnitOf(const OBJID& object) {
  qx::ComPtr<IDataStorage> storage;
  check(container_->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0), u"Failed to open param");
  if (!storage) fail(E_NOINTERFACE, u"Failed to open param");
  auto t = templateOf<IParamTemplate>(storage.get(), IID_IParamTemplate, u"Failed to get IParamTemplate");
  const PARAMREC_tag* r = t->GetPtr();
  if (!r) fail(E_POINTER, u"Failed to get UnitType");
  return r->unit_type_id;
}

// An index below the count means the unit is in the list. With three units loaded, 0 to 2 make the
// parameter a frequency, and 3 does not.
bool TInspResultsBuilder::IsFrequency(const OBJID& parameter) {
  return frequencyUnits_->FindId(UnitOf(parameter)) < frequencyUnits_->GetCount();
}

// ---- build ----

qx::ComPtr<IInspRep_Machines> TInspResultsBuilder::Build() {
  auto report = make<IInspRep_Machines>(CLSID_InspRep, IID_IInspRep_Machines, u"TInspRep");
  qx::ComPtr<IInspRep_Header> header;
  // The header is a second interface of the same report object, so what is set here travels with
  // the machines added later.
  check(report->QueryInterface(IID_IInspRep_Header, header.put_void()), u"IInspRep_Header");
  check(header->SetDataType(dataType_), u"SetDataType");
  check(header->SetInterval(&start_, &end_), u"SetInterval");

  // A report on a machine covers just that machine; for another class the machines are searched
  // for below the object.
  const std::vector<OBJID> machines =
      reportClass_ == CLSID_MachineNode ? std::vector<OBJID>{reportObject_} : Below(reportObject_, CLSID_MachineNode);
  if (StopRequested()) fail(E_FAIL, u"External Cancel");
  progress_.SetTotal(0, static_cast<uint32_t>(machines.size()));
  for (const OBJID& m : machines) {
    // The try stands inside the loop so that one machine's failure costs only that machine.
    // ProcessMachine adds its record after all its lists are built, so a failure while building
    // them leaves no partial entry.
    try {
      ProcessMachine(m, report.get());
    } catch (...) {
      // The machine is left out; the report goes on.
    }
    // Also counts a machine that failed; otherwise the progress would end short of its total.
    progress_.Advance(0);
  }
  return report;
}

// Works in two passes. The first selects the tags of all wanted parameters and loads their values
// in one go; the second builds the record and the lists from lookups in values_. A new kind of
// parameter needs a selection here as well as a place in a list.
void TInspResultsBuilder::ProcessMachine(const OBJID& machine, IInspRep_Machines* report) {
  const int64_t machineTag = TagOf(machine);
  values_.SetMachine(static_cast<uint32_t>(machineTag));
  auto select = [&](const OBJID& o, bool prognosis) {
    const int64_t tag = TagOf(o);
    // An object without a tag must not be selected: cast to 32 bits, -1 would become the key
    // 0xFFFFFFFF.
    if (tag != -1) values_.SelectParameter(static_cast<uint32_t>(tag), prognosis);
  };
  // Bands below an out route are not selected. Points still offers every band below a point, and
  // the lookup in ParamItem decides whether it appears.
  for (const OBJID& b : Below(machine, CLSID_CalcBand))
    if (!HasAbove(b, CLSID_OutRoute)) select(b, true);
  const std::vector<OBJID> parameters = Below(machine, CLSID_RetentionParam);
  // Frequencies are selected whatever the composition, since RotationItems needs them, and without
  // prognosis, since a rotation item has none. Other parameters need bit 0 and calculated ones bit
  // 2: composition 5 selects both kinds, 4 only the calculated ones.
  for (const OBJID& p : parameters) {
    if (IsFrequency(p))
      select(p, false);
    else if (composition_ & 1)
      select(p, true);
  }
  if (composition_ & 4)
    for (const OBJID& c : Below(machine, CLSID_CalculatedParam)) select(c, true);
  // Must follow the last selection and precede FillMachineRecord, which takes the record's times
  // from values_.
  values_.Load();

  TInspRep_Machine_tag rec{};
  FillMachineRecord(machine, rec);

  // Progress is nested: level 0 counts machines, level 1 the three lists of a machine, level 2 the
  // entries of a list and level 3 the parameters of one entry.
  progress_.SetTotal(1, 3);
  auto rot = RotationItems(machine);
  progress_.Advance(1);
  auto points = Points(machine);
  progress_.Advance(1);
  auto elements = Elements(machine);
  progress_.Advance(1);

  check(report->Add(&rec), u"Add machine");
  // The lists go to the record just added, which is the last one; nothing may be added between the
  // two calls.
  check(report->SetLists(report->GetCount() - 1, rot.get(), points.get(), elements.get()), u"SetLists");
}

void TInspResultsBuilder::FillMachineRecord(const OBJID& machine, TInspRep_Machine_tag& rec) {
  std::u16string name;
  // Plant and segment are required, and without either the machine is left out of the report. The
  // station is optional and falls back to code 0.
  if (!XCHECK::GetStructInfo(container_.get(), machine, &CLSID_PlantNode, nullptr, &name)) fail(kNotFound, u"Plant");
  copyText(rec.PlantName, name);
  DWORD station = 0;
  std::u16string stationName;
  if (!XCHECK::GetStructInfo(container_.get(), machine, &CLSID_StationNode, &station, &stationName)) station = 0;
  rec.StationCode = station;
  name.clear();
  if (!XCHECK::GetStructInfo(container_.get(), machine, &CLSID_SegmentNode, nullptr, &name))
    fail(kNotFound, u"Segment");
  copyText(rec.SegmentName, name);
  copyText(rec.MachineName, TreeName(machine));

  std::u16string path;
  OBJID current{};
  check(container_->GetParent(&machine, &current), u"GetParent");
  // Climbs from the machine's parent to the plant and puts each name in front. For plant P with A,
  // B, C and the machine nested in that order, current starts at C, B and then A are added, and
  // the path is "A\B". The plant and the machine's direct parent are not in it; if that parent
  // lies right below the plant, the path is empty.
  for (;;) {
    OBJID parent{};
    check(container_->GetParent(&current, &parent), u"GetParent");
    const GUID cls = ClassOf(parent);
    if (cls == CLSID_PlantNode) break;
    // Ends a climb that misses the plant. The second test catches a node that is its own parent,
    // on which the loop would never finish.
    if (cls == CLSID_RootNode || parent == current) fail(E_FAIL, u"Path");
    current = parent;
    const std::u16string n = TreeName(current);
    path = path.empty() ? n : n + u"\\" + path;
  }
  copyText(rec.Path, path);

  // All ones stand for "no time". For a data type other than 1, 2 or 3 both ends keep this value.
  rec.TimeFrom = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
  rec.TimeTo = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
  if (dataType_ == 2 || dataType_ == 3) {
    values_.GetOldestPointEventTime(&rec.TimeFrom);
    values_.GetNewestPointEventTime(&rec.TimeTo);
  } else if (dataType_ == 1) {
    // Type 1 has one moment, not a span, so both ends get the same time.
    values_.GetOldestEventTime(&rec.TimeFrom);
    rec.TimeTo = rec.TimeFrom;
  }
}

// Builds the code as number, direction text and point name, parted by spaces: number 3, direction
// "H" and name "Inlet" give "3 H Inlet".
std::u16string TInspResultsBuilder::PointCode(const OBJID& point) {
  qx::ComPtr<IDataStorage> storage;
  const char16_t* kOpen = u"Failed to open point above rotation param";
  check(container_->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0), kOpen);
  if (!storage) fail(E_NOINTERFACE, kOpen);
  auto pt = templateOf<IPointTemplate>(storage.get(), IID_IPointTemplate, u"Failed to get IPointTemplate");
  auto link = templateOf<IPtLinkTemplate>(storage.get(), IID_IPtLinkTemplate, u"Failed to get IPtLinkTemplate");
  const PTLINKREC_tag* l = link->GetPtr();
  const POINTREC_tag* p = pt->GetPtr();
  if (!l || !p) fail(E_POINTER, u"Failed to get IPtLinkTemplate");
  std::u16string code;
  // std::to_string yields plain ASCII digits, so each char can be widened by itself.
  for (char c : std::to_string(static_cast<unsigned>(l->point_number))) code.push_back(static_cast<char16_t>(c));
  code += u" " + DirectionTypeText(container_.get(), p->direction_type_id, 2) + u" " + textOf(pt->GetName());
  // A code of 32 units or more throws instead of being cut. The exception passes through
  // RotationItems or Points, so one overlong code drops the whole machine.
  if (code.size() > 31) fail(kBufferTooSmall, u"Point code buffer is too small");
  return code;
}

qx::ComPtr<IInspRep_RotItems> TInspResultsBuilder::RotationItems(const OBJID& machine) {
  auto list = make<IInspRep_RotItems>(CLSID_InspRep_RotItems, IID_IInspRep_RotItems, u"TInspRep_RotItems");
  const std::vector<OBJID> parameters = Below(machine, CLSID_RetentionParam);
  progress_.SetTotal(2, static_cast<uint32_t>(parameters.size()));
  for (const OBJID& param : parameters) {
    // Other parameters are skipped here and taken up by Points.
    if (IsFrequency(param)) {
      TInspRep_RotItem_tag item{};
      OBJID point{};
      if (container_->FindSubParent(&param, &CLSID_PointNode, nullptr, &point) != S_OK)
        fail(E_FAIL, u"No point for rotation param");
      copyText(item.PointCode, PointCode(point));
      qx::ComPtr<IDataStorage> storage;
      check(container_->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0),
            u"Failed to open point above rotation param");
      auto link = templateOf<IPtLinkTemplate>(storage.get(), IID_IPtLinkTemplate, u"Failed to get IPtLinkTemplate");
      copyText(item.Name, textOf(link->GetName()));
      CopyUnitTypeText(container_.get(), UnitOf(param), item.Unit, 32, 1);
      const int64_t tag = TagOf(param);
      // Without a tag or a stored value the item is still added, with HasValue 0, so the frequency
      // stays visible in the report. ParamItem, in contrast, drops such a parameter.
      if (tag != -1) {
        bool has = false;
        float value = 0;
        InspResultsValues::Region a, d, r;
        if (values_.LookupValue(static_cast<uint32_t>(tag), &has, &value, &a, &d, &r) == S_OK) {
          item.HasValue = has ? 1 : 0;
          item.Value = has ? value : 0;
        }
      }
      check(list->Add(&item), u"Add rotation item");
    }
    // Stands outside the test because the total counts all parameters, not just the frequencies.
    progress_.Advance(2);
  }
  return list;
}

qx::ComPtr<IInspRep_Points> TInspResultsBuilder::Points(const OBJID& machine) {
  auto list = make<IInspRep_Points>(CLSID_InspRep_Points, IID_IInspRep_Points, u"TInspRep_Points");
  const std::vector<OBJID> points = Below(machine, CLSID_PointNode);
  progress_.SetTotal(2, static_cast<uint32_t>(points.size()));
  for (const OBJID& point : points) {
    // Bands come first, then the point's own parameters; the list keeps this order.
    std::vector<OBJID> candidates = Below(point, CLSID_CalcBand);
    for (const OBJID& p : Below(point, CLSID_RetentionParam))
      if (!IsFrequency(p)) candidates.push_back(p);
    if (!candidates.empty()) {
      TInspRep_Point_tag rec{};
      copyText(rec.Name, PointCode(point));
      auto items = ParamItems(candidates, 3);
      // The point is added only once it is known to have items, so a point whose parameters were
      // all dropped or filtered out does not appear.
      if (items->GetCount() > 0) {
        check(list->Add(&rec), u"Add point");
        check(list->SetParamItems(list->GetCount() - 1, items.get()), u"SetParamItems");
      }
    }
    progress_.Advance(2);
  }
  return list;
}

qx::ComPtr<IInspRep_Elements> TInspResultsBuilder::Elements(const OBJID& machine) {
  auto list = make<IInspRep_Elements>(CLSID_InspRep_Elements, IID_IInspRep_Elements, u"TInspRep_Elements");
  std::vector<OBJID> own;
  // Collects the calculated parameters that belong to no element model; those below a model are
  // listed under that model further down.
  for (const OBJID& c : Below(machine, CLSID_CalculatedParam))
    if (!HasAbove(c, CLSID_ElemModelNode)) own.push_back(c);
  {
    TInspRep_Element_tag rec{};
    copyText(rec.Name, u"-");
    auto items = ParamItems(own, 3);
    // The "-" entry is added even without items, so the list has at least this one element and it
    // comes first. A model without items is left out.
    check(list->Add(&rec), u"Add element");
    if (items->GetCount() > 0) check(list->SetParamItems(list->GetCount() - 1, items.get()), u"SetParamItems");
  }
  const std::vector<OBJID> models = Below(machine, CLSID_ElemModelNode);
  progress_.SetTotal(2, static_cast<uint32_t>(models.size()));
  for (const OBJID& model : models) {
    TInspRep_Element_tag rec{};
    char16_t buf[1024] = {};
    DWORD length = 0;
    if (FAILED(container_->GetObjectName(&model, 1024, buf, &length)) || length >= 2048)
      fail(E_FAIL, u"Failed to get element name");
    buf[1023] = 0;
    copyText(rec.Name, std::u16string(buf));
    auto items = ParamItems(Below(model, CLSID_CalculatedParam), 3);
    if (items->GetCount() > 0) {
      check(list->Add(&rec), u"Add element");
      check(list->SetParamItems(list->GetCount() - 1, items.get()), u"SetParamItems");
    }
    progress_.Advance(2);
  }
  return list;
}

// A candidate refused by ParamItem is just skipped, while an exception from it ends the whole
// machine. The level is the progress level to count on.
qx::ComPtr<IInspRep_ParamItems> TInspResultsBuilder::ParamItems(const std::vector<OBJID>& candidates, int level) {
  auto list = make<IInspRep_ParamItems>(CLSID_InspRep_ParamItems, IID_IInspRep_ParamItems, u"TInspRep_ParamItems");
  progress_.SetTotal(level, static_cast<uint32_t>(candidates.size()));
  for (const OBJID& c : candidates) {
    TInspRep_ParamItem_tag item{};
    if (ParamItem(c, item)) check(list->Add(&item), u"Add parameter item");
    progress_.Advance(level);
  }
  return list;
}

// Returns false for a parameter that does not belong in the report. The item may be partly filled
// by then, so the caller must discard it.
bool TInspResultsBuilder::ParamItem(const OBJID& candidate, TInspRep_ParamItem_tag& item) {
  const int64_t tag = TagOf(candidate);
  if (tag == -1) return false;
  const auto key = static_cast<uint32_t>(tag);
  bool has = false;
  float value = 0;
  InspResultsValues::Region abs, diff, rel;
  // A failed lookup drops the parameter. A lookup that succeeds without a value keeps it, with
  // HasValue 0 and Value 0.
  if (values_.LookupValue(key, &has, &value, &abs, &diff, &rel) != S_OK) return false;
  item.HasValue = has ? 1 : 0;
  item.Value = has ? value : 0;
  TInspRep_Prognosis_tag prognosis{};
  if (values_.LookupPrognosis(key, &prognosis) == S_OK) item.Prognosis = prognosis;  // else left without one

  const GUID cls = ClassOf(candidate);
  const bool band = cls == CLSID_CalcBand;
  copyText(item.Region1AlarmText, LevelText(abs, 0, band, false));
  copyText(item.Region1WarningText, LevelText(abs, 1, band, false));
  copyText(item.Region2Text, LevelText(diff, 2, true, false));
  copyText(item.Region3Text, LevelText(rel, 2, true, true));

  // The first match wins, so the absolute level outranks the difference and that outranks the
  // relative one. With abs.State 3 and diff.State 6 the item gets state 2, not 3.
  if (inState(abs.State, 5, 6))
    item.State = 1;
  else if (inState(abs.State, 3, 4))
    item.State = 2;
  else if (inState(diff.State, 3, 6))
    item.State = 3;
  else if (inState(rel.State, 3, 6))
    item.State = 4;
  else {
    item.State = 0;
    // With bit 0 of the filter set, only parameters in one of the four alarm states stay. Leaving
    // here also spares opening the object below.
    if (alarmFilter_ & 1) return false;
  }

  qx::ComPtr<IDataStorage> storage;
  check(container_->OpenObject(&candidate, nullptr, IID_IDataStorage, storage.put_void(), 0), u"Failed to open param");
  if (!storage) fail(E_NOINTERFACE, u"Failed to open param");
  auto t = templateOf<IParamTemplate>(storage.get(), IID_IParamTemplate, u"Failed to get IParamTemplate");
  const PARAMREC_tag* r = t->GetPtr();
  if (!r) fail(E_POINTER, u"Failed to get UnitType");

  std::u16string name;
  // The shown name depends on the class: a retention parameter takes the tree name of its point, a
  // calculated one its own tree name, and a band the name in its template. A retention parameter
  // with no point above it throws.
  if (cls == CLSID_RetentionParam) {
    OBJID point{};
    if (container_->FindSubParent(&candidate, &CLSID_PointNode, nullptr, &point) != S_OK)
      fail(E_FAIL, u"Failed to get param's parent point");
    name = TreeName(point);
  } else if (cls == CLSID_CalculatedParam) {
    name = TreeName(candidate);
  } else {
    name = textOf(t->GetName());
  }
  copyText(item.Name, name);
  CopyUnitTypeText(container_.get(), r->unit_type_id, item.Unit, 32, 1);
  return true;
}

}  // namespace qxreports
