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
// $1 the folder, then the program and its arguments: marks the start with the shell's id, runs
// the program with its output copied to the terminal and to a file, then keeps its exit code.
// The tool reads the files only once the shell has ended. Nothing is looked up in PATH, which
// may be bare after pkexec.
const char kWrapper[] = "dir=$1; shift; echo $$ > \"$dir/began\"; "
                        "{ \"$@\"; echo $? > \"$dir/status\"; } 2>&1 | /usr/bin/tee \"$dir/output\"";
constexpr int kWatchIntervalMs = 100;
// How long a mark may come after the terminal process ended, and how long to wait at most.
constexpr int kAfterTerminalEndedMs = 3000;
constexpr int kMarkWaitMs = 20000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    // The files lie in a folder only this user can write, so nobody else can fake them.
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid()) {
        runWithoutTerminal(switches, reported);
        return;
    }
    // Every x-terminal-emulator takes "-e program arguments...".
    QStringList arguments { QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QString::fromLatin1(kWrapper), QStringLiteral("sh"), folder->path(), m_program.path() };
    arguments << switches << kShow;
    qint64 pid = 0;
    if (!QProcess::startDetached(terminal, arguments, m_program.folder(), &pid)) {
        runWithoutTerminal(switches, reported);
        return;
    }
    const QString command = m_program.commandLine(QStringList(switches) << kShow);
    const QString began = folder->filePath(QStringLiteral("began"));
    const QString status = folder->filePath(QStringLiteral("status"));
    auto *watch = new QTimer(this);
    watch->setInterval(kWatchIntervalMs);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto endedAt = std::make_shared<qint64>(-1);
    auto shell = std::make_shared<qint64>(0);
    auto finish = [watch, reported](const Report &report) {
        watch->stop();
        watch->deleteLater();
        reported(report);
    };
    // The folder lives as long as the watch.
    connect(watch, &QTimer::timeout, this, [=, keep = folder] {
        if (*shell == 0 && QFile::exists(began))
            *shell = readFile(began).trimmed().toLongLong();
        if (*shell > 0) {
            // The wrapper's shell ends after the copy of the output is complete.
            if (!ServiceProgram::hasEnded(*shell))
                return;
            bool isNumber = false;
            const int code = readFile(status).trimmed().toInt(&isNumber);
            if (!isNumber) {
                finish({ command, KitTexts::notEnded().arg(command), {} });
                return;
            }
            const QString output = QString::fromLocal8Bit(readFile(keep->filePath("output")));
            // A program ended by a signal has the shell's code 128 + the signal: not 0 either.
            finish({ command, QString(), StepOutcome::fromRun(switches, code, false, output) });
            return;
        }
        // A terminal that hands the command to a server of its own ends at once and the mark
        // comes a little later.
        if (*endedAt < 0 && ServiceProgram::hasEnded(pid))
            *endedAt = clock->elapsed();
        const bool gaveUp = (*endedAt >= 0 && clock->elapsed() - *endedAt > kAfterTerminalEndedMs)
            || clock->elapsed() > kMarkWaitMs;
        if (gaveUp)
            finish({ command, KitTexts::notRun().arg(command, terminal), {} });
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
    const QString command = m_program.commandLine(process->arguments());
    auto show = [this, process, command](const QString &output) {
        process->deleteLater();
        if (!m_boxParent)
            return;
        auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("corvane-agent"),
            output.isEmpty() ? command : command + QStringLiteral("\n\n") + output, QMessageBox::Ok,
            m_boxParent);
        box->setObjectName(outputBoxName());
        box->button(QMessageBox::Ok)->setText(KitTexts::ok());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    };
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        [process, show, reported, switches, command](int exitCode, QProcess::ExitStatus status) {
            const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
            show(output);
            reported({ command, QString(),
                StepOutcome::fromRun(switches, exitCode, status == QProcess::CrashExit, output) });
        });
    connect(process, &QProcess::errorOccurred, this, [show, reported, command](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        show(QString());
        reported({ command, KitTexts::notStarted().arg(command), {} });
    });
    process->start();
}
