#pragma once

#include "requesthandler.h"

// Handlers of the SQL Server and FTP settings (main thread) and of the database list of the
// configured SQL Server (request thread). Replies carry copies of the engine's settings,
// passwords included: the local client edits them.
void handleMsSqlSettingGet(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleFtpSettingGet(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleFtpSettingSet(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleMsSqlSettingSet(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleDatabaseList(const QJsonObject &params, QJsonObject &payload, bool &broadcast);

// The current SQL Server settings as a success payload, else "MsSqlSetting not init"; true only
// for the first.
bool replyCurrentMsSqlSetting(QJsonObject &payload);
