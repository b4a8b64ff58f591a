#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// Order direction of a page request; every value other than Asc orders descending.
enum class SqlOrderType : qint32
{
    Asc = 0,
    Desc = 1
};

// A page request (client to service) and the page part of its answer (records, pages).
// A plain value.
struct CPageParam
{
    CPageParam() = default;
    // Overwrites every default: {} gives page size 0, page 0, ascending. "filterList" is not read.
    explicit CPageParam(const QJsonObject &json);
    // The eight keys; "filterList" always present, as an empty array when there are no entries.
    QJsonObject toJson() const;

    bool isDescending() const { return orderType != SqlOrderType::Asc; }

    qint32 pageSize = 100;
    qint32 pageNo = 1;
    QString orderField; // empty: no ordering
    SqlOrderType orderType = SqlOrderType::Desc;
    QString filter; // at most one character: no condition; checked by the record store
    // Entries map "filterName", "filterType" and "filterValue" to texts; written, never read.
    QList<QMap<QString, QString>> filterList;
    qint64 records = 0; // answer only
    qint64 pages = 0; // answer only
};

Q_DECLARE_METATYPE(SqlOrderType)
Q_DECLARE_METATYPE(CPageParam)
