#include "instancename.h"

#include <unistd.h>

QString sessionNumber()
{
    const QByteArray session = qgetenv("XDG_SESSION_ID");
    bool decimal = !session.isEmpty();
    for (const char c : session)
        decimal = decimal && c >= '0' && c <= '9';
    if (decimal)
        return QString::fromLatin1(session);
    return QString::number(quint64(::getuid()));
}

QString makeInstanceName(const QString &applicationName)
{
    return sessionNumber() + applicationName;
}
