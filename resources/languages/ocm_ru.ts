<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AddCompDialog</name>
    <message>
        <source>#DLG_ADD_COMP#</source>
        <translation>Добавить видеостанцию</translation>
    </message>
    <message>
        <source>#DLG_CONFIG_COMP#</source>
        <translation>Параметры видеостанции</translation>
    </message>
    <message>
        <source>#COMP_NAME:#</source>
        <translation>Название:</translation>
    </message>
    <message>
        <source>#DESCRIPTION:#</source>
        <translation>Описание:</translation>
    </message>
    <message>
        <source>#CONNECTION_PARAMS#</source>
        <translation>Параметры подключения</translation>
    </message>
    <message>
        <source>#HOST:#</source>
        <translation>Адрес:</translation>
    </message>
    <message>
        <source>#PORT:#</source>
        <translation>Порт:</translation>
    </message>
    <message>
        <source>#LOGIN:#</source>
        <translation>Логин:</translation>
    </message>
    <message>
        <source>#PASSWORD:#</source>
        <translation>Пароль:</translation>
    </message>
    <message>
        <source>#AWAITING_CONNECTION#</source>
        <translation>Ожидание подключения...</translation>
    </message>
    <message>
        <source>#AWAITING_RESPONSE#</source>
        <translation>Ожидание ответа...</translation>
    </message>
    <message>
        <source>#DIAGNOSTIC_PARAMS#</source>
        <translation>Параметры диагностики</translation>
    </message>
    <message>
        <source>#PARAM_BORDER_VALUE#</source>
        <translation>Пороговое значение</translation>
    </message>
    <message>
        <source>#PARAM_POLL_FREQ#</source>
        <translation>Период опроса</translation>
    </message>
    <message>
        <source>#HDR_PROC_LOAD#</source>
        <translation>Загрузка ЦП, %</translation>
    </message>
    <message>
        <source>#EACH#</source>
        <translation>раз в</translation>
    </message>
    <message>
        <source>#SEC#</source>
        <translation>с</translation>
    </message>
    <message>
        <source>#HDR_PROC_TEMP#</source>
        <translation>Температура ЦП</translation>
    </message>
    <message>
        <source>#HDR_PROC_COOLER_RPM#</source>
        <translation>Кулер ЦП, об/мин</translation>
    </message>
    <message>
        <source>#HDR_CASE_TEMP#</source>
        <translation>Температура корпуса</translation>
    </message>
    <message>
        <source>#HDR_CASE_COOLER_RPM#</source>
        <translation>Кулер корпуса, об/мин</translation>
    </message>
    <message>
        <source>#HDR_VOL_STATE#</source>
        <translation>Состояние томов</translation>
    </message>
    <message>
        <source>#HDR_CAM_STATE#</source>
        <translation>Состояние камер</translation>
    </message>
    <message>
        <source>#HDR_DRIVE_TEMP#</source>
        <translation>Температура диска</translation>
    </message>
    <message>
        <source>#HDR_VIRT_MEM#</source>
        <translation>Память Oculane, МБ</translation>
    </message>
    <message>
        <source>#FULL_REQUEST_ON_ALARM#</source>
        <translation>Полный опрос при тревоге</translation>
    </message>
    <message>
        <source>#ADD_ANYWAY#</source>
        <translation>Не настраивать</translation>
    </message>
    <message>
        <source>#STOP_MONITORING#</source>
        <translation>Остановить мониторинг</translation>
    </message>
    <message>
        <source>#RESTORE_DEFAULTS#</source>
        <translation>Значения по умолчанию</translation>
    </message>
    <message>
        <source>#BACK_TO_CONNECTION_PARAMS#</source>
        <translation>Изменить подключение</translation>
    </message>
    <message>
        <source>#MYCANCEL#</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>#VALUE_RANGE_%1_%2#</source>
        <translation>Целое неотрицательное число от %1 до %2</translation>
    </message>
    <message>
        <source>#ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#ERROR_INVALID_PORT#</source>
        <translation>Неверный порт: укажите целое число от 1 до 65535</translation>
    </message>
    <message>
        <source>#ERROR_NEW_CONNECTION_NO_PASSWORD#</source>
        <translation>Для нового подключения нужно указать пароль</translation>
    </message>
    <message>
        <source>#CONNECTION_EXISTS#</source>
        <translation>Видеостанция с такими параметрами подключения уже есть в списке </translation>
    </message>
    <message>
        <source>#ERROR_INVALID_PARAMETERS#</source>
        <translation>Для всех параметров опроса нужно указать целые неотрицательные числа. Проверьте введённые значения</translation>
    </message>
    <message>
        <source>#CONNECTION_TIMED_OUT#</source>
        <translation>Время ожидания подключения истекло</translation>
    </message>
    <message>
        <source>#ERROR_PROBE_NO_CONNECTION#</source>
        <translation>Не удалось подключиться к видеостанции. Проверьте адрес и порт</translation>
    </message>
