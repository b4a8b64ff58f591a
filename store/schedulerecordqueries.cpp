/*
 * Reads rows of the record store into value types, both for list requests and for paged requests.
 * Each read opens a read connection, prepares and binds the statement, and runs it. Only then does
 * it build a reader, which looks up the position of every needed column in the result's record and
 * turns each result row into one value by those positions. Paged reads first check the request and
 * turn it into a where clause, an order clause and values, then count and fetch on one connection.
 * Failures store their cause as the calling thread's store failure and are logged.
 */
#include "schedulerecord.h"

#include "pagefilter.h"
#include "storeconnection.h"
#include "storerelations.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Column positions of one result, looked up once per query instead of once per value.
class Columns
{
public:
    explicit Columns(const QSqlRecord &record)
        : m_record(record)
    { }
    // indexOf gives -1 for a column the result lacks, and QSqlQuery::value(-1) yields an invalid
    // QVariant, so such a field reads as 0 or as empty text.
    int operator[](const char *name) const { return m_record.indexOf(QLatin1String(name)); }

private:
    QSqlRecord m_record;
};

qint64 int64At(const QSqlQuery &query, int index)
{
    return query.value(index).toLongLong();
}
qint32 int32At(const QSqlQuery &query, int index)
{
    return query.value(index).toInt();
}
QString textAt(const QSqlQuery &query, int index)
{
    return query.value(index).toString();
}

// Positions of the entity columns, shared by the entity and the record-view readers.
struct EntityColumns
{
    explicit EntityColumns(const Columns &c)
        : id(c["id"])
        , pid(c["pid"])
        , dbName(c["dbName"])
        , dbIndex(c["dbIndex"])
        , dbFileSize(c["dbFileSize"])
        , dbFilePath(c["dbFilePath"])
        , db7zFileSize(c["db7zFileSize"])
        , db7zFilePath(c["db7zFilePath"])
        , dbFileHashType(c["dbFileHashType"])
        , dbFileHashValue(c["dbFileHashValue"])
        , dbFileHashType2(c["dbFileHashType2"])
        , dbFileHashValue2(c["dbFileHashValue2"])
        , dbStage(c["dbStage"])
        , uploadTries(c["uploadTries"])
        , uploadUrl(c["uploadUrl"])
        , uploadStatus(c["uploadStatus"])
        , uploadMessage(c["uploadMessage"])
        , createdTime(c["createdTime"])
        , updatedTime(c["updatedTime"])
    { }

    // A template, so the same assignments fill both BackupRecordEntity and BackupRecordView, each
    // of which has these entity fields.
    template<typename Row> void read(const QSqlQuery &q, Row &row) const
    {
        row.id = int64At(q, id);
        row.pid = int64At(q, pid);
        row.dbName = textAt(q, dbName);
        row.dbIndex = int32At(q, dbIndex);
        row.dbFileSize = int64At(q, dbFileSize);
        row.dbFilePath = textAt(q, dbFilePath);
        row.db7zFileSize = int64At(q, db7zFileSize);
        row.db7zFilePath = textAt(q, db7zFilePath);
        row.dbFileHashType = int32At(q, dbFileHashType);
        row.dbFileHashValue = textAt(q, dbFileHashValue);
        row.dbFileHashType2 = int32At(q, dbFileHashType2);
        row.dbFileHashValue2 = textAt(q, dbFileHashValue2);
        row.dbStage = int32At(q, dbStage);
        row.uploadTries = int32At(q, uploadTries);
        row.uploadUrl = textAt(q, uploadUrl);
        row.uploadStatus = int32At(q, uploadStatus);
        row.uploadMessage = textAt(q, uploadMessage);
        row.createdTime = int64At(q, createdTime);
        row.updatedTime = int64At(q, updatedTime);
    }

    int id, pid, dbName, dbIndex, dbFileSize, dbFilePath, db7zFileSize, db7zFilePath,
        dbFileHashType, dbFileHashValue, dbFileHashType2, dbFileHashValue2, dbStage, uploadTries,
        uploadUrl, uploadStatus, uploadMessage, createdTime, updatedTime;
};

struct LogReader
{
    explicit LogReader(const Columns &c)
        : id(c["id"])
        , level(c["level"])
        , timestamp(c["timestamp"])
        , text(c["text"])
        , error(c["error"])
    { }
    BackupLog read(const QSqlQuery &q) const
    {
        // Level, text and error go through BackupLog's constructor; id and timestamp are then set
        // from the row.
        BackupLog row(int32At(q, level), textAt(q, text), textAt(q, error));
        row.id = int64At(q, id);
        row.timestamp = int64At(q, timestamp);
        return row;
    }
    int id, level, timestamp, text, error;
};

