#pragma once

#include <QString>

// The console's settings keys (store of the organisation "Norvik" and the
// application "Quorvane"). Every key but the language is a group named by a
// fixed GUID text, "/", and a key.
namespace SettingsKeys {

// Revision of the stored settings; a lower one clears the whole store.
inline QString revision()
{
    return QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev");
}
constexpr int currentRevision = 2;

inline QString windowGeometry()
{
    return QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/geometry");
}
inline QString windowState()
{
    return QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/state");
}
// The station table's horizontal header: order, sizes, hidden sections.
inline QString stationHeader()
{
    return QStringLiteral("46353c34-6ded-4dd9-ae69-1e3c2b94d6db/TBLV");
}
// SplitterTopBottom (0), SplitterStatsEquipment (1), SplitterEquipmentLog (2).
inline QString splitter(int index)
{
    return QStringLiteral("1be75c51-4fa0-43ff-8756-1c89a0cb485a/") + QString::number(index);
}
// Whether station table column 2 to 15 is shown.
inline QString stationColumn(int column)
{
    return QStringLiteral("91af0cca-b582-4f7c-ad30-680f312f4b03/") + QString::number(column);
}
// The interface language's locale ("ru", "en"); stands without a group.
inline QString language()
{
    return QStringLiteral("GUILanguage");
}
inline QString defaultLanguage()
{
    return QStringLiteral("ru");
}
// The report column boxes, read and written as a settings array.
inline QString reportColumnsGroup()
{
    return QStringLiteral("7afa496e-2024-4fda-b74a-4c4e804ff096");
}
// In that group beside the column numbers "1" to "13": whether the report
// has a line per station.
inline QString reportEachStationKey()
{
    return QStringLiteral("35f066b7-01aa-46c0-a962-b10a853b1cea");
}
// The state of the report export's file dialog.
inline QString exportDialogState()
{
    return QStringLiteral("b01b450f-982d-4148-86c1-d91df1c33430/0");
}
// Beside it: the folder of the last successful export, where the dialog
// opens next. Kept apart from the state, whose folder Qt's dialog does not
// bring back reliably.
inline QString exportFolder()
{
    return QStringLiteral("b01b450f-982d-4148-86c1-d91df1c33430/folder");
}

} // namespace SettingsKeys
