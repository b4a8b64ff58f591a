/*
 * Both overrides call the base class first, so count() already includes the change, and then hide
 * the tab bar exactly when one tab remains.
 */
#include "hidabletabwidget.h"

#include <QTabBar>

void HidableTabWidget::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    tabBar()->setVisible(count() != 1);
}

void HidableTabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    tabBar()->setVisible(count() != 1);
}
