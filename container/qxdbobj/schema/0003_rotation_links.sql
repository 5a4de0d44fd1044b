-- migration 3: which parameter each rotation variable of a machine element model takes its speed
-- from, written before a container is archived (the table mirrors the container; no key)
CREATE TABLE IF NOT EXISTS trotation_links (
  rotation_name {TEXT}, machine_model_id {INT}, model_id {INT}, parameter_settings_id {INT});
