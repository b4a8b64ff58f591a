/*
 * Extends the entity's JSON form with the run's fields: the schedule name and remark, trigger,
 * compress, the database count and the backup time. The entity keys are written first and read
 * back through the shared readEntityKeys.
 */
#include "backuprecordview.h"

#include "jsonvalue.h"
#include "pagelist.h"

QJsonObject BackupRecordView::toJson() const
{
    // Starts from the entity's 19 keys and adds the view's keys on top, so a view key with an
    // entity key's name would replace the entity's value.
    QJsonObject json = BackupRecordEntity::toJson();
    json.insert(QLatin1String("name"), name);
    json.insert(QLatin1String("scheduleRemark"), scheduleRemark);
    json.insert(QLatin1String("trigger"), trigger);
    json.insert(QLatin1String("compress"), compress);
    json.insert(QLatin1String("dbCounter"), dbCounter);
    json.insert(QLatin1String("backupTime"), writeJsonInt64(backupTime));
    return json;
}

BackupRecordView BackupRecordView::fromJson(const QJsonObject &json)
{
    BackupRecordView view;
    view.readEntityKeys(json);
    view.name = readJsonText(json.value(QLatin1String("name")));
    view.scheduleRemark = readJsonText(json.value(QLatin1String("scheduleRemark")));
    view.trigger = readJsonInt(json.value(QLatin1String("trigger")));
    view.compress = readJsonInt(json.value(QLatin1String("compress")));
    view.dbCounter = readJsonInt(json.value(QLatin1String("dbCounter")));
    view.backupTime = readJsonInt64(json.value(QLatin1String("backupTime")));
    return view;
}

QJsonObject BackupRecordViewPage::toJson() const
{
    return pageToJson(*this, list);
}

BackupRecordViewPage BackupRecordViewPage::fromJson(const QJsonObject &json)
{
    BackupRecordViewPage page;
    // As with the log page, the base assignment fills only the paging fields, and the rows are
    // parsed as views afterwards.
    static_cast<CPageParam &>(page) = CPageParam(json);
    page.list = pageRowsFromJson<BackupRecordView>(json);
    return page;
}
