<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AddCompDialog</name>
    <message>
        <source>#DLG_ADD_COMP#</source>
        <translation>Add video station</translation>
    </message>
    <message>
        <source>#DLG_CONFIG_COMP#</source>
        <translation>Video station parameters</translation>
    </message>
    <message>
        <source>#COMP_NAME:#</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>#DESCRIPTION:#</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>#CONNECTION_PARAMS#</source>
        <translation>Connection parameters</translation>
    </message>
    <message>
        <source>#HOST:#</source>
        <translation>Host:</translation>
    </message>
    <message>
        <source>#PORT:#</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>#LOGIN:#</source>
        <translation>Login:</translation>
    </message>
    <message>
        <source>#PASSWORD:#</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>#AWAITING_CONNECTION#</source>
        <translation>Awaiting connection...</translation>
    </message>
    <message>
        <source>#AWAITING_RESPONSE#</source>
        <translation>Awaiting response...</translation>
    </message>
    <message>
        <source>#DIAGNOSTIC_PARAMS#</source>
        <translation>Diagnostic parameters</translation>
    </message>
    <message>
        <source>#PARAM_BORDER_VALUE#</source>
        <translation>Threshold</translation>
    </message>
    <message>
        <source>#PARAM_POLL_FREQ#</source>
        <translation>Polling period</translation>
    </message>
    <message>
        <source>#HDR_PROC_LOAD#</source>
        <translation>CPU usage, %</translation>
    </message>
    <message>
        <source>#EACH#</source>
        <translation>every</translation>
    </message>
    <message>
        <source>#SEC#</source>
        <translation>sec</translation>
    </message>
    <message>
        <source>#HDR_PROC_TEMP#</source>
        <translation>CPU temperature</translation>
    </message>
    <message>
        <source>#HDR_PROC_COOLER_RPM#</source>
        <translation>CPU fan, RPM</translation>
    </message>
    <message>
        <source>#HDR_CASE_TEMP#</source>
        <translation>Chassis temperature</translation>
    </message>
    <message>
        <source>#HDR_CASE_COOLER_RPM#</source>
        <translation>Chassis fan, RPM</translation>
    </message>
    <message>
        <source>#HDR_VOL_STATE#</source>
        <translation>Volume state</translation>
    </message>
    <message>
        <source>#HDR_CAM_STATE#</source>
        <translation>Camera state</translation>
    </message>
    <message>
        <source>#HDR_DRIVE_TEMP#</source>
        <translation>HDD temperature</translation>
    </message>
    <message>
        <source>#HDR_VIRT_MEM#</source>
        <translation>Oculane memory, MB</translation>
    </message>
    <message>
        <source>#FULL_REQUEST_ON_ALARM#</source>
        <translation>Poll all parameters on an alarm</translation>
    </message>
    <message>
        <source>#ADD_ANYWAY#</source>
        <translation>Do not configure</translation>
    </message>
    <message>
        <source>#STOP_MONITORING#</source>
        <translation>Stop monitoring</translation>
    </message>
    <message>
        <source>#RESTORE_DEFAULTS#</source>
        <translation>Restore defaults</translation>
    </message>
    <message>
        <source>#BACK_TO_CONNECTION_PARAMS#</source>
        <translation>Edit connection</translation>
    </message>
    <message>
        <source>#MYCANCEL#</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>#VALUE_RANGE_%1_%2#</source>
        <translation>Unsigned integer from %1 to %2</translation>
    </message>
    <message>
        <source>#ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#ERROR_INVALID_PORT#</source>
        <translation>Invalid port: an integer from 1 to 65535 must be used</translation>
    </message>
    <message>
        <source>#ERROR_NEW_CONNECTION_NO_PASSWORD#</source>
        <translation>Password for the new connection is required</translation>
    </message>
    <message>
        <source>#CONNECTION_EXISTS#</source>
        <translation>A video station with such connection parameters is already in the list </translation>
    </message>
    <message>
        <source>#ERROR_INVALID_PARAMETERS#</source>
        <translation>Unsigned integers must be used for all query parameters. Please check your input</translation>
    </message>
    <message>
        <source>#CONNECTION_TIMED_OUT#</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>#ERROR_PROBE_NO_CONNECTION#</source>
        <translation>Could not connect to the video station. Please check the host and the port</translation>
    </message>
