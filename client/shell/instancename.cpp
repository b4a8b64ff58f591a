/*
 * Works out the login session of this process and prefixes it to an application name.
 * ofThisProcess reads the raw texts once. sessionNumber(sources) tries them in a fixed order and
 * keeps the first that passes its check, so a test can pass any SessionSources. Every accepted
 * value is letters and digits only, and the user id is the last fallback, so the result is never
 * empty.
 */
#include "instancename.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// The audit session of a process that no login gave one.
const QString kNoAuditSession = QStringLiteral("4294967295");

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 64 KiB. A file that cannot be opened gives an empty string, which every check
    // below rejects.
    return QString::fromUtf8(file.read(64 * 1024));
}

// logind's session ids are short and alphanumeric; anything else is not one.
bool isSessionId(const QString &text)
{
    static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    return id.match(text).hasMatch();
}

bool isDecimal(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,20}$"));
    return decimal.match(text).hasMatch();
}

QString sessionOfCgroup(const QString &cgroup)
{
    static const QRegularExpression scope(QStringLiteral("/session-([A-Za-z0-9]+)\\.scope(/|$)"));
    for (const QString &line : cgroup.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The path is everything after the second colon. For example,
        // "0::/user.slice/session-3.scope" yields session "3". section keeps any later colons in
        // the path.
        const QString path = line.section(QLatin1Char(':'), 2);
        const QRegularExpressionMatch match = scope.match(path);
        if (match.hasMatch() && isSessionId(match.captured(1)))
            return match.captured(1);
    }
    return {};
}

QString displayOfUser(const QString &userRecord)
{
    for (const QString &line : userRecord.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("DISPLAY="))) {
            // Only the first DISPLAY line counts. One that is not a plain id ends the search
            // instead of trying later lines.
            const QString id = line.mid(8).trimmed();
            return isSessionId(id) ? id : QString();
        }
    }
    return {};
}

} // namespace

SessionSources SessionSources::ofThisProcess()
{
    SessionSources sources;
    sources.uid = quint64(::getuid());
    sources.cgroup = readText(QStringLiteral("/proc/self/cgroup"));
    sources.userRecord = readText(QStringLiteral("/run/systemd/users/%1").arg(sources.uid));
    sources.auditSession = readText(QStringLiteral("/proc/self/sessionid")).trimmed();
    sources.environment = qgetenv("XDG_SESSION_ID");
    return sources;
}

QString sessionNumber(const SessionSources &sources)
{
    QString session = sessionOfCgroup(sources.cgroup);
    // Each source below is consulted only while every earlier one gave nothing.
    if (session.isEmpty())
        session = displayOfUser(sources.userRecord);
    if (session.isEmpty() && isDecimal(sources.auditSession) && sources.auditSession != kNoAuditSession)
        session = sources.auditSession;
    // XDG_SESSION_ID is read as Latin-1 and kept only when it is 1 to 20 digits.
    if (session.isEmpty() && isDecimal(QString::fromLatin1(sources.environment)))
        session = QString::fromLatin1(sources.environment);
    if (session.isEmpty())
        session = QString::number(sources.uid);
    return session;
}

QString sessionNumber()
{
    return sessionNumber(SessionSources::ofThisProcess());
}

QString makeInstanceName(const QString &applicationName)
{
    return sessionNumber() + applicationName;
}
