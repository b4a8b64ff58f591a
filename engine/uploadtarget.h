#pragma once

#include <QString>

// Where a finished file goes on the FTP server, as the upload queue wants it.

// The part of a native path after its last separator (the whole path when there is none).
QString uploadFileName(const QString &localPath);
// "/<serverPath>/<fileName>" with doubled slashes collapsed, then any that remain removed.
QString uploadRemotePath(const QString &serverPath, const QString &fileName);
// "host:port", or "[host]:port" for an IPv6 address.
QString uploadHostText(const QString &address, int port);
