/*
 * Answers the SQL Server and FTP settings requests and the database list request by calling
 * ScheduleManager and wrapping the outcome with replyData or replyError. A setter hands its
 * parameters, parsed into the settings type, to the engine. Only when the engine accepts them does
 * it read the settings back, so the reply and any broadcast carry what the engine holds rather
 * than what the client sent.
 */
#include "settinghandlers.h"

#include "replypayload.h"
#include "schedulemanager.h"

#include <QStringList>

namespace {

// The FTP counterpart of replyCurrentMsSqlSetting, kept inside this file because only the FTP
// handlers here use it.
bool replyCurrentFtpSetting(QJsonObject &payload)
{
    const std::optional<FtpSetting> setting = ScheduleManager::instance()->ftpSettingCopy();
    if (!setting) {
        payload = replyError(QStringLiteral("FtpSetting not init"));
        return false;
    }
    payload = replyData(setting->toJson());
    return true;
}

} // namespace

bool replyCurrentMsSqlSetting(QJsonObject &payload)
{
    const std::optional<MsSqlSetting> setting = ScheduleManager::instance()->msSqlSettingCopy();
    if (!setting) {
        payload = replyError(QStringLiteral("MsSqlSetting not init"));
        return false;
    }
    payload = replyData(setting->toJson());
    return true;
}

void handleMsSqlSettingGet(const QJsonObject &, QJsonObject &payload, bool &)
{
    replyCurrentMsSqlSetting(payload);
}

void handleFtpSettingGet(const QJsonObject &, QJsonObject &payload, bool &)
{
    replyCurrentFtpSetting(payload);
}

void handleFtpSettingSet(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    QString message;
    if (!ScheduleManager::instance()->setFtpSetting(FtpSetting(params), message)) {
        payload = replyError(message);
        return;
    }
    // Broadcast follows the read-back: settings that were accepted but cannot be read back go only
    // to the sender, as a failure.
    broadcast = replyCurrentFtpSetting(payload);
}

void handleMsSqlSettingSet(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    QString message;
    if (!ScheduleManager::instance()->setMsSqlSetting(MsSqlSetting(params), message)) {
        payload = replyError(message);
        return;
    }
    broadcast = replyCurrentMsSqlSetting(payload);
}

void handleDatabaseList(const QJsonObject &, QJsonObject &payload, bool &)
{
    QStringList names;
    QString message;
    // On failure the engine's message is the whole reply, and whatever names holds is not sent.
    if (ScheduleManager::instance()->listDatabases(names, message))
        payload = replyData(names);
    else
        payload = replyError(message);
}