</context>
<context>
    <name>CConnectionCheckerWorker</name>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Ошибка приложения. Нет соединения с базой данных.</translation>
    </message>
</context>
<context>
    <name>FilterDialog</name>
    <message>
        <source>#CONFIG_FILTER#</source>
        <translation>Настройка фильтра</translation>
    </message>
    <message>
        <source>#DISPLAY_EVENTS#</source>
        <translation>Показывать события</translation>
    </message>
    <message>
        <source>#LAST_X_DAYS</source>
        <translation>Количество дней:</translation>
    </message>
    <message>
        <source>#FILTER_BY_DATE#</source>
        <translation>По дате</translation>
    </message>
    <message>
        <source>#LOG_FROM_DATE#</source>
        <translation>Показать журнал с:</translation>
    </message>
    <message>
        <source>#LOG_TO_DATE#</source>
        <translation>Показать журнал по:</translation>
    </message>
    <message>
        <source>#NO_LIMITS#</source>
        <translation>За весь период</translation>
    </message>
    <message>
        <source>#EVENT_LOG_DEPTH#</source>
        <translation>Наибольшее число событий:</translation>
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
    <message>
        <source>#APPLICATION_TITLE#</source>
        <translation>Система мониторинга и диагностики Quorvane</translation>
    </message>
    <message>
        <source>#ACT_ADD_COMP#</source>
        <translation>Добавить видеостанцию</translation>
    </message>
    <message>
        <source>#ACT_DEL_COMP#</source>
        <translation>Удалить видеостанцию</translation>
    </message>
    <message>
        <source>#ACT_EXIT#</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>#ACT_ABOUT#</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>#ACT_CONFIG_COMP#</source>
        <translation>Настроить видеостанцию</translation>
    </message>
    <message>
        <source>#ACT_CONFIRM_COMP#</source>
        <translation>Подтвердить ошибку</translation>
    </message>
    <message>
        <source>#ACT_CONFIG_FILTER#</source>
        <translation>Настроить фильтр журнала событий</translation>
    </message>
    <message>
        <source>#MENU_COMP#</source>
        <translation>Видеостанция</translation>
    </message>
    <message>
        <source>#MENU_DISPLAY#</source>
        <translation>Вид</translation>
    </message>
    <message>
        <source>#MENU_LANG#</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>#TAB_MONITORING#</source>
        <translation>Мониторинг</translation>
    </message>
    <message>
        <source>#TAB_REPORTS#</source>
        <translation>Отчёты</translation>
    </message>
    <message>
        <source>#STATS#</source>
        <translation>Статистика</translation>
    </message>
    <message>
        <source>#COMPS_ALL#</source>
        <translation>Видеостанций</translation>
    </message>
    <message>
        <source>#COMPS_N_CONNECTED#</source>
        <translation>Не подключено</translation>
    </message>
    <message>
        <source>#COMPS_ALARM#</source>
        <translation>С ошибками</translation>
    </message>
    <message>
        <source>#COMPS_CONFIRMED#</source>
        <translation>С подтверждёнными ошибками</translation>
    </message>
    <message>
        <source>#COMPS_OK#</source>
        <translation>Без ошибок</translation>
    </message>
    <message>
        <source>#COMPS_N_CONFIGURED#</source>
        <translation>Мониторинг отключён</translation>
    </message>
    <message>
        <source>#EQ_REFRESH#</source>
        <translation>Обновить данные</translation>
    </message>
    <message>
        <source>#EQ_PROC_LOAD#</source>
        <translation>Загрузка ЦП, %</translation>
    </message>
    <message>
        <source>#EQ_PROC_TEMP#</source>
        <translation>Температура ЦП, °C</translation>
    </message>
    <message>
        <source>#EQ_PROC_COOLER#</source>
        <translation>Вентилятор ЦП, об/мин</translation>
    </message>
    <message>
        <source>#EQ_CASE_TEMP#</source>
        <translation>Температура корпуса, °C</translation>
    </message>
    <message>
        <source>#EQ_CASE_COOLER#</source>
        <translation>Вентилятор корпуса, об/мин</translation>
    </message>
    <message>
        <source>#EQ_VOLUMES#</source>
        <translation>Состояние томов</translation>
    </message>
    <message>
        <source>#EQ_VIRT_MEMORY#</source>
        <translation>Виртуальная память Oculane, МБ</translation>
    </message>
    <message>
        <source>#EQ_LAST_ARCHIVE#</source>
        <translation>Последняя запись в архив</translation>
    </message>
    <message>
        <source>#EQ_OC_REBOOT#</source>
        <translation>Время запуска Oculane</translation>
    </message>
    <message>
        <source>#EQ_WIN_REBOOT#</source>
        <translation>Время запуска Windows</translation>
    </message>
    <message>
        <source>#EQ_LAST_INSPETION#</source>
        <translation>Последняя проверка</translation>
    </message>
    <message>
        <source>#EQ_OC_VERSION#</source>
        <translation>Версия Oculane</translation>
    </message>
    <message>
        <source>#EQ_CAMERAS#</source>
        <translation>Состояние камер</translation>
    </message>
    <message>
        <source>#EVENTS#</source>
        <translation>События</translation>
    </message>
    <message>
        <source>#SHOW_PROCESSED_EVENTS#</source>
        <translation>Только неподтверждённые ошибки</translation>
    </message>
    <message>
        <source>#CONFIG_FILTER#</source>
        <translation>Фильтр</translation>
    </message>
    <message>
        <source>#SHOW_ALL_COMPS#</source>
        <translation>Показать все</translation>
    </message>
    <message>
        <source>#CONFIRM_EVENT#</source>
        <translation>Подтвердить</translation>
    </message>
    <message>
        <source>#TABLE_LOADING#</source>
        <translation>Загрузка...</translation>
    </message>
    <message>
        <source>#FROM#</source>
        <translation>Период с:</translation>
    </message>
    <message>
        <source>#TO#</source>
        <translation>по:</translation>
    </message>
    <message>
        <source>#SUM_WORK_TIME#</source>
        <translation>Общее время работы</translation>
    </message>
    <message>
        <source>#SUM_EMERGENCY_TIME#</source>
        <translation>Общее время работы в аварийном режиме</translation>
    </message>
    <message>
        <source>#SUM_ERROR_NUMBER#</source>
        <translation>Общее число ошибок</translation>
    </message>
    <message>
        <source>#MAX_REPAIR_TIME#</source>
        <translation>Наибольшее время устранения</translation>
    </message>
    <message>
        <source>#PROBLEMS:#</source>
        <translation>Неисправности:</translation>
    </message>
    <message>
        <source>#PR_NO_CONNECTION#</source>
        <translation>Нет связи с видеостанцией</translation>
    </message>
    <message>
        <source>#PR_OC_FAIL#</source>
        <translation>Нет связи с Oculane</translation>
    </message>
    <message>
        <source>#PR_CAM_ERROR#</source>
        <translation>Ошибки камер</translation>
    </message>
    <message>
        <source>#PR_ARCH_ERROR#</source>
        <translation>Ошибки томов</translation>
    </message>
    <message>
        <source>#PR_CPU_TEMP#</source>
        <translation>Температура ЦП выше порога</translation>
    </message>
    <message>
        <source>#PR_CPU_COOLER#</source>
        <translation>Скорость вентилятора ЦП ниже порога</translation>
    </message>
    <message>
        <source>#PR_DRIVE_TEMP#</source>
        <translation>Температура жёсткого диска выше порога</translation>
    </message>
    <message>
        <source>#PR_CASE_TEMP#</source>
        <translation>Температура корпуса выше порога</translation>
    </message>
    <message>
        <source>#PR_CASE_COOLER#</source>
        <translation>Скорость вентилятора корпуса ниже порога</translation>
    </message>
    <message>
        <source>#PR_CPU_LOAD#</source>
        <translation>Загрузка ЦП выше порога</translation>
    </message>
    <message>
        <source>#REPORT#</source>
        <translation>Отчёт</translation>
    </message>
    <message>
        <source>#REPORT_BUILDING#</source>
        <translation>Создание отчёта</translation>
    </message>
    <message>
        <source>#REPORT_PROGRESS_%1_%2#</source>
        <translation>Обработано видеостанций: %1 из %2</translation>
    </message>
    <message>
        <source>#REPORT_CANCEL#</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>#INFO_ON_EACH_COMP#</source>
        <translation>Сведения по каждой видеостанции</translation>
    </message>
    <message>
        <source>#CREATE_REPORT#</source>
        <translation>Сформировать отчёт</translation>
    </message>
    <message>
        <source>#CLEAR_REPORT#</source>
        <translation>Очистить отчёт</translation>
    </message>
    <message>
        <source>#EXPORT_REPORT#</source>
        <translation>Экспорт</translation>
    </message>
    <message>
        <source>#HDR_DEVICE#</source>
        <translation>Видеостанция</translation>
    </message>
    <message>
        <source>#HDR_CONNECTION#</source>
        <translation>Связь с видеостанцией</translation>
    </message>
    <message>
        <source>#HDR_OC_CONNECTION#</source>
        <translation>Связь с Oculane</translation>
    </message>
    <message>
        <source>#HDR_PROC_LOAD#</source>
        <translation>Загрузка ЦП</translation>
    </message>
    <message>
        <source>#HDR_PROC_TEMP#</source>
        <translation>Температура ЦП</translation>
    </message>
    <message>
        <source>#HDR_PROC_COOLER_RPM#</source>
        <translation>Вентилятор ЦП</translation>
    </message>
    <message>
        <source>#HDR_CASE_TEMP#</source>
        <translation>Температура корпуса</translation>
    </message>
    <message>
        <source>#HDR_CASE_COOLER_RPM#</source>
        <translation>Вентилятор корпуса</translation>
    </message>
    <message>
        <source>#HDR_VOL_STATE#</source>
        <translation>Тома</translation>
    </message>
    <message>
        <source>#HDR_CAM_STATE#</source>
        <translation>Камеры</translation>
    </message>
    <message>
        <source>#HDR_VIRT_MEM#</source>
        <translation>Память Oculane</translation>
    </message>
    <message>
        <source>#HDR_LAST_ARCHIVE#</source>
        <translation>Последняя запись в архив</translation>
    </message>
    <message>
        <source>#HDR_LAST_OC_REBOOT#</source>
        <translation>Запуск Oculane</translation>
    </message>
    <message>
        <source>#HDR_LAST_WIN_REBOOT#</source>
        <translation>Запуск Windows</translation>
    </message>
    <message>
        <source>#HDR_LAST_INSPECTION#</source>
        <translation>Последняя проверка</translation>
    </message>
    <message>
        <source>#HDR_OC_VERSION#</source>
        <translation>Версия Oculane</translation>
    </message>
    <message>
        <source>#HDR_EV_OCSERVER#</source>
        <translation>Видеостанция</translation>
    </message>
    <message>
        <source>#HDR_EV_DATETIME#</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>#HDR_EV_MESSAGE#</source>
        <translation>Сообщение</translation>
    </message>
    <message>
        <source>#HDR_EV_PROCESSED#</source>
        <translation>Подтверждено</translation>
    </message>
    <message>
        <source>#LAST_%1_EVENTS_SHOWN#</source>
        <translation>Фильтр: записей не более %1</translation>
    </message>
    <message numerus="yes">
        <source>#FOR_LAST_%1_DAYS#</source>
        <translation>
            <numerusform>за последний %n день.</numerusform>
            <numerusform>за последние %n дня.</numerusform>
            <numerusform>за последние %n дней.</numerusform>
        </translation>
    </message>
    <message>
        <source>#FROM_%1_TO%2#</source>
        <translation>с %1 по %2.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Система мониторинга Quorvane</translation>
    </message>
    <message>
        <source>#VS_UNKNOWN#</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>#VS_OK#</source>
        <translation>Нет ошибок</translation>
    </message>
    <message>
        <source>#VS_NOTFOUND#</source>
        <translation>Не используется</translation>
    </message>
    <message>
        <source>#VS_ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#CS_ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#CS_NO_SIGNAL#</source>
        <translation>Нет сигнала</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>#EQUIPMENT_%1#</source>
        <translation>Оборудование - %1</translation>
    </message>
    <message>
        <source>#EQUIPMENT_%1_%2#</source>
        <translation>Оборудование - %1 %2</translation>
    </message>
    <message>
        <source>#YES#</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>#NO#</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>#ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#CONFIRM_FAILED_%1_OF_%2#</source>
        <translation>Не подтверждено выбранных тревог: %1 из %2.</translation>
    </message>
    <message>
        <source>#ERROR_BOX_MORE_%1#</source>
        <translation>Ещё ошибок после этой: %1</translation>
    </message>
    <message>
        <source>#CONFIRMATION#</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>#IS_EXIT#</source>
        <translation>После выхода из Quorvane мониторинг не ведётся.
