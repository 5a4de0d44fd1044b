// Texts of the reference data (unit and direction types) and the level texts of a region block.
#include <cassert>
#include <charconv>
#include <cstdio>

#include "insprep.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/textfit.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace qxreports {
namespace {

// Goes from the container to its globals, opens the shared reference data there and asks for the
// table of this kind in the resource language. A null container, a failed call or a null result
// gives an empty string, so callers cannot tell an unknown type from unreachable reference data.
std::u16string refText(IObjectContainer* container, REFGUID kind, LONG type, int textKind) {
  assert(textKind >= 0 && textKind <= 2);
  if (!container) return {};
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  if (FAILED(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals ||
      FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) || !refData ||
      FAILED(refData->QueryRefData(TResLoader().Language(), 1, nullptr, kind, table.put_void())) || !table)
    return {};
  const ULONG row = table->FindId(type);
  // The getters below are called only with a row inside the table.
  if (row >= table->GetCount()) return {};
  const char16_t* text = textKind == 0 ? table->GetDesc(row) : textKind == 1 ? table->GetShort(row) : table->GetSymbol(row);
  return text ? std::u16string(text) : std::u16string();
}

// printf's "%.3G" in the C locale, whatever the process's locale.
std::u16string number3G(float v) {
  // Three significant digits of a float need about ten characters at most, as in -1.23e-30, so the
  // result code needs no check. No terminator is written; the loop must stop at r.ptr.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 3);
  std::u16string out;
  for (const char* p = buf; p != r.ptr; ++p) out.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
  if (out == u"inf" || out == u"-inf" || out == u"nan" || out == u"-nan")
    for (char16_t& c : out) c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// The room counts a terminator, as a fixed character field does: 16 keeps 15 units. It must be at
// least 1, since 0 would wrap around and cut nothing.
std::u16string limited(std::u16string s, size_t room) {
  if (s.size() > room - 1) s.resize(room - 1);
  return s;
}

}  // namespace

std::u16string UnitTypeText(IObjectContainer* container, LONG unitType, int kind) {
  return refText(container, REFDATA_UNIT_TYPES, unitType, kind);
}

std::u16string DirectionTypeText(IObjectContainer* container, LONG directionType, int kind) {
  return refText(container, REFDATA_DIRECTION_TYPES, directionType, kind);
}

// A null buffer or a length of 0 is left alone. Otherwise the whole buffer is zeroed first, so an
// empty text also clears old contents, and copying at most length - 1 units keeps the last zero as
// terminator.
void CopyUnitTypeText(IObjectContainer* container, LONG unitType, char16_t* buf, size_t length, int kind) {
  if (!buf || !length) return;
  std::fill(buf, buf + length, u'\0');
  const std::u16string text = UnitTypeText(container, unitType, kind);
  std::copy_n(text.begin(), qx::fittingLength(text, length - 1), buf);
}

// Band 0 takes the alarm levels, band 1 the warning levels, and other values mix both. The space
// after the levels stays even without a suffix, giving "2.5|10 ".
std::u16string LevelText(const InspResultsValues::Region& r, int band, bool hideLower, bool percent) {
  using F = InspResultsValues::RegionFlags;
  bool hasUpper = false, hasLower = false;
  float upper = 0, lower = 0;
  if (band == 0) {
    hasUpper = r.Flags & F::kHighAlarm, upper = r.HighAlarm;
    hasLower = r.Flags & F::kLowAlarm, lower = r.LowAlarm;
  } else if (band == 1) {
    hasUpper = r.Flags & F::kHighWarning, upper = r.HighWarning;
    hasLower = r.Flags & F::kLowWarning, lower = r.LowWarning;
  } else {
    // The order matters: a warning level read after its alarm level overwrites it, so 10 with a
    // warning of 5 shows 5.
    if (r.Flags & F::kHighAlarm) hasUpper = true, upper = r.HighAlarm;
    if (r.Flags & F::kHighWarning) hasUpper = true, upper = r.HighWarning;
    if (r.Flags & F::kLowAlarm) hasLower = true, lower = r.LowAlarm;
    if (r.Flags & F::kLowWarning) hasLower = true, lower = r.LowWarning;
  }
  std::u16string suffix;
  if (r.Flags & F::kTimeInterval) {
    // Adding half a day rounds to the nearest day: 129600 s gives 172800 / 86400 = 2, while 43199
    // s gives 0.
    const unsigned long days = (static_cast<unsigned long>(static_cast<uint32_t>(r.TimeInterval)) + 43200ul) / 86400ul;
    const wstrclass::wstring word = TResLoader().w(kIdsDays);
    std::u16string s = u" / ";
    for (char c : std::to_string(days)) s.push_back(static_cast<char16_t>(c));
    s += u" ";
    if (word.c_str()) s += word.c_str();
    suffix = limited(std::move(s), 20);
  }
  // Must come before the test for "-", so that a region whose lower level alone is set shows "-"
  // when that level is hidden.
  if (hideLower) hasLower = false;
  const std::u16string mark = percent ? u"%" : u"";
  const std::u16string lo = hasLower ? limited(number3G(lower) + mark, 16) : std::u16string();
  const std::u16string up = hasUpper ? limited(number3G(upper) + mark, 16) : std::u16string();
  if (!hasLower && !hasUpper) return u"-";
  // The parts can exceed the field together: "-4.56E-30%|-1.23E-30%", the space and a 19-unit
  // suffix make 41 units. The cut to 31 then takes the end of the suffix and spares the levels.
  return limited(lo + (hasLower && hasUpper ? u"|" : u"") + up + u" " + suffix, 32);
}

}  // namespace qxreports
