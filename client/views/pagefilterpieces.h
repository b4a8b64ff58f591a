#pragma once

#include <QString>

// The condition pieces the log and record pages join into a page request's filter. Each piece
// begins with a space; they are the only shapes the record store's filter accepts.
namespace PageFilterPieces {

// The keyword as sent: trimmed, every single quote doubled (so it can never end the quoted
// pattern); empty when nothing but quotes and spaces was typed.
QString keyword(const QString &typed);
// " <column> >= <now - days * 86400>", with days raised to 1 when below.
QString startTime(const QString &column, int days, qint64 now);
// " and level = <level>"
QString level(int level);
// " and <column> like '%%<keyword>%%'"
QString keywordLike(const QString &column, const QString &keyword);

} // namespace PageFilterPieces
