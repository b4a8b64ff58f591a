#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One reply or broadcast of the local API: {"o": op-code, "p": payload} or {"o": op-code,
// "e": error text}. The service builds and writes it; the client reads it with fromJson.
// A plain value owned by the thread that made it.
class WebSocketResponse
{
public:
    WebSocketResponse() = default;
    // Payload empty, valid. With a non-empty error text it writes the error shape.
    WebSocketResponse(qint32 code, const QString &errorText);

    // Stores the payload and empties the error text, so the reply takes the "p" shape.
    void setPayload(const QJsonObject &payload);

    // The reply as indented JSON text.
    QString toString() const;

    // Client side. Valid only for a "p" reply of a known op-code; an error reply keeps its text
    // and stays invalid. Never fails on any text.
    static WebSocketResponse fromJson(const QString &message);

    qint32 code() const { return m_code; }
    QString errorText() const { return m_errorText; }
    QJsonObject payload() const { return m_payload; }
    bool isValid() const { return m_valid; }

private:
    qint32 m_code = 0;
    QString m_errorText;
    QJsonObject m_payload;
    bool m_valid = false;
};

// Payload objects of the handlers: status 0 with the result, or status 100 with data 0 and
// the user-facing reason.
QJsonObject makeSuccessPayload(const QJsonValue &data);
QJsonObject makeFailurePayload(const QString &errMsg);
