-- migration 4: the events of a point in time order, for the newest measurement time of a point and
-- the converters' look-up of a point's archived record (the index it replaces is its prefix)
CREATE INDEX tpoint_events_point_time ON tpoint_events (point_setting_id, machine_id, sub_machine_id, point_event_time);
DROP INDEX tpoint_events_point;
