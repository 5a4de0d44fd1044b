/*
 * Stores the values the host offers for the grid's cells and turns them into choice lists. Named
 * ids sit in name-id lists, where items and groups refer to each other by id; plain numbers sit in
 * arrays that a signal template creates on request. Once the host has filled these,
 * buildChoiceLists reads the arrays, taking names from the lookup where a kind has them, and
 * choiceList hands out the result unless the cell is hidden. The methods that alter a name-id
 * array raise changed_, on which the synchronisation types rely to restore their texts.
 */
#include "values.h"

#include <algorithm>
#include <cmath>

#include "metext.h"

namespace rigeditor {

namespace {

using DW = qx::DispBuilder<CDWordArray>;
// Both number arrays use the same ids for the same names, and 5 is left out. An id holds for one
// class only: Free is 3 here and 1 in the name-id array.
constexpr auto kDWordTable = qx::makeDispTable<CDWordArray>(
    DW::method<&CDWordArray::Alloc>(u"Alloc", 1), DW::method<&CDWordArray::Resize>(u"Resize", 2),
    DW::method<&CDWordArray::Free>(u"Free", 3), DW::method<&CDWordArray::dispGetSize>(u"GetSize", 4),
    DW::method<&CDWordArray::Add>(u"Add", 6), DW::method<&CDWordArray::dispGetAt>(u"GetAt", 7),
    DW::method<&CDWordArray::dispFind>(u"Find", 8));

using FL = qx::DispBuilder<CFltArray>;
constexpr auto kFltTable = qx::makeDispTable<CFltArray>(
    FL::method<&CFltArray::Alloc>(u"Alloc", 1), FL::method<&CFltArray::Resize>(u"Resize", 2),
    FL::method<&CFltArray::Free>(u"Free", 3), FL::method<&CFltArray::dispGetSize>(u"GetSize", 4),
    FL::method<&CFltArray::Add>(u"Add", 6), FL::method<&CFltArray::dispGetAt>(u"GetAt", 7),
    FL::method<&CFltArray::dispFind>(u"Find", 8));

using NI = qx::DispBuilder<CNameIDArray>;
constexpr auto kNameIdTable = qx::makeDispTable<CNameIDArray>(
    NI::method<&CNameIDArray::Free>(u"Free", 1), NI::method<&CNameIDArray::Add>(u"Add", 2),
    NI::method<&CNameIDArray::GrpInsert>(u"GrpInsert", 3),
    NI::method<&CNameIDArray::GrpInsertRange>(u"GrpInsertRange", 4),
    NI::method<&CNameIDArray::AddGroup>(u"AddGroup", 5));

using ST = qx::DispBuilder<CSignalTemplate>;
constexpr auto kSignalTemplateTable = qx::makeDispTable<CSignalTemplate>(
    ST::method<&CSignalTemplate::SetNotUsed>(u"SetNotUsed", 1),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::UnitsType>>(u"UnitsType", 2),
    ST::method<&CSignalTemplate::dispOut<IFltArray, &CSignalTemplate::UpperFreq>>(u"UpperFreq", 3),
    ST::method<&CSignalTemplate::dispOut<IFltArray, &CSignalTemplate::LowerFreq>>(u"LowerFreq", 4),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::Samples>>(u"Samples", 5),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::AverageType>>(u"AverageType", 6),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::AverageCount>>(u"AverageCount", 7),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::AverageSync>>(u"AverageSync", 8),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::AverageWindow>>(u"AverageWindow", 9),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::SpectrumAverageType>>(
        u"SpectrumAverageType", 10),
    ST::method<&CSignalTemplate::dispOut<IDWordArray, &CSignalTemplate::SpectrumAverageSync>>(
        u"SpectrumAverageSync", 11));

// A float cut toward zero to an integer, kept within the 32-bit signed range (NaN gives 0).
int64_t truncated(float v) noexcept {
  // A NaN is unequal to itself. It has to leave first, since clamping does not remove it and its
  // conversion to an integer is undefined.
  if (!(v == v)) return 0;
  const double t = std::trunc(static_cast<double>(v));
  // Clamped while still a double, as converting an infinity or a value too large for the integer
  // is undefined: 12.7 gives 12, -0.5 gives 0, 3e9 gives 2147483647.
  return static_cast<int64_t>(std::clamp(t, -2147483648.0, 2147483647.0));
}

std::string decimalOf(uint32_t v) { return std::to_string(v); }

}  // namespace

qx::DispTable<CDWordArray> CDWordArray::dispTable() { return kDWordTable; }
qx::DispTable<CFltArray> CFltArray::dispTable() { return kFltTable; }
qx::DispTable<CNameIDArray> CNameIDArray::dispTable() { return kNameIdTable; }
qx::DispTable<CSignalTemplate> CSignalTemplate::dispTable() { return kSignalTemplateTable; }

// ---- Name-id lists ----

void NameIdList::addOrReplace(uint32_t id, std::string_view name, std::string_view comment) {
  // A known id keeps its place in the list and its group links; only name and comment change, so
  // an item can be renamed without linking it again.
  if (NameIdEntry* e = find(id)) {
    e->name.assign(name);
    e->comment.assign(comment);
    return;
  }
  NameIdEntry e;
  e.id = id;
  e.name.assign(name);
  e.comment.assign(comment);
  entries_.push_back(std::move(e));
}

NameIdEntry* NameIdList::find(uint32_t id) noexcept {
  for (NameIdEntry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

const NameIdEntry* NameIdList::find(uint32_t id) const noexcept {
  for (const NameIdEntry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

const std::string* NameIdList::nameOf(uint32_t id) const noexcept {
  const NameIdEntry* e = find(id);
  return e ? &e->name : nullptr;
}

std::string NameIdList::nameAndComment(uint32_t id, std::string* comment) const {
  const NameIdEntry* e = find(id);
  if (!e) return {};
  if (comment) *comment = e->comment;
  return e->name;
}

uint32_t NameIdList::idByName(std::string_view name) const noexcept {
  for (const NameIdEntry& e : entries_)
    if (e.name == name) return e.id;
  return 0xFFFFFFFFu;
}

void appendJoined(std::string& joined, std::string_view name) {
  // The line break goes in only when text already stands before it, so non-empty names are parted
  // by single breaks with none at either end.
  if (!joined.empty()) joined.push_back('\n');
  joined.append(name);
}

std::string NameIdList::joinedNames() const {
  std::string joined;
  for (const NameIdEntry& e : entries_) appendJoined(joined, e.name);
  return joined;
}

// ---- INameIDArray ----

HRESULT CNameIDArray::Free() {
  changed_ = true;
  items_.clear();
  return S_OK;
}

HRESULT CNameIDArray::Add(ULONG id, BSTR name) {
  changed_ = true;
  items_.addOrReplace(id, fromBstr(name));
  return S_OK;
}

// Each side is checked by itself, as the two can differ: Free() clears the items but not the
// groups, so after a new Add() the group still holds the id while the new item has no links.
// Repeating a link adds nothing.
void CNameIDArray::link(NameIdEntry& item, NameIdEntry& group) {
  if (std::find(group.links.begin(), group.links.end(), item.id) == group.links.end()) group.links.push_back(item.id);
  if (std::find(item.links.begin(), item.links.end(), group.id) == item.links.end()) item.links.push_back(group.id);
}

HRESULT CNameIDArray::GrpInsert(ULONG id, ULONG group) {
  changed_ = true;
  NameIdEntry* g = groups_.find(group);
  NameIdEntry* item = items_.find(id);
  // Item and group must both have been added before; a failed call still leaves the array marked
  // as changed.
  if (!g || !item) return E_FAIL;
  link(*item, *g);
  return S_OK;
}

HRESULT CNameIDArray::GrpInsertRange(ULONG first, ULONG last, ULONG group) {
  changed_ = true;
  NameIdEntry* g = groups_.find(group);
  if (!g) return E_FAIL;
  const ULONG lo = std::min(first, last), hi = std::max(first, last);
  // Walk the items rather than every id of the range: a range may span the whole 32-bit space.
  std::vector<NameIdEntry*> inRange;
  for (const NameIdEntry& e : items_.entries())
    if (e.id >= lo && e.id <= hi) inRange.push_back(items_.find(e.id));
  // Members join the group in id order, not in the order of adding: items added as 7, 3, 5 are
  // linked as 3, 5, 7. The collected pointers stay good because link adds no entries to either
  // list.
  std::sort(inRange.begin(), inRange.end(), [](const NameIdEntry* a, const NameIdEntry* b) { return a->id < b->id; });
  for (NameIdEntry* item : inRange) link(*item, *g);
  return S_OK;
}

HRESULT CNameIDArray::AddGroup(ULONG group, BSTR name) {
  changed_ = true;
  groups_.addOrReplace(group, fromBstr(name));
  return S_OK;
}

void CNameIDArray::addItem(uint32_t id, std::string_view name, std::string_view comment) {
  changed_ = true;
  items_.addOrReplace(id, name, comment);
}

void CNameIDArray::addGroup(uint32_t id, std::string_view name) {
  changed_ = true;
  groups_.addOrReplace(id, name);
}

std::vector<uint32_t> CNameIDArray::members(uint32_t group) const {
  const NameIdEntry* g = groups_.find(group);
  return g ? g->links : std::vector<uint32_t>{};
}

std::string CNameIDArray::groupMemberNames(uint32_t group) const {
  std::string joined;
  const NameIdEntry* g = groups_.find(group);
  if (!g) return joined;
  // Links can outlast their items, so ids no longer in the list are passed over here, while
  // members() still returns them.
  for (uint32_t id : g->links)
    if (const std::string* name = items_.nameOf(id)) appendJoined(joined, *name);
  return joined;
}

void CNameIDArray::fillIds(uint32_t group, IDWordArray* out) const {
  if (!out) return;
  // Group 0 stands for the whole list. The ids are added to what out already holds, and an unknown
  // group adds none.
  if (group == 0) {
    for (const NameIdEntry& e : items_.entries()) out->Add(e.id);
    return;
  }
  if (const NameIdEntry* g = groups_.find(group))
    for (uint32_t id : g->links) out->Add(id);
}

// ---- Signal templates ----

ULONG CSignalTemplate::hidingBit(int kind) noexcept {
  // The order must match that of the kinds, which also index choices_ and kLookupKind. An unknown
  // kind gives 0, a mask that hides nothing.
  static constexpr ULONG kBits[kKinds] = {
      EN_TD_SIGNAL_SAMPLES,  EN_TD_SIGNAL_HIGHFREQ, EN_TD_SIGNAL_LOWFREQ, EN_TD_SIGNAL_AVERAGETYPE,
      EN_TD_SIGNAL_AVERAGECOUNT, EN_TD_SIGNAL_AVERAGESYNC, EN_CB_SW_SPECTRUM_WND, EN_CB_SW_AVERAGETYPE,
      EN_CB_SW_SYNCTYPE};
  return kind >= 0 && kind < kKinds ? kBits[kind] : 0;
}

HRESULT CSignalTemplate::dwords(qx::ComPtr<CDWordArray>& slot, IDWordArray** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  // The slot is taken by reference, so the new array stays in the template: later calls give the
  // same one, and buildChoiceLists reads what the caller put into it.
  if (!slot) slot = CDWordArray::create();
  return handOut(slot, pp);
}

HRESULT CSignalTemplate::floats(qx::ComPtr<CFltArray>& slot, IFltArray** pp) {
  if (!pp) return E_FAIL;
  *pp = nullptr;
  if (!slot) slot = CFltArray::create();
  return handOut(slot, pp);
}

CDWordArray* CSignalTemplate::unitTypes() {
  if (!units_) units_ = CDWordArray::create();
  return units_.get();
}

void CSignalTemplate::buildChoiceLists(NameLookup& lookup) {
  // Names of the values: the value itself, or its name in the grid's list of a kind.
  static constexpr ULONG kLookupKind[kKinds] = {0, 0, 0, 4, 0, 5, 6, 4, 5};
  for (int k = 0; k < kKinds; ++k) {
    if (k == kUpperFreq || k == kLowerFreq) {
      const qx::ComPtr<CFltArray>& a = k == kUpperFreq ? upper_ : lower_;
      if (!a) continue;
      for (float v : a->values()) {
        // The fraction is dropped for id and text alike, so 10.2 and 10.9 end as one entry, id 10
        // with the text 10.
        const int64_t n = truncated(v);
        choices_[k].addOrReplace(static_cast<uint32_t>(n), std::to_string(n));
      }
      continue;
    }
    const qx::ComPtr<CDWordArray>& a = arrays_[k];
    if (!a) continue;
    for (ULONG v : a->values())
      choices_[k].addOrReplace(v, kLookupKind[k] ? lookup.nameOf(kLookupKind[k], v) : decimalOf(v));
  }
}

const NameIdList* CSignalTemplate::choiceList(int kind) const noexcept {
  if (kind < 0 || kind >= kKinds) return nullptr;
  // Null tells the caller that the cell is hidden or the kind unknown; a shown kind for which no
  // values were given yields an empty list instead.
  if (notUsed_ & hidingBit(kind)) return nullptr;
  return &choices_[kind];
}

}  // namespace rigeditor
