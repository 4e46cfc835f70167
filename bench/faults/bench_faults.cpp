// CPU share of the program at rest after every fault of the fault matrix,
// and while a failed transfer waits for Cancel. The matrix itself only
// checks that the program rests (no spinning, no napping in short slices);
// the shares are figures, measured here: it runs tst_faults with its shares
// printed and judges them.
//
// Goal: every share at most 1 % (the quietest of three 100 ms windows).

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

namespace {

constexpr double GoalPercent = 1.0;

struct Share {
    QString row, when;
    double percent = 0;
    long wakeups = 0, due = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess matrix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TST_FAULTS_SHARES", "1");
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
    matrix.setProcessEnvironment(env);
    matrix.setProcessChannelMode(QProcess::MergedChannels);
    matrix.start(CORBEL_FAULT_MATRIX_PATH, app.arguments().mid(1));
    if (!matrix.waitForFinished(-1) || matrix.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the fault matrix did not run: %s\n", CORBEL_FAULT_MATRIX_PATH);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(matrix.readAll());
    if (matrix.exitCode() != 0) {
        std::fprintf(stderr, "%s\nthe fault matrix failed (exit %d)\n", qPrintable(out),
                     matrix.exitCode());
        return 2;
    }

    static const QRegularExpression line(
        R"(matrix\((.*)\) CPU share (waiting for Cancel|afterwards) ([0-9.]+) %; (\d+) wake-ups for (\d+) due)");
    std::vector<Share> shares;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        shares.push_back({m.captured(1), m.captured(2), m.captured(3).toDouble(),
                          m.captured(4).toLong(), m.captured(5).toLong()});
    }
    if (shares.empty()) {
        std::fprintf(stderr, "the fault matrix printed no shares\n");
        return 2;
    }

    std::printf("%-52s %-20s %8s %9s\n", "row", "measured", "CPU %", "wake-ups");
    int over = 0;
    for (const Share& s : shares) {
        const bool miss = s.percent > GoalPercent;
        over += miss;
        std::printf("%-52s %-20s %8.3f %4ld/%-4ld%s\n", qPrintable(s.row), qPrintable(s.when),
                    s.percent, s.wakeups, s.due, miss ? "  over the goal" : "");
    }
    std::vector<double> percents;
    percents.reserve(shares.size());
    for (const Share& s : shares) percents.push_back(s.percent);
    std::sort(percents.begin(), percents.end());
    const double median = percents[percents.size() / 2];
    const double worst = percents.back();
    std::printf("%zu shares: median %.3f %%, worst %.3f %% (goal: at most %.0f %% each); "
                "wake-ups: measured/due\n",
                shares.size(), median, worst, GoalPercent);
    std::printf("KEY CPU at rest median %.2f %%, worst %.2f %%, %d over %.0f %%\n", median, worst,
                over, GoalPercent);
    return over == 0 ? 0 : 1;
}
