#pragma once

#include "requesthandler.h"

// Handlers of the record store's pages and deletes: log page, record-view page, log delete,
// record-view delete. They run on request threads; the store opens a connection per call.
void handleLogPage(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleRecordViewPage(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleLogDelete(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
void handleRecordViewDelete(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
