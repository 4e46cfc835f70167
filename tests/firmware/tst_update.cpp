// The firmware update dialog against the simulated transceiver: bootloader
// detection, unit information, the update itself, every failure, and
// closing the dialog in the middle of it.

#include <csignal>
#include <memory>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/ioerror.h"
#include "core/program.h"
#include "core/signals.h"
#include "firmware/updatedialog.h"
#include "tests/support/bootmessages.h"
#include "tests/support/containerfile.h"
#include "tests/support/simloop.h"

using namespace corbel;
using namespace corbel::test;

namespace {

constexpr int Page = 256;
constexpr int Pages = 496;

bool blankPage(int page) {
    // 2: inside a sector that is written; 32 and 240: the first pages of
    // sector 3 (4 KiB) and sector 16 (32 KiB), whose other pages hold data;
    // 64..79: all of sector 5.
    return page == 2 || page == 32 || page == 240 || (page >= 64 && page <= 79);
}

int sectorOf(std::uint32_t address) {
    return address < 0x10000 ? int(address / 4096) : int(address / 32768 + 14);
}

// A full 128 KiB image: data up to the last byte (the last 4 KiB are never
// sent), a few blank pages, the name and version where the unit keeps them.
QByteArray testImage(const char* name = "CORBL") {
    QByteArray image = filler(0x20000, 42);
    for (int p = 0; p < 512; ++p) {
        if (blankPage(p)) image.replace(p * Page, Page, QByteArray(Page, '\xFF'));
    }
    image.replace(4, 13, "\x05" + QByteArray(name) + "\x06" + "3.1.41");
    return image;
}

const QStringList SuccessLines = {
    "Attempting chip identification",
    "Chip ID: 40/A1/B2/1F",
    "Chip ID is correct",
    "Sending new Corbel firmware...",
    "New Firmware is loaded.",
    "Finished...",
    "Disconnect RS232 link from device",
    "and restart device to verify operation.",
    "Repeat programming if required.",
};

// The dialog on the simulator: every pump is one 10 ms step of Timer1,
// every 50th also a Timer2 period.
struct Rig {
    explicit Rig(const QString& path) {
        program.executablePath = path;
        form = std::make_unique<TForm11>(program);
        loop = std::make_unique<SimLoop>(program.link);
        loop->onPump = [this] {
            form->Timer1Timer();
            if (++steps % 50 == 0) form->Timer2Timer();
            if (hook) hook();
        };
        form->pumpNoWait = [this] {
            if (loop->pending() > 0) program.link.Comm1RxChar(loop->pending());
        };
        form->confirmAbort = [this] {
            ++asked;
            return answer;
        };
        program.link.setBootloaderMode(true);
        form->FormShow();
    }
    ~Rig() { program.link.setBootloaderMode(false); }

    // Switches the unit on and pumps until the dialog is ready (or gives up).
    bool powerOn() {
        loop->sim.powerOnBootloader();
        for (int i = 0; i < 400 && !form->Button1->isEnabled(); ++i) loop->pumpOnce();
        return form->Button1->isEnabled();
    }
    QStringList lines() const { return form->PM->toPlainText().split('\n'); }
    bool inert() const {
        return form->session.state == 0 && !form->Button1->isEnabled() &&
               !form->Timer1->isActive() && !form->Timer2->isActive();
    }

    Program program;
    std::unique_ptr<TForm11> form;
    std::unique_ptr<SimLoop> loop;
    std::function<void()> hook;
    long steps = 0;
    int asked = 0;
    bool answer = true;
};

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString program_; // a program file with the test image in its container
    QString noImage_; // one without a container
    QString sample_;  // one carrying another application, "SAMPL"
    QString damaged_; // one whose container has the length -1
    QByteArray image_;

