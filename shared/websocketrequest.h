#pragma once

#include <QJsonValue>
#include <QString>

// One request of the local API as the service receives it: {"o": op-code, "r": argument}.
// Parsed and checked against requestFlagTable on construction; a plain value owned by the
// thread that made it.
class WebSocketRequest
{
public:
    // Never fails: text that is not a valid request leaves isValid() false.
    explicit WebSocketRequest(const QString &message);

    bool isValid() const { return m_valid; }
    qint32 code() const { return m_code; }
    // The "r" value; null while the request is invalid before "r" was reached.
    QJsonValue params() const { return m_params; }

private:
    bool m_valid = false;
    qint32 m_code = 0;
    QJsonValue m_params;
};
