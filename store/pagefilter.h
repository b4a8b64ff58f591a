#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// Turns the filter text of a page request into an SQL condition with placeholders.
// Accepted: terms `column >= int`, `column = int` and `column like 'text'` joined by `and`,
// keywords and column names in any letter case; columns must belong to the queried relation.
// Everything else is refused, so no text of the request ever reaches the SQL itself.
// A value type without shared state: any thread may use its own instance.
class PageFilter
{
public:
    // Parses text against the relation's columns (spelled as the schema spells them).
    // A text of at most one character means no condition. On failure the filter is left
    // empty and false is returned.
    bool parse(const QString &text, const QStringList &columns);

    // The condition, e.g. "\"timestamp\" >= ? and \"level\" = ?"; empty when there is none.
    const QString &condition() const { return m_condition; }
    // The values bound to the condition's placeholders, in placeholder order.
    const QVariantList &values() const { return m_values; }
    bool hasCondition() const { return !m_condition.isEmpty(); }

    // The schema's spelling of name when it is one of columns (letter case ignored), else
    // the empty text.
    static QString matchColumn(const QString &name, const QStringList &columns);
    // name as a quoted SQL identifier; only ever called with a schema column.
    static QString quoted(const QString &column);

private:
    QString m_condition;
    QVariantList m_values;
};
