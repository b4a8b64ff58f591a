#pragma once

#include <QString>

// The name under which one client runs per login session: the session number followed by
// "corvane-desk". The session number is XDG_SESSION_ID when that is a decimal number (logind's
// sessions), else the user id, so two users, or two sessions of one user, never share it.
QString sessionNumber();
QString makeInstanceName(const QString &applicationName);