Вы действительно хотите выйти?</translation>
    </message>
    <message>
        <source>#HDR_RP_DEVICE#</source>
        <translation>Видеостанция</translation>
    </message>
    <message>
        <source>#HDR_RP_WORK_TIME#</source>
        <translation>Время работы</translation>
    </message>
    <message>
        <source>#HDR_RP_EMERGENCY_TIME#</source>
        <translation>Время работы в аварийном режиме</translation>
    </message>
    <message>
        <source>#HDR_RP_ERROR_NUMBER#</source>
        <translation>Количество ошибок</translation>
    </message>
    <message>
        <source>#HDR_RP_MAX_REPAIR_TIME#</source>
        <translation>Время устранения, макс.</translation>
    </message>
    <message>
        <source>#HDR_RP_NO_CONNECTION#</source>
        <translation>Связь с видеостанцией</translation>
    </message>
    <message>
        <source>#HDR_RP_OC_FAIL#</source>
        <translation>Связь с Oculane</translation>
    </message>
    <message>
        <source>#HDR_RP_CAM_ERROR#</source>
        <translation>Ошибки камер</translation>
    </message>
    <message>
        <source>#HDR_RP_ARCHIVE_ERROR#</source>
        <translation>Ошибки томов</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_TEMP#</source>
        <translation>Температура ЦП</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_COOLER#</source>
        <translation>Вентилятор ЦП</translation>
    </message>
    <message>
        <source>#HDR_RP_CASE_TEMP#</source>
        <translation>Температура корпуса</translation>
    </message>
    <message>
        <source>#HDR_RP_CASE_COOLER#</source>
        <translation>Вентилятор корпуса</translation>
    </message>
    <message>
        <source>#HDR_RP_CPU_LOAD#</source>
        <translation>Загрузка ЦП</translation>
    </message>
    <message>
        <source>#REPORT_%1_%2#</source>
        <translation>Отчёт %1 – %2</translation>
    </message>
    <message>
        <source>#REPORT_NUM_COMPS_%1#</source>
        <translation>Видеостанций: %1</translation>
    </message>
    <message>
        <source>#REPORT_TOTAL#</source>
        <translation>Все</translation>
    </message>
    <message>
        <source>#FORMAT_TIME_HM_%1_%2#</source>
        <translation>%1ч %2мин</translation>
    </message>
    <message>
        <source>#FORMAT_TIME_DHM_%1_%2_%3#</source>
        <translation>%1д %2ч %3мин</translation>
    </message>
    <message>
        <source>#WRONG_TO_DATE#</source>
        <translation>Дата не может быть в будущем</translation>
    </message>
    <message>
        <source>#FROM_DATE_SHOULD_BE_LESS_THEN_TO_DATE#</source>
        <translation>Начальная дата не может быть позже конечной</translation>
    </message>
    <message>
        <source>#REPORT_SAVE_FILE#</source>
        <translation>Сохранить как</translation>
    </message>
    <message>
        <source>#REPORT_FILE_TYPE_%1#</source>
        <translation>Лист Excel %1</translation>
    </message>
    <message>
        <source>#EXPORT_REPORT_SUCCESSFUL_%1#</source>
        <translation>Экспорт выполнен: %1</translation>
    </message>
    <message>
        <source>#ERROR_EXPORT_REPORT_FAILED_%1_%2#</source>
        <translation>Не удалось выполнить экспорт: %1
