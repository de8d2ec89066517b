#pragma once

#include "connection/responsecodes.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <map>
#include <set>

// One item of a station answer: a volume, a camera, an error-log line or the
// single value of a plain parameter. A default item has empty texts, value 0
// and null date-times.
struct sResponseItem
{
    QString text;     // the item's name, XML references already decoded
    qint32 value = 0; // the item's value
    qint32 reserved1 = 0;
    qint32 reserved2 = 0;
    QDateTime when;      // date and time of the reading; null when none was given
    QDateTime eventTime; // time of the event the item reports; null when none
    QString versionText; // version text of the video software ("ocv")
    QString productText; // second text of the video software ("ocp"), carried as is

    // The sort order of history items: a's reading time is earlier than b's.
    static bool lessByTime(const sResponseItem& a, const sResponseItem& b);

    bool operator==(const sResponseItem& other) const;
    bool operator!=(const sResponseItem& other) const { return !(*this == other); }
};
Q_DECLARE_TYPEINFO(sResponseItem, Q_MOVABLE_TYPE);

// The state of one parameter of one station: the items of its last answer and
// the alarm state derived from the answers so far. A plain value type without
// locking; the station connection guards its map.
//
// Copies never carry the hold flag: a copy starts with it clear and an
// assignment leaves the target's flag as it was, so only the station's own
// map holds frozen records.
struct sResponse
{
    bool present = false;               // an answer was taken in and is current
    int state = AlarmNormal;            // AlarmState
    int previous = AlarmNormal;         // the state before the last change
    QString stamp = QStringLiteral(""); // poll stamp of the last counted answer; empty, not null
    QVector<sResponseItem> items;       // items of the last answer, in answer order
    QString displayText;                // a translation key, a formatted date-time or a version
    bool history = false;               // the last answer was a history answer
    int code = CodeInvalid;             // the answer code
    bool hold = false;                  // state frozen during a full poll started by this alarm

    sResponse() = default;
    explicit sResponse(int code);
    sResponse(const sResponse& other);
    sResponse(sResponse&& other) noexcept;
    sResponse& operator=(const sResponse& other);
    sResponse& operator=(sResponse&& other) noexcept;
    ~sResponse() = default;

    // Moves to newState, remembering the old state in previous, unless the
    // record is held and respectHold is set.
    void setState(int newState, bool respectHold);

    // Takes a fresh answer into this stored record and moves the alarm state.
    // newest is the latest reading time of the answer's items (the start of
    // 1970 when none carried a time), connectionOk is false while the
    // station's video-software connection (code 47) is in alarm, newState is
    // the answer's alarm flag (0 or 1), and respectHold is set when the
    // answer counts into the running poll. Returns true when the parameter
    // has just entered the active alarm.
    bool update(const sResponse& fresh, const QDateTime& newest, bool connectionOk, int newState,
                bool respectHold);

    // The display key for the record's current state and items under the
    // given answer code; translated by the window in the "TConnection"
    // context.
    QString valueText(int answerCode) const;

    const QString& text() const { return displayText; }
    void setText(const QString& text) { displayText = text; }

    // Whether the first item reports a change of the station's computer
    // configuration (an error-log line with a fixed, case-sensitive prefix).
    bool isConfigurationChanged() const;

private:
    void copyFrom(const sResponse& other);
    void moveFrom(sResponse&& other);
};

// A station's parameters by answer code, ascending. operator[] inserts a
// default record (not present, state 0) for an absent code.
//
// Deliberately not an implicitly shared QMap: when a shared map detaches, its
// records are copied with the copy rule above, and the station's own map
// would silently lose its hold flags whenever a copy of it still exists
// (a batch signal's copy, a pending buffer). A copy here is one node per
// parameter; the items inside each record stay implicitly shared.
using TQueryResponses = std::map<int, sResponse>;

// An ordered set of answer codes.
using TResponseSet = std::set<int>;

Q_DECLARE_METATYPE(sResponseItem)
Q_DECLARE_METATYPE(sResponse)
Q_DECLARE_METATYPE(TQueryResponses)
Q_DECLARE_METATYPE(TResponseSet)
