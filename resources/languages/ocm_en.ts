<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CConnectionCheckerWorker</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Application error. Cannot connect to database.</translation>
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
</context>
<context>
    <name>TDBConnection</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Application error. Cannot connect to database.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Quorvane monitoring system</translation>
    </message>
</context>
</TS>
