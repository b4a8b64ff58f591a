#pragma once

#include "cpageparam.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// The JSON form shared by the page answers: the CPageParam keys plus "list", the rows in order.
template<class Row> QJsonObject pageToJson(const CPageParam &page, const QList<Row> &rows)
{
    QJsonArray list;
    for (const Row &row : rows)
        list.append(row.toJson());
    QJsonObject json = page.toJson();
    json.insert(QLatin1String("list"), list);
    return json;
}

// A "list" that is not an array gives no rows; an element that is not an object a row of zeros.
template<class Row> QList<Row> pageRowsFromJson(const QJsonObject &json)
{
    QList<Row> rows;
    const QJsonValue list = json.value(QLatin1String("list"));
    if (!list.isArray())
        return rows;
    for (const QJsonValue &element : list.toArray())
        rows.append(Row::fromJson(element.toObject()));
    return rows;
}
