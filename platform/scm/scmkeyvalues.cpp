// The manager's "key=value" files, written whole through a temporary file.
#include "scmfiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <unistd.h>

namespace scm {

// Values are kept on one line: backslash, new line and carriage return are escaped.
std::string escape(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool readKeyValues(const std::string &path, std::vector<std::pair<std::string, std::string>> *out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '[' || eq == std::string::npos)
            continue;
        out->emplace_back(line.substr(0, eq), unescape(line.substr(eq + 1)));
    }
    return true;
}

// Writes a file beside its final name and renames it over, so readers see the old or
// the new content, never a mix. With exclusive, link() refuses an existing file.
bool writeAtomically(const std::string &path, const std::string &content, bool exclusive)
{
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%lx.tmp", int(getpid()),
        static_cast<unsigned long>(pthread_self()));
    std::string temp = path + suffix;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    ok = close(fd) == 0 && ok;
    if (ok) {
        if (exclusive) {
            ok = link(temp.c_str(), path.c_str()) == 0;
            int saved = errno;
            unlink(temp.c_str());
            errno = saved;
            return ok;
        }
        ok = rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

} // namespace scm
