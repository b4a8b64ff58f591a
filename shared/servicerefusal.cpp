/*
 * Writes the refusal reason from one template and reads the group back with a matching anchored
 * pattern; a group containing white space does not read back.
 */
#include "servicerefusal.h"

#include <QRegularExpression>

namespace {
const char *const reasonTemplate = "uid %1 is not root and not in group %2";
} // namespace

QString serviceRefusalReason(uint uid, const QString &group)
{
    return QString::fromLatin1(reasonTemplate).arg(QString::number(uid), group);
}

QString refusedGroupOf(const QString &reason)
{
    static const QRegularExpression written(
        QStringLiteral("^uid \\d+ is not root and not in group (\\S+)$"));
    const QRegularExpressionMatch match = written.match(reason);
    return match.hasMatch() ? match.captured(1) : QString();
}