</context>
<context>
    <name>CConnectionCheckerWorker</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Application error. Cannot connect to database.</translation>
    </message>
</context>
<context>
    <name>FilterDialog</name>
    <message>
        <source>#CONFIG_FILTER#</source>
        <translation>Filter configuration</translation>
    </message>
    <message>
        <source>#DISPLAY_EVENTS#</source>
        <translation>Display events</translation>
    </message>
    <message>
        <source>#LAST_X_DAYS</source>
        <translation>Number of days:</translation>
    </message>
    <message>
        <source>#FILTER_BY_DATE#</source>
        <translation>By date</translation>
    </message>
    <message>
        <source>#LOG_FROM_DATE#</source>
        <translation>Show event log from:</translation>
    </message>
    <message>
        <source>#LOG_TO_DATE#</source>
        <translation>Show event log till:</translation>
    </message>
    <message>
        <source>#NO_LIMITS#</source>
        <translation>During the whole period</translation>
    </message>
    <message>
        <source>#EVENT_LOG_DEPTH#</source>
        <translation>Maximum number of events:</translation>
    </message>
</context>
<context>
    <name>ListWindow</name>
    <message>
        <source>#THIS_LANGUAGE#</source>
        <translation>English</translation>
    </message>
    <message>
        <source>#LOG_MSG_CONNECT#</source>
        <translation>Connection established</translation>
    </message>
    <message>
        <source>#LOG_MSG_ADD_COMP#</source>
        <translation>Video station added</translation>
    </message>
    <message>
        <source>#LOG_MSG_CONFIG_COMP#</source>
        <translation>Configuration changed</translation>
    </message>
    <message>
        <source>#LOG_MSG_DEL_COMP#</source>
        <translation>Video station removed</translation>
    </message>
    <message>
        <source>#LOG_MSG_DIAG_REQUEST#</source>
        <translation>Requested diagnostic data received</translation>
    </message>
    <message>
        <source>#LOG_MSG_ALARM_%1#</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>#LOG_MSG_RESET_ALARM_%1#</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>#LOG_MSG_CONFIRM_ALARM#</source>
        <translation>Error confirmed</translation>
    </message>
    <message>
        <source>#LOG_MSG_NOT_CONFIG_COMP#</source>
        <translation>Monitoring disabled</translation>
    </message>
    <message>
        <source>#LOG_MSG_DISCONNECT#</source>
        <translation>Disconnected from video station</translation>
    </message>
    <message>
        <source>#LOG_MSG_ERROR_LOG_%1#</source>
        <translation>Error on video station: %1</translation>
    </message>
    <message>
        <source>#LOG_MSG_MONITORING_ON#</source>
        <translation>Monitoring enabled</translation>
    </message>
    <message>
        <source>#LOG_MSG_DBSIZE_PRECRITICAL#</source>
        <translation>Critical database size</translation>
    </message>
    <message>
        <source>#LOG_MSG_DB_CLEAN_UP#</source>
        <translation>Data base cleanup</translation>
    </message>
    <message>
        <source>#LOG_MSG_AUTH_FAIL#</source>
        <translation>Authentication failed</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_SUSPEND#</source>
        <translation>Quorvane monitoring system is switched off</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_RESUME#</source>
        <translation>Quorvane monitoring system is switched on</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_START#</source>
        <translation>Quorvane monitoring system is switched on</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_END#</source>
        <translation>Quorvane monitoring system is switched off</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_LOAD#</source>
        <translation>CPU usage is above the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_LOAD#</source>
        <translation>Normal CPU usage</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_TEMP#</source>
        <translation>CPU temperature is above the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_TEMP#</source>
        <translation>Normal CPU temperature</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_COOLER#</source>
        <translation>CPU fan speed is below the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_COOLER#</source>
        <translation>Normal CPU fan speed</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CASE_TEMP#</source>
        <translation>Chassis temperature is above the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CASE_TEMP#</source>
        <translation>Normal chassis temperature</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CASE_COOLER</source>
        <translation>Chassis fan speed is below the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CASE_COOLER</source>
        <translation>Normal chassis fan speed</translation>
    </message>
    <message>
        <source>#LOG_ALARM_VOL_STATE_%1#</source>
        <translation>Error in volume %1</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_VOL_STATE_%1#</source>
        <translation>Volumes are back to normal state %1</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CAM_STATE_%1#</source>
        <translation>Camera %1 error</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CAM_STATE_%1#</source>
        <translation>Cameras are back to normal state %1</translation>
    </message>
    <message>
        <source>#LOG_ALARM_DRIVE_TEMP#</source>
        <translation>HDD temperature is above the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_DRIVE_TEMP#</source>
        <translation>Normal HDD temperature</translation>
    </message>
    <message>
        <source>#LOG_ALARM_VIRT_MEM#</source>
        <translation>Oculane virtual memory usage is above the threshold</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_VIRT_MEM#</source>
        <translation>Normal virtual memory usage</translation>
    </message>
    <message>
        <source>#LOG_ALARM_OC_CONNECTION#</source>
        <translation>No connection to Oculane</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_OC_CONNECTION#</source>
        <translation>Connection to Oculane restored</translation>
    </message>
    <message>
        <source>#LOG_ALARM_UNKNOWN#</source>
        <translation>Error occured</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_UNKNOWN#</source>
        <translation>Error fixed</translation>
    </message>
    <message>
        <source>#APPLICATION_TITLE#</source>
        <translation>Quorvane monitoring and diagnostics system</translation>
    </message>
    <message>
        <source>#ACT_ADD_COMP#</source>
        <translation>Add video station</translation>
    </message>
    <message>
        <source>#ACT_DEL_COMP#</source>
        <translation>Remove video station</translation>
    </message>
    <message>
        <source>#ACT_EXIT#</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>#ACT_ABOUT#</source>
        <translation>About</translation>
    </message>
    <message>
        <source>#ACT_CONFIG_COMP#</source>
        <translation>Configure video station</translation>
    </message>
    <message>
        <source>#ACT_CONFIRM_COMP#</source>
        <translation>Confirm error</translation>
    </message>
    <message>
        <source>#ACT_CONFIG_FILTER#</source>
        <translation>Configure the event log filter</translation>
    </message>
    <message>
        <source>#MENU_COMP#</source>
        <translation>Video station</translation>
    </message>
    <message>
        <source>#MENU_DISPLAY#</source>
        <translation>Display</translation>
    </message>
    <message>
        <source>#MENU_LANG#</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>#TAB_MONITORING#</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>#TAB_REPORTS#</source>
        <translation>Reports</translation>
    </message>
    <message>
        <source>#STATS#</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>#COMPS_ALL#</source>
        <translation>Video stations</translation>
    </message>
    <message>
        <source>#COMPS_N_CONNECTED#</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>#COMPS_ALARM#</source>
        <translation>With errors</translation>
    </message>
    <message>
        <source>#COMPS_CONFIRMED#</source>
        <translation>With confirmed errors</translation>
    </message>
    <message>
        <source>#COMPS_OK#</source>
        <translation>Without errors</translation>
    </message>
    <message>
        <source>#COMPS_N_CONFIGURED#</source>
        <translation>Monitoring is disabled</translation>
    </message>
    <message>
        <source>#EQ_REFRESH#</source>
        <translation>Refresh data</translation>
    </message>
    <message>
        <source>#EQ_PROC_LOAD#</source>
        <translation>CPU usage, %</translation>
    </message>
    <message>
        <source>#EQ_PROC_TEMP#</source>
        <translation>CPU temperature, °C</translation>
    </message>
    <message>
        <source>#EQ_PROC_COOLER#</source>
        <translation>CPU fan speed, RPM</translation>
    </message>
    <message>
        <source>#EQ_CASE_TEMP#</source>
        <translation>Chassis temperature, °C</translation>
    </message>
    <message>
        <source>#EQ_CASE_COOLER#</source>
        <translation>Chassis fan speed, RPM</translation>
    </message>
    <message>
        <source>#EQ_VOLUMES#</source>
        <translation>Volume state</translation>
    </message>
    <message>
        <source>#EQ_VIRT_MEMORY#</source>
        <translation>Oculane virtual memory usage, MB</translation>
    </message>
    <message>
        <source>#EQ_LAST_ARCHIVE#</source>
        <translation>Newest archive record</translation>
    </message>
    <message>
        <source>#EQ_OC_REBOOT#</source>
        <translation>Oculane startup timestamp</translation>
    </message>
    <message>
        <source>#EQ_WIN_REBOOT#</source>
        <translation>Windows startup timestamp</translation>
    </message>
    <message>
        <source>#EQ_LAST_INSPETION#</source>
        <translation>Last inspection</translation>
    </message>
    <message>
        <source>#EQ_OC_VERSION#</source>
        <translation>Oculane version</translation>
    </message>
    <message>
        <source>#EQ_CAMERAS#</source>
        <translation>Camera state</translation>
    </message>
    <message>
        <source>#EVENTS#</source>
        <translation>Events</translation>
    </message>
    <message>
        <source>#SHOW_PROCESSED_EVENTS#</source>
        <translation>Show unconfirmed errors</translation>
    </message>
    <message>
        <source>#CONFIG_FILTER#</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>#SHOW_ALL_COMPS#</source>
        <translation>Show all</translation>
    </message>
    <message>
        <source>#CONFIRM_EVENT#</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>#TABLE_LOADING#</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>#FROM#</source>
        <translation>Period from:</translation>
    </message>
    <message>
        <source>#TO#</source>
        <translation>to:</translation>
    </message>
    <message>
        <source>#SUM_WORK_TIME#</source>
        <translation>Total operation time</translation>
    </message>
    <message>
        <source>#SUM_EMERGENCY_TIME#</source>
        <translation>Total operation time in emergency mode</translation>
    </message>
    <message>
        <source>#SUM_ERROR_NUMBER#</source>
        <translation>Total number of errors</translation>
    </message>
    <message>
        <source>#MAX_REPAIR_TIME#</source>
        <translation>Maximum repair time</translation>
    </message>
    <message>
        <source>#PROBLEMS:#</source>
        <translation>Problems:</translation>
    </message>
    <message>
        <source>#PR_NO_CONNECTION#</source>
        <translation>No connection to video station</translation>
    </message>
    <message>
        <source>#PR_OC_FAIL#</source>
        <translation>No connection to Oculane</translation>
    </message>
    <message>
        <source>#PR_CAM_ERROR#</source>
        <translation>Camera errors</translation>
    </message>
    <message>
        <source>#PR_ARCH_ERROR#</source>
        <translation>Volume errors</translation>
    </message>
    <message>
        <source>#PR_CPU_TEMP#</source>
        <translation>CPU temperature is above the threshold</translation>
    </message>
    <message>
        <source>#PR_CPU_COOLER#</source>
        <translation>CPU fan speed is below the threshold</translation>
    </message>
    <message>
        <source>#PR_DRIVE_TEMP#</source>
        <translation>HDD temperature is above the threshold</translation>
    </message>
    <message>
        <source>#PR_CASE_TEMP#</source>
        <translation>Chassis temperature is above the threshold</translation>
    </message>
    <message>
        <source>#PR_CASE_COOLER#</source>
        <translation>Chassis fan speed is below the threshold</translation>
    </message>
    <message>
        <source>#PR_CPU_LOAD#</source>
        <translation>CPU usage is above the threshold</translation>
    </message>
    <message>
        <source>#REPORT#</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>#REPORT_BUILDING#</source>
        <translation>Creating the report</translation>
    </message>
    <message>
        <source>#REPORT_PROGRESS_%1_%2#</source>
        <translation>Video stations done: %1 of %2</translation>
    </message>
    <message>
        <source>#REPORT_CANCEL#</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>#INFO_ON_EACH_COMP#</source>
        <translation>Information on each video station</translation>
    </message>
    <message>
        <source>#CREATE_REPORT#</source>
        <translation>Create report</translation>
    </message>
    <message>
        <source>#CLEAR_REPORT#</source>
        <translation>Clear report</translation>
    </message>
    <message>
        <source>#EXPORT_REPORT#</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>#HDR_DEVICE#</source>
        <translation>Video station</translation>
    </message>
    <message>
        <source>#HDR_CONNECTION#</source>
        <translation>Connection to video station</translation>
    </message>
    <message>
        <source>#HDR_OC_CONNECTION#</source>
        <translation>Connection to Oculane</translation>
    </message>
    <message>
        <source>#HDR_PROC_LOAD#</source>
        <translation>CPU usage</translation>
    </message>
    <message>
        <source>#HDR_PROC_TEMP#</source>
        <translation>CPU temperature</translation>
    </message>
    <message>
        <source>#HDR_PROC_COOLER_RPM#</source>
        <translation>CPU fan speed</translation>
    </message>
    <message>
        <source>#HDR_CASE_TEMP#</source>
        <translation>Chassis temperature</translation>
    </message>
    <message>
        <source>#HDR_CASE_COOLER_RPM#</source>
        <translation>Chassis fan speed</translation>
    </message>
    <message>
        <source>#HDR_VOL_STATE#</source>
        <translation>Volume state</translation>
    </message>
    <message>
        <source>#HDR_CAM_STATE#</source>
        <translation>Camera state</translation>
    </message>
    <message>
        <source>#HDR_VIRT_MEM#</source>
        <translation>Oculane virtual memory usage</translation>
    </message>
    <message>
        <source>#HDR_LAST_ARCHIVE#</source>
        <translation>Newest archive record</translation>
    </message>
    <message>
        <source>#HDR_LAST_OC_REBOOT#</source>
        <translation>Oculane startup timestamp</translation>
    </message>
    <message>
        <source>#HDR_LAST_WIN_REBOOT#</source>
        <translation>Windows startup timestamp</translation>
    </message>
    <message>
        <source>#HDR_LAST_INSPECTION#</source>
        <translation>Last inspection</translation>
    </message>
    <message>
        <source>#HDR_OC_VERSION#</source>
        <translation>Oculane version</translation>
    </message>
    <message>
        <source>#HDR_EV_OCSERVER#</source>
        <translation>Video station</translation>
    </message>
    <message>
        <source>#HDR_EV_DATETIME#</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>#HDR_EV_MESSAGE#</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>#HDR_EV_PROCESSED#</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>#LAST_%1_EVENTS_SHOWN#</source>
        <translation>Filter: show last %1 entries</translation>
    </message>
    <message numerus="yes">
        <source>#FOR_LAST_%1_DAYS#</source>
        <translation>
            <numerusform>for the last %n day.</numerusform>
            <numerusform>for the last %n days.</numerusform>
        </translation>
    </message>
    <message>
        <source>#FROM_%1_TO%2#</source>
        <translation>from %1 till %2.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Quorvane monitoring system</translation>
    </message>
    <message>
        <source>#VS_UNKNOWN#</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>#VS_OK#</source>
        <translation>No errors</translation>
    </message>
    <message>
        <source>#VS_NOTFOUND#</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>#VS_ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#CS_ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#CS_NO_SIGNAL#</source>
        <translation>No signal</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>#EQUIPMENT_%1#</source>
        <translation>Equipment - %1</translation>
    </message>
    <message>
        <source>#EQUIPMENT_%1_%2#</source>
        <translation>Equipment - %1 %2</translation>
    </message>
    <message>
        <source>#YES#</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>#NO#</source>
        <translation>No</translation>
    </message>
    <message>
        <source>#ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#CONFIRM_FAILED_%1_OF_%2#</source>
        <translation>Not confirmed: %1 of the %2 selected alarms.</translation>
    </message>
    <message>
        <source>#ERROR_BOX_MORE_%1#</source>
        <translation>Further errors after this one: %1</translation>
    </message>
    <message>
        <source>#CONFIRMATION#</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>#IS_EXIT#</source>
        <translation>After leaving Quorvane no monitoring takes place.