%2</translation>
    </message>
    <message>
        <source>#EXPORT_TOO_MANY_ROWS_%1_%2#</source>
        <translation>Для отчёта нужно строк: %1, а лист вмещает не более %2.</translation>
    </message>
    <message>
        <source>#EXPORT_SHEET_NAME_%1#</source>
        <translation>«%1» не может быть именем листа.</translation>
    </message>
    <message>
        <source>#REPORT_FILE_EXISTS_%1#</source>
        <translation>%1 уже существует.
Заменить его?</translation>
    </message>
    <message>
        <source>#AWAITING_RESPONSE#</source>
        <translation>Ожидание ответа: </translation>
    </message>
    <message>
        <source>#CONFIRM_DELETE_COMPUTER_%1#</source>
        <translation>Вы действительно хотите удалить видеостанцию %1?</translation>
    </message>
    <message>
        <source>#DB_FILE_OPEN_FAILED_%1_%2#</source>
        <translation>Не удалось открыть файл базы данных:
%1
Ответ драйвера:
%2</translation>
    </message>
    <message>
        <source>#DB_SOURCE_OPEN_FAILED_%1_%2#</source>
        <translation>Не удалось открыть базу данных. Источник данных:
%1
Ответ драйвера:
%2</translation>
    </message>
    <message>
        <source>#ABOUT_MSG_HEADER#</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>#ABOUT_MSG_TEXT_%1#</source>
        <translation>Система мониторинга Quorvane Oculane

