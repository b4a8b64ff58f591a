#include "schedulerecord.h"

#include "storeconnection.h"

#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace {

// Ids bound per statement: far below SQLite's limit of bound values, and large enough that a
// list of a hundred thousand ids takes a few hundred statements, not one connection each.
constexpr int idsPerStatement = 500;

QString placeholders(int count)
{
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

bool runChunk(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (!query.prepare(statement))
        return false;
    StoreConnection::bindValues(query, values);
    return query.exec();
}

// Calls work with the ids in pieces of at most idsPerStatement, as bound values.
template<typename Work> bool forEachChunk(const QList<qint64> &ids, Work work)
{
    for (int from = 0; from < ids.size(); from += idsPerStatement) {
        QVariantList values;
        const int to = std::min<int>(ids.size(), from + idsPerStatement);
        values.reserve(to - from);
        for (int i = from; i < to; ++i)
            values.append(ids.at(i));
        if (!work(values))
            return false;
    }
    return true;
}

// One write transaction on a connection of its own: all of body's statements or none.
// IMMEDIATE takes the write lock up front, so two deletes touching one run's last rows run one
// after the other and the second sees the run empty.
template<typename Body> bool inOneTransaction(const QString &path, Body body)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(path, StoreConnection::Access::Write);
    if (!connection.isOpen())
        return false;
    QSqlQuery query(connection.database());
    if (!query.exec(QStringLiteral("begin immediate")))
        return false;
    const bool ok = body(query) && query.exec(QStringLiteral("commit"));
    if (!ok)
        query.exec(QStringLiteral("rollback"));
    return ok;
}

} // namespace

bool ScheduleRecord::deleteListDataAsBackupLog(const QList<qint64> &ids, qint64 *deleted)
{
    // Every id counts, whether or not a line had it.
    const bool ok = !ids.isEmpty() && inOneTransaction(dbPath, [&ids](QSqlQuery &query) {
        return forEachChunk(ids, [&query](const QVariantList &values) {
            return runChunk(query,
                QStringLiteral("delete from my_backup_log where \"id\" in (%1)")
                    .arg(placeholders(values.size())),
                values);
        });
    });
    const qint64 count = ok ? ids.size() : 0;
    if (deleted)
        *deleted = count;
    return count > 0;
}

// Also deletes a run row whose last entity row goes, so that no run row is left behind that no
// view row shows.
bool ScheduleRecord::deleteListDataAsBackupRecordView(const QList<qint64> &ids, qint64 *deleted)
{
    qint64 count = 0;
    const bool ok = !ids.isEmpty() && inOneTransaction(dbPath, [&](QSqlQuery &query) {
        // Only ids with an entity row count, each once however often it is listed.
        QSet<qint64> present;
        QSet<qint64> runs;
        const bool read = forEachChunk(ids, [&](const QVariantList &values) {
            if (!runChunk(query,
                    QStringLiteral("select \"id\", \"pid\" from my_backup_record_entity "
                                   "where \"id\" in (%1)")
                        .arg(placeholders(values.size())),
                    values))
                return false;
            while (query.next()) {
                present.insert(query.value(0).toLongLong());
                runs.insert(query.value(1).toLongLong());
            }
            return true;
        });
        if (!read)
            return false;
        const QList<qint64> entities(present.cbegin(), present.cend());
        const QList<qint64> parents(runs.cbegin(), runs.cend());
        const bool done = forEachChunk(entities,
                              [&query](const QVariantList &values) {
                                  return runChunk(query,
                                      QStringLiteral("delete from my_backup_record_entity where "
                                                     "\"id\" in (%1)")
                                          .arg(placeholders(values.size())),
                                      values);
                              })
            && forEachChunk(parents, [&query](const QVariantList &values) {
                   return runChunk(query,
                       QStringLiteral("delete from my_backup_record where \"id\" in (%1) and not "
                                      "exists (select 1 from my_backup_record_entity e where "
                                      "e.\"pid\" = my_backup_record.\"id\")")
                           .arg(placeholders(values.size())),
                       values);
               });
        count = present.size();
        return done;
    });
    if (!ok)
        count = 0;
    if (deleted)
        *deleted = count;
    return count > 0;
}