struct EntityReader
{
    explicit EntityReader(const Columns &c)
        : entity(c)
    { }
    BackupRecordEntity read(const QSqlQuery &q) const
    {
        BackupRecordEntity row;
        entity.read(q, row);
        return row;
    }
    EntityColumns entity;
};

struct ViewReader
{
    // A view row has the entity columns plus the run's columns, so ViewReader reuses EntityColumns
    // for the first part.
    explicit ViewReader(const Columns &c)
        : entity(c)
        , name(c["name"])
        , trigger(c["trigger"])
        , compress(c["compress"])
        , dbCounter(c["dbCounter"])
        , scheduleRemark(c["scheduleRemark"])
        , backupTime(c["backupTime"])
    { }
    BackupRecordView read(const QSqlQuery &q) const
    {
        BackupRecordView row;
        entity.read(q, row);
        row.name = textAt(q, name);
        row.trigger = int32At(q, trigger);
        row.compress = int32At(q, compress);
        row.dbCounter = int32At(q, dbCounter);
        row.scheduleRemark = textAt(q, scheduleRemark);
        row.backupTime = int64At(q, backupTime);
        return row;
    }
    EntityColumns entity;
    int name, trigger, compress, dbCounter, scheduleRemark, backupTime;
};

// Runs the statement on an open connection and appends one row per result row.
template<typename Reader, typename Row>
bool readRows(QSqlDatabase &database, const QString &statement, const QVariantList &values,
    QList<Row> &list, QString &errorText, const char *failText)
{
    QSqlQuery query(database);
    // Forward-only: rows are read once, in order, so the driver need not keep earlier rows.
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        StoreConnection::bindValues(query, values);
        ok = query.exec();
    }
    if (!ok) {
        // The error goes to three places: the caller's errorText, the thread's store failure and
        // the debug log with the caller's prefix.
        errorText = query.lastError().text();
        setStoreFailure(errorText);
        qDebug().noquote() << QString::fromLatin1(failText) + errorText;
        return false;
    }
    // The reader is built only after exec, because the result's record names its columns only
    // then; rows are appended, so entries already in list stay.
    const Reader reader { Columns(query.record()) };
    while (query.next())
        list.append(reader.read(query));
    return true;
}

// Opens a connection of its own for one list read.
template<typename Reader, typename Row>
bool readList(const QString &path, const QString &statement, const QVariantList &values,
    QList<Row> &list, QString &errorText, const char *failText)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(path, StoreConnection::Access::Read);
    if (!connection.isOpen()) {
        // A failure to open is reported like a failed statement, through errorText and the
        // thread's store failure, but it is not logged.
        errorText = connection.database().lastError().text();
        setStoreFailure(errorText);
        return false;
    }
    return readRows<Reader>(connection.database(), statement, values, list, errorText, failText);
}

// The statement parts of one page request, checked before anything runs.
struct PageStatement
{
    QString where;
    QString orderBy;
    QVariantList values;
};

bool buildPageStatement(const CPageParam &request, const QStringList &columns, PageStatement &out)
{
    // A page size below 1 is refused here, before selectPage divides by pageSize.
    if (request.pageSize < 1)
        return false;
    PageFilter filter;
    if (!filter.parse(request.filter, columns))
        return false;
    // An empty filter leaves where empty, so both the count and the select run without a where
    // clause.
    if (filter.hasCondition())
        out.where = QStringLiteral(" where ") + filter.condition();
    out.values = filter.values();
    if (!request.orderField.isEmpty()) {
        const QString column = PageFilter::matchColumn(request.orderField, columns);
        // An order field that names no column refuses the whole request, just as a bad filter
        // does.
        if (column.isEmpty())
            return false;
        // Any orderType other than Asc sorts in descending order.
        out.orderBy = QStringLiteral(" order by ") + PageFilter::quoted(column)
            + (request.orderType == SqlOrderType::Asc ? QStringLiteral(" asc")
                                                      : QStringLiteral(" desc"));
    }
    return true;
}

// Offset of the page to read: the last page when pageNo runs past it, the first when it is
// below 1.
qint64 pageOffset(qint64 pageNo, qint64 pageSize, qint64 pages)
{
    // With 45 rows at 10 per page there are 5 pages: pageNo 3 gives offset 20, pageNo 7 gives 40
    // (the last page) and pageNo 0 gives 0. With no rows, pages is 0 and every pageNo gives 0.
    if (pageNo > pages)
        return pages > 0 ? (pages - 1) * pageSize : 0;
    if (pageNo < 1)
        return 0;
    return (pageNo - 1) * pageSize;
}