Do you really want to exit?</translation>
    </message>
    <message>
        <source>#HDR_RP_DEVICE#</source>
        <translation>Video station</translation>
    </message>
    <message>
        <source>#HDR_RP_WORK_TIME#</source>
        <translation>Operation time</translation>
    </message>
    <message>
        <source>#HDR_RP_EMERGENCY_TIME#</source>
        <translation>Operation time in emergency mode</translation>
    </message>
    <message>
        <source>#HDR_RP_ERROR_NUMBER#</source>
        <translation>Number of errors</translation>
    </message>
    <message>
        <source>#HDR_RP_MAX_REPAIR_TIME#</source>
        <translation>Repair time, max</translation>
    </message>
    <message>
        <source>#HDR_RP_NO_CONNECTION#</source>
        <translation>Connection to video station</translation>
    </message>
    <message>
        <source>#HDR_RP_OC_FAIL#</source>
        <translation>Connection to Oculane</translation>
    </message>
    <message>
        <source>#HDR_RP_CAM_ERROR#</source>
        <translation>Camera errors</translation>
    </message>
    <message>
        <source>#HDR_RP_ARCHIVE_ERROR#</source>
        <translation>Volume errors</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_TEMP#</source>
        <translation>CPU temperature</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_COOLER#</source>
        <translation>CPU fan</translation>
    </message>
    <message>
        <source>#HDR_RP_CASE_TEMP#</source>
        <translation>Chassis temperature</translation>
    </message>
    <message>
        <source>#HDR_RP_CASE_COOLER#</source>
        <translation>Chassis fan</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_LOAD#</source>
        <translation>CPU usage</translation>
    </message>
    <message>
        <source>#REPORT_%1_%2#</source>
        <translation>Report %1 - %2</translation>
    </message>
    <message>
        <source>#REPORT_NUM_COMPS_%1#</source>
        <translation>Video stations: %1</translation>
    </message>
    <message>
        <source>#REPORT_TOTAL#</source>
        <translation>All</translation>
    </message>
    <message>
        <source>#FORMAT_TIME_HM_%1_%2#</source>
        <translation>%1h %2m</translation>
    </message>
    <message>
        <source>#FORMAT_TIME_DHM_%1_%2_%3#</source>
        <translation>%1d %2h %3m</translation>
    </message>
    <message>
        <source>#WRONG_TO_DATE#</source>
        <translation>Date cannot be in future</translation>
    </message>
    <message>
        <source>#FROM_DATE_SHOULD_BE_LESS_THEN_TO_DATE#</source>
        <translation>The start date must not be later than the end date</translation>
    </message>
    <message>
        <source>#REPORT_SAVE_FILE#</source>
        <translation>Save as</translation>
    </message>
    <message>
        <source>#REPORT_FILE_TYPE_%1#</source>
        <translation>Excel worksheet %1</translation>
    </message>
    <message>
        <source>#EXPORT_REPORT_SUCCESSFUL_%1#</source>
        <translation>Export successful: %1</translation>
    </message>
    <message>
        <source>#ERROR_EXPORT_REPORT_FAILED_%1_%2#</source>
        <translation>Export failed: %1
