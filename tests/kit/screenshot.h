#pragma once

#include <QDir>
#include <QWidget>

// Saves what a window shows into build/screenshots/<name>.png.
inline bool saveScreenshot(QWidget *window, const QString &name)
{
    const QString dir = QStringLiteral(CORVANE_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
