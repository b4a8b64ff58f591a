#pragma once

#include "listwidget.h"
#include "viewgridlistdelegate.h"
#include "viewgridlistmodel.h"
#include "viewgridlistsortmodel.h"

#include <QTreeView>

using ViewGridListWidgetBase = ListWidget<QTreeView, ViewGridListModel, ViewGridListSortModel, ViewGridListDelegate>;

// The backup-record list inside the record page: one page of backup records, sortable, whose
// upload addresses can be copied and whose rows can be deleted in the store (they leave the
// list when the service's answer names them). Made once by WidgetRecords; GUI thread.
class ViewGridListWidget : public ViewGridListWidgetBase
{
    Q_OBJECT

public:
    ViewGridListWidget(QWidget *parent, MainWindow *window);

signals:
    void currentItemChanged(BackupRecordView *const item);

public slots:
    // The addresses of the selected uploaded records (http, https and ftp only), one a line.
    void copySelectedItemUrl();
    // Sends the selected ids for deletion; asks nothing.
    void deleteSelectedItems() { deleteSelectedById(); }
    void refreshAllItem();
    void itemDoubleClicked() override;
    void displayListMenu(const QPoint &pos) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void saveSettings() override;
};
