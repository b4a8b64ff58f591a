#pragma once

#include "listviewsupport.h"

#include <QDebug>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTreeView>
#include <QVector>

class MainWindow;

// The common list widget: a tree view over the family's sort proxy and list model, drawn by
// the family's delegate, with the header state kept in the preferences, the "Column
// visibility" header menu where the family has one, sideways wheel scrolling with Shift, and
// the selected items mapped back to the model, and for the lists whose rows are deleted
// without asking (log and record lists) the deletion and the list menu. Base is QTreeView or a
// QTreeView-derived interface (the schedule list's). The derived widget declares the family's
// signals and slots and implements the hooks below. GUI thread.
template<class Base, class Model, class Sort, class Delegate>
class ListWidget : public Base
{
public:
    using Item = typename Model::Item;
    using Columns = typename Model::Columns;
    // The MainWindow signal that takes the ids of the rows to delete.
    using DeleteSignal = void (MainWindow::*)(QVector<qlonglong>);

    // deleteSignal: null for a list that deletes in its own way (the schedule list).
    ListWidget(QWidget *parent, MainWindow *window, DeleteSignal deleteSignal = nullptr)
        : Base(parent)
        , m_window(window)
        , m_deleteSignal(deleteSignal)
    {
        this->setUniformRowHeights(true);
        m_delegate = new Delegate(this);
        this->setItemDelegate(m_delegate);
        m_model = new Model(this, window);
        m_proxy = new Sort(this);
        m_proxy->setDynamicSortFilter(true);
        m_proxy->setSourceModel(m_model);
        m_proxy->setFilterKeyColumn(Columns::filterKeyColumn);
        m_proxy->setFilterRole(Qt::DisplayRole);
        m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
        m_proxy->setSortRole(Qt::UserRole);
        this->setModel(m_proxy);

        ListViewSupport::configureView(this);
        if (!ListViewSupport::applyHeaderState(
                this, Columns::headerState(), Columns::hiddenByDefault(), Columns::fallbackColumn))
            ListViewSupport::fitColumnsAtFirstRows(this);

        this->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { displayListMenu(pos); });
        QObject::connect(this, &QAbstractItemView::doubleClicked, this, [this] { itemDoubleClicked(); });
        QHeaderView *header = this->header();
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        if (Columns::hasColumnMenu)
            QObject::connect(header, &QWidget::customContextMenuRequested, this,
                [this] { displayHeaderMenu(); });
        QObject::connect(header, &QHeaderView::sectionMoved, this, [this] { saveSettings(); });
        // Only widths a user set by hand (a drag or double click on a section's edge) are kept:
        // the fitting's own are found again at the next start, for the rows that start brings.
        header->viewport()->installEventFilter(this);
        QObject::connect(header, &QHeaderView::sectionResized, this, [this] {
            if (m_resizingByHand)
                saveSettings();
        });
        QObject::connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { saveSettings(); });
    }

    Model *listModel() const { return m_model; }
    Sort *sortModel() const { return m_proxy; }
    Delegate *listDelegate() const { return m_delegate; }
    MainWindow *mainWindow() const { return m_window; }

    // The items of the selected rows, in the selection model's order.
    QVector<Item *> selectedItems() const
    {
        QVector<Item *> items;
        const QItemSelectionModel *selection = this->selectionModel();
        if (!selection)
            return items;
        for (const QModelIndex &index : selection->selectedRows(0)) {
            const QModelIndex source = index.model() == m_proxy ? m_proxy->mapToSource(index) : index;
            if (Item *item = m_model->itemAt(source))
                items.append(item);
        }
        return items;
    }

    // The "Column visibility" menu at the cursor.
    void displayHeaderMenu()
    {
        ListViewSupport::showColumnMenu(this, Columns::count, [this] { saveSettings(); });
    }

    // The field name of the proxy's sort column for a page request; empty when none.
    QString sortFieldName() const { return Columns::fieldName(m_proxy->sortColumn()); }
    Qt::SortOrder sortOrder() const { return m_proxy->sortOrder(); }

    // The family's slots.
    virtual void displayListMenu(const QPoint &pos) = 0;
    virtual void itemDoubleClicked() = 0;
    virtual void saveSettings() = 0;

protected:
    // Emits the delete signal given at construction with the selected items' ids; asks
    // nothing. Sends nothing when no row is selected.
    void deleteSelectedById()
    {
        QVector<qlonglong> ids;
        for (const Item *item : selectedItems())
            ids.append(item->id);
        if (!ids.isEmpty() && m_deleteSignal)
            emit (m_window->*m_deleteSignal)(ids);
    }

    // The list menu at the cursor while a row is selected: the actions addActions adds, then
    // "删除" (deleteSelectedById).
    void popUpDeleteMenu(const std::function<void(QMenu *)> &addActions = nullptr)
    {
        if (selectedItems().isEmpty())
            return;
        using namespace ListViewSupport;
        QMenu *menu = newListMenu(this);
        if (addActions)
            addActions(menu);
        addMenuAction(menu, QStringLiteral("删除"), QStringLiteral("delete"), [this] { deleteSelectedById(); });
        popUpAtCursor(menu);
    }

    void storeHeaderState() { Columns::setHeaderState(this->header()->saveState()); }

    // The current-row change of the tree view, replaced: scroll to the row, give its item.
    Item *followCurrent(const QModelIndex &current)
    {
        qDebug() << "CURRENT CHANGED";
        if (!current.isValid() || !current.model())
            return nullptr;
        const QModelIndex source = current.model() == m_proxy ? m_proxy->mapToSource(current) : current;
        this->scrollTo(current, QAbstractItemView::EnsureVisible);
        return m_model->itemAt(source);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == this->header()->viewport()) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                m_resizingByHand = ListViewSupport::isSectionHandle(
                    this->header(), static_cast<QMouseEvent *>(event)->pos());
                break;
            case QEvent::MouseButtonRelease:
                m_resizingByHand = false;
                break;
            default:
                break;
            }
        }
        return Base::eventFilter(watched, event);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        if (!ListViewSupport::wheelSideways(this, event))
            Base::wheelEvent(event);
    }

private:
    Delegate *m_delegate = nullptr;
    Model *m_model = nullptr;
    Sort *m_proxy = nullptr;
    MainWindow *m_window = nullptr;
    DeleteSignal m_deleteSignal = nullptr;
    // Between a press on a section's edge and its release.
    bool m_resizingByHand = false;
};
