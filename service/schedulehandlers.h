#pragma once

#include "requesthandler.h"

#include <QString>

// Handlers of the schedule op-codes: list, get, add, update, remove, start, stop (main thread)
// and execute now (request thread). Start and stop change the table only: their caller saves
// the settings file (ScheduleManager::saveConfig) before it sends their answers.
void handleScheduleList(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleGet(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleAdd(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleUpdate(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleRemove(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleStart(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleStop(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleScheduleExecute(const QJsonObject &params, QJsonObject &payload, bool &broadcast);

// The stored schedule as a success payload, or the engine's reason as a failure payload; true
// only for the first.
bool replyStoredSchedule(const QString &uniqueId, QJsonObject &payload);
