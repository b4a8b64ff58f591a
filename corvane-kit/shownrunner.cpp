#include "shownrunner.h"

#include "kittexts.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace {

const QString kShow = QStringLiteral("-show");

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

void ShownRunner::run(const QStringList &switches)
{
    const QString terminal = terminalEmulator();
    if (terminal.isEmpty()) {
        runWithoutTerminal(switches);
        return;
    }
    // Every x-terminal-emulator takes "-e program arguments...".
    QStringList arguments { QStringLiteral("-e"), m_program.path() };
    arguments << switches << kShow;
    if (!QProcess::startDetached(terminal, arguments, m_program.folder()))
        runWithoutTerminal(switches);
}

void ShownRunner::runWithoutTerminal(const QStringList &switches)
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
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, show);
    connect(process, &QProcess::errorOccurred, this, [show](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            show();
    });
    process->start();
}
