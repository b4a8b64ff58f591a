#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

// corvane-desk's look and icons: an optional custom theme (a compiled resource file named by
// the preference "Preferences/General/CustomUIThemePath", mounted at ":/uitheme") gives
// palette colours, a style sheet and replacement icons; without one the client keeps Qt's
// default look and its own built-in icons (":icons/"). A process-wide singleton made after
// Preferences and before the application object; GUI thread.
class UIThemeManager : public QObject
{
    Q_OBJECT

public:
    // Once: makes the singleton and loads the theme (colours, palette, style sheet). A theme
    // that cannot be mounted or read leaves the default look; nothing is reported.
    static void initInstance();
    // Null before initInstance.
    static UIThemeManager *instance();

    // The icon of iconId: the theme's (SVG before PNG), else the theme's icon of fallbackId,
    // else the built-in one; a null icon when none exists. Resolved once per iconId and cached,
    // whatever fallback later calls pass.
    QIcon themeIcon(const QString &iconId, const QString &fallbackId = QString());

    // Reads the theme's style sheet and sets it on the application object when one exists;
    // start-up calls it again right after making the application object.
    void loadThemeStyleSheet();
    // The style sheet last read (empty without a theme).
    QString styleSheet() const { return m_styleSheet; }

    // Ends the singleton and unmounts the theme. For tests that load several themes in one
    // process; the client keeps the manager until it ends.
    static void freeInstance();

private:
    UIThemeManager();
    ~UIThemeManager() override;

    void loadThemeColors();
    void loadThemePalette();
    QString resolveIconPath(const QString &iconId, const QString &fallbackId) const;
    QString findIconPath(const QString &iconId, const QString &folder) const;

    QHash<QString, QColor> m_colors;
    QHash<QString, QIcon> m_iconCache;
    QString m_styleSheet;
    QString m_themePath; // the mounted theme file, empty when none
};
