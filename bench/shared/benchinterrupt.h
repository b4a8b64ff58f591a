#pragma once

#include <string>
#include <vector>

// Ends a bench on SIGINT or SIGTERM after undoing what it started (a service it installed, its
// temporary folders), and says so on standard error. install() goes first in main: a thread of
// this file's own then runs the registered commands, newest first, and exits with 128 + the
// signal's number. Children the bench starts get the signals' default handling.
namespace BenchInterrupt {

void install(const char *program);

// A command (argv[0] an absolute path) with extra environment entries ("NAME=value"), run and
// waited for on an interrupt. Returns an id for forget(). Any thread.
int onInterrupt(std::vector<std::string> command, std::vector<std::string> environment = {});
void forget(int id);

} // namespace BenchInterrupt
