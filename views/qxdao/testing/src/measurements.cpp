/*
 * Fills a measurement database with test rows through bound INSERT statements. The row methods
 * supply SQL and values to run, which executes them in a transaction of its own and reads back the
 * new key. Failures of the main steps go to fail, which keeps the first one, so a test can make
 * many calls and check once. The schema has to be applied before rows are added, and keys returned
 * by the event methods feed the links and values that refer to them.
 */
#include "qxdao/testing/measurements.h"

#include <cstdio>

#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/paths.h"
#include "qx/text.h"

namespace qx::dao::testing {

namespace {

// Gives the code in hex, E_FAIL as 0x80004005, followed by the description of the thread's error
// object if there is one. GetErrorInfo takes that object off the thread, so its text can be
// fetched only once.
std::string describe(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string text = code;
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR d = nullptr;
    info->GetDescription(&d);
    if (d) text += ": " + qx::toUtf8(std::u16string_view(d, SysStringLen(d)));
    SysFreeString(d);
  }
  return text;
}

}  // namespace

void MeasurementBuilder::fail(const std::string& what, HRESULT hr) {
  // Later failures often follow from the first, for instance through a key of 0, so only the first
  // is kept. describe is not called for the others.
  if (error_.empty()) error_ = what + ": " + describe(hr);
}

HRESULT MeasurementBuilder::applySchema(const std::string& script) {
  qx::ComPtr<IARVSQLScriptor> s;
  HRESULT hr = conn_->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, s.put_void());
  if (FAILED(hr)) {
    fail("scriptor", hr);
    return hr;
  }
  std::u16string path = qx::toUtf16((qx::installDir() / "share" / "qx" / script).string());
  hr = s->ExecuteScriptFile(path.c_str());
  if (FAILED(hr)) fail("schema " + script, hr);
  return hr;
}

LONG MeasurementBuilder::run(const std::u16string& sql, const std::vector<std::pair<std::u16string, int64_t>>& longs,
                             const std::vector<std::pair<std::u16string, int64_t>>& times,
                             const std::vector<std::pair<std::u16string, double>>& floats,
                             const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& blobs,
                             const std::vector<std::pair<std::u16string, std::u16string>>& texts) {
  qx::ComPtr<IARVTransaction> t;
  HRESULT hr = conn_->StartTransaction(t.put());
  // fail returns nothing; the comma operator makes 0 the result after recording the error.
  if (FAILED(hr)) return fail("StartTransaction", hr), 0;
  qx::ComPtr<IARVDataSet> ds;
  hr = t->NewQuery(sql.c_str(), ds.put());
  if (FAILED(hr)) return fail(qx::toUtf8(sql), hr), 0;
  for (const auto& [n, v] : longs) ds->SetParamAsLong(n.c_str(), static_cast<LONG>(v), FALSE);
  for (const auto& [n, v] : times) {
    // Splits the tick count into the two halves of a FILETIME: 0x100000002 gives high 1 and low 2.
    auto u = static_cast<uint64_t>(v);
    ds->SetParamAsDateTime(n.c_str(), FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)}, FALSE);
  }
  // Values are bound in float precision, so a test should compare 0.1 with 0.1f and not with the
  // double.
  for (const auto& [n, v] : floats) ds->SetParamAsFloat(n.c_str(), static_cast<float>(v), FALSE);
  for (const auto& [n, v] : blobs) {
    // The buffer structure wants a non-const pointer, hence the cast. It points into the caller's
    // vector, which outlives Execute below.
    BYTE_BUFFER_tag b{static_cast<DWORD>(v.size()), const_cast<BYTE*>(v.data())};
    ds->SetParamAsBinary(n.c_str(), &b, FALSE);
  }
  for (const auto& [n, v] : texts) ds->SetParamAsString(n.c_str(), v.c_str(), FALSE);
  hr = ds->Execute();
  if (FAILED(hr)) return fail(qx::toUtf8(sql), hr), 0;
  // Tests the very start of the text: a leading blank or a lower-case "insert" still executes but
  // answers 0.
  if (sql.rfind(u"INSERT", 0) != 0) return 0;
  qx::ComPtr<IARVDataSet> id;
  // Asked in the same transaction, straight after the insert, so that no other statement of this
  // builder can change the identity in between.
  hr = t->NewQuery(u"SELECT @@IDENTITY AS counter", id.put());
  if (FAILED(hr) || FAILED(hr = id->Open())) return fail("identity", hr), 0;
  LONG v = 0;
  id->GetAsLONG(u"counter", &v);
  return v;
}

LONG MeasurementBuilder::machineEvent(LONG machineId, int64_t time) {
  // Both enum columns are fixed at 0; only machine and time vary.
  return run(u"INSERT INTO tmachine_events (machine_id, enum_group_id, enum_id, event_time) VALUES (:m, 0, 0, :t)",
             {{u"m", machineId}}, {{u"t", time}});
}

LONG MeasurementBuilder::pointEvent(LONG pointSettingId, LONG machineId, int64_t time, LONG subMachineId) {
  return run(u"INSERT INTO tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time) "
             u"VALUES (:ps, :m, :sm, :t)",
             {{u"ps", pointSettingId}, {u"m", machineId}, {u"sm", subMachineId}}, {{u"t", time}});
}

