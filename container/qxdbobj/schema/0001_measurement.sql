-- migration 1: plant structure, settings, events, measured values, versions, units and code tables
--
-- Keys of structure and settings rows are given by the caller ({KEY}); rows that the program
-- reads back by identity have one ({ID}). Times are 64-bit file times ({TIME}). Deleting an event
-- deletes its values and links; deleting a waveform or spectrum data row deletes the value rows
-- (and synchronisation rows) that use it; deleting a calculated parameter's settings deletes its
-- links.

-- Plant structure
CREATE TABLE tplants (
  plant_id {KEY}, plant_name {TEXT}, plant_code {TEXT}, state_group_id {INT}, state_id {INT}, comment {TEXT});
CREATE TABLE tsegments (
  segment_id {KEY}, plant_id {INT}, parent_segment_id {INT}, segment_type_id {INT}, segment_name {TEXT},
  segment_code {TEXT}, state_group_id {INT}, state_id {INT}, comment {TEXT});
CREATE TABLE tmachines (
  machine_id {KEY}, segment_id {INT}, model_id {INT}, serial_number {TEXT}, machine_name {TEXT},
  machine_code {TEXT}, state_group_id {INT}, state_id {INT}, comment {TEXT});
CREATE TABLE tsub_machines (
  sub_machine_id {KEY}, machine_id {INT}, sub_model_id {INT}, sub_machine_name {TEXT}, sub_machine_code {TEXT},
  serial_number {TEXT}, state_group_id {INT}, state_id {INT}, comment {TEXT});
CREATE TABLE tmodels (
  model_id {KEY}, model_name {TEXT}, model_picture {BLOB}, picture_type {TEXT}, manufacturer {TEXT},
  comment {TEXT}, data_source {INT});
CREATE TABLE tsub_models (
  sub_model_id {KEY}, parent_model_id {INT}, child_model_id {INT}, sub_model_name {TEXT}, comment {TEXT});
CREATE INDEX tsegments_plant ON tsegments (plant_id);
CREATE INDEX tsegments_parent ON tsegments (parent_segment_id);
CREATE INDEX tmachines_segment ON tmachines (segment_id);
CREATE INDEX tsub_machines_machine ON tsub_machines (machine_id);

-- Points and transducers
CREATE TABLE tmodel_variables (
  model_variable_id {KEY}, model_id {INT}, model_variable_name {TEXT}, comment {TEXT});
CREATE TABLE tpoint_settings (
  point_setting_id {KEY}, direction_type_id {INT}, point_group_index {INT}, transducer_model_id {INT},
  is_change {INT}, point_setting_name {TEXT}, point_code_suffix {TEXT}, comment {TEXT});
CREATE TABLE tpoints (
  point_id {KEY}, model_id {INT}, point_setting_id {INT}, sub_model_id {INT}, machine_id {INT},
  transducer_model_id {INT}, transducer_sence {FLOAT}, transducer_offset {FLOAT}, transducer_serial_number {TEXT},
  point_name {TEXT}, point_number {INT}, state_group_id {INT}, state_id {INT}, comment {TEXT});
CREATE TABLE ttransducers (
  transducer_id {KEY}, transducer_model_id {INT}, transducer_name {TEXT}, serial_number {TEXT}, sence {FLOAT},
  "offset" {FLOAT}, comment {TEXT});
CREATE INDEX tpoints_setting ON tpoints (point_setting_id, machine_id, sub_model_id);
CREATE INDEX tpoints_machine ON tpoints (machine_id);

-- Spectrum and waveform settings
CREATE TABLE tspectrum_settings (
  spectrum_setting_id {KEY}, point_setting_id {INT}, unit_type_id {INT}, spectrum_type_id {INT},
  high_frequency {FLOAT}, low_frequency {FLOAT}, lines {INT}, high_frequency_system {FLOAT},
  low_frequency_system {FLOAT}, lines_system {INT}, window_type_id {INT}, overlap_value {FLOAT},
  average_type_id {INT}, average_attenuation {FLOAT}, average_number {INT}, average_sync_type_id {INT},
  is_envelope {BOOL}, filter_center_frequency {FLOAT}, filter_passband_setup_id {INT}, filter_passband {FLOAT},
  spectrum_setting_name {TEXT}, comment {TEXT});
