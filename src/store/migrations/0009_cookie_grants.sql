CREATE TABLE cookie_grants (
  plugin     TEXT NOT NULL,
  domain     TEXT NOT NULL,
  state      TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (plugin, domain)
);

CREATE TABLE cookie_audit (
  id      INTEGER PRIMARY KEY,
  at      INTEGER NOT NULL,
  plugin  TEXT NOT NULL,
  domain  TEXT NOT NULL,
  purpose TEXT NOT NULL,
  source  TEXT NOT NULL,
  task    TEXT NOT NULL DEFAULT ''
);

CREATE INDEX cookie_audit_plugin ON cookie_audit (plugin, id);
