/*
 * Data-driven checks of PageFilter, which turns client filter text into a parameterised condition
 * for one relation's column list. Each accepted text must come out as double-quoted column names
 * in the list's own spelling, the operators >=, = or like joined by and, and one ? per value, with
 * the values returned separately as qint64 or QString. Each refused text must leave no condition
 * and no values, also after an earlier successful parse, and very long inputs must still get an
 * answer. matchColumn is checked on its own for the case-insensitive lookup that order fields go
 * through.
 */
#include "pagefilter.h"
#include "storerelations.h"

#include <QtTest>

// The filter text comes from the network; everything outside the accepted shapes must be
// refused, and accepted values must only ever appear as bound values.
class TestPageFilter : public QObject
{
    Q_OBJECT

private slots:
    void acceptedShapes_data();
    void acceptedShapes();
    void refusedTexts_data();
    void refusedTexts();
    void veryLongInputsAreHandled();
    void refusalClearsAnEarlierCondition();
    void orderColumnsMatchIgnoringCase();
};

void TestPageFilter::acceptedShapes_data()
{
    // condition is the expected SQL fragment, empty when the text yields no condition; logRelation
    // picks the log's column list instead of the record view's.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logRelation");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QVariantList>("values");

    QTest::newRow("empty text means no condition") << "" << true << "" << QVariantList();
    QTest::newRow("a single space means no condition") << " " << true << "" << QVariantList();
    // A lone letter that names no column still parses as success with no condition. The
    // two-character text "';" in the refused table is refused.
    QTest::newRow("a single letter means no condition") << "x" << true << "" << QVariantList();
    // The doubled %% is bound unchanged as part of the pattern, not collapsed. Under LIKE each %
    // matches any run of characters, so %% behaves like a single %.
    QTest::newRow("client log filter, all three pieces")
        << " timestamp >= 1700000000 and level = 40 and text like '%%timeout%%'" << true
        << "\"timestamp\" >= ? and \"level\" = ? and \"text\" like ?"
        << QVariantList { qint64(1700000000), qint64(40), QString("%%timeout%%") };
    QTest::newRow("record filter on backupTime")
        << " backupTime >= 1700000000" << false << "\"backupTime\" >= ?"
        << QVariantList { qint64(1700000000) };
    // Column names match regardless of case, but the condition uses the spelling from the column
    // list, so BACKUPTIME becomes "backupTime". Keywords come out in lower case whatever case they
    // were typed in.
    QTest::newRow("column and keywords in any case, schema spelling kept")
        << "BACKUPTIME>=5 AnD DbName LIKE 'x'" << false
        << "\"backupTime\" >= ? and \"dbName\" like ?" << QVariantList { qint64(5), QString("x") };
    QTest::newRow("no spaces around operators")
        << "level=20 and text like'a'" << true << "\"level\" = ? and \"text\" like ?"
        << QVariantList { qint64(20), QString("a") };
    // Tab, carriage return and line feed separate tokens just like spaces, and they may stand
    // where no separator is needed.
    QTest::newRow("tabs and line breaks as white space")
        << "\tlevel\r\n=\n20\t" << true << "\"level\" = ?" << QVariantList { qint64(20) };
    // A minus sign glued to the digits belongs to the number and is bound as a negative value.
    QTest::newRow("negative integer")
        << "timestamp >= -5" << true << "\"timestamp\" >= ?" << QVariantList { qint64(-5) };
    // The qint64 minimum and maximum are accepted exactly. One step beyond either end is refused
    // in the other table, so out-of-range numbers are rejected rather than cut down.
    QTest::newRow("64-bit extremes")
        << "id >= -9223372036854775808 and id = 9223372036854775807" << true
        << "\"id\" >= ? and \"id\" = ?"
        << QVariantList { std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() };
    // Inside quotes, '' stands for one apostrophe, and the bound value holds the text with that
    // escape undone.
    QTest::newRow("doubled quote reads as one apostrophe")
        << "text like '%it''s%'" << true << "\"text\" like ?" << QVariantList { QString("%it's%") };
    // The SQL-like text sits entirely inside the literal. It becomes part of the single bound
    // pattern, and the condition stays one like term.
    QTest::newRow("SQL inside the quotes is only a pattern")
        << "text like 'x'' or 1=1; drop table my_backup_log; --'" << true << "\"text\" like ?"
        << QVariantList { QString("x' or 1=1; drop table my_backup_log; --") };
    QTest::newRow("unicode inside the pattern")
        << QString::fromUtf8("text like '%备份失败%'") << true << "\"text\" like ?"
        << QVariantList { QString::fromUtf8("%备份失败%") };
    // error is a log column too; an empty quoted pattern still adds one bound value.
    QTest::newRow("empty pattern")
        << "error like ''" << true << "\"error\" like ?" << QVariantList { QString() };
    // A reserved word works as a column because every name is written out in double quotes.
    QTest::newRow("reserved word as a column")
        << "trigger = 1" << false << "\"trigger\" = ?" << QVariantList { qint64(1) };
}

