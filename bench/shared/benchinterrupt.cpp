#include "benchinterrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace BenchInterrupt {
namespace {

struct Step
{
    std::vector<std::string> command;
    std::vector<std::string> environment;
};

std::mutex stepsMutex;
std::map<int, Step> steps; // GUARDED_BY(stepsMutex)
int lastId = 0; // GUARDED_BY(stepsMutex)
std::string programName = "bench";

void run(const Step &step)
{
    // Gone already: the bench's own way out removed it meanwhile.
    if (::access(step.command.front().c_str(), X_OK) != 0)
        return;
    std::vector<char *> argv;
    for (const std::string &part : step.command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    for (const std::string &entry : step.environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "%s: could not run %s\n", programName.c_str(), argv[0]);
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

int signalPipe[2] = { -1, -1 };
std::atomic<bool> interrupted { false };

// A handler, not a blocked mask: children started later must get the signals as usual, and a
// handler is reset by exec while a blocked mask would be inherited.
void noteSignal(int signal)
{
    interrupted = true;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t wrote = ::write(signalPipe[1], &number, 1);
}

void takeSignals()
{
    unsigned char signal = 0;
    while (::read(signalPipe[0], &signal, 1) < 0 && errno == EINTR) { }
    std::fprintf(stderr, "%s: %s: stopping what it started\n", programName.c_str(),
        signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::map<int, Step> taken;
    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        taken = steps;
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        run(it->second);
    std::fflush(stdout);
    std::_Exit(128 + signal);
}

// The main thread may end meanwhile (a blocking read that the signal cut short fails the
// bench); it then waits here for the steps, which end the process when done.
void waitForTheSteps()
{
    while (interrupted)
        ::pause();
}

} // namespace

void install(const char *program)
{
    programName = program;
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    std::thread(takeSignals).detach();
    std::atexit(waitForTheSteps);
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int onInterrupt(std::vector<std::string> command, std::vector<std::string> environment)
{
    std::lock_guard<std::mutex> lock(stepsMutex);
    steps[++lastId] = Step { std::move(command), std::move(environment) };
    return lastId;
}

void forget(int id)
{
    std::lock_guard<std::mutex> lock(stepsMutex);
    steps.erase(id);
}

} // namespace BenchInterrupt
