// Keys in the service windows: Return and Enter in an edit, a list or the
// window itself press no button (nothing goes on the line); Escape closes
// an idle window; Escape or the close button during a long run asks "Stop
// the measurement?" and stops it only on Yes.

#include <memory>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/program.h"
#include "service/adcvalueswindow.h"
#include "service/calibration.h"
#include "service/commtestswindow.h"
#include "service/cpushiftwindow.h"
#include "service/dialogkeys.h"
#include "service/rxscanwindow.h"
#include "service/screencapture.h"
#include "service/txtest.h"
#include "tests/support/simloop.h"

using namespace corbel;

namespace {

// Rig::ranToEnd compares the CPU shift list against this count, so a shift run counts as complete
// when its list holds exactly this many rows.
constexpr int ShiftRowsRun = 3; // a CPU shift run of a few rows is enough

// One window under test, wired to a simulated radio. The program's message and question hooks are
// replaced so nothing blocks, and every question asked can be checked afterwards.
struct Rig {
    Program program;
    test::SimLoop loop{program.link};
    // Its path becomes the program's executable directory, so files a run writes land in a
    // directory that goes away with the rig.
    QTemporaryDir dir; // fdata.pas of a CPU shift run
    std::unique_ptr<QDialog> window;
    // Each question put through askQuestion, in order. keysDuringRun compares it with a list that
    // holds StopMeasurementText once, or with an empty list.
    QStringList asked;
    bool answerYes = false;
    // Hook run at the start of every pump, before the settle tick. keysDuringRun uses it to press
    // a key part of the way through a run.
    std::function<void()> atPump;

    explicit Rig(const QString& name) {
        program.executableDirectory = dir.path() + '/';
        // The seam is a no-op here; in this rig the settle ticks come from the Timer1Timer call
        // made in every pump.
        program.settle.timerSeam = [](bool) {};
        program.showMessage = [](const QString&) {};
        // Each question is recorded and answered with answerYes, read at the moment of asking, so
        // a test may set the answer after construction.
        program.askQuestion = [this](const QString& q) {
            asked << q;
            return answerYes;
        };
        loop.onPump = [this] {
            if (atPump) atPump();
            program.settle.Timer1Timer();
        };
        // Only the names listed here create a window; any other name leaves window empty.
        if (name == "TForm2") window = std::make_unique<TForm2>(program);
        if (name == "TForm5") window = std::make_unique<TForm5>(program);
        if (name == "TForm6") {
            auto form = std::make_unique<TForm6>(program);
            // Capped so the run ends after ShiftRowsRun rows, the count that ranToEnd checks for.
            form->measurement().rowLimit = ShiftRowsRun;
            window = std::move(form);
        }
        if (name == "TForm7") window = std::make_unique<TForm7>(program);
        if (name == "TForm8") window = std::make_unique<TForm8>(program);
        if (name == "TForm10") window = std::make_unique<TForm10>(program);
        if (name == "TForm12") window = std::make_unique<TForm12>(program);
        if (name == "TForm13") window = std::make_unique<TForm13>(program);
    }
    // An empty name means the window itself. Otherwise the child with that object name is
    // returned, or null when there is none, which idleKeys checks.
    QWidget* target(const QString& focus) const {
        return focus.isEmpty() ? window.get() : window->findChild<QWidget*>(focus);
    }
    // The long run of the window, started with its first button.
    void startRun() { window->findChild<QPushButton*>("Button1")->click(); }
    // Only the RX scan and CPU shift windows have a long run; for any other window this reports
    // false.
    bool running() const {
        if (auto* scan = qobject_cast<TForm5*>(window.get())) return scan->scan().running();
        if (auto* shift = qobject_cast<TForm6*>(window.get()))
            return shift->measurement().running();
        return false;
    }
    // The run went through to its end.
    bool ranToEnd() const {
        // Only called for TForm5 and TForm6. A scan has run to its end when its image holds
        // ScanPoints points; a shift run has, when its list holds ShiftRowsRun rows.
        if (auto* scan = qobject_cast<TForm5*>(window.get()))
            return scan->Image1->pointCount() == ScanPoints;
        return qobject_cast<TForm6*>(window.get())->ListBox1->count() == ShiftRowsRun;
    }
};

} // namespace

class TestServiceKeys : public QObject {
    Q_OBJECT
  private slots:
    void idleKeys_data();
    void idleKeys();
    void keysDuringRun_data();
    void keysDuringRun();
};

