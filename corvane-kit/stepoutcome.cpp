#include "stepoutcome.h"

#include "kittexts.h"
#include "servicephrases.h"

#include <QRegularExpression>
#include <QVector>

namespace {

// The start of a line printed with a printf format of the program: each conversion stands for
// what it may print, the rest for itself.
QRegularExpression lineStartOf(const char *format)
{
    const QString text = QString::fromLatin1(format).trimmed();
    QString pattern = QStringLiteral("^");
    QString literal;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%')) {
            literal += text.at(i);
            continue;
        }
        // Flags, width and length, then the conversion.
        int end = i + 1;
        while (end < text.size() && !text.at(end).isLetter())
            ++end;
        while (end < text.size()
            && (text.at(end) == QLatin1Char('l') || text.at(end) == QLatin1Char('h')))
            ++end;
        const QChar conversion = end < text.size() ? text.at(end) : QChar();
        pattern += QRegularExpression::escape(literal);
        literal.clear();
        if (conversion == QLatin1Char('d'))
            pattern += QStringLiteral("-?\\d+");
        else if (conversion == QLatin1Char('u'))
            pattern += QStringLiteral("\\d+");
        else if (conversion == QLatin1Char('x'))
            pattern += QStringLiteral("[0-9a-f]+");
        else
            pattern += QStringLiteral(".*");
        i = end;
    }
    return QRegularExpression(pattern + QRegularExpression::escape(literal));
}

template<size_t N> QVector<QRegularExpression> lineStartsOf(const char *const (&formats)[N])
{
    QVector<QRegularExpression> patterns;
    for (const char *format : formats)
        patterns << lineStartOf(format);
    return patterns;
}

bool startsAny(const QVector<QRegularExpression> &patterns, const QString &line)
{
    for (const QRegularExpression &pattern : patterns) {
        if (pattern.match(line).hasMatch())
            return true;
    }
    return false;
}

// The failure lines of the service framework, whatever the switch.
const QVector<QRegularExpression> &switchFailures()
{
    static const QVector<QRegularExpression> patterns
        = lineStartsOf(ServicePhrases::kSwitchFailures);
    return patterns;
}

// The firewall switch's own: its arguments, each profile step that failed, its summary. Other
// switches may print engine lines that look alike.
const QVector<QRegularExpression> &firewallFailures()
{
    static const QVector<QRegularExpression> patterns
        = lineStartsOf(ServicePhrases::kFirewallFailures);
    return patterns;
}

// The switch could not look the service up, and went on as if it were not installed.
bool isFailedLookUp(const QString &line)
{
    static const QRegularExpression pattern = lineStartOf(ServicePhrases::kInstalledCheckFailed);
    return pattern.match(line).hasMatch();
}

// Follows a failure line: the manager's code and its meaning ("error 5 (Access is denied.)").
bool isManagerCode(const QString &line)
{
    static const QRegularExpression pattern = lineStartOf(ServicePhrases::kManagerError);
    return pattern.match(line).hasMatch();
}

// The stop's failure line with one of the manager's reasons for a service that is not there
// to stop.
bool saysNothingToStop(const QString &line)
{
    for (const char *reason :
        { ServicePhrases::kServiceNotActive, ServicePhrases::kServiceDoesNotExist }) {
        if (line
            == QString::asprintf(
                ServicePhrases::kFailureWithReason, ServicePhrases::kStopFailed, reason))
            return true;
    }
    return false;
}

// The start's failure line, then the manager's code for a service that runs already.
bool saysAlreadyRunning(const QString &line, const QString &next)
{
    static const QRegularExpression startFailed = lineStartOf(ServicePhrases::kStartFailed);
    return startFailed.match(line).hasMatch() && isManagerCode(next)
        && next.endsWith(
            QStringLiteral("(%1)").arg(QLatin1String(ServicePhrases::kServiceAlreadyRunning)));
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
        if (!startsAny(switchFailures(), line)
            && !(firewall && startsAny(firewallFailures(), line)))
            continue;
        outcome.m_line = line;
        outcome.m_nothingToStop = saysNothingToStop(line);
        const QString next = lines.value(i + 1);
        outcome.m_alreadyRunning = saysAlreadyRunning(line, next);
        if (isManagerCode(next))
            outcome.m_line += QLatin1Char(' ') + next;
        return outcome;
    }
    for (const QString &line : lines) {
        if (isFailedLookUp(line)) {
            outcome.m_line = line;
            return outcome;
        }
    }
    if (crashed)
        outcome.m_line = KitTexts::endedBySignal();
    else if (exitCode != 0)
        outcome.m_line = lines.isEmpty() ? KitTexts::exitCode().arg(exitCode)
                                         : lines.last();
    return outcome;
}

bool StepOutcome::failedFor(Counts counts) const
{
    switch (counts) {
    case Counts::Yes:
        return failed();
    case Counts::UnlessNothingToStop:
        return failed() && !m_nothingToStop;
    case Counts::UnlessAlreadyRunning:
        return failed() && !m_alreadyRunning;
    case Counts::No:
        break;
    }
    return false;
}
