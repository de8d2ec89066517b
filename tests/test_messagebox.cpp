// The console's message boxes and the hint-text line edit on the offscreen
// platform: which button texts a box gets, what it returns, and when the hint
// is painted.

#include "gui/qlineedit_47.h"
#include "gui/qmessageboxex.h"
#include "tests/support/windowtest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Tests the message-box helpers and the hint edit by driving the real widgets rather than stubs.
// Each box test first registers a callback with answerNextBox, then calls a blocking QMessageBoxEx
// helper; the callback reads the open box's title, text, icon and buttons, and the helper's return
// must equal the button chosen for the answer. Button texts live in the static
// QMessageBoxEx::standardButtonTexts, which init empties before each run. The hint tests render
// widgets to images and compare pixels, grey levels or inked rows.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

using windowtest::answerNextBox;

namespace {

// Grabbing paints the widget off screen into a pixmap, and converting it to a QImage lets tests
// read single pixels and compare whole images.
QImage render(QWidget* w)
{
    return w->grab().toImage();
}

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so texts set by one row never reach the
    // next; without it the "only Yes" row would still see "Нет" for No.
    void init() { QMessageBoxEx::standardButtonTexts.clear(); }

    void buttonTexts_data()
    {
        QTest::addColumn<QStringList>("mapYesNo"); // texts for Yes and No; empty = no entry
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("expectYes");
        QTest::addColumn<QString>("expectNo");
        QTest::addColumn<QString>("expectOk");

        const QString qtYes = QStringLiteral("&Yes");
        const QString qtNo = QStringLiteral("&No");
        const QString qtOk = QStringLiteral("OK");
        // Cast to int because the column is int; buttonTexts turns it back into StandardButtons.
        const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
        // Empty entries mean no text is set, so Qt's own mnemonic texts must appear.
        QTest::newRow("no texts: Qt's own")
            << QStringList{QString(), QString()} << yesNo << qtYes << qtNo << QString();
        QTest::newRow("both texts")
            << QStringList{QStringLiteral("Да"), QStringLiteral("Нет")} << yesNo
            << QStringLiteral("Да") << QStringLiteral("Нет") << QString();
        // Only Yes is mapped, so No must keep Qt's default "&No".
        QTest::newRow("only Yes in the map") << QStringList{QStringLiteral("Da"), QString()}
                                             << yesNo << QStringLiteral("Da") << qtNo << QString();
        // The map has Yes and No texts but the box has only OK, so Yes and No are absent and OK
        // keeps Qt's text.
        QTest::newRow("OK-only box untouched")
            << QStringList{QStringLiteral("Da"), QStringLiteral("Net")} << int(QMessageBox::Ok)
            << QString() << QString() << qtOk;
    }

    void buttonTexts()
    {
        QFETCH(QStringList, mapYesNo);
        QFETCH(int, buttons);
        QFETCH(QString, expectYes);
        QFETCH(QString, expectNo);
        QFETCH(QString, expectOk);
        // An empty entry skips the call entirely, leaving no key for that button instead of
        // mapping it to an empty text.
        if (!mapYesNo.at(0).isEmpty())
            QMessageBoxEx::setStandardButtonText(QMessageBox::Yes, mapYesNo.at(0));
        if (!mapYesNo.at(1).isEmpty())
            QMessageBoxEx::setStandardButtonText(QMessageBox::No, mapYesNo.at(1));

        QString yes, no, ok, title, text;
        bool checked = false;
        // Answers with a button the box really has: No for the Yes/No rows, Ok for the OK-only
        // row.
        const QMessageBox::StandardButton answer =
            (buttons & QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        answerNextBox(answer, [&](QMessageBox* box) {
            checked = true;
            title = box->windowTitle();
            text = box->text();
            // button() yields null for a button the box lacks, so the string stays empty, which is
            // what the OK-only row expects.
            if (auto* b = box->button(QMessageBox::Yes))
                yes = b->text();
            if (auto* b = box->button(QMessageBox::No))
                no = b->text();
            if (auto* b = box->button(QMessageBox::Ok))
                ok = b->text();
        });
        const int result =
            QMessageBoxEx::question(nullptr, QStringLiteral("Title"), QStringLiteral("Text"),
                                    QMessageBox::StandardButtons(buttons), QMessageBox::NoButton);
        // Proves a box was actually shown and the callback ran before comparing what it saw.
        QVERIFY(checked);
        QCOMPARE(result, int(answer));
        QCOMPARE(title, QStringLiteral("Title"));
        QCOMPARE(text, QStringLiteral("Text"));
        QCOMPARE(yes, expectYes);
        QCOMPARE(no, expectNo);
        QCOMPARE(ok, expectOk);
    }

    // A later text replaces an earlier one at once, for the next box.
    void replacedTextReachesNextBox()
    {
        QMessageBoxEx::setStandardButtonText(QMessageBox::Yes, QStringLiteral("Да"));
        // The second call for the same button overwrites the first rather than being ignored.
        QMessageBoxEx::setStandardButtonText(QMessageBox::Yes, QStringLiteral("Yes"));
        QString yes;
        answerNextBox(QMessageBox::Yes,
                      [&](QMessageBox* box) { yes = box->button(QMessageBox::Yes)->text(); });
        // Relies on the helper's default buttons including Yes, since the callback dereferences
        // button(Yes) unchecked.
        QCOMPARE(QMessageBoxEx::question(nullptr, QString(), QString()), int(QMessageBox::Yes));
        QCOMPARE(yes, QStringLiteral("Yes"));
    }

    void icons_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("icon");
        // The which value indexes the fns array, so row order must match that array.
        QTest::newRow("critical") << 0 << int(QMessageBox::Critical);
        QTest::newRow("information") << 1 << int(QMessageBox::Information);
        QTest::newRow("question") << 2 << int(QMessageBox::Question);
        QTest::newRow("warning") << 3 << int(QMessageBox::Warning);
    }

