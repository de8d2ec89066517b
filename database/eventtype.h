#pragma once

// The kinds of logged event, stored in event_log.event_type_id; the numbers
// never change.
enum EventType
{
    CONNECT = 0,
    ADD_COMP = 1,
    CONFIG_COMP = 2,
    DEL_COMP = 3,
    DIAG_REQUEST = 4,
    ALARM = 5,
    RESET_ALARM = 6,
    CONFIRM_ALARM = 7,
    NOT_CONFIG_COMP = 8,
    DISCONNECT = 9,
    ERROR_LOG = 10,
    MONITORING_ON = 11,
    DBSIZE_PRECRITICAL = 12,
    DB_CLEAN_UP = 13,
    AUTH_FAIL = 14,
    SESSION_SUSPEND = 15,
    SESSION_RESUME = 16,
    SESSION_START = 17,
    SESSION_END = 18,
};

// event_log.event_processed
enum EventProcessed
{
    EventAwaitsConfirmation = 0,
    EventConfirmed = 1,
    EventNeedsNoConfirmation = 255,
};
