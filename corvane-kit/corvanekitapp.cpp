#include "corvanekitapp.h"

#include "corvanekitdlg.h"
#include "elevation.h"
#include "kittexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextCodec>
#include <QTimer>

namespace {

// pkexec's exit code when the user was not authorised (126: the user dismissed the dialog).
constexpr int kPkexecNotAuthorised = 127;

void showRightsNeeded()
{
    QMessageBox box(QMessageBox::Warning, KitTexts::boxTitle(),
        KitTexts::forDisplay(KitTexts::rightsNeeded()), QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(KitTexts::ok());
    box.exec();
}

} // namespace

bool CCorvaneKitApp::autoRequested(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--auto=true"));
}

int CCorvaneKitApp::initInstance(int argc, char **argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane-kit"));
    const QStringList arguments = QApplication::arguments();

    switch (Elevation::forThisProcess()) {
    case Elevation::Need::None:
        break;
    case Elevation::Need::Pkexec: {
        const int code = QProcess::execute(Elevation::pkexecPath(),
            Elevation::pkexecArguments(QApplication::applicationFilePath(), arguments.mid(1)));
        if (code == kPkexecNotAuthorised || code < 0)
            showRightsNeeded();
        return code < 0 ? 1 : code;
    }
    case Elevation::Need::Refuse:
        showRightsNeeded();
        return 1;
    }

    CcorvanekitDlg dialog(QApplication::applicationDirPath());
    if (autoRequested(arguments))
        QTimer::singleShot(0, &dialog, &CcorvanekitDlg::startAutoProcess);
    dialog.exec();
    return 0;
}
