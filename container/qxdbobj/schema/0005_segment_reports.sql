-- migration 5: segment reports of the machine shop servers and what a report points at
--
-- One report row per segment and reporting period, one machine row per machine and report (with
-- its run hours and recommendation), link rows to the regime and state changes of the period.
-- Deleting a report deletes its machine and link rows; deleting a regime or state change
-- deletes its links. Recommendations are enumeration values of group 9 unless the row says.
CREATE TABLE tsegment_report_data (
  report_data_id {ID}, segment_id {INT} NOT NULL, datetime_from {TIME} NOT NULL, datetime_to {TIME} NOT NULL,
  datetime_update {TIME});
CREATE INDEX IX_TSEGMENT_REPORT_DATA ON tsegment_report_data (segment_id, datetime_to, datetime_from);
CREATE TABLE tmachine_runhours (
  runhours_id {ID}, agent_id {INT}, machine_id {INT} NOT NULL, datetime_runhours {TIME}, run_hours {INT});
CREATE TABLE tmachine_recom (
  recom_id {ID}, agent_id {INT}, machine_id {INT} NOT NULL, datetime_recom {TIME},
  enum_group_id {INT} NOT NULL DEFAULT 9, enum_id {INT});
CREATE TABLE tmachine_regime (
  regime_id {ID}, agent_id {INT}, machine_id {INT} NOT NULL, datetime_regime {TIME} NOT NULL, enum_id {INT});
CREATE TABLE tmachine_state (
  state_id {ID}, agent_id {INT}, machine_id {INT} NOT NULL, datetime_state {TIME} NOT NULL, enum_id {INT});
CREATE TABLE tsegment_report_machine_data (
  report_data_id {INT} NOT NULL REFERENCES tsegment_report_data (report_data_id) ON DELETE CASCADE,
  machine_id {INT} NOT NULL, alarm {BOOL}, warning {BOOL}, runhours_id {INT}, recom_id {INT});
CREATE TABLE tsegment_report_machine_regime (
  report_data_id {INT} NOT NULL REFERENCES tsegment_report_data (report_data_id) ON DELETE CASCADE,
  machine_id {INT} NOT NULL,
  regime_id {INT} NOT NULL REFERENCES tmachine_regime (regime_id) ON DELETE CASCADE);
CREATE TABLE tsegment_report_machine_state (
  report_data_id {INT} NOT NULL REFERENCES tsegment_report_data (report_data_id) ON DELETE CASCADE,
  machine_id {INT} NOT NULL,
  state_id {INT} NOT NULL REFERENCES tmachine_state (state_id) ON DELETE CASCADE);
CREATE INDEX tsegment_report_machine_data_report ON tsegment_report_machine_data (report_data_id, machine_id);
CREATE INDEX tsegment_report_machine_regime_report ON tsegment_report_machine_regime (report_data_id, machine_id);
CREATE INDEX tsegment_report_machine_state_report ON tsegment_report_machine_state (report_data_id, machine_id);
CREATE INDEX tmachine_runhours_machine ON tmachine_runhours (machine_id, datetime_runhours);
CREATE INDEX tmachine_recom_machine ON tmachine_recom (machine_id, datetime_recom);
CREATE INDEX tmachine_regime_machine ON tmachine_regime (machine_id, datetime_regime);
CREATE INDEX tmachine_state_machine ON tmachine_state (machine_id, datetime_state);
