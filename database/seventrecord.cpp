/*
 * Turns a logged event row into display text and an icon. The event type indexes a table of
 * translation keys and icon names. Alarms and resets add a detail key picked by their parameter
 * code, and that detail fills the kind's %1. setParamName stores the name and flags a
 * configuration-change text by its prefix: an error-log row so flagged shows the name alone, and
 * any flagged row takes the diagnostic-request icon. Types outside the table give a bare number
 * and no icon.
 */
#include "database/seventrecord.h"

#include "database/eventtype.h"

#include <QCoreApplication>

namespace {

// One table row: the translation key of an event kind and the base name of its icon file.
struct Kind
{
    const char* key;
    const char* icon;
};

// Indexed by EventType.
const Kind kKinds[] = {
    {"#LOG_MSG_CONNECT#", "evConnect"},
    {"#LOG_MSG_ADD_COMP#", "evAddComp"},
    {"#LOG_MSG_CONFIG_COMP#", "evConfigComp"},
    {"#LOG_MSG_DEL_COMP#", "evDelComp"},
    {"#LOG_MSG_DIAG_REQUEST#", "evDiagRequest"},
    {"#LOG_MSG_ALARM_%1#", "evAlarm"},
    {"#LOG_MSG_RESET_ALARM_%1#", "evResetAlarm"},
    {"#LOG_MSG_CONFIRM_ALARM#", "evConfirmAlarm"},
    {"#LOG_MSG_NOT_CONFIG_COMP#", "evMonitoringOff"},
    {"#LOG_MSG_DISCONNECT#", "evDisconnect"},
    {"#LOG_MSG_ERROR_LOG_%1#", "evErrorLog"},
    {"#LOG_MSG_MONITORING_ON#", "evMonitoringOn"},
    {"#LOG_MSG_DBSIZE_PRECRITICAL#", "evDB"},
    {"#LOG_MSG_DB_CLEAN_UP#", "evDB"},
    {"#LOG_MSG_AUTH_FAIL#", "evDisconnect"},
    {"#LOG_MSG_SESSION_SUSPEND#", "evSessionEnd"},
    {"#LOG_MSG_SESSION_RESUME#", "evSessionStart"},
    {"#LOG_MSG_SESSION_START#", "evSessionStart"},
    {"#LOG_MSG_SESSION_END#", "evSessionEnd"},
};
// The count follows the table, so typeKey and iconPath reject any type past its last row; a new
// kind needs a row at its EventType index.
constexpr int kKindCount = int(sizeof(kKinds) / sizeof(kKinds[0]));

QString translate(const QString& key)
{
    // Keys are looked up in the ListWindow context; a key with no translation comes back
    // unchanged.
    return QCoreApplication::translate("ListWindow", key.toUtf8().constData());
}

// %1 replaced once, literally, so that a name holding "%2" or "%1" stays as it is.
QString fill(QString text, const QString& value)
{
    // Only the first %1 is replaced: "A %1 B %1" filled with "x" gives "A x B %1".
    const int at = text.indexOf(QLatin1String("%1"));
    if (at >= 0)
        text.replace(at, 2, value);
    return text;
}

} // namespace

QString sEventRecord::typeKey(int type)
{
    // An out-of-range type gives an empty key, which text() takes as an unknown kind.
    return type >= 0 && type < kKindCount ? QLatin1String(kKinds[type].key) : QString();
}

QString sEventRecord::iconPath(int type)
{
    if (type < 0 || type >= kKindCount)
        return QString();
    // Example: type 0 gives ":/resources/evConnect.png".
    return QStringLiteral(":/resources/") + QLatin1String(kKinds[type].icon) +
           QStringLiteral(".png");
}

