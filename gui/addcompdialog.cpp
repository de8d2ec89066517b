/*
 * Edits one station's connection in two pages. The connection page takes host, port, name,
 * description, login and password; OK starts a probe, and the station's gotDefaults signal moves
 * the dialog to the parameters page with its threshold boxes filled. setConnection must come
 * first: it binds the station's signals and records the restore point that reject() puts back. The
 * station's timerProgress drives the progress bar and ends a probe or a defaults request on -1 or
 * at 100. acceptParameters turns the boxes into query arguments and monitors the station, and the
 * apply button stores the connection without monitoring it.
 */
#include "gui/addcompdialog.h"

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "gui/qmessageboxex.h"
#include "ui_addcompdialog.h"
#include "util/softassert.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>

#include <algorithm>

namespace {

// LimitTextBoxes cuts the description back to this many characters after every change.
constexpr int maxDescriptionLength = 255;
// One MiB is 2^20 bytes, so a box's value is shifted by this many bits each way.
constexpr int mebibyteShift = 20;
constexpr quint64 millisecondsPerSecond = 1000;
// The window titles that the caller sets, in this dialog's context.
[[maybe_unused]] const char* const callerTitles[] = {
    QT_TRANSLATE_NOOP("AddCompDialog", "#DLG_ADD_COMP#"),
    QT_TRANSLATE_NOOP("AddCompDialog", "#DLG_CONFIG_COMP#"),
};
// The stored password is shown as this mask, never as its digest.
const QString storedPasswordHint = QStringLiteral("********");

// How a threshold box's number relates to the station's argument, chosen per binding by scaleOf.
enum class Scale
{
    Plain,        // the value as it stands
    Milliseconds, // the box shows seconds, the station takes milliseconds
    Mebibytes,    // the box shows MiB, the station takes bytes
};

// Virtual memory is in MiB; the second argument of function 3 and the only argument of functions
// 15 and 17 are times shown in seconds. These are the load-time, volume-state and camera-state
// boxes of the constructor's bindings.
Scale scaleOf(const ThresholdBinding& b)
{
    if (b.fn == FnVirtualMemory)
        return Scale::Mebibytes;
    if ((b.fn == 3 && b.argumentIndex == 1) || b.fn == 15 || b.fn == 17)
        return Scale::Milliseconds;
    return Scale::Plain;
}

// The box's value for a station's argument; false when it holds none.
bool boxValue(const ThresholdBinding& b, const QVariant& argument, qint64* value)
{
    bool ok = false;
    switch (scaleOf(b)) {
    case Scale::Mebibytes:
        *value = qint64(argument.toULongLong(&ok) >> mebibyteShift);
        break;
    case Scale::Milliseconds:
        *value = qint64(argument.toUInt(&ok) / millisecondsPerSecond);
        break;
    case Scale::Plain:
        *value = qint64(argument.toUInt(&ok));
        break;
    }
    return ok;
}

// The reverse of boxValue, done in 64 bits so MiB cannot overflow: 2048 MiB becomes 2147483648
// bytes, and 60 s becomes 60000 ms.
quint64 argumentValue(const ThresholdBinding& b, quint64 shown)
{
    switch (scaleOf(b)) {
    case Scale::Mebibytes:
        return shown << mebibyteShift;
    case Scale::Milliseconds:
        return shown * millisecondsPerSecond;
    case Scale::Plain:
        break;
    }
    return shown;
}

// Sets a box, clamping to its range in 64 bits so that large values cannot wrap.
void setBox(QSpinBox* box, qint64 value)
{
    // For example, 5000000000 in a box whose maximum is 99 sets 99; casting to int first would
    // wrap the value.
    box->setValue(int(qBound<qint64>(box->minimum(), value, box->maximum())));
}

} // namespace

