#include "serviceprogram.h"

#include <QFile>
#include <QFileInfo>

ServiceProgram::ServiceProgram(const QString &toolFolder)
    : m_folder(toolFolder)
    , m_path(toolFolder + QStringLiteral("/corvane-agent"))
{ }

bool ServiceProgram::isUsable() const
{
    const QFileInfo info(m_path);
    return info.exists() && !info.isDir() && info.isExecutable();
}

QString ServiceProgram::commandLine(const QStringList &switches) const
{
    return switches.isEmpty() ? m_path
                              : QStringLiteral("%1 %2").arg(m_path, switches.join(QLatin1Char(' ')));
}

bool ServiceProgram::hasEnded(qint64 pid)
{
    if (pid <= 0)
        return true;
    // A detached process belongs to init, or to no one where nothing reaps orphans: an
    // unreaped one stays as a zombie, which has ended as well.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}
