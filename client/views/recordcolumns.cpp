/*
 * Says what each of the 25 backup-record columns shows, sorts by, aligns to and orders the service
 * by. Text and sort values come from the same column switch. Displayed text is formatted, while
 * sort values stay raw numbers and strings. Header state goes to and comes from Preferences.
 */
#include "recordcolumns.h"

#include "columntext.h"
#include "preferences.h"
#include "recordcodes.h"
#include "timetext.h"

namespace {

// Right-aligned columns are the backup time, both file sizes, the upload time and the end time.
bool isRightAligned(int column)
{
    return column == 7 || column == 10 || column == 14 || column == 23 || column == 24;
}

// A row the run is still working on: backed up, compressing, compressed or waiting for its
// upload. Its upload status is not yet a result, and it has no end yet.
bool isInProgress(const BackupRecordView &item)
{
    // CompressFailed still counts as in progress here, so such a row shows "进行中" and no end time.
    switch (DbStage(item.dbStage)) {
    case DbStage::BackupStarted:
    case DbStage::BackupDone:
    case DbStage::CompressStarted:
    case DbStage::CompressDone:
    case DbStage::CompressFailed:
    case DbStage::UploadReady:
    case DbStage::Uploading:
        return true;
    default:
        return false;
    }
}

} // namespace

QString RecordColumns::title(int column)
{
    // Indexed by column, so the order must match the switch in text(); a column outside 0 to 24
    // gets an empty title.
    static const char *const titles[count] = { "序号", "任务序号", "任务名称", "方式", "压缩",
        "库数", "任务备注", "备份时间", "库名", "顺序", "文件大小", "文件路径", "Hash类型",
        "Hash值", "7z文件大小", "7z文件路径", "Hash类型2", "Hash值2", "执行阶段", "重试次数",
        "存储地址", "任务状态", "任务结果", "上传时间", "结束时间" };
    return column >= 0 && column < count ? QString::fromUtf8(titles[column]) : QString();
}

QVariant RecordColumns::headerAlignment(int column)
{
    return isRightAligned(column) ? ColumnText::right() : ColumnText::left();
}

QString RecordColumns::text(const BackupRecordView &item, int column)
{
    switch (column) {
    case 0: return QString::number(item.id);
    case 1: return QString::number(item.pid);
    case 2: return item.name;
    // Only trigger 1 shows "自动"; any other value shows "手动".
    case 3: return item.trigger == 1 ? QStringLiteral("自动") : QStringLiteral("手动");
    case 4: return item.compress == 1 ? QStringLiteral("Y") : QStringLiteral("N");
    case 5: return QString::number(item.dbCounter);
    case 6: return item.scheduleRemark;
    case 7: return formatTimestamp(item.backupTime);
    case 8: return item.dbName;
    case 9: return QString::number(item.dbIndex);
    case 10: return QString::number(item.dbFileSize);
    case 11: return item.dbFilePath;
    case 12: return fileHashTypeText(item.dbFileHashType);
    case 13: return item.dbFileHashValue;
    case 14: return QString::number(item.db7zFileSize);
    case 15: return item.db7zFilePath;
    case 16: return fileHashTypeText(item.dbFileHashType2);
    case 17: return item.dbFileHashValue2;
    case 18: return dbStageText(item.dbStage);
    case 19: return QString::number(item.uploadTries);
    case 20: return item.uploadUrl;
    case 21:
        // For example, uploadStatus 0 at stage Uploading shows "进行中", and uploadStatus 0 at any
        // stage outside that list shows "失败".
        if (item.uploadStatus == 1)
            return QStringLiteral("成功");
        return isInProgress(item) ? QStringLiteral("进行中") : QStringLiteral("失败");
    case 22: return item.uploadMessage;
    case 23: return formatTimestamp(item.createdTime);
    case 24:
        // The row's update time is only shown as an end once the row has left the in-progress
        // stages.
        return isInProgress(item) ? QString() : formatTimestamp(item.updatedTime);
    default: return QString();
    }
}

// Raw values, so times and sizes sort by number and not by their formatted text.
QVariant RecordColumns::sortValue(const BackupRecordView &item, int column)
{
    switch (column) {
    case 0: return item.id;
    case 1: return item.pid;
    case 2: return item.name;
    case 3: return item.trigger;
    case 4: return item.compress;
    case 5: return item.dbCounter;
    case 6: return item.scheduleRemark;
    case 7: return item.backupTime;
    case 8: return item.dbName;
    case 9: return item.dbIndex;
    case 10: return item.dbFileSize;
    case 11: return item.dbFilePath;
    case 12: return item.dbFileHashType;
    case 13: return item.dbFileHashValue;
    case 14: return item.db7zFileSize;
    case 15: return item.db7zFilePath;
    case 16: return item.dbFileHashType2;
    case 17: return item.dbFileHashValue2;
    case 18: return item.dbStage;
    case 19: return item.uploadTries;
    case 20: return item.uploadUrl;
    case 21: return item.uploadStatus;
    case 22: return item.uploadMessage;
    case 23: return item.createdTime;
    case 24: return item.updatedTime;
    default: return QVariant();
    }
}

QVariant RecordColumns::toolTip(const BackupRecordView &item, int column)
{
    // Column 15, the 7z file path, gets no tooltip; every other valid column shows its full text
    // as the tooltip.
    if (column < 0 || column >= count || column == 15)
        return QVariant();
    return text(item, column);
}

QVariant RecordColumns::alignment(int column)
{
    // Column 15 gets no alignment role, so the view's default alignment applies to it.
    if (column < 0 || column >= count || column == 15)
        return QVariant();
    return isRightAligned(column) ? ColumnText::right() : ColumnText::left();
}

bool RecordColumns::isNumeric(int column)
{
    switch (column) {
    // Only these columns are compared as numbers; the size columns 10 and 14 are not in this list.
    case 0: case 1: case 5: case 7: case 9: case 21: case 23: case 24: return true;
    default: return false;
    }
}

QString RecordColumns::fieldName(int column)
{
    // Kept in column order: the name at a column's index is the field sent as the service's sort
    // order.
    static const char *const names[count] = { "id", "pid", "name", "trigger", "compress",
        "dbCounter", "scheduleRemark", "backupTime", "dbName", "dbIndex", "dbFileSize",
        "dbFilePath", "dbFileHashType", "dbFileHashValue", "db7zFileSize", "db7zFilePath",
        "dbFileHashType2", "dbFileHashValue2", "dbStage", "uploadTries", "uploadUrl",
        "uploadStatus", "uploadMessage", "createdTime", "updatedTime" };
    return column >= 0 && column < count ? QString::fromLatin1(names[column]) : QString();
}

QByteArray RecordColumns::headerState()
{
    Preferences *preferences = Preferences::instance();
    // Without Preferences the list gets an empty state and keeps its defaults.
    return preferences ? preferences->viewListHeaderState() : QByteArray();
}

void RecordColumns::setHeaderState(const QByteArray &state)
{
    // Without Preferences the header state is not stored.
    if (Preferences *preferences = Preferences::instance())
        preferences->setViewListHeaderState(state);
}
