CREATE TABLE batches (
  id         TEXT PRIMARY KEY,
  origin     TEXT NOT NULL,
  save_dir   TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

ALTER TABLE tasks ADD COLUMN batch_id TEXT NOT NULL DEFAULT '';

CREATE INDEX tasks_batch ON tasks (batch_id) WHERE batch_id <> '';