%2</translation>
    </message>
    <message>
        <source>#EXPORT_TOO_MANY_ROWS_%1_%2#</source>
        <translation>The report needs %1 rows; a sheet holds at most %2.</translation>
    </message>
    <message>
        <source>#EXPORT_SHEET_NAME_%1#</source>
        <translation>&quot;%1&quot; cannot be the name of a sheet.</translation>
    </message>
    <message>
        <source>#REPORT_FILE_EXISTS_%1#</source>
        <translation>%1 already exists.
Do you want to replace it?</translation>
    </message>
    <message>
        <source>#AWAITING_RESPONSE#</source>
        <translation>Awaiting response: </translation>
    </message>
    <message>
        <source>#CONFIRM_DELETE_COMPUTER_%1#</source>
        <translation>Do you really want to remove video station %1?</translation>
    </message>
    <message>
        <source>#DB_FILE_OPEN_FAILED_%1_%2#</source>
        <translation>The database file could not be opened:
%1
The driver's answer:
%2</translation>
    </message>
    <message>
        <source>#DB_SOURCE_OPEN_FAILED_%1_%2#</source>
        <translation>The database could not be opened. Data source:
%1
The driver's answer:
%2</translation>
    </message>
    <message>
        <source>#ABOUT_MSG_HEADER#</source>
        <translation>About</translation>
    </message>
    <message>
        <source>#ABOUT_MSG_TEXT_%1#</source>
        <translation>Quorvane Oculane Monitoring System

