#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

// Answers the modal message boxes of the test's own process as a user would: each box that
// becomes the active modal widget has its text recorded, onBox called, and OK clicked.
class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    BoxAnswerer();

    QStringList texts;
    // Called with the box's text while the box is still open.
    std::function<void(const QString &)> onBox;

private:
    void look();
    QTimer m_timer;
};
