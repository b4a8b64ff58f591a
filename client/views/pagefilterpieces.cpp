#include "pagefilterpieces.h"

namespace PageFilterPieces {

QString keyword(const QString &typed)
{
    QString text = typed.trimmed();
    // A keyword of quotes and spaces counts as none.
    if (QString(text).remove(QLatin1Char('\'')).trimmed().isEmpty())
        return QString();
    // Doubled, a quote stays inside the quoted pattern and still matches itself.
    return text.replace(QLatin1Char('\''), QStringLiteral("''"));
}

QString startTime(const QString &column, int days, qint64 now)
{
    const qint64 count = days < 1 ? 1 : days;
    return QStringLiteral(" %1 >= %2").arg(column).arg(now - count * 86400);
}

QString level(int level)
{
    return QStringLiteral(" and level = %1").arg(level);
}

QString keywordLike(const QString &column, const QString &keyword)
{
    // The doubled percent signs are LIKE's "anything" twice over, which matches as one does.
    return QStringLiteral(" and %1 like '%%%2%%'").arg(column, keyword);
}

} // namespace PageFilterPieces
