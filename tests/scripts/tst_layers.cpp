// The house's layers as the top-level CMakeLists.txt lists them, lowest first: a source file of
// one folder includes only headers of its own folder or of folders listed before it. A header
// moved up, or an include reaching up, shows here before it grows a cycle.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString sourceDir = QStringLiteral(CORVANE_SOURCE_DIR);

// The folders of the top-level foreach(dir ...) list, in order; service/firewall is service's.
QStringList layerFolders()
{
    QFile file(sourceDir + QStringLiteral("/CMakeLists.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpressionMatch list
        = QRegularExpression(QStringLiteral("foreach\\(dir ([^)]*)\\)")).match(text);
    return list.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The layer a file belongs to: the longest listed folder it lies in.
int layerOf(const QString &relative, const QStringList &layers)
{
    int found = -1;
    int length = 0;
    for (int i = 0; i < layers.size(); ++i) {
        const QString folder = layers.at(i) + QLatin1Char('/');
        if (relative.startsWith(folder) && folder.size() > length) {
            found = i;
            length = folder.size();
        }
    }
    return found;
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private slots:
    void includesReachOnlyDownward();
};

void TestLayers::includesReachOnlyDownward()
{
    const QStringList layers = layerFolders();
    QVERIFY2(layers.contains(QStringLiteral("engine")), qPrintable(layers.join(' ')));
    const int tests = layers.indexOf(QStringLiteral("tests"));

    // Every header of a layer, by its file name: includes name headers without their folder.
    QMultiHash<QString, int> headerLayers;
    QStringList sources;
    QDirIterator it(
        sourceDir, { "*.h", "*.cpp", "*.c" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(sourceDir).relativeFilePath(it.next());
        const int layer = layerOf(relative, layers);
        if (layer < 0 || layer >= tests)
            continue;
        sources << relative;
        if (relative.endsWith(QLatin1String(".h")))
            headerLayers.insert(QFileInfo(relative).fileName(), layer);
    }
    QVERIFY(!sources.isEmpty());

    const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""), QRegularExpression::MultilineOption);
    QStringList upward;
    for (const QString &relative : sources) {
        QFile file(sourceDir + QLatin1Char('/') + relative);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const int own = layerOf(relative, layers);
        for (auto match = include.globalMatch(text); match.hasNext();) {
            const QString name = QFileInfo(match.next().captured(1)).fileName();
            const QList<int> candidates = headerLayers.values(name);
            if (candidates.isEmpty())
                continue; // generated (ui_*.h, moc) or a library's own
            if (std::none_of(
                    candidates.begin(), candidates.end(), [own](int l) { return l <= own; }))
                upward << QStringLiteral("%1 includes %2 of %3")
                              .arg(relative, name,
                                  layers.at(
                                      *std::min_element(candidates.begin(), candidates.end())));
        }
    }
    QVERIFY2(upward.isEmpty(), qPrintable(upward.join(QLatin1Char('\n'))));
}

QTEST_APPLESS_MAIN(TestLayers)
#include "tst_layers.moc"
