#pragma once

#include <QDialog>

class ScheduleItem;

// What the main window and the reply dispatch need of the schedule editor. Created hidden and
// owned by the main window; GUI thread.
//
// Lifetime of the edited item: the item given to setEditItem belongs to the main window. It
// stays alive while the editor is visible; once the editor is hidden the window may free it
// (when the service has removed that schedule), so the editor must not use it after hiding.
class ScheduleEditorBase : public QDialog
{
    Q_OBJECT

public:
    explicit ScheduleEditorBase(QWidget *parent = nullptr) : QDialog(parent) { }

    // Loads item into the form for editing; called right before the window shows the editor.
    virtual void setEditItem(ScheduleItem *item) = 0;
    // Empties the form for a new schedule; called right before the window shows the editor.
    virtual void setNewItem() = 0;
    // Whether the last database-list answer carried a list (MainWindow::databaseNameList).
    virtual void setDatabaseListState(bool valid) = 0;
};
