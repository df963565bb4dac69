CREATE TABLE tasks (
  id          TEXT PRIMARY KEY,
  seq         INTEGER NOT NULL,
  input       TEXT NOT NULL,
  handler     TEXT NOT NULL,
  origin      TEXT NOT NULL,
  status      TEXT NOT NULL,
  name        TEXT NOT NULL,
  kind        TEXT NOT NULL,
  source      TEXT NOT NULL,
  trusted     INTEGER NOT NULL DEFAULT 0,
  resources   TEXT NOT NULL,
  save_dir    TEXT NOT NULL,
  path        TEXT NOT NULL DEFAULT '',
  size        INTEGER NOT NULL DEFAULT 0,
  downloaded  INTEGER NOT NULL DEFAULT 0,
  error       TEXT,
  created_at  INTEGER NOT NULL,
  finished_at INTEGER
);

CREATE INDEX tasks_seq ON tasks (seq);

CREATE TABLE progress (
  task_id    TEXT PRIMARY KEY REFERENCES tasks (id) ON DELETE CASCADE,
  engine     TEXT NOT NULL,
  state      BLOB NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