// The added buttons start without text; showPage and changeEvent set it.
AddCompDialog::AddCompDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , ui(new Ui::AddCompDialog)
{
    ui->setupUi(this);
    applyButton = ui->buttonBox->addButton(QString(), QDialogButtonBox::ApplyRole);
    restoreDefaultsButton = ui->auxbuttonBox->addButton(QString(), QDialogButtonBox::ResetRole);
    backButton = ui->auxbuttonBox->addButton(QString(), QDialogButtonBox::ActionRole);

    // OK and the apply button stay enabled only while all four of these fields hold text.
    compEdits = {ui->hostEdit, ui->portEdit, ui->compNameEdit, ui->loginEdit};
    for (QLineEdit* edit : qAsConst(compEdits))
        connect(edit, &QLineEdit::textEdited, this, &AddCompDialog::on_compEdits_textEdited);
    connect(ui->compDescEdit, &QPlainTextEdit::textChanged, this,
            &AddCompDialog::on_compDesc_textEdited);
    ui->compDescEdit->setContextMenuPolicy(Qt::NoContextMenu);

    ui->compNameEdit->setMaxLength(255);
    ui->portEdit->setMaxLength(5);
    ui->hostEdit->setMaxLength(255);
    ui->loginEdit->setMaxLength(255);
    ui->passwordEdit->setMaxLength(32);

    // The box is hidden but kept checked, and acceptParameters still passes its state to the
    // station.
    ui->fullRequestCheckBox->hide();
    ui->fullRequestCheckBox->setChecked(true);
    const struct
    {
        int fn;
        int argumentIndex;
        QSpinBox* editor;
    } bindings[] = {
        {3, 0, ui->defProcLoadEdit},      {3, 1, ui->defProcLoadTimeEdit},
        {5, 0, ui->defProcTempEdit},      {7, 0, ui->defProcCoolerRPMEdit},
        {9, 0, ui->defCaseTempEdit},      {11, 0, ui->defCaseCoolerRPMEdit},
        {15, 0, ui->defVolStateTimeEdit}, {17, 0, ui->defCamStateTimeEdit},
        {19, 0, ui->defDriveTempEdit},    {FnVirtualMemory, 0, ui->defVirtMemEdit},
    };
    // Each box's value from the form is kept as formValue, the fallback that
    // connectionSetupDefaults shows when the station gives no value.
    for (const auto& b : bindings)
        thresholdBindings.append({b.fn, b.argumentIndex, b.editor, b.editor->value()});
    buildToolTips();
    ui->defDriveTempEdit->hide();
    ui->label_18->hide();
}

AddCompDialog::~AddCompDialog()
{
    // The station's three signals are cut before ui is deleted, since each slot they reach uses
    // ui.
    unbindStation();
    delete ui;
}

void AddCompDialog::setDatabase(TDBConnection* db)
{
    // May stay null: the duplicate check and the last event time are skipped, and the error-log
    // cursor falls back to a week ago.
    database = db;
}

void AddCompDialog::setParametersMode(bool parameters)
{
    showPage(parameters);
    ui->compNameEdit->setFocus();
}

// Clearing probing and defaultsAsked makes connectionTimerProgress ignore later ends of a request
// that is already over. The connection fields can be edited only on the connection page.
void AddCompDialog::showPage(bool parameters)
{
    parametersMode = parameters;
    probing = false;
    defaultsAsked = false;
    ui->buttonBox->setEnabled(true);
    enableAcceptButtons();
    ui->hostEdit->setEnabled(!parameters);
    ui->portEdit->setEnabled(!parameters);
    ui->loginEdit->setEnabled(!parameters);
    ui->passwordEdit->setEnabled(!parameters);
    ui->paramsGroupBox->setVisible(parameters);
    applyButton->setText(parameters ? tr("#STOP_MONITORING#") : tr("#ADD_ANYWAY#"));
    ui->actionLabel->hide();
    ui->progressBar->hide();
    adjustSize();
}

void AddCompDialog::endRequest()
{
    // The operator may be typing into the fields that stay open while the
    // station is asked: the focus stays there.
    QWidget* focus = focusWidget();
    const bool typing =
        focus && focus->isEnabled() && (focus == ui->compNameEdit || focus == ui->compDescEdit);
    showPage(false);
    if (!typing)
        ui->compNameEdit->setFocus();
}

