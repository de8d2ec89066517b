<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CConnectionCheckerWorker</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Ошибка приложения. Нет соединения с базой данных.</translation>
    </message>
</context>
<context>
    <name>ListWindow</name>
    <message>
        <source>#THIS_LANGUAGE#</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>#LOG_MSG_CONNECT#</source>
        <translation>Соединение установлено</translation>
    </message>
    <message>
        <source>#LOG_MSG_ADD_COMP#</source>
        <translation>Видеостанция добавлена</translation>
    </message>
    <message>
        <source>#LOG_MSG_CONFIG_COMP#</source>
        <translation>Конфигурация изменена</translation>
    </message>
    <message>
        <source>#LOG_MSG_DEL_COMP#</source>
        <translation>Видеостанция удалена</translation>
    </message>
    <message>
        <source>#LOG_MSG_DIAG_REQUEST#</source>
        <translation>Получены запрошенные диагностические данные</translation>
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
        <translation>Ошибка подтверждена</translation>
    </message>
    <message>
        <source>#LOG_MSG_NOT_CONFIG_COMP#</source>
        <translation>Мониторинг отключён</translation>
    </message>
    <message>
        <source>#LOG_MSG_DISCONNECT#</source>
        <translation>Соединение с видеостанцией разорвано</translation>
    </message>
    <message>
        <source>#LOG_MSG_ERROR_LOG_%1#</source>
        <translation>Ошибка на видеостанции: %1</translation>
    </message>
    <message>
        <source>#LOG_MSG_MONITORING_ON#</source>
        <translation>Мониторинг включён</translation>
    </message>
    <message>
        <source>#LOG_MSG_DBSIZE_PRECRITICAL#</source>
        <translation>Критический размер базы данных</translation>
    </message>
    <message>
        <source>#LOG_MSG_DB_CLEAN_UP#</source>
        <translation>Очистка базы данных</translation>
    </message>
    <message>
        <source>#LOG_MSG_AUTH_FAIL#</source>
        <translation>Ошибка аутентификации</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_SUSPEND#</source>
        <translation>Система мониторинга Quorvane выключена</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_RESUME#</source>
        <translation>Система мониторинга Quorvane включена</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_START#</source>
        <translation>Система мониторинга Quorvane включена</translation>
    </message>
    <message>
        <source>#LOG_MSG_SESSION_END#</source>
        <translation>Система мониторинга Quorvane выключена</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_LOAD#</source>
        <translation>Загрузка процессора выше порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_LOAD#</source>
        <translation>Загрузка процессора в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_TEMP#</source>
        <translation>Температура процессора выше порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_TEMP#</source>
        <translation>Температура процессора в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_PROC_COOLER#</source>
        <translation>Скорость вентилятора процессора ниже порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_PROC_COOLER#</source>
        <translation>Скорость вентилятора процессора в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CASE_TEMP#</source>
        <translation>Температура в корпусе выше порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CASE_TEMP#</source>
        <translation>Температура в корпусе в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CASE_COOLER</source>
        <translation>Скорость вентилятора корпуса ниже порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CASE_COOLER</source>
        <translation>Скорость вентилятора корпуса в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_VOL_STATE_%1#</source>
        <translation>Ошибка тома %1</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_VOL_STATE_%1#</source>
        <translation>Тома вернулись в нормальное состояние %1</translation>
    </message>
    <message>
        <source>#LOG_ALARM_CAM_STATE_%1#</source>
        <translation>Ошибка камеры %1</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_CAM_STATE_%1#</source>
        <translation>Камеры вернулись в нормальное состояние %1</translation>
    </message>
    <message>
        <source>#LOG_ALARM_DRIVE_TEMP#</source>
        <translation>Температура жёсткого диска выше порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_DRIVE_TEMP#</source>
        <translation>Температура жёсткого диска в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_VIRT_MEM#</source>
        <translation>Использование виртуальной памяти Oculane выше порога</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_VIRT_MEM#</source>
        <translation>Использование виртуальной памяти в норме</translation>
    </message>
    <message>
        <source>#LOG_ALARM_OC_CONNECTION#</source>
        <translation>Нет соединения с Oculane</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_OC_CONNECTION#</source>
        <translation>Соединение с Oculane восстановлено</translation>
    </message>
    <message>
        <source>#LOG_ALARM_UNKNOWN#</source>
        <translation>Произошла ошибка</translation>
    </message>
    <message>
        <source>#LOG_RESET_ALARM_UNKNOWN#</source>
        <translation>Ошибка устранена</translation>
    </message>
</context>
<context>
    <name>TDBConnection</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Ошибка приложения. Нет соединения с базой данных.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Система мониторинга Quorvane</translation>
    </message>
</context>
</TS>
