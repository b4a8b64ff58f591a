/*
 * Moves a schedule between its JSON form and memory, and copies it between holders. The JSON
 * constructor and toJson handle the same 14 keys, with the two flags as 1 or 0 and the 64-bit
 * fields through the readJsonInt64 and writeJsonInt64 pair. copyJsonFields is the one field list
 * both copy operations share, so the removal fields are never carried across.
 */
#include "scheduleitem.h"

#include "jsonvalue.h"
#include "timetext.h"

ScheduleItem::ScheduleItem(const ScheduleItem &other)
{
    // Only the JSON fields come over; m_removed and m_removedTime keep their initialisers, false
    // and 0, even when other was marked removed.
    copyJsonFields(other);
}

ScheduleItem &ScheduleItem::operator=(const ScheduleItem &other)
{
    if (this != &other) {
        copyJsonFields(other);
        // The target may itself have been marked removed, so its removal fields are reset here
        // rather than kept.
        m_removedTime = 0;
        m_removed = false;
    }
    return *this;
}

ScheduleItem::ScheduleItem(const QJsonObject &json)
{
    // A missing "type" key gives 0 here, not the default of 1 that a default-constructed item has.
    m_type = readJsonInt(json.value(QLatin1String("type")));
    m_name = readJsonText(json.value(QLatin1String("name")));
    m_params = readJsonText(json.value(QLatin1String("params")));
    m_cronExpress = readJsonText(json.value(QLatin1String("cronExpress")));
    // Flags travel as the numbers 1 and 0; a JSON true is not 1.
    m_runStatus = readJsonInt(json.value(QLatin1String("runStatus"))) == 1;
    m_compress = readJsonInt(json.value(QLatin1String("compress"))) == 1;
    m_hashType = readJsonText(json.value(QLatin1String("hashType")));
    m_index = readJsonInt64(json.value(QLatin1String("index")));
    m_remark = readJsonText(json.value(QLatin1String("remark")));
    m_uniqueId = readJsonText(json.value(QLatin1String("uniqueId")));
    m_runEntryId = readJsonInt64(json.value(QLatin1String("runEntryId")));
    m_runNextTime = readJsonInt64(json.value(QLatin1String("runNextTime")));
    m_createdTime = readJsonInt64(json.value(QLatin1String("createdTime")));
    m_updatedTime = readJsonInt64(json.value(QLatin1String("updatedTime")));
}

QJsonObject ScheduleItem::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("type"), m_type);
    json.insert(QLatin1String("name"), m_name);
    json.insert(QLatin1String("params"), m_params);
    json.insert(QLatin1String("cronExpress"), m_cronExpress);
    // Written as 1 or 0 so that the constructor's == 1 test reads the same value back.
    json.insert(QLatin1String("runStatus"), m_runStatus ? 1 : 0);
    json.insert(QLatin1String("compress"), m_compress ? 1 : 0);
    json.insert(QLatin1String("hashType"), m_hashType);
    json.insert(QLatin1String("index"), writeJsonInt64(m_index));
    json.insert(QLatin1String("remark"), m_remark);
    json.insert(QLatin1String("uniqueId"), m_uniqueId);
    json.insert(QLatin1String("runEntryId"), writeJsonInt64(m_runEntryId));
    json.insert(QLatin1String("runNextTime"), writeJsonInt64(m_runNextTime));
    json.insert(QLatin1String("createdTime"), writeJsonInt64(m_createdTime));
    json.insert(QLatin1String("updatedTime"), writeJsonInt64(m_updatedTime));
    return json;
}

void ScheduleItem::updateFrom(const ScheduleItem &other)
{
    // index, uniqueId and type stay as they are, so an edit taken from another item keeps this
    // item's identity and place; the removal fields are untouched too.
    m_name = other.m_name;
    m_params = other.m_params;
    m_cronExpress = other.m_cronExpress;
    m_runStatus = other.m_runStatus;
    m_compress = other.m_compress;
    m_hashType = other.m_hashType;
    m_remark = other.m_remark;
    m_runEntryId = other.m_runEntryId;
    m_runNextTime = other.m_runNextTime;
    m_createdTime = other.m_createdTime;
    m_updatedTime = other.m_updatedTime;
}

void ScheduleItem::markRemoved()
{
    m_removed = true;
    // Stamped in whole seconds since 1970.
    m_removedTime = currentSecsSinceEpoch();
}

void ScheduleItem::copyJsonFields(const ScheduleItem &other)
{
    m_index = other.m_index;
    m_uniqueId = other.m_uniqueId;
    m_type = other.m_type;
    m_name = other.m_name;
    m_params = other.m_params;
    m_cronExpress = other.m_cronExpress;
    m_runStatus = other.m_runStatus;
    m_compress = other.m_compress;
    m_remark = other.m_remark;
    m_hashType = other.m_hashType;
    m_runEntryId = other.m_runEntryId;
    m_runNextTime = other.m_runNextTime;
    m_createdTime = other.m_createdTime;
    m_updatedTime = other.m_updatedTime;
}
