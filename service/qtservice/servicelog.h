#pragma once

// The log of a process that the service manager started. Its standard error is the service's
// log file: every message there gets the local time and a level, and errors also go to
// syslog with the error priority. Console processes keep Qt's own output.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

enum class ServiceLogLevel
{
    Debug,
    Info,
    Warn,
    Error,
    Fatal
};

// The level a message is written with: the "[ERROR] ", "[INFO] ", ... prefix the text
// carries, else the kind of Qt message.
ServiceLogLevel serviceLogLevel(QtMsgType type, const QString &text);
// "2026-12-15 22:30:01.234 ERROR <text>\n"; the text is kept as it is but for a leading
// level prefix, which the level stands for.
QString serviceLogLine(const QDateTime &time, ServiceLogLevel level, const QString &text);

// Installs the message handler when this process is the service the manager started; does
// nothing otherwise or when already installed. Call before other threads log.
void installServiceLog();