void MeasurementBuilder::linkMachinePoint(LONG machineEventId, LONG pointEventId) {
  // The link type is fixed at 0 here, while the two event link methods below take it from the
  // caller.
  run(u"INSERT INTO tmachine_point_event_links (machine_event_id, point_event_id, link_type_id) VALUES (:me, :pe, 0)",
      {{u"me", machineEventId}, {u"pe", pointEventId}});
}

void MeasurementBuilder::linkMachineEvents(LONG cause, LONG consequence, LONG linkType) {
  run(u"INSERT INTO tmachine_event_links (cause_machine_event_id, conseq_machine_event_id, link_type_id) "
      u"VALUES (:c, :q, :l)",
      {{u"c", cause}, {u"q", consequence}, {u"l", linkType}});
}

void MeasurementBuilder::linkPointEvents(LONG cause, LONG consequence, LONG linkType) {
  run(u"INSERT INTO tpoint_event_links (cause_point_event_id, conseq_point_event_id, link_type_id) "
      u"VALUES (:c, :q, :l)",
      {{u"c", cause}, {u"q", consequence}, {u"l", linkType}});
}

void MeasurementBuilder::machine(LONG machineId, LONG segmentId, const std::u16string& name) {
  // The caller chooses the machine key. The empty braces stand for times, floats and blobs, to
  // reach the texts argument.
  run(u"INSERT INTO tmachines (machine_id, segment_id, machine_name) VALUES (:id, :s, :n)",
      {{u"id", machineId}, {u"s", segmentId}}, {}, {}, {}, {{u"n", name}});
}

void MeasurementBuilder::pointSetting(LONG pointSettingId, const std::u16string& name) {
  run(u"INSERT INTO tpoint_settings (point_setting_id, point_setting_name) VALUES (:id, :n)", {{u"id", pointSettingId}},
      {}, {}, {}, {{u"n", name}});
}

void MeasurementBuilder::paramSetting(LONG paramSettingId, LONG pointSettingId, LONG unitTypeId) {
  run(u"INSERT INTO tparam_settings (param_setting_id, point_setting_id, unit_type_id) VALUES (:id, :p, :u)",
      {{u"id", paramSettingId}, {u"p", pointSettingId}, {u"u", unitTypeId}});
}

LONG MeasurementBuilder::paramValue(LONG paramSettingId, LONG pointEventId, double value) {
  // Each value goes into parameter group index 0.
  return run(u"INSERT INTO tparam_values (param_setting_id, point_event_id, param_group_index, param_value) "
             u"VALUES (:s, :pe, 0, :v)",
             {{u"s", paramSettingId}, {u"pe", pointEventId}}, {}, {{u"v", value}});
}

LONG MeasurementBuilder::phaseValue(LONG phaseSettingId, LONG pointEventId, double value) {
  return run(u"INSERT INTO tphase_values (phase_setting_id, point_event_id, phase_value) VALUES (:s, :pe, :v)",
             {{u"s", phaseSettingId}, {u"pe", pointEventId}}, {}, {{u"v", value}});
}

LONG MeasurementBuilder::wave(LONG waveSettingId, LONG pointEventId, const std::vector<uint8_t>& data) {
  // The data row comes first because the value row stores its key. If this insert fails, dataId is
  // 0 and the second one still runs, but lastError() keeps telling of the first.
  LONG dataId = run(u"INSERT INTO twave_data (wave_data, wave_validity) VALUES (:d, 1)", {}, {}, {}, {{u"d", data}});
  return run(u"INSERT INTO twave_values (wave_setting_id, point_event_id, wave_data_id) VALUES (:s, :pe, :d)",
             {{u"s", waveSettingId}, {u"pe", pointEventId}, {u"d", dataId}});
}

LONG MeasurementBuilder::spectrum(LONG spectrumSettingId, LONG pointEventId, const std::vector<uint8_t>& data) {
  LONG dataId =
      run(u"INSERT INTO tspectrum_data (spectrum_data, spectrum_validity) VALUES (:d, 1)", {}, {}, {}, {{u"d", data}});
  // The result is the key of the value row, not dataId, as in wave.
  return run(u"INSERT INTO tspectrum_values (spectrum_setting_id, point_event_id, spectrum_data_id) "
             u"VALUES (:s, :pe, :d)",
             {{u"s", spectrumSettingId}, {u"pe", pointEventId}, {u"d", dataId}});
}

void MeasurementBuilder::syncData(LONG waveDataId, LONG pointSettingId, const std::vector<uint8_t>& data,
                                  LONG revolutions) {
  // The marker :r stands twice, so one binding fills both rev_number and count: 8 revolutions
  // store 8 in each. waveDataId goes into the same column name that wave fills with its data row's
  // key, which is not the key wave returns.
  run(u"INSERT INTO tsync_data (sync_data, time_precision, rev_number, point_number, wave_data_id, count, "
      u"point_setting_id) VALUES (:d, 0, :r, 0, :w, :r, :p)",
      {{u"r", revolutions}, {u"w", waveDataId}, {u"p", pointSettingId}}, {}, {}, {{u"d", data}});
}

}  // namespace qx::dao::testing
