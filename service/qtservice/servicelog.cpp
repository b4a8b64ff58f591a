#include "servicelog.h"

#include "controltext.h"

#include <QByteArray>
#include <cstdio>
#include <syslog.h>

namespace {

struct Prefix
{
    const char *text;
    ServiceLogLevel level;
};

const Prefix prefixes[] = {
    { "[DEBUG]", ServiceLogLevel::Debug },
    { "[INFO]", ServiceLogLevel::Info },
    { "[WARN]", ServiceLogLevel::Warn },
    { "[WARNING]", ServiceLogLevel::Warn },
    { "[ERROR]", ServiceLogLevel::Error },
    { "[FATAL]", ServiceLogLevel::Fatal },
};

const char *levelName(ServiceLogLevel level)
{
    switch (level) {
    case ServiceLogLevel::Debug:
        return "DEBUG";
    case ServiceLogLevel::Info:
        return "INFO";
    case ServiceLogLevel::Warn:
        return "WARN";
    case ServiceLogLevel::Error:
        return "ERROR";
    case ServiceLogLevel::Fatal:
        return "FATAL";
    }
    return "DEBUG";
}

// The level prefix the text starts with, or null.
const Prefix *levelPrefix(const QString &text)
{
    for (const Prefix &prefix : prefixes) {
        if (text.startsWith(QLatin1String(prefix.text), Qt::CaseInsensitive))
            return &prefix;
    }
    return nullptr;
}

// syslog keeps the pointer it is given.
QByteArray syslogIdent;

void writeServiceLog(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const ServiceLogLevel level = serviceLogLevel(type, text);
    // One write per line, so lines of different threads do not interleave.
    std::fputs(
        serviceLogLine(QDateTime::currentDateTime(), level, text).toUtf8().constData(), stderr);
    std::fflush(stderr);
    if (level == ServiceLogLevel::Error || level == ServiceLogLevel::Fatal)
        syslog(level == ServiceLogLevel::Fatal ? LOG_CRIT : LOG_ERR, "%s",
            escapeControlCharacters(text.trimmed()).toUtf8().constData());
}

} // namespace

ServiceLogLevel serviceLogLevel(QtMsgType type, const QString &text)
{
    if (const Prefix *prefix = levelPrefix(text))
        return prefix->level;
    switch (type) {
    case QtInfoMsg:
        return ServiceLogLevel::Info;
    case QtWarningMsg:
        return ServiceLogLevel::Warn;
    case QtCriticalMsg:
        return ServiceLogLevel::Error;
    case QtFatalMsg:
        return ServiceLogLevel::Fatal;
    case QtDebugMsg:
    default:
        return ServiceLogLevel::Debug;
    }
}

QString serviceLogLine(const QDateTime &time, ServiceLogLevel level, const QString &text)
{
    // The level is written once: a prefix that gave it is not repeated.
    QString body = text;
    if (const Prefix *prefix = levelPrefix(text)) {
        body.remove(0, int(qstrlen(prefix->text)));
        if (body.startsWith(QLatin1Char(' ')))
            body.remove(0, 1);
    }
    // A text keeps its own line end; any other line break, like every control character, is
    // written out, so that a name inside a message cannot start a line of its own.
    QString end = QStringLiteral("\n");
    if (body.endsWith(QLatin1String("\r\n")))
        end = QStringLiteral("\r\n");
    body.chop(body.endsWith(QLatin1Char('\n')) ? end.size() : 0);
    return QStringLiteral("%1 %2 %3")
               .arg(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                   QLatin1String(levelName(level)), escapeControlCharacters(body))
        + end;
}

void installServiceLog()
{
    // The manager names the service in this variable of the process it starts, and only there.
    const QByteArray service = qgetenv("CORVANE_SCM_SERVICE");
    if (service.isEmpty() || !syslogIdent.isEmpty())
        return;
    syslogIdent = service;
    openlog(syslogIdent.constData(), LOG_PID, LOG_DAEMON);
    qInstallMessageHandler(writeServiceLog);
}
