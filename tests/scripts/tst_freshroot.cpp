// scripts/fresh-root on a machine without apt sources: it names no mirror of its own, so it
// must stop and say why before it installs or makes anything. The machine's /etc/apt is hidden
// behind an empty folder in a mount namespace of the test's own.
#include <QtTest>

#include <unistd.h>

class TestFreshRoot : public QObject
{
    Q_OBJECT

private slots:
    void withoutAptSourcesItFailsAndSaysSo();
};

void TestFreshRoot::withoutAptSourcesItFailsAndSaysSo()
{
    // A user namespace of its own where the test is not root; root takes the mount namespace
    // alone, since a chroot (the fresh root itself) may not make user namespaces.
    QStringList unshare { "--mount" };
    if (::geteuid() != 0)
        unshare = QStringList { "--user", "--map-root-user", "--mount" };
    QProcess run;
    run.start("unshare",
        unshare << "/bin/sh"
                << "-c"
                << "mount -t tmpfs -o mode=755 tmpfs /etc/apt && exec \"$0\""
                << CORVANE_SOURCE_DIR "/scripts/fresh-root");
    QVERIFY(run.waitForFinished(30000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(err.contains("fresh-root: no apt sources on this machine"), qPrintable(err));
    // Nothing was installed or made on the way.
    QVERIFY2(!out.contains("installing") && !out.contains("making"), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestFreshRoot)
#include "tst_freshroot.moc"
