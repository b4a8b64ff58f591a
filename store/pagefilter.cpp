/*
 * Parses a small filter language into an SQL condition with placeholders. A Scanner walks the text
 * from left to right; each of its reads skips blanks first and moves the position only when it
 * succeeds. parse asks it for a column word, then for a comparison with an integer or "like" with
 * a quoted text, and repeats while "and" follows. Each term becomes a placeholder and its value is
 * collected for binding. Column names are replaced by the schema's spelling and quoted, so only
 * bound values ever carry text from the request.
 */
#include "pagefilter.h"

#include <limits>

namespace {

bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    // Only ASCII whitespace is skipped; any other space character is an ordinary character, and an
    // unknown character fails the scan.
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f' || u == '\v';
}

bool isWordStart(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

bool isDigit(QChar c)
{
    const ushort u = c.unicode();
    return u >= '0' && u <= '9';
}

bool isWordChar(QChar c)
{
    return isWordStart(c) || isDigit(c);
}

// A hand-written scanner over the filter text: only ASCII words, decimal integers,
// single-quoted texts and the operators ">=" and "=" exist; any other character fails.
class Scanner
{
public:
    explicit Scanner(const QString &text)
        : m_text(text)
    { }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && isBlank(m_text.at(m_pos)))
            ++m_pos;
    }

    bool atEnd()
    {
        skipBlanks();
        return m_pos >= m_text.size();
    }

    bool word(QString *out)
    {
        skipBlanks();
        if (m_pos >= m_text.size() || !isWordStart(m_text.at(m_pos)))
            return false;
        const int start = m_pos;
        while (m_pos < m_text.size() && isWordChar(m_text.at(m_pos)))
            ++m_pos;
        *out = m_text.mid(start, m_pos - start);
        return true;
    }

    // The position is restored on a miss, so the next reader sees the same text; "andx" is read as
    // one word and does not match "and".
    bool keyword(const char *kw)
    {
        const int saved = m_pos;
        QString w;
        if (word(&w) && w.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0)
            return true;
        m_pos = saved;
        return false;
    }

    // ">=" or "="; "like" is read as a keyword.
    bool comparison(QString *out)
    {
        skipBlanks();
        if (m_text.midRef(m_pos, 2) == QLatin1String(">=")) {
            m_pos += 2;
            *out = QStringLiteral(">=");
            return true;
        }
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('=')) {
            m_pos += 1;
            *out = QStringLiteral("=");
            return true;
        }
        return false;
    }

    // Optional minus, decimal digits, within the signed 64-bit range; must not run into a word.
    bool integer(qint64 *out)
    {
        skipBlanks();
        int p = m_pos;
        // The minus must touch the digits: "- 5" fails because no digit directly follows the sign.
        const bool negative = p < m_text.size() && m_text.at(p) == QLatin1Char('-');
        if (negative)
            ++p;
        const int digitsStart = p;
        // Accumulate as a negative number so that the minimum value fits.
        qint64 value = 0;
        const qint64 lowest = std::numeric_limits<qint64>::min();
        while (p < m_text.size() && isDigit(m_text.at(p))) {
            const int d = m_text.at(p).unicode() - '0';
            // Refuses a step that would pass the minimum. With value -922337203685477580, the
            // digit 8 still fits and gives exactly the minimum. The digit 9 meets (lowest + 9) /
            // 10 = -922337203685477579, which is greater, so that step is refused.
            if (value < (lowest + d) / 10)
                return false;
            value = value * 10 - d;
            ++p;
        }
        if (p == digitsStart || (p < m_text.size() && isWordChar(m_text.at(p))))
            return false;
        if (!negative) {
            // "9223372036854775808" reaches the minimum but has no positive counterpart, so only
            // its negative spelling is accepted.
            if (value == lowest)
                return false;
            value = -value;
        }
        m_pos = p;
        *out = value;
        return true;
    }

    // A single-quoted text; two quotes in a row stand for one.
    bool quotedText(QString *out)
    {
        skipBlanks();
        if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char('\''))
            return false;
        QString value;
        for (int p = m_pos + 1; p < m_text.size(); ++p) {
            const QChar c = m_text.at(p);
            if (c != QLatin1Char('\'')) {
                value.append(c);
                continue;
            }
            // Inside the text, '' adds one quote and scanning goes on; a text with no closing
            // quote fails.
            if (p + 1 < m_text.size() && m_text.at(p + 1) == QLatin1Char('\'')) {
                value.append(c);
                ++p;
                continue;
            }
            m_pos = p + 1;
            *out = value;
            return true;
        }
        return false;
    }

private:
    // Held by reference, so a Scanner must not outlive the text it was built on.
    const QString &m_text;
    int m_pos = 0;
};

} // namespace

bool PageFilter::parse(const QString &text, const QStringList &columns)
{
    m_condition.clear();
    m_values.clear();
    if (text.size() <= 1)
        return true;

    Scanner in(text);
    QStringList terms;
    QVariantList values;
    // With columns level and text, "level = 3 and text like 'a''b'" gives the condition "\"level\"
    // = ? and \"text\" like ?" and the values 3 and "a'b".
    do {
        QString name;
        if (!in.word(&name))
            return false;
        const QString column = matchColumn(name, columns);
        if (column.isEmpty())
            return false;
        QString op;
        if (in.comparison(&op)) {
            qint64 number = 0;
            if (!in.integer(&number))
                return false;
            values.append(number);
        } else if (in.keyword("like")) {
            QString pattern;
            if (!in.quotedText(&pattern))
                return false;
            op = QStringLiteral("like");
            values.append(pattern);
        } else {
            return false;
        }
        terms.append(quoted(column) + QLatin1Char(' ') + op + QStringLiteral(" ?"));
    } while (in.keyword("and"));
    // Anything left after the last term fails the whole parse, e.g. "level = 3 x".
    if (!in.atEnd())
        return false;

    // Results are stored only here, after the whole text has checked out, so any earlier return
    // leaves them as they were cleared above.
    m_condition = terms.join(QStringLiteral(" and "));
    m_values = values;
    return true;
}

QString PageFilter::matchColumn(const QString &name, const QStringList &columns)
{
    for (const QString &column : columns) {
        // Returns the schema's spelling, so "LEVEL" yields the column exactly as it is listed; the
        // first match wins.
        if (column.compare(name, Qt::CaseInsensitive) == 0)
            return column;
    }
    return QString();
}

QString PageFilter::quoted(const QString &column)
{
    return QLatin1Char('"') + column + QLatin1Char('"');
}
