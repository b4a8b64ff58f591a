/*
 * Converts a page request to and from JSON through the shared jsonvalue readers, which turn a
 * missing value or one of the wrong kind into 0 or "" rather than failing.
 */
#include "cpageparam.h"

#include "jsonvalue.h"

#include <QJsonArray>

CPageParam::CPageParam(const QJsonObject &json)
    : pageSize(readJsonInt(json.value(QLatin1String("pageSize"))))
    , pageNo(readJsonInt(json.value(QLatin1String("pageNo"))))
    , orderField(readJsonText(json.value(QLatin1String("orderField"))))
    , orderType(static_cast<SqlOrderType>(readJsonInt(json.value(QLatin1String("orderType")))))
    , filter(readJsonText(json.value(QLatin1String("filter"))))
    , records(readJsonInt64(json.value(QLatin1String("records"))))
    , pages(readJsonInt64(json.value(QLatin1String("pages"))))
{ }

QJsonObject CPageParam::toJson() const
{
    QJsonArray entries;
    for (const QMap<QString, QString> &entry : filterList) {
        QJsonObject object;
        // A filter entry without one of the three keys writes it as an empty text, because
        // QMap::value falls back to a default-constructed QString.
        for (const char *key : { "filterName", "filterType", "filterValue" })
            object.insert(QLatin1String(key), entry.value(QLatin1String(key)));
        entries.append(object);
    }
    QJsonObject json;
    json.insert(QLatin1String("pageSize"), pageSize);
    json.insert(QLatin1String("pageNo"), pageNo);
    json.insert(QLatin1String("orderField"), orderField);
    json.insert(QLatin1String("orderType"), static_cast<qint32>(orderType));
    json.insert(QLatin1String("filter"), filter);
    json.insert(QLatin1String("filterList"), entries);
    json.insert(QLatin1String("records"), writeJsonInt64(records));
    json.insert(QLatin1String("pages"), writeJsonInt64(pages));
    return json;
}
