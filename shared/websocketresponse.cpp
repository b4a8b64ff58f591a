/*
 * Builds, writes and reads the JSON envelope of one local API message: an op-code with either a
 * payload object or an error text. The service sets a payload or keeps an error, then calls
 * toString. The client calls fromJson, and the shape and code it reads decide whether the result
 * is valid. Two free helpers build the status objects that handlers put in the payload.
 */
#include "websocketresponse.h"

#include "jsonkeys.h"
#include "jsonvalue.h"
#include "operatecode.h"

#include <QJsonDocument>

WebSocketResponse::WebSocketResponse(qint32 code, const QString &errorText)
    : m_code(code)
    , m_errorText(errorText)
    , m_valid(true)
{ }

void WebSocketResponse::setPayload(const QJsonObject &payload)
{
    m_payload = payload;
    // Clearing the error text is what makes toString write the payload key, so an error given to
    // the constructor is dropped here.
    m_errorText.clear();
}

QString WebSocketResponse::toString() const
{
    QJsonObject object;
    object.insert(keyOperate(), m_code);
    // Exactly one of the two keys is written, and an empty error text picks the payload even when
    // no payload was ever set.
    if (m_errorText.isEmpty())
        object.insert(keyPayload(), m_payload);
    else
        object.insert(keyError(), m_errorText);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Up to the first NUL, should the writer ever produce one.
    return QString::fromUtf8(bytes.constData());
}

WebSocketResponse WebSocketResponse::fromJson(const QString &message)
{
    WebSocketResponse response;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    // Text that is not a single JSON object yields the default response: code 0, no payload,
    // invalid.
    if (error.error != QJsonParseError::NoError || document.isNull() || !document.isObject())
        return response;
    const QJsonObject object = document.object();
    if (!object.contains(keyOperate()))
        return response;
    response.m_code = readJsonInt(object.value(keyOperate()));
    if (object.contains(keyPayload())) {
        response.m_payload = object.value(keyPayload()).toObject();
        // A payload with code 1, or with a code missing from requestFlagTable, is still stored but
        // leaves the response invalid.
        response.m_valid = response.m_code > 1 && requestFlagTable.contains(response.m_code);
        return response;
    }
    if (object.contains(keyError()))
        response.m_errorText = readJsonText(object.value(keyError()));
    return response;
}

QJsonObject makeSuccessPayload(const QJsonValue &data)
{
    QJsonObject payload;
    payload.insert(keyStatus(), 0);
    payload.insert(keyData(), data);
    payload.insert(QStringLiteral("errMsg"), QString());
    return payload;
}

QJsonObject makeFailurePayload(const QString &errMsg)
{
    QJsonObject payload;
    payload.insert(keyStatus(), 100);
    payload.insert(keyData(), 0);
    payload.insert(QStringLiteral("errMsg"), errMsg);
    return payload;
}
