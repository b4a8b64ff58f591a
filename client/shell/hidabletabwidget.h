#pragma once

#include <QTabWidget>

// A tab widget that shows its tab bar only when it holds other than exactly one tab. Owned
// by the main window; GUI thread.
class HidableTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    using QTabWidget::QTabWidget;

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
};
