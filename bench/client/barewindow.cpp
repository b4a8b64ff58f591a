// The yardstick of the start-up benchmark: a bare QMainWindow program, started the same way as
// corvane-desk. Prints "shown" once its window has been exposed, then waits to be ended.

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(750, 404);
    window.show();
    QTimer::singleShot(0, [] {
        std::fprintf(stderr, "shown\n");
        std::fflush(stderr);
    });
    return app.exec();
}