Версия продукта: %1</translation>
    </message>
</context>
<context>
    <name>QApplication</name>
    <message>
        <source>#SPLASH_CONNECT_TO_DB#</source>
        <translation>	Подключение к базе данных...</translation>
    </message>
    <message>
        <source>#SPLASH_LOAD_CONFIG#</source>
        <translation>	Загрузка конфигурации...</translation>
    </message>
    <message>
        <source>#SPLASH_LOAD_EVENT_LOG#</source>
        <translation>	Загрузка журнала событий...</translation>
    </message>
    <message>
        <source>#SPLASH_START_APPL#</source>
        <translation>	Запуск приложения...</translation>
    </message>
    <message>
        <source>#DB_FAILED_CONFIRMATION#</source>
        <translation>Не удалось подключиться к базе данных</translation>
    </message>
    <message>
        <source>#START_WITHOUT_DB_CONNECTION#</source>
        <translation>Запустить без подключения к базе данных?
В этом режиме список видеостанций нельзя сохранять и изменять, а журнал событий не ведётся.</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_MISSING#</source>
        <translation>Файл пароля базы данных %1 не существует, поэтому пароль не передан.
Запишите пароль в его первую строку и разрешите чтение только владельцу:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_NOT_REGULAR#</source>
        <translation>Файл пароля базы данных %1 не является обычным файлом и отклонён, поэтому пароль не передан.
