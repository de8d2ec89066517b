-- Quorvane monitoring database for Microsoft SQL Server (2008 or later).
--
-- For the database administrator: run with sqlcmd or Management Studio as a login
-- that may create databases. Before the first run, create the SQL Server login
-- that both programs use (the password is the site's own; neither program
-- contains one):
--   CREATE LOGIN OCMonUser WITH PASSWORD = '<password>', CHECK_POLICY = ON;
-- The cleaner shrinks the database files and rebuilds indexes, so the login is
-- made db_owner of the database below. The log file keeps the name Quorvane_LOG
-- and the data files stay in the filegroup PRIMARY: the cleaner names both.
-- Stored texts keep the programs' own encoding; Unicode columns hold it unchanged.

IF DB_ID(N'Quorvane') IS NULL
    CREATE DATABASE Quorvane;
GO
USE Quorvane;
GO
IF DATABASE_PRINCIPAL_ID(N'OCMonUser') IS NULL
    CREATE USER OCMonUser FOR LOGIN OCMonUser;
ALTER ROLE db_owner ADD MEMBER OCMonUser;
GO

CREATE TABLE dbo.computers (
    comp_id           int IDENTITY(1,1) NOT NULL CONSTRAINT pk_computers PRIMARY KEY,
    comp_name         nvarchar(1024) NULL     CONSTRAINT df_comp_name DEFAULT N'',
    comp_desc         nvarchar(max)  NULL     CONSTRAINT df_comp_desc DEFAULT N'',
    comp_host         nvarchar(255)  NULL     CONSTRAINT df_comp_host DEFAULT N'',
    comp_port         int            NOT NULL CONSTRAINT df_comp_port DEFAULT 0,
    comp_login        nvarchar(255)  NULL     CONSTRAINT df_comp_login DEFAULT N'',
    comp_password     nvarchar(255)  NULL     CONSTRAINT df_comp_password DEFAULT N'',
    comp_configured   int            NOT NULL CONSTRAINT df_comp_configured DEFAULT 0,
    comp_full_request int            NOT NULL CONSTRAINT df_comp_full_request DEFAULT 0
);
-- Duplicate check of the station dialog: by host and port.
CREATE NONCLUSTERED INDEX idx_comp_host_port ON dbo.computers (comp_host, comp_port);
GO

CREATE TABLE dbo.computer_parameters (
    comp_id           int NOT NULL,
    comp_param_fn     int NOT NULL,
    comp_param_number int NOT NULL,
    comp_param_value  int NOT NULL CONSTRAINT df_comp_param_value DEFAULT 0
);
CREATE CLUSTERED INDEX idx_param_comp_id_fn_num
    ON dbo.computer_parameters (comp_id, comp_param_fn, comp_param_number);
GO

CREATE TABLE dbo.computer_alarms (
    comp_id          int NOT NULL,
    comp_param_fn    int NOT NULL,
    comp_param_alarm int NOT NULL CONSTRAINT df_comp_param_alarm DEFAULT 0,
    CONSTRAINT pk_alarms_comp_fn PRIMARY KEY CLUSTERED (comp_id, comp_param_fn)
);
GO

CREATE TABLE dbo.event_log (
    event_id          int IDENTITY(1,1) NOT NULL CONSTRAINT pk_event_log PRIMARY KEY CLUSTERED,
    event_type_id     int            NOT NULL,
    comp_id           int            NOT NULL CONSTRAINT df_event_comp_id DEFAULT 0,
    comp_name         nvarchar(1024) NULL     CONSTRAINT df_event_comp_name DEFAULT N'',
    state_id          int            NOT NULL CONSTRAINT df_event_state_id DEFAULT 0,
    event_param_fn    int            NOT NULL CONSTRAINT df_event_param_fn DEFAULT 0,
    event_param_name  nvarchar(max)  NULL     CONSTRAINT df_event_param_name DEFAULT N'',
    event_param_value int            NOT NULL CONSTRAINT df_event_param_value DEFAULT 0,
    event_date        datetime       NOT NULL,
    event_processed   int            NOT NULL CONSTRAINT df_event_processed DEFAULT 255
);
-- The report (named in the report query's table hint): one station's events of
-- a period in date order.
CREATE NONCLUSTERED INDEX idx_n_report ON dbo.event_log (comp_id, event_date)
    INCLUDE (event_type_id, event_param_fn, event_param_value);
-- The event log page, newest first, and the oldest-event cursor.
CREATE NONCLUSTERED INDEX idx_event_date ON dbo.event_log (event_date, event_id);
-- The page of alarms waiting for confirmation, newest first.
CREATE NONCLUSTERED INDEX idx_event_unprocessed_date ON dbo.event_log (event_date, event_id)
    WHERE event_processed = 0;
-- Alarm state: newest event of a parameter, last reset, newest error-log entry.
CREATE NONCLUSTERED INDEX idx_event_comp_fn ON dbo.event_log (comp_id, event_param_fn, event_id);
CREATE NONCLUSTERED INDEX idx_event_comp_type_fn
    ON dbo.event_log (comp_id, event_type_id, event_param_fn, event_id);
-- Alarms waiting for confirmation.
CREATE NONCLUSTERED INDEX idx_event_unprocessed ON dbo.event_log (comp_id, event_param_fn)
    WHERE event_processed = 0;
-- Snapshots of events, and the purge of snapshots without events.
CREATE NONCLUSTERED INDEX idx_event_state ON dbo.event_log (state_id);
GO

CREATE TABLE dbo.state_log (
    state_id           int           NOT NULL,
    comp_id            int           NOT NULL,
    state_param_fn     int           NOT NULL,
    state_param_number int           NOT NULL,
    state_param_name   nvarchar(max) NULL     CONSTRAINT df_state_param_name DEFAULT N'',
    state_param_value  int           NOT NULL CONSTRAINT df_state_param_value DEFAULT 0,
    state_param_alarm  int           NOT NULL CONSTRAINT df_state_param_alarm DEFAULT 0
);
CREATE CLUSTERED INDEX idx_state_id ON dbo.state_log (state_id, state_param_fn, state_param_number);
CREATE NONCLUSTERED INDEX idx_state_comp ON dbo.state_log (comp_id);
GO

-- Purge, called by the cleaner while the log is too large:
--   [dbo].ClearLog 50000
-- deletes up to that many of the oldest events.
CREATE PROCEDURE dbo.ClearLog
    @batchSize int
AS
BEGIN
    SET NOCOUNT ON;
    DELETE FROM dbo.event_log
     WHERE event_id IN (SELECT TOP (@batchSize) event_id FROM dbo.event_log ORDER BY event_id);
END;
GO

-- Purge of snapshots that no event points to any more (their events were purged):
--   declare @deletedCount int; exec [Quorvane].[dbo].ClearStates 100000, @deletedCount out;
--   select @deletedCount
-- deletes up to that many rows; @deletedCount gives how many, 0 when none was left.
CREATE PROCEDURE dbo.ClearStates
    @batchSize int,
    @deletedCount int OUTPUT
AS
BEGIN
    SET NOCOUNT ON;
    DELETE TOP (@batchSize) s
      FROM dbo.state_log AS s
     WHERE NOT EXISTS (SELECT 1 FROM dbo.event_log AS e WHERE e.state_id = s.state_id);
    SET @deletedCount = @@ROWCOUNT;
END;
GO
