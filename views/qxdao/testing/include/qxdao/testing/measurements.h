// Test-only. Builds measurement data in a container database through the database layer: the
// schema from the installed migrations, then machine and point events, their links, settings,
// parameter and phase values, waves, spectra and sync data. Every value is bound; each insert
// returns the new row's key. A failure is recorded (failed(), lastError()) and answered with 0,
// so a test can assert once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "qx/comptr.h"

namespace qx::dao::testing {

class MeasurementBuilder {
 public:
  explicit MeasurementBuilder(IARVConnection* connection) : conn_(connection) {}

  // Runs the installed schema script (share/qx/<script>) on the connection.
  HRESULT applySchema(const std::string& script = "qx_41_tsql.meta");

  // Times are FILETIME tick counts.
  LONG machineEvent(LONG machineId, int64_t time);
  LONG pointEvent(LONG pointSettingId, LONG machineId, int64_t time, LONG subMachineId = 0);
  void linkMachinePoint(LONG machineEventId, LONG pointEventId);
  void linkMachineEvents(LONG cause, LONG consequence, LONG linkType = 0);
  void linkPointEvents(LONG cause, LONG consequence, LONG linkType = 0);
  // Structure and settings rows carry the container's keys.
  void machine(LONG machineId, LONG segmentId, const std::u16string& name);
  void pointSetting(LONG pointSettingId, const std::u16string& name);
  void paramSetting(LONG paramSettingId, LONG pointSettingId, LONG unitTypeId);
  LONG paramValue(LONG paramSettingId, LONG pointEventId, double value);
  LONG phaseValue(LONG phaseSettingId, LONG pointEventId, double value);
  // A wave (or spectrum) of raw bytes for a setting and a point event; returns the value's key.
  LONG wave(LONG waveSettingId, LONG pointEventId, const std::vector<uint8_t>& data);
  LONG spectrum(LONG spectrumSettingId, LONG pointEventId, const std::vector<uint8_t>& data);
  void syncData(LONG waveDataId, LONG pointSettingId, const std::vector<uint8_t>& data, LONG revolutions);

  // Runs any statement with integer markers; the new key of an INSERT, else 0.
  LONG run(const std::u16string& sql, const std::vector<std::pair<std::u16string, int64_t>>& longs = {},
           const std::vector<std::pair<std::u16string, int64_t>>& times = {},
           const std::vector<std::pair<std::u16string, double>>& floats = {},
           const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& blobs = {},
           const std::vector<std::pair<std::u16string, std::u16string>>& texts = {});

  bool failed() const { return !error_.empty(); }
  const std::string& lastError() const { return error_; }

 private:
  void fail(const std::string& what, HRESULT hr);
  IARVConnection* conn_;
  std::string error_;
};

}  // namespace qx::dao::testing