void TestServiceKeys::idleKeys_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("focus"); // object name; empty: the window itself
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    struct Place {
        const char* window;
        const char* focus;
        const char* what;
    };
    const Place places[] = {
        {"TForm2", "", "screen capture"},
        {"TForm5", "Edit2", "RX scan, Scanning:"},
        {"TForm5", "Edit1", "RX scan, Cursor:"},
        {"TForm6", "ListBox1", "CPU shift, list"},
        {"TForm6", "Edit1", "CPU shift, edit"},
        {"TForm7", "Edit1", "voltage, edit"},
        {"TForm8", "", "TX test"},
        {"TForm10", "", "COMM tests"},
        {"TForm12", "", "frequency calibration"},
        {"TForm13", "Edit1", "ADC values, edit"},
    };
    for (const Place& p : places) {
        // Each place gets three rows: Return and keypad Enter must leave the window open, and
        // Escape must close it.
        QTest::addRow("%s: Return", p.what) << p.window << p.focus << int(Qt::Key_Return) << false;
        QTest::addRow("%s: Enter", p.what) << p.window << p.focus << int(Qt::Key_Enter) << false;
        QTest::addRow("%s: Escape", p.what) << p.window << p.focus << int(Qt::Key_Escape) << true;
    }
}

void TestServiceKeys::idleKeys() {
    QFETCH(QString, window);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, closes);
    Rig rig(window);
    rig.window->show();
    QWidget* target = rig.target(focus);
    QVERIFY(target);
    target->setFocus();
    // A list is given one selected entry, so a key that acted on the current item would show in
    // the count checked at the end.
    if (auto* list = qobject_cast<QListWidget*>(target)) {
        list->addItem("108.000 - 1 2 3 4 5 6 7 / -3"); // a list left from a run
        list->setCurrentRow(0);
    }
    // An edit is given text, so the key does not land on an empty field.
    if (auto* edit = qobject_cast<QLineEdit*>(target)) edit->setText("13.79V");

    // Qt reports the keypad Enter key with KeypadModifier, so Enter is sent with it; Return goes
    // with no modifier.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QVERIFY(rig.loop.written.empty()); // no button acted on the radio
    QCOMPARE(rig.window->isVisible(), !closes);
    // An idle window has no run to stop, so no key may ask the stop question.
    QVERIFY(rig.asked.isEmpty());
    if (auto* list = qobject_cast<QListWidget*>(target)) QCOMPARE(list->count(), 1);
}

void TestServiceKeys::keysDuringRun_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("how"); // a key, or "close" for the close button
    QTest::addColumn<bool>("yes");    // the answer to the question, if asked
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("stops");
    // Only the RX scan and CPU shift windows are tested, each with a focused child. The
    // close-button rows use an empty focus, meaning the window itself.
    for (const char* window : {"TForm5", "TForm6"}) {
        const char* edit = QByteArray(window) == "TForm5" ? "Edit2" : "ListBox1";
        // Return and Enter must neither ask nor stop. Their answer is Yes, so a question asked by
        // mistake would stop the run and fail the checks. Escape and the close button ask once,
        // and stop only on Yes.
        QTest::addRow("%s Return", window) << window << edit << "Return" << true << false << false;
        QTest::addRow("%s Enter", window) << window << edit << "Enter" << true << false << false;
        QTest::addRow("%s Escape, No", window)
            << window << edit << "Escape" << false << true << false;
        QTest::addRow("%s Escape, Yes", window)
            << window << edit << "Escape" << true << true << true;
        QTest::addRow("%s close button, No", window) << window << ""
                                                     << "close" << false << true << false;
        QTest::addRow("%s close button, Yes", window) << window << ""
                                                      << "close" << true << true << true;
    }
}

void TestServiceKeys::keysDuringRun() {
    QFETCH(QString, window);
    QFETCH(QString, focus);
    QFETCH(QString, how);
    QFETCH(bool, yes);
    QFETCH(bool, asks);
    QFETCH(bool, stops);
    Rig rig(window);
    rig.answerYes = yes;
    rig.window->show();
    QWidget* target = rig.target(focus);
    target->setFocus();
    // Stays -1 until the key goes in. This keeps the hook to a single press and lets the check
    // after the run prove the press happened.
    long pressedAt = -1;
    rig.atPump = [&] {
        // Waits until pump 40 so the run is well under way; after the one press, every later pump
        // returns at once.
        if (pressedAt >= 0 || rig.loop.pumps < 40) return; // a little way in
        pressedAt = rig.loop.pumps;
        if (how == "close")
            rig.window->close();
        else if (how == "Return")
            QTest::keyClick(target, Qt::Key_Return);
        else if (how == "Enter")
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(target, Qt::Key_Escape);
    };
    // The checks below expect that, by the time this click returns, the pumps, the press and the
    // end of the run have all happened.
    rig.startRun();

    QVERIFY(pressedAt >= 0);
    QVERIFY(!rig.running());
    // The question is asked exactly once for Escape and the close button, and never for Return or
    // Enter.
    QCOMPARE(rig.asked, asks ? QStringList{StopMeasurementText} : QStringList{});
    // Not stopped: the run reaches its end and the window stays open. Stopped: neither happens.
    QCOMPARE(rig.ranToEnd(), !stops);
    QCOMPARE(rig.window->isVisible(), !stops);
}

QTEST_MAIN(TestServiceKeys)
#include "tst_servicekeys.moc"