QString sEventRecord::alarmKey(int code)
{
    // Codes outside the switch fall to the unknown-alarm key, so text() always has a non-empty
    // detail key.
    switch (code) {
    case 4:
        return QStringLiteral("#LOG_ALARM_PROC_LOAD#");
    case 6:
        return QStringLiteral("#LOG_ALARM_PROC_TEMP#");
    case 8:
        return QStringLiteral("#LOG_ALARM_PROC_COOLER#");
    case 10:
        return QStringLiteral("#LOG_ALARM_CASE_TEMP#");
    case 12:
        return QStringLiteral("#LOG_ALARM_CASE_COOLER"); // the stored key has no closing "#"
    case 16:
        return QStringLiteral("#LOG_ALARM_VOL_STATE_%1#");
    case 18:
        return QStringLiteral("#LOG_ALARM_CAM_STATE_%1#");
    case 20:
        return QStringLiteral("#LOG_ALARM_DRIVE_TEMP#");
    case 22:
        return QStringLiteral("#LOG_ALARM_VIRT_MEM#");
    case 47:
        return QStringLiteral("#LOG_ALARM_OC_CONNECTION#");
    default:
        return QStringLiteral("#LOG_ALARM_UNKNOWN#");
    }
}

QString sEventRecord::resetKey(int code)
{
    switch (code) {
    case 4:
        return QStringLiteral("#LOG_RESET_ALARM_PROC_LOAD#");
    case 6:
        return QStringLiteral("#LOG_RESET_ALARM_PROC_TEMP#");
    case 8:
        return QStringLiteral("#LOG_RESET_ALARM_PROC_COOLER#");
    case 10:
        return QStringLiteral("#LOG_RESET_ALARM_CASE_TEMP#");
    case 12:
        return QStringLiteral("#LOG_RESET_ALARM_CASE_COOLER"); // no closing "#" either
    case 16:
        return QStringLiteral("#LOG_RESET_ALARM_VOL_STATE_%1#");
    case 18:
        return QStringLiteral("#LOG_RESET_ALARM_CAM_STATE_%1#");
    case 20:
        return QStringLiteral("#LOG_RESET_ALARM_DRIVE_TEMP#");
    case 22:
        return QStringLiteral("#LOG_RESET_ALARM_VIRT_MEM#");
    case 47:
        return QStringLiteral("#LOG_RESET_ALARM_OC_CONNECTION#");
    default:
        return QStringLiteral("#LOG_RESET_ALARM_UNKNOWN#");
    }
}

QString sEventRecord::text() const
{
    const QString key = typeKey(event_type_id);
    if (key.isEmpty())
        return QString::number(event_type_id); // a kind this console does not know
    const QString kindText = translate(key);
    switch (event_type_id) {
    case ALARM:
    case RESET_ALARM: {
        const QString detailKey =
            event_type_id == ALARM ? alarmKey(event_param_fn) : resetKey(event_param_fn);
        QString detail = translate(detailKey);
        // Only codes 16 and 18 have detail keys with a %1, so only they receive the parameter
        // name.
        if (event_param_fn == 16 || event_param_fn == 18)
            detail = fill(detail, event_param_name);
        return fill(kindText, detail);
    }
    case ERROR_LOG:
        // A flagged error-log row shows the stored name as it is, without the kind's text around
        // it.
        return configurationText ? event_param_name : fill(kindText, event_param_name);
    default:
        return kindText;
    }
}

QIcon sEventRecord::icon() const
{
    const QString path = iconPath(configurationText ? int(DIAG_REQUEST) : event_type_id);
    if (path.isEmpty())
        return QIcon();
    // 16x16 for the table, 32x32 beside it for larger views.
    QIcon icon(path);
    // The larger file is the same path with the directory swapped, ":/resources/evAlarm.png"
    // becoming ":/resources/32/evAlarm.png".
    icon.addFile(
        QString(path).replace(QLatin1String(":/resources/"), QLatin1String(":/resources/32/")));
    return icon;
}

void sEventRecord::setParamName(const QString& name)
{
    // The flag is recomputed on every call, so a new name without either prefix clears it; both
    // prefixes must match case-sensitively at the start of the name.
    static const QString english = QStringLiteral("Configuration of computers");
    static const QString russian = QString::fromUtf8("Изменена конфигурация компьютеров");
    event_param_name = name;
    configurationText =
        name.startsWith(english, Qt::CaseSensitive) || name.startsWith(russian, Qt::CaseSensitive);
}
