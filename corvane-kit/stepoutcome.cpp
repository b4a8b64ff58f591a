#include "stepoutcome.h"

#include "kittexts.h"

#include <QRegularExpression>

namespace {

// The failure lines of the service framework, whatever the switch: install, uninstall, stop,
// pause, resume, the user command, the start, and a manager library that cannot be used.
const QRegularExpression &frameworkFailure()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(The service (.* )?could not |The command -?\\d+ could not be sent |"
        "The service's control dispatcher did not answer |The service manager library |"
        "QtService: no firewall rules )"));
    return pattern;
}

// The firewall switch prints its own: bad arguments, and each profile step that failed.
const QRegularExpression &firewallFailure()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\[ERROR\\] | failed: 0x[0-9a-f]{8}$|^add fireware rule failed"));
    return pattern;
}

// Follows a failure line: the manager's code and its meaning ("error 5 (Access is denied.)").
bool isManagerCode(const QString &line)
{
    return line.startsWith(QLatin1String("error "));
}

} // namespace

StepOutcome StepOutcome::fromRun(
    const QStringList &switches, int exitCode, bool crashed, const QString &output)
{
    const bool firewall = switches.value(0) == QLatin1String("-f")
        || switches.value(0) == QLatin1String("-firewall");
    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    StepOutcome outcome;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (!frameworkFailure().match(line).hasMatch()
            && !(firewall && firewallFailure().match(line).hasMatch()))
            continue;
        outcome.m_line = line;
        if (i + 1 < lines.size() && isManagerCode(lines.at(i + 1)))
            outcome.m_line += QLatin1Char(' ') + lines.at(i + 1);
        return outcome;
    }
    if (crashed)
        outcome.m_line = KitTexts::endedBySignal();
    else if (exitCode != 0)
        outcome.m_line = lines.isEmpty() ? KitTexts::exitCode().arg(exitCode)
                                         : lines.last();
    return outcome;
}
