// ScheduleManager's settings file: its key, loading, saving, and an unreadable file set aside.

#include "configcipher.h"
#include "durablefile.h"
#include "schedulemanager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTextStream>

namespace {
// Written once during the engine's creation, before any other thread reads it.
QString settingsKey;
constexpr mode_t ownerOnly = 0600;

void keepUnreadableConfig(const QString &path, const QString &reason);
bool takeBackKeptConfig(const QString &path, const QString &key);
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

namespace {

// Moves a settings file that cannot be read out of the way of the next save, which would
// otherwise replace the only copy of every schedule and setting (a renamed host changes the key).
// Only the service does so and says it in its log, where the user looks: a command's process
// (the console start among them) names it on its console and leaves it for the service.
void keepUnreadableConfig(const QString &path, const QString &reason)
{
    if (!qEnvironmentVariableIsSet("CORVANE_SCM_SERVICE")) {
        qCritical().noquote() << QStringLiteral(
            "settings file %1 is damaged or from another host (%2); left for "
            "the service to keep aside when it starts")
                                     .arg(path, reason);
        return;
    }
    const QString aside = QStringLiteral("%1.unreadable-%2")
                              .arg(path, QDateTime::currentDateTime().toString(
                                             QStringLiteral("yyyyMMddhhmmss")));
    if (QFile::rename(path, aside))
        qCritical().noquote() << QStringLiteral(
            "settings file %1 is damaged or from another host (%2); kept as %3, "
            "the service starts without its settings. The key follows the host "
            "name: when the host was renamed, give it its old name back and "
            "start the service again before anything is saved, and the file is "
            "taken back")
                                     .arg(path, reason, aside);
    else
        qCritical().noquote() << QStringLiteral(
            "settings file %1 is damaged or from another host (%2) and could "
            "not be kept aside")
                                     .arg(path, reason);
}

// A file kept aside because it did not decrypt is taken back once it does again (the host has
// its old name back), as long as nothing was saved since: the newest such file. It is copied,
// not moved, so it survives a save by a process that still runs with the other key.
bool takeBackKeptConfig(const QString &path, const QString &key)
{
    if (QFileInfo::exists(path))
        return false;
    const QFileInfo target(path);
    const QStringList kept = target.dir().entryList(
        { target.fileName() + QStringLiteral(".unreadable-*") }, QDir::Files,
        QDir::Name | QDir::Reversed);
    for (const QString &name : kept) {
        const QString keptPath = target.dir().filePath(name);
        QString text;
        QString error;
        QString plain;
        if (!ScheduleManager::readConfigFile(keptPath, text, error)
            || !decryptConfigText(text, key, plain)
            || !QJsonDocument::fromJson(plain.toUtf8()).isObject())
            continue;
        const QString failure = replaceFileWhole(path, text.toUtf8(), ownerOnly);
        if (!failure.isEmpty()) {
            qCritical().noquote() << QStringLiteral(
                "settings file %1 decrypts again but could not be taken back (%2)")
                                         .arg(keptPath, failure);
            return false;
        }
        qWarning().noquote()
            << QStringLiteral("settings file %1 decrypts again with this host's key (the host "
                              "has its old name back); taken back as %2, the copy stays")
                   .arg(keptPath, path);
        return true;
    }
    return false;
}

} // namespace

bool ScheduleManager::loadConfig(const QString &path)
{
    QString cipherText;
    QString error;
    takeBackKeptConfig(path, configFileKey());
    if (!readConfigFile(path, cipherText, error))
        return false;
    if (cipherText.isEmpty()) {
        keepUnreadableConfig(path, QStringLiteral("it is empty"));
        return false;
    }
    QString plain;
    if (!decryptConfigText(cipherText, configFileKey(), plain)) {
        keepUnreadableConfig(path, QStringLiteral("it does not decrypt with this host's key"));
        return false;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()
        || !document.isObject()) {
        keepUnreadableConfig(path,
            parseError.error != QJsonParseError::NoError
                ? QStringLiteral("its text is not JSON: %1").arg(parseError.errorString())
                : QStringLiteral("its text is not a JSON object"));
        return false;
    }
    const QJsonObject root = document.object();
    // Each part is read on its own, so one part of the wrong type costs only that part: a list
    // that is not an array loads no schedule, settings that are not an object read as empty.
    const auto wrongType = [&root](const char *key, QJsonValue::Type type) {
        const QJsonValue value = root.value(QLatin1String(key));
        const bool wrong = !value.isNull() && !value.isUndefined() && value.type() != type;
        if (wrong)
            qWarning().noquote() << QStringLiteral("settings file: \"%1\" has the wrong type")
                                        .arg(QLatin1String(key));
        return wrong;
    };
    wrongType("DeviceId", QJsonValue::String);

    {
        const QString loadedId = root.value(QStringLiteral("DeviceId")).toString();
        QMutexLocker lock(&settingsMutex);
        deviceId = loadedId;
    }

    const QJsonValue list = root.value(QStringLiteral("ScheduleList"));
    if (!list.isNull() && !list.isUndefined() && !wrongType("ScheduleList", QJsonValue::Array)) {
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
        wrongType("MsSqlSetting", QJsonValue::Object);
        QMutexLocker lock(&settingsMutex);
        msSqlSetting = MsSqlSetting(msSql.toObject());
    }
    const QJsonValue ftp = root.value(QStringLiteral("FtpSetting"));
    if (!ftp.isNull() && !ftp.isUndefined()) {
        wrongType("FtpSetting", QJsonValue::Object);
        QMutexLocker lock(&settingsMutex);
        ftpSetting = FtpSetting(ftp.toObject());
    }
    return true;
}

bool ScheduleManager::saveConfigTo(const QString &path, QString *reason)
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
    if (!encryptConfigText(QString::fromUtf8(json), configFileKey(), cipherText)) {
        qCritical().noquote() << QStringLiteral("save schedule list file error: cannot encrypt");
        if (reason)
            *reason = QStringLiteral("the settings cannot be encrypted");
        return false;
    }

    // The file holds the only copy of the schedules and both passwords: it is replaced whole or
    // not at all, and kept readable by its owner only.
    const QString failure = replaceFileWhole(path, cipherText.toUtf8(), ownerOnly);
    if (!failure.isEmpty()) {
        qCritical().noquote() << QStringLiteral("save schedule list file error: %1").arg(failure);
        if (reason)
            *reason = failure;
        return false;
    }
    return true;
}

bool ScheduleManager::saveConfig(QString *reason)
{
    return saveConfigTo(configFilePath(), reason);
}

QString saveFailureText(const QString &reason)
{
    return QStringLiteral("保存配置文件失败!\r\n%1").arg(reason);
}
