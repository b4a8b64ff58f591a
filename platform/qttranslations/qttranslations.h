#pragma once

// Qt's own texts (the standard buttons Yes, No, OK, Cancel, the context menus of the edits)
// in the language of corvane-desk and corvane-kit: Qt's translation qtbase_zh_CN from its
// translations folder (Debian's qttranslations5-l10n), installed into the application. Call once,
// on the GUI thread, after the application object exists and before the first window. False, and
// Qt's English texts, when the translation is not installed.
bool installQtTranslations();