Укажите файл, первая строка которого содержит пароль и который может читать только владелец (chmod 600).</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_UNREADABLE#</source>
        <translation>Файл пароля базы данных %1 не удаётся прочитать (%3), поэтому пароль не передан.
Разрешите чтение только владельцу:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_OTHER_OWNER#</source>
        <translation>Файл пароля базы данных %1 принадлежит другому пользователю и отклонён, поэтому пароль не передан.
Файл должен принадлежать пользователю, запускающему консоль, и быть недоступным для остальных:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_OPEN_TO_OTHERS#</source>
        <translation>Файл пароля базы данных %1 отклонён, так как его могут читать или изменять другие пользователи, поэтому пароль не передан.
Разрешите чтение только владельцу:
chmod 600 %2</translation>
    </message>
    <message>
        <source>#DB_PASSWORD_FILE_TOO_LARGE#</source>
        <translation>Файл пароля базы данных %1 больше 4096 байт и отклонён, поэтому пароль не передан.
Первая строка файла должна содержать пароль.</translation>
    </message>
</context>
<context>
    <name>TConnection</name>
    <message>
        <source>#PARAM_OK#</source>
        <translation>Норма</translation>
    </message>
    <message>
        <source>#PARAM_ALARM#</source>
        <translation>Авария</translation>
    </message>
    <message>
        <source>#CAMERA_NOERROR#</source>
        <translation>Норма</translation>
    </message>
    <message>
        <source>#CAMERA_ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_CONNECTED#</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_DISCONNECTED#</source>
        <translation>Нет связи</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>н/д</translation>
    </message>
    <message>
        <source>#ERROR_AUTHORIZATION_FAILED#</source>
        <translation>Ошибка аутентификации</translation>
    </message>
    <message>
        <source>#ERROR_HOST_NOT_FOUND#</source>
        <translation>Видеостанция не найдена</translation>
    </message>
    <message>
        <source>#ERROR_CONNECTION_%1#</source>
        <translation>Ошибка соединения: %1</translation>
    </message>
    <message>
        <source>#ERROR_RESPONSE_INVALID_FN#</source>
        <translation>Неверный ответ: неправильный номер функции</translation>
    </message>
    <message>
        <source>#ERROR_RESPONSE_INVALID_XML_LINE_%1_COL_%2_MSG_%3_SRC_%4#</source>
        <translation>Неверный ответ (строка %1, столбец %2): %3
