/*
 * Builds and checks local-API request envelopes. text() wraps an op-code and its argument. The
 * constructor rejects duplicate keys, bad JSON, a missing key or an unknown code, then marks the
 * request valid only when the code's flags in requestFlagTable allow its argument.
 */
#include "websocketrequest.h"

#include "jsonduplicatekeys.h"
#include "jsonkeys.h"
#include "jsonvalue.h"
#include "operatecode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// An empty string, array or object counts as missing; any other JSON value passes.
bool paramsAreNonEmpty(const QJsonValue &params)
{
    switch (params.type()) {
    case QJsonValue::Array:
        return !params.toArray().isEmpty();
    case QJsonValue::String:
        return !params.toString().isEmpty();
    case QJsonValue::Object:
        return !params.toObject().isEmpty();
    default:
        return true; // numbers, booleans and null count as given
    }
}

} // namespace

QString WebSocketRequest::text(
    OperateCode code, const QJsonValue &params, QJsonDocument::JsonFormat format)
{
    const QJsonObject envelope { { keyOperate(), static_cast<qint32>(code) },
        { keyRequest(), params } };
    return QString::fromUtf8(QJsonDocument(envelope).toJson(format));
}

WebSocketRequest::WebSocketRequest(const QString &message)
{
    const QByteArray text = message.toUtf8();
    // Refused before Qt's parser sees it: that parser leaks what a repeated key held.
    if (jsonHasDuplicateKeys(text))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || !document.isObject())
        return;
    const QJsonObject object = document.object();
    // A key present with the value null still counts as present.
    if (!object.contains(keyOperate()) || !object.contains(keyRequest()))
        return;
    m_code = readJsonInt(object.value(keyOperate()));
    // An unknown code returns before "r" is read, so params() stays null.
    const auto entry = requestFlagTable.constFind(m_code);
    if (entry == requestFlagTable.constEnd())
        return;
    m_params = object.value(keyRequest());
    const qint32 flags = entry.value();
    // Flags of 0 or 1 never make a request valid, whatever its argument.
    if (flags <= 1)
        return;
    // AnyParams wins when both flags are set.
    if (hasOperateFlag(flags, OperateFlag::AnyParams))
        m_valid = true;
    else if (hasOperateFlag(flags, OperateFlag::NonEmptyParams))
        m_valid = paramsAreNonEmpty(m_params);
}
