-- synchronisation records keep the order they were written in
CREATE TABLE tsync_data_ordered (
  sync_data_id {ID}, sync_data {BLOB}, time_precision {INT}, rev_number {BIGINT}, ratio {FLOAT},
  name {TEXT}, kept {BOOL}, at {TIME}, code {KEY},
  wave_data_id {INT} NOT NULL REFERENCES twave_data (wave_data_id) ON DELETE CASCADE);
/* {TEXT} in a comment */ INSERT INTO tsync_data_ordered (sync_data) SELECT sync_data FROM tsync_data;
ALTER TABLE tsync_data_ordered RENAME TO tsync_data;
