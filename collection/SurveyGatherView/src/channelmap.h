// The channel model of the online device property page: the points a device's channels can be
// given, the map of each channel set to those points, the clamp of the link edits, and the
// channel arrays written back into the device's template.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/types.h"

struct IObjectContainer;
struct IODRefDataDescShortSymbol;

namespace surveygatherview {

// The kind of a point, equal to the tag of the grid that takes it.
enum PointKindValue : LONG { kPointVibration = 0, kPointTacho = 1, kPointParameter = 2, kPointNone = 3 };

// The highest address the address edit and its up-down take: 125 is the master's own station
// address, 126 the commissioning default, 127 broadcast, and 128 cannot be encoded.
inline constexpr int kMaxDeviceAddress = 124;
inline constexpr int kMaxPortNumber = 128;

// A point the page offers.
struct PointInfo {
  bool used = false;  // a channel of the point's kind refers to it
  LONG kind = kPointNone;
  OBJID point{};
  std::u16string nameText;
  std::u16string codeText;
  bool codeRead = true;  // false: codeText is still to be read (PointCodeTextWith)
};

// One channel set of the device: per channel the 1-based index of its point in the point list,
// or 0 when free, and whether the user changed the channel since the load.
struct ChannelMap {
  std::vector<ULONG> entries;
  std::vector<bool> changed;
  bool empty() const { return entries.empty(); }
  void clear() {
    entries.clear();
    changed.clear();
  }
};

// The text of a link edit made valid: read as an integer (text without leading digits reads 0),
// limited to 1 .. maximum.
QString ClampLinkEditText(const QString& text, int maximum);

// Fills an empty map from the stored channels: a channel takes the first point of the list with
// its OBJID when that point is of the grid's kind (the point becomes used); else it stays free.
void FillChannelMap(ChannelMap& map, std::vector<PointInfo>& points, const OBJID* stored, ULONG count, LONG kind);

// The user frees a channel: its point is no longer used. False when it was free already.
bool FreeChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel);
// The user gives a channel the point of that index (0-based): the old point is freed, the new
// one used. False for a used point or a channel or index out of range.
bool AssignChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel, ULONG pointIndex);

// Writes the map into the template's channel array. A free channel that the user did not change
// keeps what it stores (a point the page does not offer stays linked); a channel freed by the
// user stores INVALID_OBJID.
void StoreChannelMap(const ChannelMap& map, const std::vector<PointInfo>& points, OBJID* stored, ULONG count);

// ---- the points below the device's scope ----

// The frequency units (unit group 13) in the loader's language; null when they cannot be had.
qx::ComPtr<IODRefDataDescShortSymbol> FrequencyUnits(IObjectContainer* container);
// The kind of a point by its setting children: exactly one Parameter (a frequency unit: tacho,
// another unit: parameter, unreadable: none); else exactly one Wave or one Spectrum: vibration;
// else none.
LONG PointKind(IObjectContainer* container, const OBJID& point, IODRefDataDescShortSymbol* frequencyUnits);
// The point's name; below a multi-channel point the parent's name, a backslash and the name. A
// single blank when a name, the parent or its class cannot be read.
std::u16string PointNameText(IObjectContainer* container, const OBJID& point);
// The same text for the stationary device's page: empty when the point's name cannot be read, the
// point's name alone when its parent, the parent's class or its name cannot be read.
std::u16string PointNameTextOrName(IObjectContainer* container, const OBJID& point);
// The point's number ("#" below 1), its direction's name and its designation (left out when it
// is a single blank), each after one separating blank; a single blank when the point's
// templates cannot be read.
std::u16string PointCodeText(IObjectContainer* container, const OBJID& point);

// The direction names in the loader's language; null when they cannot be had.
qx::ComPtr<IODRefDataDescShortSymbol> DirectionTypes(IObjectContainer* container);
// PointCodeText with the direction names already read (null: no direction part).
std::u16string PointCodeTextWith(IObjectContainer* container, const OBJID& point, IODRefDataDescShortSymbol* directions);

// Every point below the scope, in container order, with its kind and texts as the three
// functions above give them: one listing of the scope that brings the names, parents and the
// points' settings, each parent's class and name read once for its run of points. Without
// `codes` the code texts are left to be read (codeRead false). The listing's failure is returned.
HRESULT ReadPoints(IObjectContainer* container, const OBJID& scope, IODRefDataDescShortSymbol* frequencyUnits,
                   std::vector<PointInfo>& points, bool codes = true);

}  // namespace surveygatherview
