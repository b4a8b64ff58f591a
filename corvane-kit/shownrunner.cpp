#include "shownrunner.h"

#include "kittexts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

const QString kShow = QStringLiteral("-show");
// $1 the mark, then the program and its arguments: marks the start, then runs it.
const char kWrapper[] = "mark=$1; shift; : > \"$mark\"; \"$@\"";
constexpr int kWatchIntervalMs = 100;
// How long a mark may come after the terminal process ended, and how long to wait at most.
constexpr int kAfterTerminalEndedMs = 3000;
constexpr int kMarkWaitMs = 20000;

} // namespace

ShownRunner::ShownRunner(const ServiceProgram &program, QWidget *boxParent)
    : QObject(boxParent)
    , m_program(program)
    , m_boxParent(boxParent)
{ }

QString ShownRunner::terminalEmulator()
{
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
}

void ShownRunner::run(const QStringList &switches, const Reported &reported)
{
    const QString terminal = terminalEmulator();
    if (terminal.isEmpty())
        runWithoutTerminal(switches, reported);
    else
        runInTerminal(terminal, switches, reported);
}

void ShownRunner::runInTerminal(const QString &terminal, const QStringList &switches, const Reported &reported)
{
    // The mark lies in a folder only this user can write, so nobody else can fake it.
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid()) {
        runWithoutTerminal(switches, reported);
        return;
    }
    const QString mark = folder->filePath(QStringLiteral("began"));
    // Every x-terminal-emulator takes "-e program arguments...".
    QStringList arguments { QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QString::fromLatin1(kWrapper), QStringLiteral("sh"), mark, m_program.path() };
    arguments << switches << kShow;
    qint64 pid = 0;
    if (!QProcess::startDetached(terminal, arguments, m_program.folder(), &pid)) {
        runWithoutTerminal(switches, reported);
        return;
    }
    const QString command = QStringLiteral("%1 %2").arg(
        m_program.path(), (QStringList(switches) << kShow).join(QLatin1Char(' ')));
    auto *watch = new QTimer(this);
    watch->setInterval(kWatchIntervalMs);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto endedAt = std::make_shared<qint64>(-1);
    // The folder lives as long as the watch: the mark may come until the watch ends.
    connect(watch, &QTimer::timeout, this, [=, keep = folder] {
        if (QFile::exists(mark)) {
            watch->stop();
            watch->deleteLater();
            reported(QString());
            return;
        }
        // A terminal that hands the command to a server of its own ends at once and the mark
        // comes a little later.
        if (*endedAt < 0 && ServiceProgram::hasEnded(pid))
            *endedAt = clock->elapsed();
        const bool gaveUp = (*endedAt >= 0 && clock->elapsed() - *endedAt > kAfterTerminalEndedMs)
            || clock->elapsed() > kMarkWaitMs;
        if (!gaveUp)
            return;
        watch->stop();
        watch->deleteLater();
        reported(KitTexts::notRun().arg(command, terminal));
    });
    watch->start();
}

void ShownRunner::runWithoutTerminal(const QStringList &switches, const Reported &reported)
{
    // Not parented: a run still going when the tool ends is left to finish on its own.
    auto *process = new QProcess;
    process->setProgram(m_program.path());
    process->setArguments(QStringList(switches) << kShow);
    process->setWorkingDirectory(m_program.folder());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // End of input answers the program's wait for Enter.
    process->setStandardInputFile(QProcess::nullDevice());
    const QString command = QStringLiteral("%1 %2").arg(
        m_program.path(), process->arguments().join(QLatin1Char(' ')));
    auto show = [this, process, command] {
        const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
        process->deleteLater();
        if (!m_boxParent)
            return;
        auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("corvane-agent"),
            output.isEmpty() ? command : command + QStringLiteral("\n\n") + output, QMessageBox::Ok,
            m_boxParent);
        box->setObjectName(QStringLiteral("serviceOutputBox"));
        box->button(QMessageBox::Ok)->setText(KitTexts::ok());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    };
    connect(process, &QProcess::started, this, [reported] { reported(QString()); });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, show);
    connect(process, &QProcess::errorOccurred, this, [show, reported, command](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        reported(KitTexts::notStarted().arg(command));
        show();
    });
    process->start();
}
