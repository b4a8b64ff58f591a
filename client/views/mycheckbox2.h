#pragma once

#include <QCheckBox>
#include <QString>

// One database entry of the schedule editor's list: the box plus the name it stands for and
// whether the server still has that database. Made without a parent; the list widget owns it
// as the entry's item widget. GUI thread.
class MyCheckBox2 : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

    // 1 when the server reports the database now, 0 when only the schedule names it.
    qint64 databaseAvailable = 0;
    // As the server reported it, or as the schedule stores it after trimming.
    QString databaseName;
};
