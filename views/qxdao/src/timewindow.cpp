#include "qxdao/timewindow.h"

#include "arvdb/arvdb.h"
#include "qx/oleauto.h"

namespace qx::dao {

TimeWindow TimeWindowOf(HRESULT readResult, const tagIntervProfile& profile) {
  TimeWindow w;
  if (readResult != S_OK || profile.mode == kIntervModeAll) return w;
  w.applies = true;
  w.start = profile.from;
  w.end = profile.to;
  return w;
}

TimeWindow ReadTimeWindow(IObjectContainer* container) {
  tagIntervProfile profile;
  HRESULT hr = ReadIntervProfile(&profile, container);
  return TimeWindowOf(hr, profile);
}

void AppendTimeCondition(std::u16string& sql, const TimeWindow& window, std::u16string_view column) {
  if (!window.applies) return;
  sql += u" AND ";
  sql += u"( ";
  sql += column;
  sql += u" >=:t1)";
  sql += u" AND ";
  sql += u"( ";
  sql += column;
  sql += u" <=:t2)";
}

HRESULT BindTimeWindow(IARVDataSet* dataSet, const TimeWindow& window) {
  if (!window.applies) return S_OK;
  if (!dataSet) return E_POINTER;
  HRESULT hr = dataSet->SetParamAsDateTime(u"t1", window.start, FALSE);
  if (FAILED(hr)) return hr;
  return dataSet->SetParamAsDateTime(u"t2", window.end, FALSE);
}

DATE OleDateOf(FILETIME time) {
  SYSTEMTIME st{};
  DATE date = 0;
  if (!FileTimeToSystemTime(&time, &st) || !SystemTimeToVariantTime(&st, &date)) return 0;
  return date;
}

}  // namespace qx::dao