// One page request is one operation: the count and the rows run on one connection, so the
// rows query finds the pages that the count just read still in that connection's cache.
template<typename Reader, typename Page>
bool selectPage(const QString &path, const QString &relation, const QStringList &columns,
    const CPageParam &request, Page &page, const char *readerFailText, const char *failText)
{
    // Cleared first, so a request refused by buildPageStatement leaves lastFailure empty.
    setStoreFailure(QString());
    PageStatement parts;
    if (!buildPageStatement(request, columns, parts))
        return false;

    StoreConnection::checkDrivers();
    StoreConnection connection(path, StoreConnection::Access::Read);
    if (!connection.isOpen()) {
        setStoreFailure(connection.database().lastError().text());
        return false;
    }
    qint64 count = 0;
    QString countError;
    // The count uses the same where clause and values as the rows query, so records and pages
    // describe the filtered set.
    if (!connection.selectCount(
            QStringLiteral("select count(1) as rows from ") + relation + parts.where, parts.values,
            count, &countError)) {
        setStoreFailure(countError);
        return false;
    }
    const qint64 pageSize = request.pageSize;
    // Rounds up: 45 rows at 10 per page give 4 + 1 = 5 pages, while 40 rows give 4.
    const qint64 pages = count / pageSize + (count % pageSize != 0 ? 1 : 0);

    QVariantList values = parts.values;
    // The filter's values come first, then limit and offset, matching the placeholder order of
    // where followed by "limit ? offset ?".
    values << pageSize << pageOffset(request.pageNo, pageSize, pages);
    // Rows are collected in a local list first, so page.list is extended only when the read
    // succeeds.
    decltype(page.list) rows;
    QString errorText;
    if (!readRows<Reader>(connection.database(),
            QStringLiteral("select * from ") + relation + parts.where + parts.orderBy
                + QStringLiteral(" limit ? offset ?"),
            values, rows, errorText, readerFailText)) {
        // readRows has already logged its own prefix and error; this adds the line for the whole
        // operation.
        qDebug().noquote() << QString::fromLatin1(failText) + errorText;
        return false;
    }
    // The answer names its request in full, so a client can tell an old answer from the one
    // to its latest request.
    page.pageSize = request.pageSize;
    // pageNo is echoed as requested, not as adjusted, even when the rows came from the last or the
    // first page.
    page.pageNo = request.pageNo;
    page.orderField = request.orderField;
    page.orderType = request.orderType;
    page.filter = request.filter;
    page.records = count;
    page.pages = pages;
    // Appended, so entries already in page.list stay ahead of the new rows.
    page.list.append(rows);
    return true;
}

} // namespace

bool ScheduleRecord::selectPageDataAsBackupLog(const CPageParam &request, BackupLogPage &page)
{
    // The relation and its columns come from StoreRelations, never from the request, and the
    // filter and order field are checked against these columns.
    return selectPage<LogReader>(dbPath, StoreRelations::logTable(), StoreRelations::logColumns(),
        request, page, "select data ScheduleRecord::selectListDataAsBackupLog failed! ",
        "select log to sqlite3 failed!");
}

bool ScheduleRecord::selectPageDataAsBackupRecordView(
    const CPageParam &request, BackupRecordViewPage &page)
{
    return selectPage<ViewReader>(dbPath, StoreRelations::recordView(),
        StoreRelations::recordViewColumns(), request, page,
        "select data ScheduleRecord::selectListDataAsBackupRecordView failed! ",
        "select log from sqlite3 failed!");
}

bool ScheduleRecord::selectListDataAsBackupLog(const QString &statement, const QVariantList &values,
    QList<BackupLog> &list, QString &errorText)
{
    // List readers run the caller's statement as given, binding values to its placeholders in
    // order; no page checks apply.
    return readList<LogReader>(dbPath, statement, values, list, errorText,
        "select data ScheduleRecord::selectListDataAsBackupLog failed! ");
}

bool ScheduleRecord::selectListDataAsBackupRecordEntity(const QString &statement,
    const QVariantList &values, QList<BackupRecordEntity> &list, QString &errorText)
{
    return readList<EntityReader>(dbPath, statement, values, list, errorText,
        "select data ScheduleRecord::selectListDataAsBackupRecordEntity failed! ");
}

bool ScheduleRecord::selectListDataAsBackupRecordView(const QString &statement,
    const QVariantList &values, QList<BackupRecordView> &list, QString &errorText)
{
    return readList<ViewReader>(dbPath, statement, values, list, errorText,
        "select data ScheduleRecord::selectListDataAsBackupRecordView failed! ");
}