void TestPageFilter::acceptedShapes()
{
    QFETCH(QString, text);
    QFETCH(bool, logRelation);
    QFETCH(QString, condition);
    QFETCH(QVariantList, values);

    // Each row uses a new filter, so no state carries over between rows; reuse is covered by
    // refusalClearsAnEarlierCondition.
    PageFilter filter;
    QVERIFY(filter.parse(
        text, logRelation ? StoreRelations::logColumns() : StoreRelations::recordViewColumns()));
    QCOMPARE(filter.condition(), condition);
    // hasCondition must agree with whether the condition text is empty.
    QCOMPARE(filter.hasCondition(), !condition.isEmpty());
    QCOMPARE(filter.values(), values);
}

void TestPageFilter::refusedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logRelation");

    // Only and joins terms. Any or, statement separator, comment or parenthesis makes the parse
    // fail as a whole.
    QTest::newRow("or 1=1") << "level = 1 or 1=1" << true;
    QTest::newRow("or instead of and") << "level = 1 or level = 2" << true;
    QTest::newRow("trailing semicolon") << "level = 1;" << true;
    QTest::newRow("second statement") << "level = 1; drop table my_backup_log" << true;
    QTest::newRow("line comment") << "level = 1 -- and" << true;
    QTest::newRow("block comment") << "level = 1 /* x */" << true;
    QTest::newRow("comment in place of a value") << "level = /**/1" << true;
    QTest::newRow("subquery") << "id >= (select max(id) from my_backup_log)" << true;
    QTest::newRow("parentheses around a term") << "(level = 1)" << true;
    QTest::newRow("function call") << "level = abs(-1)" << true;
    // Values must be literals; a column name on the right-hand side is refused.
    QTest::newRow("column as value") << "level = id" << true;
    // A quoted string after = is refused; in these tables, quoted values are accepted only after
    // like.
    QTest::newRow("text column compared to text") << "text = 'x'" << true;
    QTest::newRow("unclosed quote") << "text like 'abc" << true;
    // The final '' is an escaped apostrophe, so the literal is still open when the text ends.
    QTest::newRow("quote closed by doubled quote only") << "text like 'abc''" << true;
    QTest::newRow("double-quoted pattern") << "text like \"abc\"" << true;
    QTest::newRow("pattern without quotes") << "text like abc" << true;
    // Only >=, = and like are operators; every other comparison, glob, not like and an escape
    // clause are refused.
    QTest::newRow("other operator <") << "level < 3" << true;
    QTest::newRow("other operator <=") << "level <= 3" << true;
    QTest::newRow("other operator !=") << "level != 3" << true;
    QTest::newRow("other operator ==") << "level == 3" << true;
    QTest::newRow("glob") << "text glob '*'" << true;
    QTest::newRow("not like") << "text not like 'a'" << true;
    QTest::newRow("like with escape clause") << "text like 'a' escape '\\'" << true;
    QTest::newRow("dangling and") << "level = 1 and" << true;
    QTest::newRow("leading and") << "and level = 1" << true;
    QTest::newRow("two terms without and") << "level = 1 level = 2" << true;
    QTest::newRow("missing value") << "level =" << true;
    QTest::newRow("missing column") << "= 1" << true;
    // Columns are checked against the given list: name is not in the log list, and text is not in
    // the record view list.
    QTest::newRow("column the log lacks") << "name = 1" << true;
    QTest::newRow("text column on the record view")
        << " backupTime >= 1 and text like '%%a%%'" << false;
    QTest::newRow("rowid is no column") << "rowid >= 1" << true;
    QTest::newRow("qualified column") << "my_backup_log.level = 1" << true;
    QTest::newRow("quoted column") << "\"level\" = 1" << true;
    // A value is a plain decimal integer with an optional minus sign directly in front of it.
    // Fractions, hex, exponents, a plus sign, a detached or doubled minus, and digits followed
    // directly by letters are refused.
    QTest::newRow("decimal fraction") << "level = 1.5" << true;
    QTest::newRow("hexadecimal") << "level = 0x10" << true;
    QTest::newRow("exponent") << "level = 1e3" << true;
    QTest::newRow("plus sign") << "level = +1" << true;
    QTest::newRow("minus with space") << "level = - 1" << true;
    QTest::newRow("double minus") << "level = --1" << true;
    QTest::newRow("integer glued to a word") << "level = 1and id = 2" << true;
    // 9223372036854775808 is one above the qint64 maximum, and -9223372036854775809 is one below
    // the minimum.
    QTest::newRow("integer beyond 64 bits") << "id = 9223372036854775808" << true;
    QTest::newRow("negative beyond 64 bits") << "id >= -9223372036854775809" << true;
    // Names, operators and white space must be ASCII. A non-ASCII letter, a fullwidth equals sign
    // and a non-breaking space are all refused, unlike the tab and line breaks accepted above.
    QTest::newRow("unicode column name") << QString::fromUtf8("lével = 1") << true;
    QTest::newRow("fullwidth equals sign") << QString::fromUtf8("level ＝ 1") << true;
    QTest::newRow("non-breaking space") << QString::fromUtf8("level\u00a0= 1") << true;
    // A trailing NUL is not skipped as white space; it causes the text to be refused.
    QTest::newRow("nul character") << QString("level = 1") + QChar(0) << true;
    // A literal may not be followed by another literal.
    QTest::newRow("text after a pattern") << "text like 'a' 'b'" << true;
    QTest::newRow("two characters of garbage") << "';" << true;
}