%4</translation>
    </message>
</context>
<context>
    <name>TDBConnection</name>
    <message>
        <source>#ERROR_DB_STATEMENT_%1_%2#</source>
        <translation>Ошибка базы данных при операции «%1».
Ответ базы данных: %2</translation>
    </message>
    <message>
        <source>#ERROR_DB_NOT_STORED_%1#</source>
        <translation>База данных недоступна: операция «%1» не выполнена, ничего не сохранено.
Повторите её, когда база данных снова будет доступна.</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER_STORED_%1#</source>
        <translation>База данных не отвечает: операция «%1» не выполнена, ничего не сохранено.
Повторите её чуть позже.</translation>
    </message>
    <message>
        <source>#ERROR_DB_OUTCOME_UNKNOWN_%1#</source>
        <translation>База данных не ответила, пока сохранялась операция «%1»: выполнена ли она, пока неизвестно.
Об этом будет сообщено, как только база данных снова ответит.</translation>
    </message>
    <message>
        <source>#DB_OUTCOME_DONE_%1#</source>
        <translation>База данных снова отвечает: операция «%1» всё же выполнена.</translation>
    </message>
    <message>
        <source>#DB_OUTCOME_NOT_DONE_%1#</source>
        <translation>База данных снова отвечает: операция «%1» не выполнена, ничего не сохранено.
Повторите её, если она ещё нужна.</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER_DONE_%1#</source>
        <translation>База данных не отвечает: операция «%1» сейчас невозможна.
Повторите её чуть позже.</translation>
    </message>
    <message>
        <source>#ERROR_DB_REFUSED_STORED_%1#</source>
        <translation>База данных временно отказала (конфликт с другим сеансом, перегрузка или нехватка места): операция «%1» не выполнена, ничего не сохранено.
Повторите её чуть позже.</translation>
    </message>
    <message>
        <source>#ERROR_DB_REFUSED_DONE_%1#</source>
        <translation>База данных временно отказала (конфликт с другим сеансом, перегрузка или нехватка места): операция «%1» сейчас невозможна.
Повторите её чуть позже.</translation>
    </message>
    <message>
        <source>#ERROR_DB_STOPPED_%1#</source>
        <translation>Консоль запущена без базы данных: операция «%1» в этом сеансе невозможна.
