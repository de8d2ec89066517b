-- Quorvane monitoring database for SQLite (3.35 or later).
--
-- Creates a new database file, for example:
--   sqlite3 quorvane.db < sqlite.sql
-- Dates are stored as ISO 8601 texts with milliseconds ("2024-01-31T10:00:00.000",
-- local time), the form in which the programs bind them. Texts are stored as
-- they are.

-- Pages freed by the cleaner's purge are given back to the file system in
-- short steps (PRAGMA incremental_vacuum) that hold the write lock for a
-- moment each, not by a VACUUM that rewrites the whole file. Only settable
-- before the first table exists.
PRAGMA auto_vacuum = INCREMENTAL;
PRAGMA journal_mode = WAL;
-- 1: texts as they are. Files that an earlier console wrote (version 0) hold
-- the UTF-8 bytes of their texts as single characters; scripts/run puts such a
-- file aside and starts a new database, and marks a version-0 file whose texts
-- are plain (a restored dump carries no version) with this version.
PRAGMA user_version = 1;

CREATE TABLE computers (
    comp_id           INTEGER PRIMARY KEY AUTOINCREMENT,
    comp_name         TEXT    DEFAULT '',
    comp_desc         TEXT    DEFAULT '',
    comp_host         TEXT    DEFAULT '',
    comp_port         INTEGER NOT NULL DEFAULT 0,
    comp_login        TEXT    DEFAULT '',
    comp_password     TEXT    DEFAULT '',
    comp_configured   INTEGER NOT NULL DEFAULT 0,
    comp_full_request INTEGER NOT NULL DEFAULT 0
);
-- Duplicate check of the station dialog: by host and port.
CREATE INDEX idx_comp_host_port ON computers (comp_host, comp_port);

CREATE TABLE computer_parameters (
    comp_id           INTEGER NOT NULL,
    comp_param_fn     INTEGER NOT NULL,
    comp_param_number INTEGER NOT NULL,
    comp_param_value  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_param_comp_id_fn_num
    ON computer_parameters (comp_id, comp_param_fn, comp_param_number);

CREATE TABLE computer_alarms (
    comp_id          INTEGER NOT NULL,
    comp_param_fn    INTEGER NOT NULL,
    comp_param_alarm INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX pk_alarms_comp_fn ON computer_alarms (comp_id, comp_param_fn);

CREATE TABLE event_log (
    event_id          INTEGER PRIMARY KEY AUTOINCREMENT,
    event_type_id     INTEGER NOT NULL,
    comp_id           INTEGER NOT NULL DEFAULT 0,
    comp_name         TEXT    DEFAULT '',
    state_id          INTEGER NOT NULL DEFAULT 0,
    event_param_fn    INTEGER NOT NULL DEFAULT 0,
    event_param_name  TEXT    DEFAULT '',
    event_param_value INTEGER NOT NULL DEFAULT 0,
    event_date        TEXT    NOT NULL,
    event_processed   INTEGER NOT NULL DEFAULT 255
);
-- The report: one station's events of a period in date order (equal dates in
-- event_id order), read from the index alone; also one station's log page and
-- its newest event.
CREATE INDEX idx_n_report
    ON event_log (comp_id, event_date, event_id, event_type_id, event_param_fn, event_param_value);
-- The event log page, newest first, and the oldest-event cursor.
CREATE INDEX idx_event_date ON event_log (event_date, event_id);
-- The page of alarms waiting for confirmation, newest first.
CREATE INDEX idx_event_unprocessed_date ON event_log (event_date, event_id)
    WHERE event_processed = 0;
-- Alarm state: newest event of a parameter, last reset, newest error-log entry.
CREATE INDEX idx_event_comp_fn ON event_log (comp_id, event_param_fn, event_id);
CREATE INDEX idx_event_comp_type_fn ON event_log (comp_id, event_type_id, event_param_fn, event_id);
-- Alarms waiting for confirmation.
CREATE INDEX idx_event_unprocessed ON event_log (comp_id, event_param_fn)
    WHERE event_processed = 0;
-- Snapshots of events, and the purge of snapshots without events.
CREATE INDEX idx_event_state ON event_log (state_id);

CREATE TABLE state_log (
    state_id           INTEGER NOT NULL,
    comp_id            INTEGER NOT NULL,
    state_param_fn     INTEGER NOT NULL,
    state_param_number INTEGER NOT NULL,
    state_param_name   TEXT    DEFAULT '',
    state_param_value  INTEGER NOT NULL DEFAULT 0,
    state_param_alarm  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_state_id ON state_log (state_id, state_param_fn, state_param_number);
CREATE INDEX idx_state_comp ON state_log (comp_id);

-- Purge, done by the cleaner while the log is too large. SQLite has no stored
-- procedures, so each purge is an insert into a view whose trigger deletes:
--   INSERT INTO ClearLog (batch_size) VALUES (50000)
-- deletes up to that many of the oldest events.
CREATE VIEW ClearLog AS SELECT 0 AS batch_size WHERE 0;
CREATE TRIGGER ClearLog_run INSTEAD OF INSERT ON ClearLog
BEGIN
    DELETE FROM event_log
     WHERE event_id IN (SELECT event_id FROM event_log ORDER BY event_id LIMIT NEW.batch_size);
END;

-- Purge of snapshots that no event points to any more (their events were purged):
--   INSERT INTO ClearStates (batch_size) VALUES (100000)
--   SELECT deletedCount FROM ClearStates
-- deletes up to that many rows. So that one call holds the write lock only
-- briefly, it looks at the next 50,000 rows of state_log in state_id order
-- after those of the last call (a state_id's rows are never split), and the
-- calls go round the table. The select then gives how many rows the last call
-- deleted; -1 when it deleted none but the round is not over; 0 when it deleted
-- none and its window ended the round: none was left then. A call that
-- reached the batch size looks at the same window again.
CREATE TABLE clear_states_result (
    deletedCount  INTEGER NOT NULL,
    last_state_id INTEGER, -- the end of the last window; null at the start of a round
    window_end    INTEGER  -- the end of the current window; null when it ends the round
);
INSERT INTO clear_states_result (deletedCount) VALUES (0);
CREATE VIEW ClearStates AS SELECT 0 AS batch_size, deletedCount FROM clear_states_result;
CREATE TRIGGER ClearStates_run INSTEAD OF INSERT ON ClearStates
BEGIN
    UPDATE clear_states_result SET window_end =
        (SELECT state_id FROM state_log
          WHERE state_id > coalesce(clear_states_result.last_state_id, -9223372036854775808)
          ORDER BY state_id LIMIT 1 OFFSET 49999);
    DELETE FROM state_log
     WHERE rowid IN (SELECT s.rowid FROM state_log s
                      WHERE s.state_id > (SELECT coalesce(last_state_id, -9223372036854775808)
                                            FROM clear_states_result)
                        AND s.state_id <= (SELECT coalesce(window_end, 9223372036854775807)
                                             FROM clear_states_result)
                        AND NOT EXISTS (SELECT 1 FROM event_log e WHERE e.state_id = s.state_id)
                      LIMIT NEW.batch_size);
    UPDATE clear_states_result SET
        deletedCount = iif(changes() > 0 OR window_end IS NULL, changes(), -1),
        last_state_id = iif(changes() >= NEW.batch_size, last_state_id, window_end);
END;
