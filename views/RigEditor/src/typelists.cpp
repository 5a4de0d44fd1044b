/*
 * Holds the grid's type lists by kind and turns ids into names for the template's choice lists.
 * The host gets the lists through the getters, which create them empty and keep them, and fills
 * them; prepare then checks them, adds the grid's own texts and lets the template build its lists.
 * In that last step the template calls back into nameOf, so the lists it looks in must be filled
 * by then. A lookup leaves an absent list absent, except for the synchronisation types.
 */
#include "typelists.h"

#include <algorithm>

#include "langstrings.h"

namespace rigeditor {

namespace {

struct OwnEntry {
  ULONG id;
  UINT name;
  UINT comment;  // 0: none
};
constexpr OwnEntry kBandRangeTexts[] = {
    {1, 1059, 1062}, {2, 1060, 1063}, {3, 1061, 1064}, {4, 1013, 1045}, {5, 1046, 1047},
};
constexpr OwnEntry kSignalTypeTexts[] = {{1, 1039, 0}, {2, 1040, 0}, {3, 1041, 0}, {4, 1042, 0}};
constexpr UINT kInternalText = 1362, kExternalText = 1363;

}  // namespace

CNameIDArray* CGridTypeLists::existing(ULONG kind) const noexcept {
  return kind >= kDirectionTypes && kind <= kBandRangeTypes ? lists_[kind].get() : nullptr;
}

CNameIDArray* CGridTypeLists::list(ULONG kind) {
  if (kind < kDirectionTypes || kind > kBandRangeTypes) return nullptr;
  if (!lists_[kind]) lists_[kind] = CNameIDArray::create();
  return lists_[kind].get();
}

HRESULT CGridTypeLists::getList(ULONG kind, INameIDArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!list(kind)) return E_FAIL;
  return handOut(lists_[kind], pp);
}

HRESULT CGridTypeLists::getCentralFrequencies(IDWordArray** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!centralFrequencies_) centralFrequencies_ = CDWordArray::create();
  return handOut(centralFrequencies_, pp);
}

CMachineTemplate* CGridTypeLists::machineTemplate() {
  if (!template_) template_ = CMachineTemplate::create();
  return template_.get();
}

HRESULT CGridTypeLists::getTemplate(IMachineTemplateME** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (!machineTemplate()) return E_FAIL;
  return handOut(template_, pp);
}

CNameIDArray* CGridTypeLists::syncTypes() {
  CNameIDArray* l = list(kSyncTypes);
  // addItem marks the list as changed again, so the mark is cleared last; otherwise each call
  // would load both texts anew. A later change by the host, Free() included, sets the mark and
  // brings the two entries back on the next call.
  if (l && l->changed()) {
    CLangStrings& texts = CLangStrings::instance();
    l->addItem(EN_SYNC_TYPE_INTERNAL, texts.Load(kInternalText), {});
    l->addItem(EN_SYNC_TYPE_EXTERNAL, texts.Load(kExternalText), {});
    l->clearChanged();
  }
  return l;
}

std::string CGridTypeLists::nameOf(ULONG kind, ULONG id, std::string* comment) {
  const CNameIDArray* l = kind == kSyncTypes ? syncTypes() : existing(kind);
  return l ? l->items().nameAndComment(id, comment) : std::string();
}

bool CGridTypeLists::ready() {
  const CNameIDArray* units = existing(kUnitTypes);
  if (!units) return false;
  for (ULONG g : {EN_UGT_VIBRATION, EN_UGT_FREQUENCIES, EN_UGT_ACCELERATION, EN_UGT_VELOCITY, EN_UGT_PROXIMITY})
    if (!units->hasGroup(g)) return false;
  const CNameIDArray* dirs = existing(kDirectionTypes);
  if (!dirs || dirs->items().size() == 0 || !dirs->hasGroup(EN_DG_ALL)) return false;
  if (!dirs->hasGroup(EN_DG_VIBRATION) || dirs->members(EN_DG_VIBRATION).empty()) return false;
  if (!dirs->hasGroup(EN_DG_PARAMETER) || dirs->members(EN_DG_PARAMETER).empty()) return false;
  CMachineTemplate* t = machineTemplate();
  if (!t) return false;
  // With fewer than two entries in the channel array, no direction pairs are asked for.
  if (t->channelCount() < 2) return true;
  const std::vector<uint32_t> vib = dirs->members(EN_DG_VIBRATION);
  auto has = [&vib](ULONG d) { return std::find(vib.begin(), vib.end(), d) != vib.end(); };
  static constexpr ULONG kPairs[][2] = {{E_PNT_DIRECTION_H, E_PNT_DIRECTION_V},
                                        {E_PNT_DIRECTION_X, E_PNT_DIRECTION_Y},
                                        {E_PNT_DIRECTION_T, E_PNT_DIRECTION_R}};
  bool anyWhole = false;
  for (const auto& pair : kPairs) {
    const bool a = has(pair[0]), b = has(pair[1]);
    // Half a pair fails at once, and at least one whole pair is needed: H, V passes, H, V, X fails
    // for the missing Y, and a group with none of the six fails at the end.
    if (a != b) return false;
    anyWhole = anyWhole || a;
  }
  return anyWhole;
}

void CGridTypeLists::fillOwnLists() {
  CLangStrings& texts = CLangStrings::instance();
  if (CNameIDArray* bands = list(kBandRangeTypes))
    for (const OwnEntry& e : kBandRangeTexts) bands->addItem(e.id, texts.Load(e.name), texts.Load(e.comment));
  if (CNameIDArray* signals = list(kSignalTypes))
    for (const OwnEntry& e : kSignalTypeTexts) signals->addItem(e.id, texts.Load(e.name), {});
}

HRESULT CGridTypeLists::prepare() {
  if (!ready()) return E_FAIL;
  fillOwnLists();
  // Runs after fillOwnLists because prepareLists looks up the signal-type names there; on a first
  // run in the other order they would come back empty. ready() has already created the template.
  if (CMachineTemplate* t = existingTemplate()) t->prepareLists(*this, existing(kUnitTypes));
  return S_OK;
}

}  // namespace rigeditor