Запустите консоль заново, когда база данных станет доступна.</translation>
    </message>
    <message>
        <source>#ERROR_DB_KEPT_EVENTS_%1#</source>
        <translation>События, сохранённые на время недоступности базы данных, ещё записываются: операция «%1» не выполнена, ничего не сохранено.
Повторите её чуть позже.</translation>
    </message>
    <message>
        <source>#DB_OP_CHECK_CONNECTION#</source>
        <translation>проверка соединения</translation>
    </message>
    <message>
        <source>#ERROR_DB_NOT_DONE_%1#</source>
        <translation>База данных недоступна: операция «%1» сейчас невозможна.
Повторите её, когда база данных снова будет доступна.</translation>
    </message>
    <message>
        <source>#DB_OP_STATEMENT#</source>
        <translation>выполнение запроса</translation>
    </message>
    <message>
        <source>#DB_OP_LOAD_STATIONS#</source>
        <translation>чтение списка видеостанций</translation>
    </message>
    <message>
        <source>#DB_OP_SAVE_STATION#</source>
        <translation>сохранение видеостанции</translation>
    </message>
    <message>
        <source>#DB_OP_DELETE_STATION#</source>
        <translation>удаление видеостанции</translation>
    </message>
    <message>
        <source>#DB_OP_SAVE_HISTORY_POSITION#</source>
        <translation>сохранение позиции в журнале ошибок видеостанции</translation>
    </message>
    <message>
        <source>#DB_OP_READ_STATION#</source>
        <translation>чтение настроек видеостанции</translation>
    </message>
    <message>
        <source>#DB_OP_CONFIRM_ALARMS#</source>
        <translation>подтверждение тревог</translation>
    </message>
    <message>
        <source>#DB_OP_READ_EVENT_DATES#</source>
        <translation>чтение дат журнала событий</translation>
    </message>
    <message numerus="yes">
        <source>#DB_EVENTS_DROPPED_%1#</source>
        <translation>
            <numerusform>База данных слишком долго не принимала события: %n событие не удалось сохранить, оно не записано.</numerusform>
            <numerusform>База данных слишком долго не принимала события: %n события не удалось сохранить, они не записаны.</numerusform>
            <numerusform>База данных слишком долго не принимала события: %n событий не удалось сохранить, они не записаны.</numerusform>
        </translation>
    </message>
    <message>
        <source>#DB_OP_WRITE_EVENTS#</source>
        <translation>запись событий</translation>
    </message>
    <message>
        <source>#DB_OP_WRITE_ERROR_LOG#</source>
        <translation>запись журнала ошибок видеостанции</translation>
    </message>
    <message>
        <source>#ERROR_DB_NO_ANSWER#</source>
        <translation>База данных не отвечает. Наблюдение продолжается; события сохраняются и будут записаны, когда она снова ответит.</translation>
    </message>
    <message>
        <source>#ERROR_DB_SILENT_%1#</source>
        <translation>База данных не отвечала %1 с. Соединение восстановлено; события, сохранённые за это время, записываются.</translation>
    </message>
    <message>
        <source>#DB_OP_REPORT#</source>
        <translation>построение отчёта</translation>
    </message>
    <message>
        <source>#ERROR_DB#</source>
        <translation>Ошибка приложения. Нет соединения с базой данных.</translation>
    </message>
    <message>
        <source>#LOG_MONITORING_SYSTEM#</source>
        <translation>Система мониторинга Quorvane</translation>
    </message>
</context>
<context>
    <name>sResponse</name>
    <message>
        <source>#PARAM_OK#</source>
        <translation>Норма</translation>
    </message>
    <message>
        <source>#PARAM_ALARM#</source>
        <translation>Авария</translation>
    </message>
    <message>
        <source>#CAMERA_NOERROR#</source>
        <translation>Норма</translation>
    </message>
    <message>
        <source>#CAMERA_ERROR#</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_CONNECTED#</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>#CONNECTIONSTATUS_DISCONNECTED#</source>
        <translation>Нет связи</translation>
    </message>
    <message>
        <source>#N/A#</source>
        <translation>н/д</translation>
    </message>
</context>
</TS>
