// Starting an installed service: the program runs detached in a session of its own, with
// no terminal, its output in <root>/var/log/corvane/<name>.log and CORVANE_SCM_SERVICE
// naming the service, which is what lets it connect the control dispatcher.
#include "scmfiles.h"
#include "scmhandle.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace scm;

namespace {

constexpr int kStartTimeoutMs = 30000;

// The program path of a record: the quoted path, or the whole text when not quoted.
std::string programOf(const std::string &binaryPath)
{
    if (binaryPath.size() >= 2 && binaryPath[0] == '"') {
        size_t end = binaryPath.find('"', 1);
        if (end != std::string::npos)
            return binaryPath.substr(1, end - 1);
    }
    return binaryPath;
}

// The local user an account names ("DOMAIN\user", ".\user" or "user"); empty for none.
std::string userOf(const std::string &account)
{
    size_t slash = account.find_last_of('\\');
    std::string user = slash == std::string::npos ? account : account.substr(slash + 1);
    return user == "LocalSystem" ? std::string() : user;
}

struct Launch
{
    std::string program;
    std::vector<std::string> args;
    std::string logPath;
    std::string serviceName;
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
};

// In the grandchild, after fork: only async-signal-safe calls until exec.
[[noreturn]] void execService(const Launch &launch, char **argv, char **envp, int report)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    int out = open(launch.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (in >= 0)
        dup2(in, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    // Keep only the standard streams and the report pipe (close-on-exec).
    dup2(report, 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    close_range(4, ~0U, 0);
    int error = 0;
    if (chdir("/") != 0)
        error = errno;
    if (launch.switchUser
        && (initgroups(launch.user.c_str(), launch.gid) != 0 || setgid(launch.gid) != 0
            || setuid(launch.uid) != 0)) {
        error = EPERM;
    }
    if (!error) {
        execve(launch.program.c_str(), argv, envp);
        error = errno;
    }
    writeAll(3, &error, sizeof error);
    _exit(127);
}

// Forks twice so the service belongs to no one here and is reaped by init. Returns the
// service's pid, or 0 with errno set from the failed exec.
pid_t spawnDetached(const Launch &launch)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::string(*e).rfind("CORVANE_SCM_SERVICE=", 0) != 0)
            env.emplace_back(*e);
    }
    env.push_back("CORVANE_SCM_SERVICE=" + launch.serviceName);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore;
    argStore.push_back(launch.program);
    argStore.insert(argStore.end(), launch.args.begin(), launch.args.end());
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return 0;
    pid_t child = fork();
    if (child < 0) {
        int saved = errno;
        close(pipefd[0]);
        close(pipefd[1]);
        errno = saved;
        return 0;
    }
    if (child == 0) {
        close(pipefd[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0)
            execService(launch, argv.data(), envp.data(), pipefd[1]);
        writeAll(pipefd[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    close(pipefd[1]);
    pid_t service = 0;
    int error = 0;
    bool gotPid = readAll(pipefd[0], &service, sizeof service);
    // End of file here means exec succeeded and closed the pipe.
    bool execFailed = gotPid && service > 0 && readAll(pipefd[0], &error, sizeof error);
    close(pipefd[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    if (!gotPid || service <= 0) {
        errno = EAGAIN;
        return 0;
    }
    if (execFailed) {
        errno = error;
        return 0;
    }
    return service;
}

DWORD errorOfExec(int error)
{
    if (error == EPERM)
        return ERROR_SERVICE_LOGON_FAILED;
    if (error == EACCES)
        return ERROR_ACCESS_DENIED;
    return ERROR_FILE_NOT_FOUND;
}

} // namespace

extern "C" BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR *argv)
{
    Handle *h = serviceHandle(service, SERVICE_START);
    if (!h)
        return FALSE;
    if (argc > 0 && !argv) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!managerWritable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Launch launch;
    pid_t pid = 0;
    {
        // Held until the status names the new process, so that two starters cannot both
        // start it and the new process cannot look before its status is written.
        ServiceLock lock(h->name);
        ServiceRecord record;
        if (!readRecord(h->name, &record) || record.markedForDelete) {
            SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
            return FALSE;
        }
        if (readStatus(h->name).status.dwCurrentState != SERVICE_STOPPED) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        launch.serviceName = h->name;
        launch.program = programOf(record.binaryPath);
        for (DWORD i = 0; i < argc; ++i)
            launch.args.push_back(toUtf8(argv[i]));
        std::string user = userOf(record.account);
        if (!user.empty()) {
            struct passwd *pw = getpwnam(user.c_str());
            if (!pw) {
                SetLastError(ERROR_SERVICE_LOGON_FAILED);
                return FALSE;
            }
            // Only root can change user; anyone else runs the service as themselves.
            if (geteuid() == 0 && pw->pw_uid != 0) {
                launch.switchUser = true;
                launch.uid = pw->pw_uid;
                launch.gid = pw->pw_gid;
                launch.user = user;
            }
        }
        makePath(logDir());
        launch.logPath = logDir() + "/" + h->name + ".log";
        pid = spawnDetached(launch);
        if (pid <= 0) {
            SetLastError(errorOfExec(errno));
            return FALSE;
        }
        StatusFile status;
        status.status.dwServiceType = record.serviceType;
        status.status.dwCurrentState = SERVICE_START_PENDING;
        status.pid = pid;
        status.startTime = processStartTime(pid);
        if (status.startTime == 0 || !writeStatus(h->name, status)) {
            // Gone already (or no status could be kept): it cannot have connected.
            if (status.startTime != 0)
                kill(pid, SIGKILL);
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return FALSE;
        }
    }
    // Wait for the process to connect its dispatcher, as the Windows manager does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        StatusFile status = readStatus(h->name);
        if (status.pid == pid && status.dispatcher)
            return TRUE;
        if (status.pid != pid || status.status.dwCurrentState == SERVICE_STOPPED)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return FALSE;
}