CREATE TABLE twave_settings (
  wave_setting_id {KEY}, point_setting_id {INT}, unit_type_id {INT}, is_synchro {BOOL}, high_frequency {FLOAT},
  samples {INT}, high_frequency_system {FLOAT}, samples_system {INT}, average_type_id {INT},
  average_attenuation {FLOAT}, average_number {INT}, average_sync_type_id {INT}, wave_setting_name {TEXT},
  comment {TEXT});
CREATE INDEX tspectrum_settings_point ON tspectrum_settings (point_setting_id);
CREATE INDEX twave_settings_point ON twave_settings (point_setting_id);

-- Parameter, phase and region settings
CREATE TABLE tparam_settings (
  param_setting_id {KEY}, point_setting_id {INT}, unit_type_id {INT}, band_type_id {INT}, band_low_range {FLOAT},
  band_high_range {FLOAT}, band_central_frequency {TEXT}, param_setting_name {TEXT}, comment {TEXT},
  spectrum_setting_id {INT});
CREATE TABLE tphase_settings_ex (phase_setting_id {KEY}, band_setting_id {INT});
CREATE TABLE tparam_regions (
  param_region_id {KEY}, param_setting_id {INT}, param_region_type_id {INT}, is_active {BOOL},
  high_alarm_level {FLOAT}, high_warning_level {FLOAT}, low_warning_level {FLOAT}, low_alarm_level {FLOAT},
  time_interval {INT}, time_delay {INT}, high_alarm_hysteresis {FLOAT}, high_warning_hysteresis {FLOAT},
  low_warning_hysteresis {FLOAT}, low_alarm_hysteresis {FLOAT}, life_remaning {INT}, param_region_name {TEXT},
  comment {TEXT});
CREATE INDEX tparam_settings_point ON tparam_settings (point_setting_id);
CREATE INDEX tparam_regions_setting ON tparam_regions (param_setting_id);

-- Machine event settings, enumerations
CREATE TABLE tmachine_event_settings (
  machine_event_setting_id {KEY}, model_id {INT}, machine_event_type_id {INT}, agent_id {INT},
  machine_event_name {TEXT}, comment {TEXT});
CREATE TABLE tenum_types (
  enum_group_id {INT} NOT NULL, locale_id {INT} NOT NULL, enum_id {INT} NOT NULL, enum_name {TEXT},
  enum_symbol {TEXT}, enum_color {BIGINT}, PRIMARY KEY (enum_group_id, locale_id, enum_id));

-- Calculated parameters
CREATE TABLE tcalculated_param_settings (param_setting_id {KEY}, formula {TEXT});
CREATE TABLE tcalculated_param_wave_links (
  calc_param_setting_id {INT} NOT NULL REFERENCES tcalculated_param_settings (param_setting_id) ON DELETE CASCADE,
  wave_setting_id {INT}, calculated_paramsetting__name {TEXT}, comment {TEXT}, data_type {BIGINT},
  param_type {BIGINT});
CREATE TABLE tcalculated_param_spectrum_links (
  calc_param_setting_id {INT} NOT NULL REFERENCES tcalculated_param_settings (param_setting_id) ON DELETE CASCADE,
  spectrum_setting_id {INT}, calculated_paramsetting__name {TEXT}, comment {TEXT}, data_type {BIGINT},
  param_type {BIGINT});
CREATE TABLE tcalculated_param_param_links (
  calc_param_setting_id {INT} NOT NULL REFERENCES tcalculated_param_settings (param_setting_id) ON DELETE CASCADE,
  param_setting_id {INT}, calculated_paramsetting__name {TEXT}, comment {TEXT}, data_type {BIGINT},
  param_type {BIGINT});
CREATE INDEX tcalc_wave_links_calc ON tcalculated_param_wave_links (calc_param_setting_id);
CREATE INDEX tcalc_spectrum_links_calc ON tcalculated_param_spectrum_links (calc_param_setting_id);
CREATE INDEX tcalc_param_links_calc ON tcalculated_param_param_links (calc_param_setting_id);

-- Events and their links
CREATE TABLE tpoint_events (
  point_event_id {ID}, point_setting_id {INT}, machine_id {INT}, sub_machine_id {INT},
  point_event_time {TIME} NOT NULL, point_event_group_index {INT}, point_event_synchro_index {INT},
  comment {TEXT});
CREATE TABLE tmachine_events (
  machine_event_id {ID}, machine_id {INT}, enum_group_id {INT}, enum_id {INT}, event_time {TIME} NOT NULL,
  agent_id {INT}, comment {TEXT});