// With keepRestorePoint true, the saved values and arguments from the first call stay as they are,
// so reject() returns to the state from before the dialog opened. A null station only trips the
// assertion.
void AddCompDialog::setConnection(TConnection* c, bool keepRestorePoint)
{
    QV_ASSERT(c, return );
    bindStation(c);

    ui->hostEdit->setText(c->host());
    // Port 0 is shown as an empty field.
    ui->portEdit->setText(c->port() == 0 ? QString() : QString::number(c->port()));
    ui->compNameEdit->setText(c->name());
    ui->compDescEdit->setPlainText(c->description());
    ui->loginEdit->setText(c->login());
    ui->passwordEdit->clear();
    // The field is left empty and only hints at a stored password; passwordValue keeps the stored
    // digest while the field stays empty.
    ui->passwordEdit->setHintText(c->password().isEmpty() ? QString() : storedPasswordHint);

    // Any non-empty text makes the handler check all four fields, set the Cancel text and apply
    // the field limits.
    on_compEdits_textEdited(QStringLiteral("x"));

    if (!keepRestorePoint)
        savedArguments = c->queryArguments();
    if (parametersMode) {
        ui->fullRequestCheckBox->setChecked(c->fullRequestOnAlarm.load());
        connectionSetupDefaults();
    } else {
        // A station that passes through the probe starts from full polls on
        // an alarm, whatever an earlier, cancelled opening left in the box.
        ui->fullRequestCheckBox->setChecked(true);
    }

    if (keepRestorePoint)
        return;
    savedMonitored = c->isMonitored();
    ownConnectionClosed = false;
    savedName = c->name();
    savedDescription = c->description();
    savedHost = c->host();
    savedLogin = c->login();
    savedPassword = c->password();
    savedPort = c->port();
}

// Binding another station first cuts the old one's signals. UniqueConnection keeps a second
// binding of the same station from delivering each signal twice.
void AddCompDialog::bindStation(TConnection* c)
{
    if (stationConnection != c)
        unbindStation();
    stationConnection = c;
    connect(c, &TConnection::gotDefaults, this, &AddCompDialog::connectionSetupDefaults,
            Qt::UniqueConnection);
    connect(c, &TConnection::timerProgress, this, &AddCompDialog::connectionTimerProgress,
            Qt::UniqueConnection);
    connect(c, &TConnection::error, this, &AddCompDialog::stationReportedError,
            Qt::UniqueConnection);
}

// Only the signals are cut: stationConnection stays set, so passwordValue and restoreStation can
// still reach the station.
void AddCompDialog::unbindStation()
{
    if (!stationConnection)
        return;
    disconnect(stationConnection, &TConnection::gotDefaults, this,
               &AddCompDialog::connectionSetupDefaults);
    disconnect(stationConnection, &TConnection::timerProgress, this,
               &AddCompDialog::connectionTimerProgress);
    disconnect(stationConnection, &TConnection::error, this, &AddCompDialog::stationReportedError);
}

void AddCompDialog::stationReportedError()
{
    // Read when a probe ends (progress -1): the station has already reported the failure, so the
    // dialog adds no warning of its own.
    probeErrorReported = true;
}

// An emptied field disables OK and apply at once; otherwise all four fields decide.
void AddCompDialog::on_compEdits_textEdited(const QString& text)
{
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("#MYCANCEL#"));
    if (text.isEmpty()) {
        ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
        applyButton->setEnabled(false);
    } else {
        enableAcceptButtons();
    }
    LimitTextBoxes();
}

void AddCompDialog::enableAcceptButtons()
{
    const bool enable = std::none_of(compEdits.cbegin(), compEdits.cend(),
                                     [](const QLineEdit* e) { return e->text().isEmpty(); });
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enable);
    applyButton->setEnabled(enable);
}

void AddCompDialog::on_compDesc_textEdited()
{
    LimitTextBoxes();
}

