#pragma once

#include <QString>

// What the command line asks of corvane-agent, read as the service framework reads it
// (case-sensitive whole words, "-show" set aside when more follows). Any thread.

// The switch that the framework will run ("-i", "-install", ... "-h"); empty when there is
// none and the process runs, or starts, the service.
QString commandSwitch(int argc, char **argv);

// True when this process only runs a command: a switch, or a start from a console, which asks
// the manager to start the service and ends. False for the process the manager started.
bool runsACommand(int argc, char **argv);

// Whether this process may write the record store at path: the file where it exists, and the
// folder, where SQLite creates the file and its journal.
bool mayWriteStore(const QString &path);
