#pragma once

#include <QByteArray>
#include <QString>

// The name under which one client runs per login session: the session followed by
// "corvane-desk". The session is taken from the kernel for this process first, so that a
// client started without the session's environment (a systemd user unit, some autostart
// paths) and one from a terminal of the same desktop share the name; two users, or two
// sessions of one user, never do.
struct SessionSources
{
    QString cgroup; // /proc/self/cgroup
    QString userRecord; // logind's record of the user, /run/systemd/users/<uid>
    QString auditSession; // /proc/self/sessionid
    QByteArray environment; // XDG_SESSION_ID
    quint64 uid = 0;

    static SessionSources ofThisProcess();
};

// In this order: logind's session of the process (its cgroup scope "session-<id>.scope"),
// logind's graphical session of the user (a process outside any session, such as a user
// unit), the kernel's audit session, XDG_SESSION_ID when it is a number, the user id.
QString sessionNumber(const SessionSources &sources);
QString sessionNumber();
QString makeInstanceName(const QString &applicationName);