// For example, pasting into a description so that it holds 258 characters with the cursor at 100
// gives cut = 97: characters 97 to 99 go, 255 remain, and the cursor sits at 97. setPlainText
// calls this method again through textChanged, and that call finds the text at the limit.
void AddCompDialog::LimitTextBoxes()
{
    const QString description = ui->compDescEdit->toPlainText();
    const int n = description.size();
    if (n > maxDescriptionLength) {
        QTextCursor cursor = ui->compDescEdit->textCursor();
        const int p = cursor.position();
        const int cut = p - (n - maxDescriptionLength);
        QString kept;
        int position;
        if (cut >= 0) {
            // The characters just before the cursor go: a typed one, or the
            // end of a pasted block.
            kept = description.left(cut) + description.right(n - p);
            position = cut;
        } else {
            // The cursor stands too close to the start to remove the surplus before it, so the
            // tail is cut instead.
            kept = description.left(maxDescriptionLength);
            position = qMin(p, maxDescriptionLength);
        }
        ui->compDescEdit->setPlainText(kept);
        cursor = ui->compDescEdit->textCursor();
        cursor.setPosition(position);
        ui->compDescEdit->setTextCursor(cursor);
    }

    const QString port = ui->portEdit->text();
    QString digits;
    for (const QChar ch : port) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
            digits += ch;
    }
    // A number outside the port range stays as it was typed, for the checks
    // of OK to refuse, rather than turning silently into another port.
    bool isNumber = false;
    // For example, "8a0" is not a number and becomes "80", while "70000" or "-5" stays as typed.
    // setText does not emit textEdited, so this does not run the edit handler again.
    const qlonglong number = port.toLongLong(&isNumber, 10);
    if (isNumber && (number < 0 || number > 65535))
        digits = port;
    if (digits != port)
        ui->portEdit->setText(digits);
}

// A lowercase hex MD5 of the UTF-8 text, 32 characters; this digest is what is stored as the
// password, not the typed text.
QString AddCompDialog::passwordDigest(const QString& typed)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Md5).toHex());
}

// An empty field keeps the stored digest unchanged instead of hashing it a second time.
QString AddCompDialog::passwordValue() const
{
    const QString typed = ui->passwordEdit->text();
    if (typed.isEmpty())
        return stationConnection ? stationConnection->password() : QString();
    return passwordDigest(typed);
}

// Runs once the digest is handed to the station; the hint then reflects the password that is now
// stored.
void AddCompDialog::forgetTypedPassword()
{
    ui->passwordEdit->clear();
    ui->passwordEdit->setHintText(stationConnection && !stationConnection->password().isEmpty()
                                      ? storedPasswordHint
                                      : QString());
}

void AddCompDialog::warn(const char* key)
{
    QMessageBoxEx::warning(this, tr("#ERROR#"), tr(key), QMessageBox::Ok, QMessageBox::NoButton);
}

// Refuses a port outside 1 to 65535, a station with neither a typed nor a stored password, and a
// host and port that the database holds for another computer.
bool AddCompDialog::validateConnection()
{
    QV_ASSERT(stationConnection, return false);
    bool portOk = false;
    const int port = ui->portEdit->text().toInt(&portOk, 10);
    if (!portOk || port < 1 || port > 65535) {
        warn(QT_TR_NOOP("#ERROR_INVALID_PORT#"));
        return false;
    }
    if (ui->passwordEdit->text().isEmpty() && stationConnection->password().isEmpty()) {
        warn(QT_TR_NOOP("#ERROR_NEW_CONNECTION_NO_PASSWORD#"));
        return false;
    }
    if (database) {
        const int found = database->findComputer(ui->hostEdit->text(), quint64(port), nullptr);
        // The station's own row does not count: editing computer 7 and finding 7 passes.
        if (found > 0 && found != stationConnection->computerId()) {
            warn(QT_TR_NOOP("#CONNECTION_EXISTS#"));
            return false;
        }
    }
    return true;
}

void AddCompDialog::accept()
{
    if (parametersMode)
        acceptParameters();
    else
        acceptConnection();
}

// An open connection is closed first so that the probe uses the new parameters. reportErrors stays
// on until restoreStation clears it.
void AddCompDialog::acceptConnection()
{
    if (!validateConnection())
        return;
    TConnection* c = stationConnection;
    if (c->isConnected(true))
        c->closeConnection();
    c->reportErrors = true;
    c->setNameAndDescription(ui->compNameEdit->text(), ui->compDescEdit->toPlainText());
    c->setConnectionParams(ui->hostEdit->text(), quint16(ui->portEdit->text().toUInt()),
                           ui->loginEdit->text(), passwordValue());
    forgetTypedPassword();
    if (database)
        c->setLastEventTime(database->lastEventDate(c->computerId()));
    ui->hostEdit->setEnabled(false);
    ui->portEdit->setEnabled(false);
    ui->loginEdit->setEnabled(false);
    ui->passwordEdit->setEnabled(false);
    ui->label->setEnabled(false);
    // Cancel stays open: the operator need not wait for the attempt's end.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    applyButton->setEnabled(false);
    ui->actionLabel->setText(tr("#AWAITING_CONNECTION#"));
    ui->actionLabel->show();
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->fullRequestCheckBox->setChecked(true);
    // The probe's state first: an attempt may end within the call (nobody
    // listens on a local port).
    probing = true;
    probeErrorReported = false;
    c->connectToStation(true);
}

