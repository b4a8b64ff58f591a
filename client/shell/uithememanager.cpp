#include "uithememanager.h"

#include "builtinicons.h"
#include "preferences.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QResource>

namespace {

const QString kThemeRoot = QStringLiteral("/uitheme");
const QString kThemeConfig = QStringLiteral(":uitheme/config.json");
const QString kThemeStyleSheet = QStringLiteral(":uitheme/stylesheet.qss");
const QString kThemeIcons = QStringLiteral(":uitheme/icons/");
const QString kBuiltinIcons = QStringLiteral(":icons/");

struct PaletteEntry
{
    const char *name;
    QPalette::ColorRole role;
    QPalette::ColorGroup group;
};

// The colours a theme may set; the Inactive group keeps Qt's own.
const PaletteEntry kPaletteTable[] = {
    { "Palette.Window", QPalette::Window, QPalette::Active },
    { "Palette.WindowText", QPalette::WindowText, QPalette::Active },
    { "Palette.Base", QPalette::Base, QPalette::Active },
    { "Palette.AlternateBase", QPalette::AlternateBase, QPalette::Active },
    { "Palette.Text", QPalette::Text, QPalette::Active },
    { "Palette.ToolTipBase", QPalette::ToolTipBase, QPalette::Active },
    { "Palette.ToolTipText", QPalette::ToolTipText, QPalette::Active },
    { "Palette.BrightText", QPalette::BrightText, QPalette::Active },
    { "Palette.Highlight", QPalette::Highlight, QPalette::Active },
    { "Palette.HighlightedText", QPalette::HighlightedText, QPalette::Active },
    { "Palette.Button", QPalette::Button, QPalette::Active },
    { "Palette.ButtonText", QPalette::ButtonText, QPalette::Active },
    { "Palette.Link", QPalette::Link, QPalette::Active },
    { "Palette.LinkVisited", QPalette::LinkVisited, QPalette::Active },
    { "Palette.Light", QPalette::Light, QPalette::Active },
    { "Palette.Midlight", QPalette::Midlight, QPalette::Active },
    { "Palette.Mid", QPalette::Mid, QPalette::Active },
    { "Palette.Dark", QPalette::Dark, QPalette::Active },
    { "Palette.Shadow", QPalette::Shadow, QPalette::Active },
    { "Palette.WindowTextDisabled", QPalette::WindowText, QPalette::Disabled },
    { "Palette.TextDisabled", QPalette::Text, QPalette::Disabled },
    { "Palette.ToolTipTextDisabled", QPalette::ToolTipText, QPalette::Disabled },
    { "Palette.BrightTextDisabled", QPalette::BrightText, QPalette::Disabled },
    { "Palette.HighlightedTextDisabled", QPalette::HighlightedText, QPalette::Disabled },
    { "Palette.ButtonTextDisabled", QPalette::ButtonText, QPalette::Disabled },
};

UIThemeManager *g_themeManager = nullptr;

} // namespace

void UIThemeManager::initInstance()
{
    if (!g_themeManager)
        g_themeManager = new UIThemeManager();
}

UIThemeManager *UIThemeManager::instance()
{
    return g_themeManager;
}

void UIThemeManager::freeInstance()
{
    delete g_themeManager;
    g_themeManager = nullptr;
}

UIThemeManager::UIThemeManager()
{
    registerBuiltinIcons();
    const QString themePath
        = Preferences::instance() ? Preferences::instance()->customUIThemePath() : QString();
    // An empty path, a missing file and a file that is no resource file all fail here and
    // leave the default look.
    if (!themePath.isEmpty() && QResource::registerResource(themePath, kThemeRoot)) {
        m_themePath = themePath;
        loadThemeColors();
        loadThemePalette();
        loadThemeStyleSheet();
    }
}

UIThemeManager::~UIThemeManager()
{
    if (!m_themePath.isEmpty())
        QResource::unregisterResource(m_themePath, kThemeRoot);
}

void UIThemeManager::loadThemeColors()
{
    QFile file(kThemeConfig);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject colors = document.object().value(QLatin1String("colors")).toObject();
    for (auto it = colors.constBegin(); it != colors.constEnd(); ++it) {
        if (!it.value().isString())
            continue;
        const QColor color(it.value().toString());
        if (color.isValid())
            m_colors.insert(it.key(), color);
    }
}

void UIThemeManager::loadThemePalette()
{
    QPalette palette = QApplication::palette();
    for (const PaletteEntry &entry : kPaletteTable) {
        const QColor color = m_colors.value(
            QLatin1String(entry.name), palette.color(entry.group, entry.role));
        palette.setBrush(entry.group, entry.role, QBrush(color, Qt::SolidPattern));
    }
    QApplication::setPalette(palette);
}

void UIThemeManager::loadThemeStyleSheet()
{
    QFile file(kThemeStyleSheet);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QByteArray bytes = file.readAll();
        const int end = bytes.indexOf('\0');
        m_styleSheet = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    } else {
        m_styleSheet.clear();
    }
    // A style sheet needs the application object; before it exists the text is kept for
    // start-up to hand over.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        qApp->setStyleSheet(m_styleSheet);
}

QIcon UIThemeManager::themeIcon(const QString &iconId, const QString &fallbackId)
{
    const auto cached = m_iconCache.constFind(iconId);
    if (cached != m_iconCache.constEnd())
        return *cached;
    const QString path = resolveIconPath(iconId, fallbackId);
    const QIcon icon = path.isEmpty() ? QIcon() : QIcon(path);
    m_iconCache.insert(iconId, icon);
    return icon;
}

QString UIThemeManager::resolveIconPath(const QString &iconId, const QString &fallbackId) const
{
    QString path = findIconPath(iconId, kThemeIcons);
    if (path.isEmpty() && !fallbackId.isEmpty())
        path = findIconPath(fallbackId, kThemeIcons);
    if (path.isEmpty())
        path = findIconPath(iconId, kBuiltinIcons);
    return path;
}

QString UIThemeManager::findIconPath(const QString &iconId, const QString &folder) const
{
    // A vector image draws sharp at every scale, so it wins over a bitmap of the same id.
    for (const char *extension : { ".svg", ".png" }) {
        const QString candidate = folder + iconId + QLatin1String(extension);
        if (QFile::exists(candidate))
            return candidate;
    }
    return {};
}
