#pragma once

#include "operatecode.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

// One request of the local API: {"o": op-code, "r": argument}. Clients write it with text();
// the service reads it with the constructor, which checks it against requestFlagTable. A plain
// value owned by the thread that made it.
class WebSocketRequest
{
public:
    // Never fails: text that is not a valid request leaves isValid() false.
    explicit WebSocketRequest(const QString &message);

    // The envelope a client sends; corvane-desk sends the indented form.
    static QString text(OperateCode code, const QJsonValue &params,
        QJsonDocument::JsonFormat format = QJsonDocument::Indented);

    bool isValid() const { return m_valid; }
    qint32 code() const { return m_code; }
    // The "r" value; null while the request is invalid before "r" was reached.
    QJsonValue params() const { return m_params; }

private:
    bool m_valid = false;
    qint32 m_code = 0;
    QJsonValue m_params;
};
