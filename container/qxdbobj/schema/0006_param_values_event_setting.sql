-- migration 6: the values of a point event by setting, so that a reading of some settings of an
-- inspection seeks each point event's range of those settings instead of walking all its values
-- (the index it replaces is its prefix)
CREATE INDEX tparam_values_event_setting ON tparam_values (point_event_id, param_setting_id);
DROP INDEX tparam_values_event;