    static void writeFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), data.size());
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        image_ = testImage();
        program_ = dir_.filePath("corbel");
        noImage_ = dir_.filePath("plain");
        writeFile(program_, filler(30000, 1) + container(image_));
        writeFile(noImage_, filler(30000, 1));
        sample_ = dir_.filePath("sample");
        writeFile(sample_, filler(30000, 1) + container(testImage("SAMPL")));
        damaged_ = dir_.filePath("damaged");
        writeFile(damaged_, filler(30000, 1) + container(image_, -1));
    }

    void createdWithInstructionsAndVersion() {
        Rig rig(program_);
        TForm11& f = *rig.form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Corbel Firmware update"));
        QCOMPARE(f.PM->toPlainText(), QStringLiteral("How to update your Corbel transceiver:\n"
                                                     "\n"
                                                     "a) Connect your Corbel to your PC using a \n"
                                                     "PC RS232 cable. Your Corbel must be \n"
                                                     "switched off. Ensure that you have \n"
                                                     "selected the correct COM port in\n"
                                                     "\"setup\".\n"
                                                     "Note: On the Corbel use RS232 port 1\n"
                                                     "\n"
                                                     "b) Switch on your Corbel. If your \n"
                                                     "connection is correct, this text will\n"
                                                     "dissappear and the \"Update now\"\n"
                                                     "button will be enabled.\n"
                                                     "\n"
                                                     "c) Click the \"Update now\" button and\n"
                                                     "wait for the update to finish."));
        QCOMPARE(f.Label3->text(), QStringLiteral("This program contains software version: "));
        QCOMPARE(f.Label4->text(), QStringLiteral("3.1.41"));
        QCOMPARE(f.Button1->text(), QStringLiteral("Update now"));
        QVERIFY(!f.Button1->isEnabled());
        QCOMPARE(f.Timer1->interval(), 10);
        QCOMPARE(f.Timer2->interval(), 500);
        QCOMPARE(f.findChild<QPlainTextEdit*>("PM"), f.PM);
        QCOMPARE(f.findChild<QProgressBar*>("Gauge1"), f.Gauge1);

        Program other;
        other.executablePath = noImage_;
        TForm11 none(other);
        QCOMPARE(none.Label4->text(), QStringLiteral("None"));
        QVERIFY(!none.Timer1->isActive());
    }

    void fullUpdate() {
        Rig rig(program_);
        auto& sim = rig.loop->sim;
        sim.chipId[3] = 0x1F;
        // Sector 5 gets no page of the image: it must be left as it is.
        std::fill_n(sim.flash.begin() + 0x5000, 0x1000, 0xA5);

        QVERIFY(rig.powerOn());
        QCOMPARE(rig.lines(), QStringList{"Ready to program"});
        QCOMPARE(rig.form->Label1->text(), QStringLiteral("Application in unit: CORBL"));
        QCOMPARE(rig.form->Label2->text(), QStringLiteral("Version: 0.0.00"));

        rig.loop->written.clear();
        rig.form->Button1Click();
        QCOMPARE(rig.lines(), SuccessLines);
        QVERIFY(rig.inert());
        QCOMPARE(rig.form->Gauge1->value(), rig.form->Gauge1->maximum());
        QCOMPARE(rig.form->Gauge1->maximum(), 0x1FFFF);

        // The simulator's flash starts with an old application in every
        // page, and a write only clears bits: a page written into a sector
        // that was not erased would not read back as sent.
        for (int p = 0; p < Pages; ++p) {
            const QByteArray inFlash(
                reinterpret_cast<const char*>(sim.flash.data()) + 0x1000 + Page * p, Page);
            const QByteArray want = p >= 64 && p <= 79 ? QByteArray(Page, '\xA5') // untouched
                                    : blankPage(p)     ? QByteArray(Page, '\xFF') // erased
                                                       : image_.mid(Page * p, Page);
            QVERIFY2(inFlash == want, qPrintable(QString::number(p)));
        }
        QCOMPARE(sim.writesOverUnerased, std::uint64_t(0));
        QCOMPARE(sim.pagesRefused, std::uint64_t(0));

        // What went out: the chip identification, then per page an erase
        // before the first page written into its sector (whether or not that
        // page begins the sector), and the page itself.
        std::vector<Sent> expected{{'s', 0}};
        int written = 0, erased = -1;
        for (int p = 0; p < Pages; ++p) {
            if (blankPage(p)) continue;
            const std::uint32_t a = 0x1000 + Page * p;
            if (sectorOf(a) != erased) {
                erased = sectorOf(a);
                expected.push_back({'E', std::uint32_t(erased)});
            }
            expected.push_back({'W', a});
            ++written;
        }
        const auto sent = parse(rig.loop->written);
        QCOMPARE(sent.size(), expected.size());
        for (std::size_t k = 0; k < sent.size(); ++k) {
            QCOMPARE(sent[k].command, expected[k].command);
            QCOMPARE(sent[k].address, expected[k].address);
        }
        QCOMPARE(sent.back().address, 0x1FF00u); // page 495, the last one
        QCOMPARE(sim.pagesWritten, std::uint64_t(written));
    }

    // "Verify after writing", ticked while the pages go out: read back
    // after the last page, a page that did not take its write repaired;
    // the program remembers the setting.
    void verifyCheckBox() {
        Rig rig(program_);
        auto& sim = rig.loop->sim;
        sim.faults.stuckBitPage = 0x1300; // page 3, sector 1
        QVERIFY(!rig.form->CheckBox1->isChecked());
        QCOMPARE(rig.form->CheckBox1->text(), QStringLiteral("Verify after writing"));
        QVERIFY(rig.form->CheckBox1->toolTip().contains("about 130 s for the 477 pages"));
        QVERIFY(rig.powerOn());

        // The gauge runs a second time, saying so.
        QStringList gaugeTexts;
        rig.hook = [&] {
            if (sim.pagesWritten == 10) rig.form->CheckBox1->setChecked(true);
            const QString t = rig.form->Gauge1->text();
            if (t.startsWith("verify") && !gaugeTexts.contains(t)) gaugeTexts << t;
        };
        rig.form->Button1Click();
        QStringList want = SuccessLines;
        want.insert(4, "Verified: 477 pages");
        QCOMPARE(rig.lines(), want);
        QVERIFY(rig.inert());
        QCOMPARE(sim.sectorErases[1], 2u);
        QCOMPARE(sim.stuckBitWrites, std::uint64_t(1));
        QVERIFY(gaugeTexts.contains("verify page 1 of 477"));
        QCOMPARE(rig.form->Gauge1->text(), QStringLiteral("verify page 477 of 477"));
        QVERIFY(rig.program.verifyAfterWriting);
    }

    // The simulated unit holds "CORBL" (or nothing, when blank).
    void otherApplication_data() {
        QTest::addColumn<bool>("blankUnit");
        QTest::addColumn<QString>("carried");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question"); // empty: not asked
        const QString asked =
            QStringLiteral("The unit holds CORBL, this program carries SAMPL. Write it anyway?");
        QTest::newRow("same application") << false << "CORBL" << false << "";
        QTest::newRow("another application, No") << false << "SAMPL" << false << asked;
        QTest::newRow("another application, Yes") << false << "SAMPL" << true << asked;
        QTest::newRow("blank unit") << true << "SAMPL" << false << "";
    }
    void otherApplication() {
        QFETCH(bool, blankUnit);
        QFETCH(QString, carried);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        Rig rig(carried == "SAMPL" ? sample_ : program_);
        auto& sim = rig.loop->sim;
        if (blankUnit) std::fill(sim.flash.begin() + 0x1000, sim.flash.end(), 0xFF);
        QStringList asked;
        rig.form->confirmOtherApplication = [&](const QString& q) {
            asked << q;
            return answer;
        };
        QVERIFY(rig.powerOn());
        const std::vector<std::uint8_t> before = sim.flash;
        rig.loop->written.clear();

        rig.form->Button1Click();
        QCOMPARE(asked, question.isEmpty() ? QStringList{} : QStringList{question});
        QVERIFY(rig.inert());
        if (!question.isEmpty() && !answer) {
            QCOMPARE(rig.lines(), QStringList{"Update cancelled. Nothing was written."});
            QVERIFY(rig.loop->written.empty());
            QVERIFY(sim.flash == before);
            return;
        }
        QCOMPARE(rig.lines(), SuccessLines);
        // Switched on again, the unit reports what it was flashed with.
        rig.form->FormShow();
        QVERIFY(rig.powerOn());
        QCOMPARE(rig.form->Label1->text(), "Application in unit: " + carried);
    }

    void otherApplicationQuestionDefaultsToNo() {
        Rig rig(sample_);
        QVERIFY(rig.powerOn());
        rig.loop->written.clear();
        // The dialog's own question box; Return takes its default button.
        QString shown;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        answerer.start(10);
        rig.form->Button1Click();
        QCOMPARE(shown, QStringLiteral(
                            "The unit holds CORBL, this program carries SAMPL. Write it anyway?"));
        QCOMPARE(rig.lines(), QStringList{"Update cancelled. Nothing was written."});
        QVERIFY(rig.loop->written.empty());
    }

    void unitInformation_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<QString>("label2");
        QTest::newRow("name length not 5") << 4 << 4 << "Unknown application in unit"
                                           << "Version: 0.0.00";
        QTest::newRow("version length not 6") << 10 << 7 << "Application in unit: CORBL"
                                              << "Unknown version";
    }
    void unitInformation() {
        QFETCH(int, offset);
        QFETCH(int, value);
        QFETCH(QString, label1);
        QFETCH(QString, label2);
        Rig rig(program_);
        rig.loop->sim.flash[0x1000 + offset] = static_cast<std::uint8_t>(value);
        QVERIFY(rig.powerOn());
        QCOMPARE(rig.form->Label1->text(), label1);
        QCOMPARE(rig.form->Label2->text(), label2);
    }

    void unreadableUnitKeepsItsMessage() {
        Rig rig(program_);
        rig.loop->sim.faults.noReadAnswer = true;
        QVERIFY(!rig.powerOn());
        for (int k = 0; k < 200; ++k) rig.loop->pumpOnce();
        QCOMPARE(rig.lines(), QStringList{"Cannot read from device. Please try again."});
        QVERIFY(!rig.form->Button1->isEnabled());
        QVERIFY(rig.form->Label1->text().isEmpty());

        // Switching the unit off and on again is detected anew.
        rig.loop->sim.faults.noReadAnswer = false;
        QVERIFY(rig.powerOn());
        QCOMPARE(rig.lines(), QStringList{"Ready to program"});
    }

    void failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("inert");
        QTest::addColumn<int>("gauge"); // -1: not looked at
        const QStringList head = SuccessLines.mid(0, 4);

        QTest::newRow("bootloader not active")
            << "no power-on" << QStringList{"Bootloader not active"} << false << -1;
        QTest::newRow("no container")
            << "no container" << QStringList{"Cannot locate code data"} << true << -1;
        // Refused before anything is erased.
        QTest::newRow("damaged container")
            << "damaged container"
            << QStringList{"The image in @ is damaged (length -1). Nothing was written."} << true
            << -1;
        QTest::newRow("no chip identification")
            << "no chip id"
            << QStringList{"Attempting chip identification", "Failed. Please try again."} << true
            << -1;
        QTest::newRow("wrong chip")
            << "wrong chip"
            << QStringList{"Attempting chip identification", "Chip ID: 40/A1/B3/00",
                           "Chip ID is incorrect. Cannot continue."}
            << true << -1;
        // Pages 0 and 1 are written, 2 is blank, 3 gets no CR.
        QTest::newRow("no CR after a page")
            << "no CR" << head + QStringList{"Program write failed - please repeat"} << true << 512;
    }
    void failures() {
        QFETCH(QString, fault);
        QFETCH(QStringList, lines);
        QFETCH(bool, inert);
        QFETCH(int, gauge);

        Rig rig(program_);
        auto& sim = rig.loop->sim;
        if (fault == "no chip id") sim.faults.noIdentifyAnswer = true;
        if (fault == "wrong chip") sim.chipId = {0x40, 0xA1, 0xB3, 0x00};
        if (fault == "no CR") sim.faults.noCrAtPage = 2;
        if (fault != "no power-on") QVERIFY(rig.powerOn());
        if (fault == "no container") rig.program.executablePath = noImage_;
        if (fault == "damaged container") rig.program.executablePath = damaged_;
        const std::uint8_t stateBefore = rig.form->session.state;
        rig.loop->written.clear();

        rig.form->Button1Click();
        for (QString& l : lines) l.replace('@', damaged_);
        QCOMPARE(rig.lines(), lines);
        if (inert) {
            QVERIFY(rig.inert());
        } else {
            // Still waiting for the bootloader: timers run, state kept.
            QCOMPARE(rig.form->session.state, stateBefore);
            QVERIFY(rig.form->Timer1->isActive());
            QVERIFY(rig.form->Timer2->isActive());
            QVERIFY(!rig.form->Button1->isEnabled());
        }
        if (fault == "no container" || fault == "no power-on" || fault == "damaged container")
            QVERIFY(rig.loop->written.empty());
        if (gauge >= 0) QCOMPARE(rig.form->Gauge1->value(), gauge);
        QCOMPARE(sim.pagesWritten, std::uint64_t(fault == "no CR" ? 2 : 0));
    }

    // Each reply wait gives up a fixed number of 10 ms steps after the last
    // byte sent: 500 for the unit information and the chip identification,
    // 200 for a page write.
    void timeOuts_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<long>("steps");
        QTest::newRow("unit information") << "no read answer"
                                          << "Cannot read from device. Please try again." << 500L;
        QTest::newRow("chip identification") << "no chip id"
                                             << "Failed. Please try again." << 500L;
        QTest::newRow("page write") << "no CR"
                                    << "Program write failed - please repeat" << 200L;
    }
    void timeOuts() {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(long, steps);
        Rig rig(program_);
        auto& sim = rig.loop->sim;
        const bool reading = fault == "no read answer";
        if (reading) sim.faults.noReadAnswer = true;
        if (fault == "no chip id") sim.faults.noIdentifyAnswer = true;
        if (fault == "no CR") sim.faults.noCrAtPage = 2;

        // The step of the pump before which the last bytes went out, and
        // the first step at which the failure line shows.
        long sentAt = -1, failedAt = -1;
        std::size_t sentSize = 0;
        rig.hook = [&] {
            if (rig.loop->written.size() != sentSize) {
                sentSize = rig.loop->written.size();
                sentAt = rig.steps - 1;
            }
            if (failedAt < 0 && rig.lines().contains(line)) failedAt = rig.steps;
        };
        if (reading) {
            QVERIFY(!rig.powerOn());
        } else {
            QVERIFY(rig.powerOn());
            rig.form->Button1Click();
        }
        if (failedAt < 0 && rig.lines().contains(line)) failedAt = rig.steps;
        QVERIFY(sentAt >= 0);
        QVERIFY2(failedAt >= 0, qPrintable(rig.lines().join('|')));
        QCOMPARE(failedAt - sentAt, steps);
    }

    void unreadableProgramFileEndsTheAttempt() {
        {
            // Unreadable from the start: nothing to write, "Update now" stays off.
            Rig rig(dir_.filePath("missing"));
            QCOMPARE(rig.form->Label4->text(), QStringLiteral("None"));
            QVERIFY(!rig.powerOn());
            QCOMPARE(rig.lines(), QStringList{"Ready to program"});
        }
        // Gone between the start and "Update now".
        const QString file = dir_.filePath("vanishing");
        QVERIFY(QFile::copy(program_, file));
        Rig rig(file);
        QCOMPARE(rig.form->Label4->text(), QStringLiteral("3.1.41"));
        QVERIFY(rig.powerOn());
        QVERIFY(QFile::remove(file));
        QVERIFY_THROWS_EXCEPTION(EInOutError, rig.form->Button1Click());
        QVERIFY(rig.inert());

        // Clicked, the button's handler runs guarded: the error ends in the
        // standard error report, not in Qt's event loop.
        QStringList reports;
        rig.program.showErrorReport = [&](const QString& text) { reports << text; };
        rig.form->FormShow();
        QVERIFY(rig.powerOn());
        rig.form->Button1->click();
        QCOMPARE(reports.size(), 1);
        QVERIFY(rig.inert());
    }

    void closingDuringAnUpdate_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("stop confirmed") << true;
        QTest::newRow("stop declined") << false;
    }
    void closingDuringAnUpdate() {
        QFETCH(bool, confirm);
        Rig rig(program_);
        rig.answer = confirm;
        QVERIFY(rig.powerOn());
        std::size_t sentAtClose = 0;
        rig.hook = [&] {
            if (sentAtClose == 0 && rig.loop->sim.pagesWritten >= 3) {
                sentAtClose = rig.loop->written.size();
                rig.form->reject();
            }
        };
        rig.form->Button1Click();
        QCOMPARE(rig.asked, 1);
        QVERIFY(rig.inert());
        if (confirm) {
            QCOMPARE(rig.loop->written.size(), sentAtClose); // nothing after the close
            QCOMPARE(rig.loop->sim.pagesWritten, std::uint64_t(3));
            QCOMPARE(rig.form->result(), int(QDialog::Rejected));
            QVERIFY(!rig.lines().contains("New Firmware is loaded."));
        } else {
            QCOMPARE(rig.lines(), SuccessLines);
        }

        // Opened again, the dialog works as before.
        rig.hook = {};
        rig.form->FormShow();
        QVERIFY(rig.powerOn());
    }

    // From the first erase to the last page SIGHUP is held and SIGTERM
    // warns first; the dialog hands the held signal on once the attempt has
    // ended (the program then closes).
    void signalsWhileWriting_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("times");
        QTest::newRow("SIGHUP") << SIGHUP << 1;
        QTest::newRow("SIGTERM once") << SIGTERM << 1;
        QTest::newRow("SIGTERM twice") << SIGTERM << 2;
        QTest::newRow("SIGINT twice") << SIGINT << 2;
    }
    void signalsWhileWriting() {
        QFETCH(int, signal);
        QFETCH(int, times);
        QList<int> delivered;
        SetSignalHandler([&](int s) { delivered << s; });
        auto reset = qScopeGuard([] { SetSignalHandler({}); });
        Rig rig(program_);
        QVERIFY(rig.powerOn());
        int raised = 0;
        rig.hook = [&] {
            if (raised < times && rig.loop->sim.pagesWritten >= std::uint64_t(3) + 3 * raised) {
                ::raise(signal);
                ++raised;
                QCoreApplication::processEvents(); // the signal's pipe is read
            }
        };
        rig.form->Button1Click();
        QCOMPARE(raised, times);
        QCOMPARE(rig.form->updater.heldSignal(), signal);
        QCOMPARE(delivered, QList<int>{signal});
        const QStringList lines = rig.lines();
        QCOMPARE(lines.count("Stopping now leaves the flash partly written, and the programming "
                             "must be repeated. A second signal stops it."),
                 signal == SIGHUP ? 0 : 1);
        if (times == 1) {
            QVERIFY(lines.contains("New Firmware is loaded."));
            int dataPages = 0;
            for (int p = 0; p < Pages; ++p) dataPages += blankPage(p) ? 0 : 1;
            QCOMPARE(rig.loop->sim.pagesWritten, std::uint64_t(dataPages));
        } else {
            QVERIFY(!lines.contains("New Firmware is loaded."));
            QVERIFY(rig.loop->sim.pagesWritten < 20);
        }
    }

    void closingWhileReadingTheUnit() {
        Rig rig(program_);
        rig.loop->sim.faults.noReadAnswer = true;
        bool closed = false;
        std::size_t sentAtClose = 0;
        rig.hook = [&] {
            if (!closed && rig.form->session.state == 6) {
                closed = true;
                sentAtClose = rig.loop->written.size();
                rig.form->reject();
            }
        };
        rig.loop->sim.powerOnBootloader();
        for (int k = 0; k < 200 && !closed; ++k) rig.loop->pumpOnce();
        QVERIFY(closed);
        QCOMPARE(rig.asked, 0); // nothing is written yet: no question
        QCOMPARE(rig.form->session.state, 0);
        QVERIFY(!rig.form->Button1->isEnabled());
        QCOMPARE(rig.loop->written.size(), sentAtClose);
    }

    // An installed program carries no image: "Update now" stays disabled
    // until "Load image file..." brings one, raw or in a program file; the
    // dialog then writes that file's image.
    void imageFromAFile_data() {
        QTest::addColumn<bool>("inProgramFile");
        QTest::newRow("raw image") << false;
        QTest::newRow("program file with a container") << true;
    }
    void imageFromAFile() {
        QFETCH(bool, inProgramFile);
        const QByteArray image = testImage("FILED");
        QString file = dir_.filePath(inProgramFile ? "folder/other-corbel" : "folder/new.bin");
        QVERIFY(QDir().mkpath(dir_.filePath("folder")));
        writeFile(file, inProgramFile ? filler(20000, 7) + container(image) : image);

        Rig rig(noImage_);
        TForm11& f = *rig.form;
        QCOMPARE(f.Label4->text(), QStringLiteral("None"));
        QCOMPARE(f.Button2->text(), QStringLiteral("Load image file..."));
        rig.loop->sim.powerOnBootloader();
        for (int i = 0; i < 400 && rig.lines() != QStringList{"Ready to program"}; ++i)
            rig.loop->pumpOnce();
        QCOMPARE(rig.lines(), QStringList{"Ready to program"});
        QVERIFY(!f.Button1->isEnabled()); // nothing to write yet

        QString askedIn;
        f.chooseImageFile = [&](const QString& folder) {
            askedIn = folder;
            return file;
        };
        f.Button2Click();
        QCOMPARE(askedIn, rig.program.dataDirectory());
        QCOMPARE(rig.program.imageFolder, dir_.filePath("folder"));
        QCOMPARE(f.imageFile(), file);
        QCOMPARE(f.Label3->text(),
                 QStringLiteral("Software version in %1: ").arg(QFileInfo(file).fileName()));
        QCOMPARE(f.Label4->text(), QStringLiteral("3.1.41"));
        QVERIFY(f.Button1->isEnabled());

        // The unit holds CORBL, the file FILED: written after Yes.
        f.confirmOtherApplication = [](const QString&) { return true; };
        f.Button1Click();
        QCOMPARE(rig.lines(), SuccessLines);
        auto& sim = rig.loop->sim;
        for (int p = 0; p < Pages; p += 37) {
            if (blankPage(p)) continue;
            const QByteArray inFlash(
                reinterpret_cast<const char*>(sim.flash.data()) + 0x1000 + Page * p, Page);
            QVERIFY2(inFlash == image.mid(Page * p, Page), qPrintable(QString::number(p)));
        }
    }

    // A file that holds no image that can be written is refused with its
    // reason; the dialog keeps what it had.
    void imageFileRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // @ stands for the file
        QTest::newRow("raw image larger than the flash")
            << "big.bin"
            << "The image is larger than the flash (131072 bytes)";
        QTest::newRow("damaged container")
            << "damaged"
            << "The image in @ is damaged (length -1). Nothing was written.";
        QTest::newRow("FIFO") << "fifo.bin"
                              << "@ is a FIFO, not a file";
        QTest::newRow("missing file") << "gone.bin"
                                      << "@: File not found";
    }
    void imageFileRefused() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString file = name == "damaged" ? damaged_ : dir_.filePath(name);
        if (name == "big.bin") writeFile(file, QByteArray(0x20001, '\x11'));
        if (name == "fifo.bin" && !QFile::exists(file))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

        for (const QString& carried : {noImage_, program_}) {
            Rig rig(carried);
            TForm11& f = *rig.form;
            QStringList messages;
            rig.program.showMessage = [&](const QString& t) { messages << t; };
            const QString label3 = f.Label3->text(), label4 = f.Label4->text();
            QVERIFY(!f.LoadImageFile(file));
            QCOMPARE(messages, QStringList{QString(message).replace('@', file)});
            QCOMPARE(f.Label3->text(), label3);
            QCOMPARE(f.Label4->text(), label4);
            QVERIFY(f.imageFile().isEmpty());
            // The carried image is still the one written.
            QCOMPARE(f.hasImage(), carried == program_);
            if (carried == program_) QCOMPARE(f.firmware.VersionText(), QStringLiteral("3.1.41"));
        }
    }
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