void TestPageFilter::refusedTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, logRelation);

    PageFilter filter;
    QVERIFY(!filter.parse(
        text, logRelation ? StoreRelations::logColumns() : StoreRelations::recordViewColumns()));
    // Refusal must also leave the filter empty, so a caller that ignores the return value still
    // builds no condition.
    QVERIFY(!filter.hasCondition());
    QVERIFY(filter.values().isEmpty());
}

void TestPageFilter::veryLongInputsAreHandled()
{
    PageFilter filter;
    // 1 << 20 gives a pattern of 1048576 characters, which must come back in full as the single
    // bound value.
    const QString longPattern(1 << 20, QLatin1Char('a'));
    QVERIFY(filter.parse("text like '" + longPattern + "'", StoreRelations::logColumns()));
    QCOMPARE(filter.values(), QVariantList { longPattern });

    QStringList terms;
    for (int i = 0; i < 5000; ++i)
        terms << QStringLiteral("level = %1").arg(i);
    QVERIFY(filter.parse(terms.join(" and "), StoreRelations::logColumns()));
    // Each term adds one bound value, so 5000 terms joined by and give 5000 values.
    QCOMPARE(filter.values().size(), 5000);

    // A mebibyte of '(', an unclosed mebibyte pattern and a 100000-digit number must each be
    // refused, not hang or crash the run.
    QVERIFY(!filter.parse(QString(1 << 20, QLatin1Char('(')), StoreRelations::logColumns()));
    QVERIFY(!filter.parse("text like '" + longPattern, StoreRelations::logColumns()));
    QVERIFY(!filter.parse(
        "level = " + QString(100000, QLatin1Char('9')), StoreRelations::logColumns()));
}

void TestPageFilter::refusalClearsAnEarlierCondition()
{
    PageFilter filter;
    QVERIFY(filter.parse("level = 1", StoreRelations::logColumns()));
    // The refused second parse must not leave the first parse's "level = 1" in place.
    QVERIFY(!filter.parse("level = 1 or 1=1", StoreRelations::logColumns()));
    QVERIFY(filter.condition().isEmpty());
    QVERIFY(filter.values().isEmpty());
}

void TestPageFilter::orderColumnsMatchIgnoringCase()
{
    const QStringList &columns = StoreRelations::recordViewColumns();
    // matchColumn returns the list's own spelling: BACKUPTIME gives backupTime, dbstage gives
    // dbStage.
    QCOMPARE(PageFilter::matchColumn("BACKUPTIME", columns), QString("backupTime"));
    QCOMPARE(PageFilter::matchColumn("dbstage", columns), QString("dbStage"));
    QVERIFY(PageFilter::matchColumn("rowid", columns).isEmpty());
    // The whole text must equal a column name; a trailing direction word is not split off, so the
    // result is empty, as it is for rowid and for an empty name.
    QVERIFY(PageFilter::matchColumn("backupTime desc", columns).isEmpty());
    QVERIFY(PageFilter::matchColumn("", columns).isEmpty());
}

// Runs without an application object; the slots touch only strings and static column lists.
QTEST_APPLESS_MAIN(TestPageFilter)
#include "tst_pagefilter.moc"