CREATE TABLE tmachine_event_links (
  cause_machine_event_id {INT} NOT NULL REFERENCES tmachine_events (machine_event_id) ON DELETE CASCADE,
  conseq_machine_event_id {INT} NOT NULL REFERENCES tmachine_events (machine_event_id) ON DELETE CASCADE,
  link_type_id {INT}, comment {TEXT});
CREATE TABLE tpoint_event_links (
  cause_point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  conseq_point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  link_type_id {INT}, comment {TEXT});
CREATE TABLE tmachine_point_event_links (
  machine_event_id {INT} NOT NULL REFERENCES tmachine_events (machine_event_id) ON DELETE CASCADE,
  point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  link_type_id {INT}, comment {TEXT});
CREATE INDEX tpoint_events_point ON tpoint_events (point_setting_id, machine_id, sub_machine_id);
CREATE INDEX tpoint_events_time ON tpoint_events (point_event_time);
CREATE INDEX tmachine_events_machine ON tmachine_events (machine_id, event_time);
CREATE INDEX tmachine_events_time ON tmachine_events (event_time);
CREATE INDEX tmachine_event_links_cause ON tmachine_event_links (cause_machine_event_id);
CREATE INDEX tmachine_event_links_conseq ON tmachine_event_links (conseq_machine_event_id);
CREATE INDEX tpoint_event_links_cause ON tpoint_event_links (cause_point_event_id);
CREATE INDEX tpoint_event_links_conseq ON tpoint_event_links (conseq_point_event_id);
CREATE INDEX tmachine_point_event_links_machine ON tmachine_point_event_links (machine_event_id);
CREATE INDEX tmachine_point_event_links_point ON tmachine_point_event_links (point_event_id);

-- Measured values
CREATE TABLE tparam_values (
  param_value_id {ID}, param_setting_id {INT} NOT NULL,
  point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  param_group_index {INT}, param_value {FLOAT}, comment {TEXT});
CREATE TABLE tphase_values (
  phase_value_id {ID}, phase_setting_id {INT} NOT NULL,
  point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  phase_value {FLOAT}, comment {TEXT});
CREATE TABLE tparam_region_values (
  param_region_value_id {ID}, param_region_id {INT} NOT NULL,
  point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  alarm_enum_id {INT}, comment {TEXT});
CREATE TABLE tcalculated_param_values (
  calculated_param_value_id {ID}, calculated_param_setting_id {INT} NOT NULL,
  point_event_id {INT} NOT NULL REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  calculated_param_value {FLOAT}, comment {TEXT});
CREATE TABLE twave_data (wave_data_id {ID}, wave_data {BLOB}, wave_validity {BOOL}, synchro_data {BLOB});
CREATE TABLE twave_values (
  wave_value_id {ID}, wave_setting_id {INT} NOT NULL,
  point_event_id {INT} REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  wave_data_id {INT} NOT NULL REFERENCES twave_data (wave_data_id) ON DELETE CASCADE, comment {TEXT});
CREATE TABLE tsync_data (
  sync_data {BLOB}, time_precision {INT}, rev_number {INT}, point_number {INT},
  wave_data_id {INT} NOT NULL REFERENCES twave_data (wave_data_id) ON DELETE CASCADE, count {INT},
  point_setting_id {INT});
CREATE TABLE tspectrum_data (spectrum_data_id {ID}, spectrum_data {BLOB}, spectrum_validity {BOOL});
CREATE TABLE tspectrum_values (
  spectrum_value_id {ID}, spectrum_setting_id {INT} NOT NULL,
  point_event_id {INT} REFERENCES tpoint_events (point_event_id) ON DELETE CASCADE,
  spectrum_data_id {INT} NOT NULL REFERENCES tspectrum_data (spectrum_data_id) ON DELETE CASCADE,
  comment {TEXT});
CREATE INDEX tparam_values_event ON tparam_values (point_event_id);
CREATE INDEX tparam_values_setting ON tparam_values (param_setting_id, point_event_id);
CREATE INDEX tphase_values_event ON tphase_values (point_event_id);
CREATE INDEX tphase_values_setting ON tphase_values (phase_setting_id, point_event_id);
CREATE INDEX tparam_region_values_event ON tparam_region_values (point_event_id);
CREATE INDEX tparam_region_values_region ON tparam_region_values (param_region_id, point_event_id);
CREATE INDEX tcalculated_param_values_event ON tcalculated_param_values (point_event_id);
CREATE INDEX tcalculated_param_values_setting ON tcalculated_param_values (calculated_param_setting_id, point_event_id);
CREATE INDEX twave_values_event ON twave_values (point_event_id);
CREATE INDEX twave_values_setting ON twave_values (wave_setting_id, point_event_id);
CREATE INDEX twave_values_data ON twave_values (wave_data_id);
CREATE INDEX tsync_data_wave ON tsync_data (wave_data_id);
CREATE INDEX tspectrum_values_event ON tspectrum_values (point_event_id);
CREATE INDEX tspectrum_values_setting ON tspectrum_values (spectrum_setting_id, point_event_id);
CREATE INDEX tspectrum_values_data ON tspectrum_values (spectrum_data_id);

