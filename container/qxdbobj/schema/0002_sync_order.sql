-- migration 2: synchronisation records keep the order they were written in
--
-- tsync_data gets an identity column; the records of a waveform are read back by it.
CREATE TABLE tsync_data_ordered (
  sync_data_id {ID}, sync_data {BLOB}, time_precision {INT}, rev_number {INT}, point_number {INT},
  wave_data_id {INT} NOT NULL REFERENCES twave_data (wave_data_id) ON DELETE CASCADE, count {INT},
  point_setting_id {INT});
INSERT INTO tsync_data_ordered (sync_data, time_precision, rev_number, point_number, wave_data_id, count,
  point_setting_id)
  SELECT sync_data, time_precision, rev_number, point_number, wave_data_id, count, point_setting_id FROM tsync_data;
DROP TABLE tsync_data;
ALTER TABLE tsync_data_ordered RENAME TO tsync_data;
CREATE INDEX tsync_data_wave ON tsync_data (wave_data_id, sync_data_id);
