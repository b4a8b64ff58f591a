#pragma once

#include "scheduleeditorbase.h"
#include "storeddialogsize.h"

class MainWindow;
class ScheduleItem;

namespace Ui {
class DialogSchedule;
}

// The schedule editor: creates a backup schedule (mode 1) or changes one (mode 2), builds its
// expression "0 m h ? * days" from the week days and the time of day, and hands the schedule
// to the main window, which sends it to the service; it closes when the service keeps it. Made
// once, hidden, by the main window, which owns it and reuses it; modeless. GUI thread.
//
// In edit mode the item belongs to the main window and is only read: saving sends a changed
// copy, and the held item changes when the service's answer arrives.
class DialogSchedule : public ScheduleEditorBase
{
    Q_OBJECT

public:
    DialogSchedule(MainWindow *window, QWidget *parent);
    ~DialogSchedule() override;

    void setNewItem() override;
    void setEditItem(ScheduleItem *item) override;
    void setDatabaseListState(bool available, const QString &reason) override;

    // For the tests: the form's controls.
    Ui::DialogSchedule *form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void saveRefused(const QString &reason) override;

private slots:
    void on_btnSaveConfig_clicked();
    void checkboxStateChanged(int idx);
    void on_btnManualExec_clicked();

private:
    void loadItem();
    void rebuildDatabaseList(const QStringList &scheduleNames);
    void saveDialogSize();
    void refuseSave(const QString &text);
    void refuseNotSent();
    QStringList checkedDatabaseNames() const;

    Ui::DialogSchedule *ui;
    MainWindow *m_window;
    int m_mode = 1;
    ScheduleItem *m_editItem = nullptr;
    // False while the entries come from a failed database list.
    bool m_entriesFromValidList = false;
    StoredDialogSize m_storedSize;
};