// A box that is empty or not a number aborts with a warning and nothing is sent. Function 3 gets
// its two arguments in the bindings' order, index 0 first, so the order of appends is the order of
// argument indexes.
void AddCompDialog::acceptParameters()
{
    TConnection* c = stationConnection;
    QV_ASSERT(c, return );
    TQueryArguments arguments;
    for (const ThresholdBinding& b : qAsConst(thresholdBindings)) {
        bool ok = false;
        const uint shown = b.editor->text().toUInt(&ok, 10);
        if (!ok || shown == 4294967295u) {
            warn(QT_TR_NOOP("#ERROR_INVALID_PARAMETERS#"));
            return;
        }
        arguments[b.fn].append(QVariant::fromValue(argumentValue(b, shown)));
    }
    // The error log is asked from the last date already logged, or from a week back without a
    // database, in seconds since the epoch cut to 32 bits.
    const QDateTime cursor = database ? database->lastErrorLogDate(c->computerId())
                                      : QDateTime::currentDateTime().addDays(-7);
    arguments[FnErrorLog].append(QVariant::fromValue(quint32(cursor.toSecsSinceEpoch())));

    c->setNameAndDescription(ui->compNameEdit->text(), ui->compDescEdit->toPlainText());
    c->setFullRequestOnAlarm(ui->fullRequestCheckBox->isChecked());
    c->setPendingEventType(0);
    c->setQueryArguments(arguments);
    c->setMonitored(true);
    unbindStation();
    QDialog::accept();
    // Checked again after closing so that the next opening starts from full polls on an alarm.
    ui->fullRequestCheckBox->setChecked(true);
}

// Only the apply button arrives here with work to do; OK and Cancel go through accept and reject.
// The station is stored unmonitored, with its connection closed and no probe.
void AddCompDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    if (button != applyButton || !validateConnection())
        return;
    TConnection* c = stationConnection;
    c->setNameAndDescription(ui->compNameEdit->text(), ui->compDescEdit->toPlainText());
    c->setConnectionParams(ui->hostEdit->text(), quint16(ui->portEdit->text().toUInt()),
                           ui->loginEdit->text(), passwordValue());
    forgetTypedPassword();
    c->setMonitored(false);
    c->closeConnection();
    unbindStation();
    QDialog::accept();
}

void AddCompDialog::on_auxbuttonBox_clicked(QAbstractButton* button)
{
    TConnection* c = stationConnection;
    QV_ASSERT(c, return );
    if (button == restoreDefaultsButton) {
        // defaultsAsked lets connectionTimerProgress end this request like a probe; the answer
        // itself arrives through gotDefaults.
        c->requestDefaults();
        c->sendPending(AwaitingResponse);
        defaultsAsked = true;
    } else if (button == backButton) {
        // Marks the station's own connection as closed, so that restoreStation reconnects a
        // monitored station if the operator then cancels.
        ownConnectionClosed = true;
        c->closeConnection();
        c->setMonitored(false);
        setParametersMode(false);
    }
}

// Runs on the station's gotDefaults signal and from setConnection on the parameters page. For
// example, a virtual-memory argument of 2147483648 shows 2048. setParametersMode at the end clears
// probing and defaultsAsked, so the request counts as answered.
void AddCompDialog::connectionSetupDefaults()
{
    QV_ASSERT(stationConnection, return );
    const TQueryArguments arguments = stationConnection->queryArguments();
    for (const ThresholdBinding& b : qAsConst(thresholdBindings)) {
        // A function or an argument the station did not give shows the form's value.
        qint64 value = b.formValue;
        const auto vector = arguments.constFind(b.fn);
        if (vector != arguments.cend() && b.argumentIndex < vector->size()) {
            qint64 read = 0;
            if (boxValue(b, vector->at(b.argumentIndex), &read))
                value = read;
        }
        setBox(b.editor, value);
    }
    setParametersMode(true);
}

