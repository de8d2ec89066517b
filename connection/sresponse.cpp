#include "connection/sresponse.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <utility>

bool sResponseItem::lessByTime(const sResponseItem& a, const sResponseItem& b)
{
    return a.when < b.when;
}

bool sResponseItem::operator==(const sResponseItem& other) const
{
    return text == other.text && value == other.value && reserved1 == other.reserved1 &&
           reserved2 == other.reserved2 && when == other.when && eventTime == other.eventTime &&
           versionText == other.versionText && productText == other.productText;
}

sResponse::sResponse(int code)
    : code(code)
{
}

sResponse::sResponse(const sResponse& other)
{
    copyFrom(other);
}

sResponse::sResponse(sResponse&& other) noexcept
{
    moveFrom(std::move(other));
}

sResponse& sResponse::operator=(const sResponse& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

sResponse& sResponse::operator=(sResponse&& other) noexcept
{
    if (this != &other)
        moveFrom(std::move(other));
    return *this;
}

// Every field but the hold flag.
void sResponse::copyFrom(const sResponse& other)
{
    present = other.present;
    state = other.state;
    previous = other.previous;
    stamp = other.stamp;
    items = other.items;
    displayText = other.displayText;
    history = other.history;
    code = other.code;
}

void sResponse::moveFrom(sResponse&& other)
{
    present = other.present;
    state = other.state;
    previous = other.previous;
    stamp = std::move(other.stamp);
    items = std::move(other.items);
    displayText = std::move(other.displayText);
    history = other.history;
    code = other.code;
}

void sResponse::setState(int newState, bool respectHold)
{
    if (hold && respectHold)
        return;
    previous = state;
    state = newState;
}

namespace {

// An alarming fresh item is new or changed when no stored item has its text,
// or the first stored item with that text has another value. The stored
// items are looked up through a hash of their texts, built on the first
// alarming fresh item, so that a long answer costs time in proportion to its
// length, not to its square.
bool hasNewOrChangedAlarm(int code, const QVector<sResponseItem>& stored,
                          const QVector<sResponseItem>& fresh)
{
    QHash<QString, int> firstValue;
    bool indexed = false;
    for (const sResponseItem& item : fresh) {
        if (!isAlarmValue(code, item.value))
            continue;
        if (!indexed) {
            // From the back, so that the first item of a text is inserted last.
            firstValue.reserve(stored.size());
            for (auto s = stored.crbegin(); s != stored.crend(); ++s)
                firstValue.insert(s->text, s->value);
            indexed = true;
        }
        const auto known = firstValue.constFind(item.text);
        if (known == firstValue.cend() || *known != item.value)
            return true;
    }
    return false;
}

} // namespace

bool sResponse::update(const sResponse& fresh, const QDateTime& newest, bool connectionOk,
                       int newState, bool respectHold)
{
    code = fresh.code;
    present = fresh.present;
    history = fresh.history;

    // A history answer only brings error-log entries; it never moves the state.
    if (fresh.history) {
        items = fresh.items;
        return false;
    }

    if (isDateTimeCode(code)) {
        setState(AlarmNormal, respectHold);
        if (!newest.isValid() || newest.toMSecsSinceEpoch() <= 0)
            displayText = QStringLiteral("#N/A#");
        else
            displayText = newest.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        items = fresh.items;
        return false;
    }

    if (isMultiItemCode(code)) {
        if (fresh.items.isEmpty()) {
            // No volumes or cameras reported: only believable while the video
            // software is connected.
            if (connectionOk)
                setState(AlarmNormal, respectHold);
        } else {
            const bool anyAlarm = std::any_of(
                fresh.items.cbegin(), fresh.items.cend(),
                [&](const sResponseItem& item) { return isAlarmValue(code, item.value); });
            if (anyAlarm && state == AlarmConfirmed) {
                // A confirmed alarm comes back only for a camera or volume the
                // operator has not seen alarming yet.
                if (hasNewOrChangedAlarm(code, items, fresh.items))
                    setState(AlarmActive, respectHold);
            } else if (anyAlarm && state == AlarmActive) {
                if (hasNewOrChangedAlarm(code, items, fresh.items))
                    previous = AlarmNormal;
                // Still in alarm: the previous state follows, as for a plain
                // value, so that a later batch does not take the alarm that
                // began earlier for a new one.
                setState(AlarmActive, respectHold);
            } else {
                setState(anyAlarm ? AlarmActive : AlarmNormal, respectHold);
            }
        }
    } else {
        if (state == AlarmConfirmed) {
            // A confirmed alarm stays confirmed until the value is normal again,
            // even while held; its end is a reset like any other.
            if (newState == AlarmNormal) {
                previous = AlarmConfirmed;
                state = AlarmNormal;
            }
        } else {
            setState(newState, respectHold);
        }
        // The video-software connection re-arms a confirmed alarm with every
        // alarming answer.
        if (code == CodeVideoConnection && newState == AlarmActive && state == AlarmConfirmed)
            setState(AlarmActive, respectHold);
    }

    const bool entered = state == AlarmActive && previous != AlarmActive;
    items = fresh.items;
    displayText = valueText(code);
    return entered;
}

QString sResponse::valueText(int answerCode) const
{
    const bool normal = state == AlarmNormal;
    switch (answerCode) {
    case 0:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 20:
    case 22:
    case 26:
    case 28:
    case 38:
    case 40:
    case 42:
    case 43:
    case 45:
    case 51:
        return normal ? QStringLiteral(QT_TRANSLATE_NOOP("TConnection", "#PARAM_OK#"))
                      : QStringLiteral(QT_TRANSLATE_NOOP("TConnection", "#PARAM_ALARM#"));
    case CodeVolumes:
    case CodeCameras:
        return normal ? QStringLiteral(QT_TRANSLATE_NOOP("TConnection", "#CAMERA_NOERROR#"))
                      : QStringLiteral(QT_TRANSLATE_NOOP("TConnection", "#CAMERA_ERROR#"));
    case CodeVideoConnection:
        return normal ? QStringLiteral(
                            QT_TRANSLATE_NOOP("TConnection", "#CONNECTIONSTATUS_CONNECTED#"))
                      : QStringLiteral(
                            QT_TRANSLATE_NOOP("TConnection", "#CONNECTIONSTATUS_DISCONNECTED#"));
    case CodeVersion:
        if (!items.isEmpty())
            return items.first().versionText;
        break;
    default:
        break;
    }
    return QStringLiteral(QT_TRANSLATE_NOOP("TConnection", "#N/A#"));
}

bool sResponse::isConfigurationChanged() const
{
    if (items.isEmpty())
        return false;
    const QString& first = items.first().text;
    return first.startsWith(QLatin1String("Configuration of computers")) ||
           first.startsWith(QStringLiteral("Изменена конфигурация компьютеров"));
}
