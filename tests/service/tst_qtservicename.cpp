// Service names the manager can keep: long names are cut and backslashes removed, each
// with its warning.
#include "qtservice.h"

#include <QtTest>

namespace {

// A service that is only ever constructed here, so the tests can read back the name it was given
// and check the current instance pointer.
class NamedService : public QtService<QCoreApplication>
{
public:
    // Hands no command-line arguments to the service base, only the name under test.
    explicit NamedService(const QString &name)
        : QtService<QCoreApplication>(0, nullptr, name)
    { }

protected:
    // Left empty because no test here runs the service; only construction, the name and the
    // instance pointer are checked.
    void start() override { }
};

} // namespace

class TestQtServiceName : public QObject
{
    Q_OBJECT

private slots:
    void nameIsCorrected_data();
    void nameIsCorrected();
    void instanceLivesWithTheObject();
};

void TestQtServiceName::nameIsCorrected_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("warnings");
    // Each row lists the warnings its name must raise; an empty list means the name is kept as
    // given.
    const QString longWarning = QStringLiteral("QtService: 'name' is longer than 255 characters.");
    const QString slashWarning = QStringLiteral("QtService: 'name' contains backslashes '\\'.");
    QTest::newRow("a plain name stays") << "corvane-agent"
                                        << "corvane-agent" << QStringList();
    // 255 is the boundary: a name of exactly that length passes without a warning, while one more
    // character is cut back to 255.
    QTest::newRow("255 characters stay") << QString(255, 'a') << QString(255, 'a') << QStringList();
    QTest::newRow("256 characters are cut to 255")
        << QString(256, 'b') << QString(255, 'b') << QStringList { longWarning };
    QTest::newRow("backslashes are removed") << "a\\b\\c"
                                             << "abc" << QStringList { slashWarning };
    // The cut comes first; the backslash left at its end is then removed.
    QTest::newRow("cut, then backslashes removed") << QString(254, 'c')
            + "\\\\x" << QString(254, 'c') << QStringList { longWarning, slashWarning };
}

void TestQtServiceName::nameIsCorrected()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QStringList, warnings);
    // Each expected warning is registered before the service is built, because the constructor is
    // what emits it; QTest also fails the row if a registered warning never appears.
    for (const QString &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    NamedService service(name);
    QCOMPARE(service.serviceName(), expected);
}

void TestQtServiceName::instanceLivesWithTheObject()
{
    {
        // The inner block ends the service's life, so the check after it sees the instance pointer
        // cleared once the object is destroyed.
        NamedService service(QStringLiteral("x"));
        QCOMPARE(QtServiceBase::instance(), &service);
    }
    QCOMPARE(QtServiceBase::instance(), nullptr);
}

QTEST_GUILESS_MAIN(TestQtServiceName)
#include "tst_qtservicename.moc"
