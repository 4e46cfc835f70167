#pragma once

// corbel-sim as a process of its own (its thread then neither counts in
// the program's figures nor competes inside its process), spoken to through
// its stdin commands. The benchmark's CMake names the executable as
// CORBEL_SIM_EXECUTABLE.

#include <map>
#include <string>

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace corbel::bench {

class CorbelSimProcess {
  public:
    bool start(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(CORBEL_SIM_EXECUTABLE), arguments);
        if (!process_.waitForStarted(5000)) return false;
        const QByteArray line = readLine("PORT ");
        if (line.isEmpty()) return false;
        path_ = line.mid(5).toStdString();
        return true;
    }
    ~CorbelSimProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }
    const std::string& path() const { return path_; }

    // The counters of a "STATS sent N received M commands K ..." line.
    std::map<QByteArray, long long> stats() {
        std::map<QByteArray, long long> out;
        process_.write("stats\n");
        const QList<QByteArray> words = readLine("STATS ").simplified().split(' ');
        for (qsizetype i = 1; i + 1 < words.size(); i += 2)
            out[words[i]] = words[i + 1].toLongLong();
        return out;
    }

  private:
    QByteArray readLine(const char* prefix) {
        for (;;) {
            while (process_.canReadLine()) {
                QByteArray line = process_.readLine().trimmed();
                if (line.startsWith(prefix)) return line;
            }
            if (!process_.waitForReadyRead(5000)) return {};
        }
    }

    QProcess process_;
    std::string path_;
};

} // namespace corbel::bench
