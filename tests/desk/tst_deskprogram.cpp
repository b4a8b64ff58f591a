// corvane-desk as a program, started from a folder of its own as a user would: the repair
// question when no service port is known, one client per session, and the crash-report hook
// at exit. Input reaches the program through the X server (xdotool).

#include "clientfixtures.h"
#include "deskfixture.h"

#include "serviceport.h"

#include <QtTest>

class TestDeskProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noValidPortAsksAndEnds_data();
    void noValidPortAsksAndEnds();
};

void TestDeskProgram::initTestCase()
{
}

void TestDeskProgram::noValidPortAsksAndEnds_data()
{
}

void TestDeskProgram::noValidPortAsksAndEnds()
{
}

CORVANE_GUI_TEST_MAIN(TestDeskProgram)
#include "tst_deskprogram.moc"
