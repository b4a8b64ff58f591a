/*
 * Wraps each kind of reply value in the success payload, converting schedule items through toJson
 * and string lists into a JSON array; replyError wraps a reason in the failure payload.
 */
#include "replypayload.h"

#include "websocketresponse.h"

QJsonObject replyData(const QJsonObject &value)
{
    return makeSuccessPayload(value);
}

QJsonObject replyData(const QJsonArray &value)
{
    return makeSuccessPayload(value);
}

QJsonObject replyData(const ScheduleItem &item)
{
    return makeSuccessPayload(item.toJson());
}

QJsonObject replyData(const QList<ScheduleItem> &items)
{
    QJsonArray array;
    // An empty list gives an empty array.
    for (const ScheduleItem &item : items)
        array.append(item.toJson());
    return makeSuccessPayload(array);
}

QJsonObject replyData(const QString &text)
{
    return makeSuccessPayload(text);
}

QJsonObject replyData(const QStringList &texts)
{
    return makeSuccessPayload(QJsonArray::fromStringList(texts));
}

QJsonObject replyError(const QString &text)
{
    return makeFailurePayload(text);
}