Product version: %1</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>#SPLASH_CONNECT_TO_DB#</source>
        <translation>	Connecting to database...</translation>
    </message>
    <message>
        <source>#SPLASH_LOAD_CONFIG#</source>
        <translation>	Loading configuration...</translation>
    </message>
    <message>
        <source>#SPLASH_LOAD_EVENT_LOG#</source>
        <translation>	Loading event log...</translation>
    </message>
    <message>
        <source>#SPLASH_START_APPL#</source>
        <translation>	Starting application...</translation>
    </message>
    <message>
        <source>#DB_FAILED_CONFIRMATION#</source>
        <translation>Connection to database failed</translation>
    </message>
    <message>
        <source>#START_WITHOUT_DB_CONNECTION#</source>
        <translation>Start without the database connection?
In this mode the list of video stations cannot be saved or edited, and the event log is not written.</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_MISSING#</source>
        <translation>The database password file %1 does not exist, so no password was used.
Write the password into its first line and allow only its owner to read it:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_NOT_REGULAR#</source>
        <translation>The database password file %1 is not a regular file and is refused, so no password was used.
Name a file whose first line is the password, readable only by its owner (chmod 600).</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_UNREADABLE#</source>
        <translation>The database password file %1 cannot be read (%3), so no password was used.
Allow only its owner to read it:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_OTHER_OWNER#</source>
        <translation>The database password file %1 belongs to another user and is refused, so no password was used.