-- Version and system of units
CREATE TABLE tversion_info (
  version_name {TEXT} NOT NULL PRIMARY KEY, major_num {BIGINT}, minor_num {BIGINT}, release_num {BIGINT});
-- At most one row: a second insert breaks the key.
CREATE TABLE tnotation_current (
  notation_type_id {INT}, single_row {INT} NOT NULL DEFAULT 1 PRIMARY KEY CHECK (single_row = 1));
CREATE TABLE tunit_type_group_links (unit_type_id {BIGINT} NOT NULL, unit_group_type_id {BIGINT} NOT NULL);
CREATE TABLE tunit_type_notation_links (unit_type_id {BIGINT} NOT NULL, notation_type_id {INT} NOT NULL);

-- Code tables, one row per code and language
CREATE TABLE tenum_group_types (
  enum_group_id {INT} NOT NULL, locale_id {INT} NOT NULL, enum_group_name {TEXT}, PRIMARY KEY (enum_group_id, locale_id));
CREATE TABLE tsegment_types (
  segment_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, segment_type_name {TEXT},
  PRIMARY KEY (segment_type_id, locale_id));
CREATE TABLE toutput_types (
  output_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, output_type_name {TEXT},
  PRIMARY KEY (output_type_id, locale_id));
CREATE TABLE tspectrum_types (
  spectrum_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, spectrum_type_name {TEXT},
  PRIMARY KEY (spectrum_type_id, locale_id));
CREATE TABLE twindow_types (
  window_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, window_type_name {TEXT},
  PRIMARY KEY (window_type_id, locale_id));
CREATE TABLE taverage_types (
  average_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, average_type_name {TEXT},
  PRIMARY KEY (average_type_id, locale_id));
CREATE TABLE taverage_sync_types (
  average_sync_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, average_sync_type_name {TEXT},
  PRIMARY KEY (average_sync_type_id, locale_id));
CREATE TABLE ttransducer_types (
  transducer_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, transducer_type_name {TEXT},
  PRIMARY KEY (transducer_type_id, locale_id));
CREATE TABLE tdevice_types (
  device_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, device_type_name {TEXT},
  PRIMARY KEY (device_type_id, locale_id));
CREATE TABLE tmodel_types (
  model_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, model_type_name {TEXT},
  PRIMARY KEY (model_type_id, locale_id));
CREATE TABLE tsub_model_types (
  sub_model_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, sub_model_type_name {TEXT},
  PRIMARY KEY (sub_model_type_id, locale_id));
CREATE TABLE tlink_types (
  link_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, link_type_name {TEXT}, PRIMARY KEY (link_type_id, locale_id));
CREATE TABLE tagent_types (
  agent_id {INT} NOT NULL, locale_id {INT} NOT NULL, agent_name {TEXT}, agent_comment {TEXT},
  PRIMARY KEY (agent_id, locale_id));
CREATE TABLE tnotation_types (
  notation_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, notation_type_name {TEXT}, notation_type_abbrev {TEXT},
  PRIMARY KEY (notation_type_id, locale_id));
CREATE TABLE tparam_region_types (
  param_region_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, param_region_type_name {TEXT},
  param_region_type_symbol {TEXT}, PRIMARY KEY (param_region_type_id, locale_id));
CREATE TABLE tunit_group_types (
  unit_group_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, unit_group_type_name {TEXT},
  unit_group_type_symbol {TEXT}, PRIMARY KEY (unit_group_type_id, locale_id));
CREATE TABLE tdirection_types (
  direction_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, direction_type_name {TEXT},
  direction_type_abbrev {TEXT}, direction_type_symbol {TEXT}, PRIMARY KEY (direction_type_id, locale_id));
CREATE TABLE tunit_types (
  unit_type_id {INT} NOT NULL, locale_id {INT} NOT NULL, unit_type_name {TEXT}, unit_type_abbrev {TEXT},
  PRIMARY KEY (unit_type_id, locale_id));
