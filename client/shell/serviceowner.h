#pragma once

#include <QString>

#include <sys/types.h>

// Who may answer corvane-desk on the service port: root, or the owner of the installed
// corvane-agent (the one beside corvane-desk). While the service is down any local user can
// listen on its port; what the client sends there (passwords included) must reach the service
// only. Any thread.

// The installed corvane-agent: the program beside the running one.
QString installedAgentPath();

bool isServiceOwner(uid_t uid);
