// The channel model of the online device property page (see channelmap.h).
#include "channelmap.h"

#include <algorithm>

#include "qxcont/objcont.h"
#include "qxfwui/viewer.h"

namespace surveygatherview {

QString ClampLinkEditText(const QString& text, int maximum) {
  // The base's reader limits to 1 .. 10^9 first.
  const long long value = std::min<long long>(ClampNumericText(text).toLongLong(), maximum);
  return QString::number(std::max<long long>(value, 1));
}

void FillChannelMap(ChannelMap& map, std::vector<PointInfo>& points, const OBJID* stored, ULONG count, LONG kind) {
  if (!map.empty()) return;
  map.entries.assign(count, 0);
  map.changed.assign(count, false);
  if (!stored) return;
  for (ULONG i = 0; i < count; ++i) {
    if (stored[i] == INVALID_OBJID) continue;
    const auto it = std::find_if(points.begin(), points.end(), [&](const PointInfo& p) { return p.point == stored[i]; });
    if (it == points.end() || it->kind != kind) continue;
    map.entries[i] = static_cast<ULONG>(it - points.begin()) + 1;
    it->used = true;
  }
}

bool FreeChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel) {
  if (channel >= map.entries.size() || map.entries[channel] == 0) return false;
  const ULONG old = map.entries[channel];
  if (old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = 0;
  map.changed[channel] = true;
  return true;
}

bool AssignChannel(ChannelMap& map, std::vector<PointInfo>& points, ULONG channel, ULONG pointIndex) {
  if (channel >= map.entries.size() || pointIndex >= points.size() || points[pointIndex].used) return false;
  const ULONG old = map.entries[channel];
  if (old != 0 && old <= points.size()) points[old - 1].used = false;
  map.entries[channel] = pointIndex + 1;
  map.changed[channel] = true;
  points[pointIndex].used = true;
  return true;
}

void StoreChannelMap(const ChannelMap& map, const std::vector<PointInfo>& points, OBJID* stored, ULONG count) {
  if (!stored) return;
  for (ULONG i = 0; i < count && i < map.entries.size(); ++i) {
    const ULONG entry = map.entries[i];
    if (entry != 0 && entry <= points.size())
      stored[i] = points[entry - 1].point;
    else if (map.changed[i])
      stored[i] = INVALID_OBJID;
  }
}

}  // namespace surveygatherview
