#pragma once

// The firewall profile file behind netfw.h: reading, writing and the locked
// read-change-write of an add. Internal to the firewall stand-in.

#include "netfw.h"

#include <QString>
#include <QVector>
#include <functional>

struct AuthorizedApplicationEntry
{
    QString path;
    QString name;
    bool enabled = true;
};

struct OpenPortEntry
{
    int port = 0;
    int protocol = NET_FW_IP_PROTOCOL_TCP;
    QString name;
    bool enabled = true;
};

struct ProfileContents
{
    QVector<AuthorizedApplicationEntry> applications;
    QVector<OpenPortEntry> ports;
};

// <root>/var/lib/corvane/firewall/profile.ini for the current CORVANE_SYSTEM_ROOT.
QString currentProfileFilePath();

QByteArray serializeProfile(const ProfileContents &contents);
// False for anything but the form serializeProfile writes; errorLine gets the 1-based line.
bool parseProfile(const QByteArray &text, ProfileContents &contents, int &errorLine);

// A missing file reads as an empty profile.
HRESULT loadProfile(const QString &filePath, ProfileContents &contents);

// Under the profile's lock: reads the file, applies change, writes it back atomically and
// hands back what was written. On failure the file is unchanged.
HRESULT updateProfile(const QString &filePath, const std::function<void(ProfileContents &)> &change,
    ProfileContents &written);
