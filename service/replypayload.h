#pragma once

#include "scheduleitem.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Payloads of the local API's replies: {"status": 0, "data": value, "errMsg": ""} on success,
// {"status": 100, "data": 0, "errMsg": reason} on failure. Plain functions, any thread.
QJsonObject replyData(const QJsonObject &value);
QJsonObject replyData(const QJsonArray &value);
QJsonObject replyData(const ScheduleItem &item);
QJsonObject replyData(const QList<ScheduleItem> &items);
QJsonObject replyData(const QString &text);
QJsonObject replyData(const QStringList &texts);
QJsonObject replyError(const QString &text);