It must belong to the user who runs the console and be readable by nobody else:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_OPEN_TO_OTHERS#</source>
        <translation>The database password file %1 is refused because others may read or write it, so no password was used.
Allow only its owner to read it:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_TOO_LARGE#</source>
        <translation>The database password file %1 is larger than 4096 bytes and is refused, so no password was used.
Its first line must be the password.</translation>
    </message>
</context>
<context>
    <name>TConnection</name>
    <message>
        <source>#PARAM_OK#</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>#PARAM_ALARM#</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>#CAMERA_NOERROR#</source>
        <translation>No errors</translation>
    </message>
    <message>
        <source>#CAMERA_ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_CONNECTED#</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_DISCONNECTED#</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>#ERROR_AUTHORIZATION_FAILED#</source>
        <translation>Authentication failed</translation>
    </message>
    <message>
        <source>#ERROR_HOST_NOT_FOUND#</source>
        <translation>Video station was not found</translation>
    </message>
    <message>
        <source>#ERROR_CONNECTION_%1#</source>
        <translation>Connection error: %1</translation>
    </message>
    <message>
        <source>#ERROR_RESPONSE_INVALID_FN#</source>
        <translation>Invalid response: function number is not correct</translation>
    </message>
    <message>
        <source>#ERROR_RESPONSE_INVALID_XML_LINE_%1_COL_%2_MSG_%3_SRC_%4#</source>
        <translation>Invalid response (line %1, column %2): %3
