#include "jsonduplicatekeys.h"

#include <QSet>
#include <QString>

#include <vector>

namespace {

// Deeper texts are refused by Qt's parser itself.
constexpr size_t kMaxDepth = 1024;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the string starting at the quote `at`; leaves `at` after the closing quote. False when the
// string does not end or holds a bad escape. A \u escape adds its UTF-16 unit as it is, so an
// escaped surrogate pair compares equal to the character written out.
bool readString(const char *&at, const char *end, QString &out)
{
    const char *p = at + 1;
    const char *run = p;
    out.clear();
    while (p < end && *p != '"') {
        if (*p != '\\') {
            ++p;
            continue;
        }
        out += QString::fromUtf8(run, int(p - run));
        if (end - p < 2)
            return false;
        const char escape = p[1];
        p += 2;
        switch (escape) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case '/': out += QLatin1Char('/'); break;
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u': {
            if (end - p < 4)
                return false;
            ushort unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(p[i]);
                if (digit < 0)
                    return false;
                unit = ushort(unit * 16 + digit);
            }
            p += 4;
            out += QChar(unit);
            break;
        }
        default:
            return false;
        }
        run = p;
    }
    if (p >= end)
        return false;
    out += QString::fromUtf8(run, int(p - run));
    at = p + 1;
    return true;
}

} // namespace

bool jsonHasDuplicateKeys(const QByteArray &utf8)
{
    // One frame per open object or array; arrays keep no keys.
    struct Frame
    {
        bool object;
        QSet<QString> keys;
    };
    std::vector<Frame> open;
    const char *p = utf8.constData();
    const char *const end = p + utf8.size();
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            QString text;
            if (!readString(p, end, text))
                return false;
            const char *next = p;
            while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r'))
                ++next;
            // Only a key is followed by a colon.
            if (next < end && *next == ':' && !open.empty() && open.back().object) {
                QSet<QString> &keys = open.back().keys;
                if (keys.contains(text))
                    return true;
                keys.insert(text);
            }
            continue;
        }
        if (c == '{' || c == '[') {
            if (open.size() >= kMaxDepth)
                return false;
            open.push_back(Frame { c == '{', {} });
        } else if (c == '}' || c == ']') {
            if (open.empty())
                return false;
            open.pop_back();
        }
        ++p;
    }
    return false;
}
