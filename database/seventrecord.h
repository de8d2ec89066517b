#pragma once

#include <QDateTime>
#include <QIcon>
#include <QString>

// One event of the log.
struct sEventRecord
{
    int event_type_id = 0; // EventType
    int event_id = 0;
    int comp_id = 0; // 0 for an event of the monitoring system
    QString comp_name;
    QDateTime event_date;
    int event_param_fn = 0;   // answer code, 0 for none
    QString event_param_name; // item texts or the error-log text; see setParamName
    int event_param_value = 0;
    int state_id = 0;
    int event_processed = 0;
    bool fromHistory = false;       // written from a station's history answer
    bool configurationText = false; // the name reports a configuration change

    // The event's text in the current language (translations of the context
    // "ListWindow").
    QString text() const;
    // The event's icon; null for a kind outside 0 to 18.
    QIcon icon() const;
    // Stores the name and sets configurationText: true when it begins with the
    // station's configuration-change words, in English or Russian.
    void setParamName(const QString& name);

    // The translation key of a kind; empty outside 0 to 18.
    static QString typeKey(int type);
    // The alarm and reset keys of a parameter's answer code.
    static QString alarmKey(int code);
    static QString resetKey(int code);
    // The resource path of a kind's icon (":/resources/evConnect.png"); empty
    // outside 0 to 18.
    static QString iconPath(int type);
};
