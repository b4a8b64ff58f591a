#include "configcipher.h"
#include "schedulemanager.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

namespace {
// Written once during the engine's creation, before any other thread reads it.
QString settingsKey;
} // namespace

QString ScheduleManager::configFileKey()
{
    if (settingsKey.isEmpty())
        settingsKey = localConfigFileKey();
    return settingsKey;
}

bool ScheduleManager::readConfigFile(const QString &path, QString &text, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("加载配置文件失败!");
        return false;
    }
    text = QString::fromUtf8(file.readAll());
    return true;
}

bool ScheduleManager::loadConfig(const QString &path)
{
    QString cipherText;
    QString error;
    if (!readConfigFile(path, cipherText, error))
        return false;
    QString plain;
    if (!decryptConfigText(cipherText, configFileKey(), plain))
        plain.clear();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull())
        return false;
    if (!document.isObject())
        return false;
    const QJsonObject root = document.object();
    // Check the shape before applying anything, so a file that is not ours changes nothing.
    const auto present = [&root](const char *key) {
        const QJsonValue value = root.value(QLatin1String(key));
        return !value.isNull() && !value.isUndefined();
    };
    const auto hasType = [&root, &present](const char *key, QJsonValue::Type type) {
        return !present(key) || root.value(QLatin1String(key)).type() == type;
    };
    if (!hasType("DeviceId", QJsonValue::String) || !hasType("ScheduleList", QJsonValue::Array)
        || !hasType("MsSqlSetting", QJsonValue::Object)
        || !hasType("FtpSetting", QJsonValue::Object))
        return false;

    {
        const QString loadedId = root.value(QStringLiteral("DeviceId")).toString();
        QMutexLocker lock(&settingsMutex);
        deviceId = loadedId;
    }

    const QJsonValue list = root.value(QStringLiteral("ScheduleList"));
    if (!list.isNull() && !list.isUndefined()) {
        for (const QJsonValue &element : list.toArray()) {
            const ScheduleItem item(element.toObject());
            qDebug().noquote() << QStringLiteral("load schedule from config %1 -> %2")
                                      .arg(item.name(), item.cronExpress());
            QString idOrMessage;
            if (!addSchedule(item, idOrMessage, true)) {
                qDebug().noquote()
                    << QStringLiteral("[Error] load schedule item %1 failed, name: %2, cron: [%3] ")
                           .arg(item.uniqueId(), item.name(), item.cronExpress());
            }
        }
    }

    const QJsonValue msSql = root.value(QStringLiteral("MsSqlSetting"));
    if (!msSql.isNull() && !msSql.isUndefined()) {
        QMutexLocker lock(&settingsMutex);
        msSqlSetting = MsSqlSetting(msSql.toObject());
    }
    const QJsonValue ftp = root.value(QStringLiteral("FtpSetting"));
    if (!ftp.isNull() && !ftp.isUndefined()) {
        QMutexLocker lock(&settingsMutex);
        ftpSetting = FtpSetting(ftp.toObject());
    }
    return true;
}

bool ScheduleManager::saveConfigTo(const QString &path)
{
    QJsonArray list;
    {
        QMutexLocker lock(&scheduleMutex);
        for (const auto &entry : schedules) {
            if (!entry.second->removed())
                list.append(entry.second->toJson());
        }
    }

    QJsonObject root;
    root.insert(QStringLiteral("ScheduleList"), list);
    root.insert(QStringLiteral("ScheduleTotal"), list.size());
    {
        QMutexLocker lock(&settingsMutex);
        if (msSqlSetting)
            root.insert(QStringLiteral("MsSqlSetting"), msSqlSetting->toJson());
        root.insert(QStringLiteral("DeviceId"), deviceId);
        if (ftpSetting)
            root.insert(QStringLiteral("FtpSetting"), ftpSetting->toJson());
    }

    QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    const int zero = json.indexOf('\0');
    if (zero >= 0)
        json.truncate(zero);
    QString cipherText;
    if (!encryptConfigText(QString::fromUtf8(json), configFileKey(), cipherText))
        return false;

    // The file holds the only copy of the schedules and both passwords: write a temporary file
    // beside it and rename it over the old one, so a crash or a full disk never leaves a
    // truncated file, and keep it readable by its owner only.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "save schedule list file error";
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = cipherText.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qDebug() << "save schedule list file error";
        return false;
    }
    return true;
}

bool ScheduleManager::saveConfig()
{
    return saveConfigTo(configFilePath());
}
