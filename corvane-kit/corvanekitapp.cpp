/*
 * Starts the tool. It sets the locale codec to UTF-8, creates the Qt application with its
 * translations, and settles elevation. Only a process that needs no elevation goes on to show the
 * dialog modally, and it starts the automatic sequence first when asked to.
 */
#include "corvanekitapp.h"

#include "corvanekitdlg.h"
#include "kitbox.h"
#include "kittexts.h"
#include "qttranslations.h"

#include <QApplication>
#include <QTextCodec>
#include <QTimer>

bool CCorvaneKitApp::autoRequested(const QStringList &arguments)
{
    // The program name at index 0 is skipped, and only an exact --auto=true argument counts.
    return arguments.mid(1).contains(QStringLiteral("--auto=true"));
}

QString CCorvaneKitApp::refusalText(Elevation::Refusal refusal, const QString &pkexecReason)
{
    switch (refusal) {
    case Elevation::Refusal::None:
        break;
    case Elevation::Refusal::PkexecMissing:
        return KitTexts::pkexecMissing();
    case Elevation::Refusal::NotAuthorized:
        return KitTexts::pkexecNotAuthorized();
    case Elevation::Refusal::NoAuthenticationAgent:
        return KitTexts::pkexecNoAgent();
    case Elevation::Refusal::PkexecFailed:
        return KitTexts::pkexecFailed().arg(pkexecReason);
    }
    // Refusal::None breaks out of the switch and ends here with an empty text.
    return QString();
}

void CCorvaneKitApp::showRefusal(const QString &text)
{
    KitBox::show(nullptr, text, QMessageBox::Warning);
}

int CCorvaneKitApp::initInstance(int argc, char **argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane-kit"));
    installQtTranslations();
    const QStringList arguments = QApplication::arguments();

    switch (Elevation::forThisProcess()) {
    case Elevation::Need::None:
        break;
    case Elevation::Need::Pkexec: {
        // The arguments, minus the program name, are passed on through pkexec with this program's
        // own path; when no refusal is found, the exit code of that run becomes this process's
        // exit code.
        const Elevation::PkexecAnswer answer = Elevation::runPkexec(Elevation::pkexecPath(),
            Elevation::pkexecArguments(QApplication::applicationFilePath(), arguments.mid(1)));
        const Elevation::Refusal refusal = Elevation::refusalOf(answer);
        if (refusal != Elevation::Refusal::None) {
            showRefusal(refusalText(refusal, Elevation::pkexecReason(answer)));
            return 1;
        }
        return answer.exitCode;
    }
    case Elevation::Need::Refuse:
        // With no way to elevate, the box shows the text for a missing pkexec.
        showRefusal(refusalText(Elevation::Refusal::PkexecMissing, QString()));
        return 1;
    }

    CcorvanekitDlg dialog(QApplication::applicationDirPath());
    // Only the repair that corvane-desk offers at its start asks for the automatic sequence,
    // and corvane-desk ends right after.
    if (autoRequested(arguments)) {
        dialog.setStartedByDeskRepair(true);
        // Posted so that the sequence begins once exec has the event loop running.
        QTimer::singleShot(0, &dialog, &CcorvanekitDlg::startAutoProcess);
    }
    // The dialog's result is ignored; 0 is returned once the dialog closes.
    dialog.exec();
    return 0;
}