    // Each helper's icon; its text, which may carry a station's name and
    // messages, is shown as plain text even when it looks like markup.
    void icons()
    {
        QFETCH(int, which);
        QFETCH(int, icon);
        // Holds bold and image markup; under AutoText Qt could render it as rich text.
        const QString text = QStringLiteral("<b>Gate</b>: <img src=\"gate.png\"> refused");
        // Starts at -1 so a callback that never ran fails the icon comparison.
        int seen = -1;
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        answerNextBox(QMessageBox::Ok, [&](QMessageBox* box) {
            seen = int(box->icon());
            format = box->textFormat();
            shown = box->text();
        });
        using Fn = int (*)(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                           QMessageBox::StandardButton);
        // Order critical, information, question, warning matches which 0 to 3; all four share the
        // Fn signature.
        const Fn fns[] = {&QMessageBoxEx::critical, &QMessageBoxEx::information,
                          &QMessageBoxEx::question, &QMessageBoxEx::warning};
        QCOMPARE(fns[which](nullptr, QString(), text, QMessageBox::Ok, QMessageBox::NoButton),
                 int(QMessageBox::Ok));
        QCOMPARE(seen, icon);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, text);
    }

    // The hint is painted only while the edit is empty and unfocused and the
    // hint is not empty.
    void hintPainting()
    {
        QWidget window;
        auto* edit = new QLineEdit_47(&window);
        // A second edit gives focus somewhere to go, so the hinted edit can be unfocused.
        auto* other = new QLineEdit(&window);
        edit->setGeometry(0, 0, 200, 24);
        other->setGeometry(0, 30, 200, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Moving focus away makes edit unfocused, one of the conditions for the hint.
        other->setFocus();

        // The empty edit without a hint is the baseline every later image is measured against.
        const QImage plain = render(edit);
        edit->setHintText(QStringLiteral("********"));
        const QImage hinted = render(edit);
        QVERIFY2(hinted != plain, "the hint must be painted on an empty, unfocused edit");

        edit->setHintText(QString());
        // Clearing the hint must restore exactly the baseline pixels.
        QCOMPARE(render(edit), plain);

        edit->setHintText(QStringLiteral("********"));
        edit->setText(QStringLiteral("x"));
        const QImage typed = render(edit);
        // A plain QLineEdit with the same geometry and text must render identically, proving no
        // hint ink remains once text is typed.
        QLineEdit reference(&window);
        reference.setGeometry(edit->geometry());
        reference.setText(QStringLiteral("x"));
        QCOMPARE(typed, render(&reference));
    }

    // The hint sits on the line where typed text would stand, also in an edit
    // taller than one line.
    void hintSitsWhereTextStands()
    {
        // Skips a 3-pixel border top and bottom and 6 at the sides to avoid the frame. A row
        // counts as inked when any pixel is darker than grey 160; break stops scanning that row.
        // Returns the first and last inked rows, or -1 for both if none.
        auto inkRows = [](const QImage& img) {
            int top = -1, bottom = -1;
            for (int y = 3; y < img.height() - 3; ++y)
                for (int x = 6; x < img.width() - 6; ++x)
                    if (qGray(img.pixel(x, y)) < 160) {
                        if (top < 0)
                            top = y;
                        bottom = y;
                        break;
                    }
            return qMakePair(top, bottom);
        };
        // Fixed white base and black text keep the 160 threshold meaningful for both widgets.
        QPalette p;
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        QLineEdit_47 hinted;
        hinted.setPalette(p);
        // 40 pixels is taller than one line, so vertical placement of the hint is actually tested.
        hinted.resize(200, 40);
        hinted.setHintText(QStringLiteral("HHHH"));
        QLineEdit typed;
        typed.setPalette(p);
        typed.resize(200, 40);
        typed.setText(QStringLiteral("HHHH"));
        const auto hintInk = inkRows(render(&hinted));
        const auto textInk = inkRows(render(&typed));
        QVERIFY(hintInk.first >= 0 && textInk.first >= 0);
        // One row of slack on each edge allows for rounding differences between the two painters.
        QVERIFY2(qAbs(hintInk.first - textInk.first) <= 1 &&
                     qAbs(hintInk.second - textInk.second) <= 1,
                 qPrintable(QStringLiteral("hint rows %1-%2, text rows %3-%4")
                                .arg(hintInk.first)
                                .arg(hintInk.second)
                                .arg(textInk.first)
                                .arg(textInk.second)));
    }

    // The hint is drawn in the text colour at half transparency: black on white
    // gives grey, never black.
    void hintIsHalfTransparent()
    {
        QLineEdit_47 edit;
        QPalette p = edit.palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        edit.setPalette(p);
        edit.resize(200, 24);
        // Full block characters give solid coverage, so the darkest pixel shows the fill colour
        // itself: black at half alpha on white gives about 127, inside the 100 to 200 window.
        edit.setHintText(QStringLiteral("████████"));
        const QImage img = render(&edit);
        int darkest = 255;
        // A 4-pixel margin keeps the frame out of the darkest-pixel search.
        for (int y = 4; y < img.height() - 4; ++y)
            for (int x = 4; x < img.width() - 4; ++x)
                darkest = std::min(darkest, qGray(img.pixel(x, y)));
        QVERIFY2(darkest < 200, "the hint should be visible");
        QVERIFY2(darkest > 100, "the hint should be half transparent, not solid text");
    }
};

// Creates the application object and runs every private slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMessageBox)
#include "test_messagebox.moc"
