/*
 * Converts one database file of a backup run to and from a JSON object with the 19 entity keys.
 * Ids, sizes and times go through writeJsonInt64 and readJsonInt64, the other numbers through
 * readJsonInt, and the text through readJsonText. All reading lives in readEntityKeys, so fromJson
 * and the derived BackupRecordView fill these keys in the same way. toJson writes under exactly
 * the key names that readEntityKeys reads.
 */
#include "backuprecordentity.h"

#include "jsonvalue.h"

// Writes one key per field, each named after its member, so this writer and readEntityKeys must
// change together or a field is lost on a round trip.
QJsonObject BackupRecordEntity::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("id"), writeJsonInt64(id));
    json.insert(QLatin1String("pid"), writeJsonInt64(pid));
    json.insert(QLatin1String("dbName"), dbName);
    json.insert(QLatin1String("dbIndex"), dbIndex);
    json.insert(QLatin1String("dbFileSize"), writeJsonInt64(dbFileSize));
    json.insert(QLatin1String("dbFilePath"), dbFilePath);
    json.insert(QLatin1String("db7zFileSize"), writeJsonInt64(db7zFileSize));
    json.insert(QLatin1String("db7zFilePath"), db7zFilePath);
    json.insert(QLatin1String("dbFileHashType"), dbFileHashType);
    json.insert(QLatin1String("dbFileHashValue"), dbFileHashValue);
    json.insert(QLatin1String("dbFileHashType2"), dbFileHashType2);
    json.insert(QLatin1String("dbFileHashValue2"), dbFileHashValue2);
    json.insert(QLatin1String("dbStage"), dbStage);
    json.insert(QLatin1String("uploadTries"), uploadTries);
    json.insert(QLatin1String("uploadUrl"), uploadUrl);
    json.insert(QLatin1String("uploadStatus"), uploadStatus);
    json.insert(QLatin1String("uploadMessage"), uploadMessage);
    json.insert(QLatin1String("createdTime"), writeJsonInt64(createdTime));
    json.insert(QLatin1String("updatedTime"), writeJsonInt64(updatedTime));
    return json;
}

BackupRecordEntity BackupRecordEntity::fromJson(const QJsonObject &json)
{
    BackupRecordEntity entity;
    // Every field is overwritten by readEntityKeys, so the struct defaults, such as dbIndex 1, do
    // not survive parsing.
    entity.readEntityKeys(json);
    return entity;
}

// Assigns all 19 fields. It is protected so that a derived view can read the shared keys before
// adding its own.
void BackupRecordEntity::readEntityKeys(const QJsonObject &json)
{
    id = readJsonInt64(json.value(QLatin1String("id")));
    pid = readJsonInt64(json.value(QLatin1String("pid")));
    dbName = readJsonText(json.value(QLatin1String("dbName")));
    dbIndex = readJsonInt(json.value(QLatin1String("dbIndex")));
    dbFileSize = readJsonInt64(json.value(QLatin1String("dbFileSize")));
    dbFilePath = readJsonText(json.value(QLatin1String("dbFilePath")));
    db7zFileSize = readJsonInt64(json.value(QLatin1String("db7zFileSize")));
    db7zFilePath = readJsonText(json.value(QLatin1String("db7zFilePath")));
    dbFileHashType = readJsonInt(json.value(QLatin1String("dbFileHashType")));
    dbFileHashValue = readJsonText(json.value(QLatin1String("dbFileHashValue")));
    dbFileHashType2 = readJsonInt(json.value(QLatin1String("dbFileHashType2")));
    dbFileHashValue2 = readJsonText(json.value(QLatin1String("dbFileHashValue2")));
    dbStage = readJsonInt(json.value(QLatin1String("dbStage")));
    uploadTries = readJsonInt(json.value(QLatin1String("uploadTries")));
    uploadUrl = readJsonText(json.value(QLatin1String("uploadUrl")));
    uploadStatus = readJsonInt(json.value(QLatin1String("uploadStatus")));
    uploadMessage = readJsonText(json.value(QLatin1String("uploadMessage")));
    createdTime = readJsonInt64(json.value(QLatin1String("createdTime")));
    updatedTime = readJsonInt64(json.value(QLatin1String("updatedTime")));
}
