// Where the manager keeps its files, under CORVANE_SYSTEM_ROOT.
#include "scmfiles.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace scm {

std::string systemRoot()
{
    const char *root = std::getenv("CORVANE_SYSTEM_ROOT");
    std::string path = (root && *root) ? root : "/";
    // Trailing slashes go, but "/" itself stays: "/srv/root//" becomes "/srv/root".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

namespace {

std::string underRoot(const char *relative)
{
    std::string root = systemRoot();
    // A root of "/" adds nothing, so paths read "/var/lib/corvane/scm" rather than
    // "//var/lib/corvane/scm".
    return (root == "/" ? std::string() : root) + relative;
}

} // namespace

std::string managerDir()
{
    return underRoot("/var/lib/corvane/scm");
}
std::string logDir()
{
    return underRoot("/var/log/corvane");
}

std::string servicePath(const std::string &name, const char *suffix)
{
    return managerDir() + "/" + name + suffix;
}

bool makePath(const std::string &dir)
{
    struct stat st;
    // Something already there that is not a folder is a failure.
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    // Parents are created first; slash > 0 stops the recursion before it reaches the empty prefix
    // of an absolute path.
    if (slash != std::string::npos && slash > 0 && !makePath(dir.substr(0, slash)))
        return false;
    // EEXIST covers another process creating the same folder between stat and mkdir.
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool managerWritable()
{
    return access(managerDir().c_str(), W_OK | X_OK) == 0;
}

bool validServiceName(const std::string &name)
{
    // size() counts bytes of the UTF-8 text.
    if (name.empty() || name.size() > 256 || name == "." || name == "..")
        return false;
    // An embedded NUL would cut the name short once it becomes a C path.
    return name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace scm
