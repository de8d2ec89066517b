#pragma once

#include "connection/responsecodes.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVector>

class QAbstractButton;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TConnection;
class TDBConnection;

namespace Ui {
class AddCompDialog;
}

// Ties one spin box of the diagnostic page to one request argument.
struct ThresholdBinding
{
    int fn = 0;            // the request function number
    int argumentIndex = 0; // the argument's position in that function's vector
    QSpinBox* editor = nullptr;
    int formValue = 0; // the box's value from the form, shown when the station has none
};

// The modal dialog with which the operator adds a video station or changes one.
// Page 1 holds the connection parameters; accepting it probes the station
// (connect, log in, ask for its default thresholds). Page 2 holds the ten
// thresholds and polling periods; accepting it writes them into the station as
// its request arguments and switches monitoring on. The dialog only changes the
// station object; the caller stores it. It reads three values from the
// database and writes nothing there.
//
// The caller, at every opening: set the window title, setParametersMode() with
// the station's monitoring flag, setConnection(), exec().
//
// A typed password is turned into its digest (lower-case hexadecimal MD5 of its
// UTF-8 bytes) as soon as it is handed to the station; the clear text is kept
// nowhere but in the password field while the operator types.
class AddCompDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddCompDialog(QWidget* parent = nullptr);
    ~AddCompDialog() override;

    // The database of the three reads; set once by the main window.
    void setDatabase(TDBConnection* db);
    // Page 2 (diagnostic parameters) when set, page 1 (connection) otherwise.
    void setParametersMode(bool parameters);
    // Binds the dialog to a station, fills the form and saves what reject()
    // restores. keepRestorePoint: the station as the last accept left it (its
    // save failed), with what reject() restores kept from before.
    void setConnection(TConnection* c, bool keepRestorePoint = false);
    // The input checks of page 1 and of the Apply-role button; each failure
    // shows its warning and returns false.
    bool validateConnection();

    // After every edit of a required field: the OK and Apply-role buttons are
    // enabled exactly when none of the four is empty.
    void on_compEdits_textEdited(const QString& text);
    // After every change of the description.
    void on_compDesc_textEdited();

    // The password value that reaches the station for a typed text.
    static QString passwordDigest(const QString& typed);

public slots:
    // Cuts the description to 255 characters and the port to its digits; a
    // number outside 0..65535 stays as typed, for the checks of OK to refuse.
    void LimitTextBoxes();
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_auxbuttonBox_clicked(QAbstractButton* button);
    // Fills the spin boxes from the station's arguments and shows page 2.
    void connectionSetupDefaults();
    // The station's progress: -1 ends an attempt (page 1, with a warning when
    // the probe's attempt ended without the station saying why), 100 with a
    // connected socket is the answer's time-out. Both count only while the
    // probe or a defaults request of the operator waits.
    void connectionTimerProgress(int progress);
    void accept() override;
    void reject() override;
    // Puts the station back as it was when the dialog was given it, as a
    // cancel does; for a save whose outcome is not known yet.
    void restoreStation();

protected:
    void changeEvent(QEvent* event) override;

private:
    void acceptConnection();
    // Shows a page without moving the focus.
    void showPage(bool parameters);
    // The probe or the defaults request ended: page 1, the focus on the name
    // unless the operator is typing in a field that stayed open.
    void endRequest();
    // The OK and Apply-role buttons, enabled when no required field is empty.
    void enableAcceptButtons();
    void acceptParameters();
    void bindStation(TConnection* c);
    void unbindStation();
    // The station reported a failure of its own (through the main window).
    void stationReportedError();
    // The stored digest when nothing was typed, else the typed text's digest.
    QString passwordValue() const;
    // Hands the typed password to the station only as its digest and empties
    // the field, so the clear text does not outlive the hand-over.
    void forgetTypedPassword();
    void buildToolTips();
    void warn(const char* key);
    // The warning for the end of a request, shown once the station's signal
    // has returned; counted in timeoutBoxDepth while waiting or open.
    void warnLater(const char* key);

    Ui::AddCompDialog* ui;
    QPushButton* applyButton = nullptr;
    QPushButton* restoreDefaultsButton = nullptr;
    QPushButton* backButton = nullptr;
    QVector<QLineEdit*> compEdits;
    QVector<ThresholdBinding> thresholdBindings;
    bool parametersMode = false;
    // Page 1's OK started a probe that has not ended yet.
    bool probing = false;
    // The station reported a failure while the probe ran, so its end needs no
    // warning of the dialog's own.
    bool probeErrorReported = false;
    // Restore defaults asked the station; its answer or time-out is awaited.
    bool defaultsAsked = false;
    // The warnings for the end of a request that wait or are open.
    int timeoutBoxDepth = 0;
    // Edit connection closed the station's own connection: whatever
    // connection the station has now is the probe's.
    bool ownConnectionClosed = false;
    QPointer<TConnection> stationConnection;
    TDBConnection* database = nullptr;

    bool savedMonitored = false;
    TQueryArguments savedArguments;
    QString savedName;
    QString savedDescription;
    QString savedHost;
    QString savedLogin;
    QString savedPassword;
    quint16 savedPort = 0;
};