%4</translation>
    </message>
</context>
<context>
    <name>TDBConnection</name>
    <message>
        <source>#ERROR_DB_STATEMENT_%1_%2#</source>
        <translation>Database error while %1.
The database answered: %2</translation>
    </message>
    <message>
        <source>#ERROR_DB_NOT_STORED_%1#</source>
        <translation>The database cannot be reached: %1 was not done, nothing was stored.
Try again when the database is back.</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER_STORED_%1#</source>
        <translation>The database does not answer: %1 was not done, nothing was stored.
Try again in a moment.</translation>
    </message>
    <message>
        <source>#ERROR_DB_OUTCOME_UNKNOWN_%1#</source>
        <translation>The database did not answer while %1 was being stored: whether it was done is not known yet.
You will be told as soon as the database answers again.</translation>
    </message>
    <message>
        <source>#DB_OUTCOME_DONE_%1#</source>
        <translation>The database answers again: %1 was done after all.</translation>
    </message>
    <message>
        <source>#DB_OUTCOME_NOT_DONE_%1#</source>
        <translation>The database answers again: %1 was not done, nothing was stored.
Do it again if it is still needed.</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER_DONE_%1#</source>
        <translation>The database does not answer: %1 is not possible now.
Try again in a moment.</translation>
    </message>
    <message>
        <source>#ERROR_DB_REFUSED_STORED_%1#</source>
        <translation>The database refused %1 for the moment (a conflict with another session, or it is busy or full): nothing was stored.