void AddCompDialog::connectionTimerProgress(int progress)
{
    // Only the end of what the operator asked for (the probe, or the
    // station's defaults) changes the page; the attempts of a monitored
    // station and a late end of an earlier one leave the dialog as it is.
    const bool asked = probing || defaultsAsked;
    if (progress == -1) {
        if (!asked)
            return;
        // A probe that never reached the station (refused, nobody there,
        // no route) ends silently on the station's side; a host that cannot
        // be found or a refused login the station reports itself.
        const bool unexplained = probing && !probeErrorReported;
        endRequest();
        if (unexplained)
            warnLater(QT_TR_NOOP("#ERROR_PROBE_NO_CONNECTION#"));
        return;
    }
    TConnection* c = stationConnection;
    QV_ASSERT(c, return );
    ui->progressBar->setValue(progress);
    if (!c->isConnected(false)) {
        ui->actionLabel->setText(tr("#AWAITING_CONNECTION#"));
        return;
    }
    ui->actionLabel->setText(tr("#AWAITING_RESPONSE#"));
    // Still connected at 100 means the station never answered what was asked: the connection is
    // closed and the page returns.
    if (progress != 100 || !asked)
        return;
    c->closeConnection();
    endRequest();
    // No second time-out box is queued while one is still pending.
    if (timeoutBoxDepth == 0)
        warnLater(QT_TR_NOOP("#CONNECTION_TIMED_OUT#"));
}

// The counter stays raised from queuing until the box closes. A queued call bound to this is
// dropped if the dialog is destroyed first, and a dialog that is hidden by then shows nothing.
void AddCompDialog::warnLater(const char* key)
{
    // Shown from the event loop, not inside the station's signal: the box's
    // own loop would let the station's timer run its time-out again there.
    ++timeoutBoxDepth;
    QMetaObject::invokeMethod(
        this,
        [this, key] {
            if (isVisible())
                warn(key);
            --timeoutBoxDepth;
        },
        Qt::QueuedConnection);
}

void AddCompDialog::reject()
{
    restoreStation();
    QDialog::reject();
}

// A station that is still monitored is left as it is on the parameters page when nothing changed
// and its connection stayed open. It reconnects after the connection page, after changed
// parameters or after Back.
void AddCompDialog::restoreStation()
{
    TConnection* c = stationConnection;
    if (c) {
        c->reportErrors = false;
        unbindStation();
        c->setQueryArguments(savedArguments);
        c->setNameAndDescription(savedName, savedDescription);
        const bool changed = c->host() != savedHost || c->login() != savedLogin ||
                             c->password() != savedPassword || c->port() != savedPort;
        // A monitored station whose connection Edit connection closed gets
        // its own again: the probe's is closed while it is not monitored (no
        // disconnection of it is logged), and the new one logs its login.
        if (changed || !savedMonitored || ownConnectionClosed)
            c->closeConnection();
        c->setConnectionParams(savedHost, savedPort, savedLogin, savedPassword);
        c->setMonitored(savedMonitored);
        if (savedMonitored && (!parametersMode || changed || ownConnectionClosed))
            c->connectToStation(false);
    }
    // A typed password never outlives the dialog.
    ui->passwordEdit->clear();
}

void AddCompDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // retranslateUi knows only the form's widgets, so the added buttons' texts and the tooltips
    // are set again.
    ui->retranslateUi(this);
    applyButton->setText(tr("#ADD_ANYWAY#"));
    restoreDefaultsButton->setText(tr("#RESTORE_DEFAULTS#"));
    backButton->setText(tr("#BACK_TO_CONNECTION_PARAMS#"));
    buildToolTips();
}

void AddCompDialog::buildToolTips()
{
    // Each box's tooltip is filled with its own minimum and maximum, so it follows any change of
    // range in the form.
    const QString range = tr("#VALUE_RANGE_%1_%2#");
    for (const ThresholdBinding& b : qAsConst(thresholdBindings)) {
        b.editor->setToolTip(
            range.arg(QString::number(b.editor->minimum()), QString::number(b.editor->maximum())));
    }
}
