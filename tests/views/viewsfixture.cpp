/*
 * Sets up the client and makes windows whose names differ by a rising counter.
 */
#include "viewsfixture.h"

#include "deskstart.h"
#include "mainwindow.h"
#include "serviceport.h"
#include "viewfactory.h"

namespace ViewsFixture {

void initClient()
{
    // Static, so the factory outlives every later window.
    static ViewFactory views;
    startDesk(views);
}

MainWindow *newWindow(int port)
{
    writeServicePort(port);
    static int serial = 0;
    return new MainWindow(nullptr, QStringLiteral("views-test-%1").arg(++serial));
}

} // namespace ViewsFixture