Try again in a moment.</translation>
    </message>
    <message>
        <source>#ERROR_DB_REFUSED_DONE_%1#</source>
        <translation>The database refused %1 for the moment (a conflict with another session, or it is busy or full): it is not possible now.
Try again in a moment.</translation>
    </message>
    <message>
        <source>#ERROR_DB_STOPPED_%1#</source>
        <translation>The console was started without the database: %1 is not possible in this run.
Start the console again once the database can be reached.</translation>
    </message>
    <message>
        <source>#ERROR_DB_KEPT_EVENTS_%1#</source>
        <translation>The events kept while the database was away are still being written: %1 was not done, nothing was stored.
Try again in a moment.</translation>
    </message>
    <message>
        <source>#DB_OP_CHECK_CONNECTION#</source>
        <translation>checking the connection</translation>
    </message>
    <message>
        <source>#ERROR_DB_NOT_DONE_%1#</source>
        <translation>The database cannot be reached: %1 is not possible now.
Try again when the database is back.</translation>
    </message>
    <message>
        <source>#DB_OP_STATEMENT#</source>
        <translation>running a statement</translation>
    </message>
    <message>
        <source>#DB_OP_LOAD_STATIONS#</source>
        <translation>reading the list of video stations</translation>
    </message>
    <message>
        <source>#DB_OP_SAVE_STATION#</source>
        <translation>saving the video station</translation>
    </message>
    <message>
        <source>#DB_OP_DELETE_STATION#</source>
        <translation>deleting the video station</translation>
    </message>
    <message>
        <source>#DB_OP_SAVE_HISTORY_POSITION#</source>
        <translation>storing the position in a video station's error log</translation>
    </message>
    <message>
        <source>#DB_OP_READ_STATION#</source>
        <translation>reading a video station's settings</translation>
    </message>
    <message>
        <source>#DB_OP_CONFIRM_ALARMS#</source>
        <translation>confirming alarms</translation>
    </message>
    <message>
        <source>#DB_OP_READ_EVENT_DATES#</source>
        <translation>reading the dates of the event log</translation>
    </message>
    <message numerus="yes">
        <source>#DB_EVENTS_DROPPED_%1#</source>
        <translation>
            <numerusform>The database did not take events for too long: %n event could not be kept and is not stored.</numerusform>
            <numerusform>The database did not take events for too long: %n events could not be kept and are not stored.</numerusform>
        </translation>
    </message>
    <message>
        <source>#DB_OP_WRITE_EVENTS#</source>
        <translation>writing events</translation>
    </message>
    <message>
        <source>#DB_OP_WRITE_ERROR_LOG#</source>
        <translation>writing a video station's error log entries</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER#</source>
        <translation>The database does not answer. Monitoring goes on; the events are kept and written when it answers again.</translation>
    </message>
    <message>
        <source>#ERROR_DB_SILENT_%1#</source>
        <translation>The database did not answer for %1 s. The connection is open again; the events kept meanwhile are being written.</translation>
    </message>
    <message>
        <source>#DB_OP_REPORT#</source>
        <translation>creating the report</translation>
    </message>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Application error. Cannot connect to database.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Quorvane monitoring system</translation>
    </message>
</context>
<context>
    <name>sResponse</name>
    <message>
        <source>#PARAM_OK#</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>#PARAM_ALARM#</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>#CAMERA_NOERROR#</source>
        <translation>No errors</translation>
    </message>
    <message>
        <source>#CAMERA_ERROR#</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_CONNECTED#</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_DISCONNECTED#</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>n/a</translation>
    </message>
</context>
</TS>
