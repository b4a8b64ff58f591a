#pragma once

// A service whose application object is of type Application: creates it from the
// service's start arguments and runs its event loop. Stop and user commands do nothing
// here; the framework ends the event loop after stop.

#include "qtservicebase.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

template<typename Application> class QtService : public QtServiceBase
{
public:
    QtService(int argc, char **argv, const QString &name)
        : QtServiceBase(argc, argv, name)
    { }
    ~QtService() override = default;

protected:
    Application *application() const { return app; }

    void createApplication(int &argc, char **argv) override
    {
        app = new Application(argc, argv);
        // The translator is parented to the application and lives as long as it does.
        QTranslator *translator = new QTranslator(app);
        if (translator->load(QStringLiteral(":/resources/nimbrel_zh_CN.qm"))) {
            qDebug() << "nimbrel server load language success...";
            app->installTranslator(translator);
        } else {
            delete translator;
        }
    }

    int executeApplication() override { return Application::exec(); }
    void stop() override { }
    void processCommand(int code) override { (void)code; }

private:
    Application *app = nullptr;
};
