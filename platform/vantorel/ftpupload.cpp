#include "ftpupload.h"

#include "serverlogincheck.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

namespace {

constexpr int kAttempts = 4;
constexpr int kFirstPauseSeconds = 2; // doubled after each failed attempt: 2, 4, 8
constexpr long kUploadBuffer = 256 * 1024;
// How long a control connection that ends during a transfer is read for the server's reply.
constexpr int kLastWordsMs = 2000;
constexpr std::size_t kReplyTextLimit = 200;

bool hasControlCharacters(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// "[v6]:port" / "name:port" / "name" -> authority with an explicit port.
bool normaliseHost(const std::string &host, std::string *authority)
{
    if (host.empty() || hasControlCharacters(host)
        || host.find_first_of("/@?# \\") != std::string::npos)
        return false;
    std::string name = host;
    std::string port = "21";
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        name = host.substr(0, close + 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || rest.size() == 1)
                return false;
            port = rest.substr(1);
        }
    } else {
        const auto colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos) {
            name = "[" + host + "]"; // a bare IPv6 address
        } else if (colon != std::string::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
        }
    }
    if (name.empty() || port.empty() || port.size() > 5
        || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *authority = name + ":" + port;
    return true;
}

std::vector<std::string> pathSegments(const std::string &path)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string escaped(CURL *curl, const std::string &segment)
{
    char *e = curl_easy_escape(curl, segment.data(), static_cast<int>(segment.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

void replaceAll(std::string *text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (auto pos = text->find(what); pos != std::string::npos;
         pos = text->find(what, pos + with.size()))
        text->replace(pos, what.size(), with);
}

struct CurlDeleter
{
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The file to upload, opened without following a link: the uploads run as root, and a link
// planted in the backup folder would send any file of the machine to the server. A pipe or a
// device is refused without waiting on it.
std::FILE *openRegularFile(const std::string &path, struct stat *info)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

struct ReadState
{
    std::FILE *file = nullptr;
    bool failed = false;
};

size_t readChunk(char *buffer, size_t size, size_t count, void *user)
{
    auto *state = static_cast<ReadState *>(user);
    const size_t n = std::fread(buffer, 1, size * count, state->file);
    if (n == 0 && std::ferror(state->file)) {
        state->failed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

int seekTo(void *user, curl_off_t offset, int origin)
{
    auto *state = static_cast<ReadState *>(user);
    return fseeko(state->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                        : CURL_SEEKFUNC_FAIL;
}

// Size queries report "Content-Length:" lines as body data; nobody wants them.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

int progressTick(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(user)->load() ? 1 : 0;
}

std::once_flag curlInit;

// The system's trust store lies under CORVANE_SYSTEM_ROOT, "/" when unset, as the service's
// other system files do (a test points it at a root of its own).
std::string systemRoot()
{
    const char *root = std::getenv("CORVANE_SYSTEM_ROOT");
    std::string path = root && root[0] ? root : "";
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// A reply line as the server sent it, without its line end and anything unprintable; empty
// when it is no reply ("553 Could not create file.").
std::string replyLine(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.size() < 3 || line.find_first_not_of("0123456789") < 3
        || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return std::string();
    std::string shown;
    for (unsigned char c : line)
        shown += c < 0x20 || c == 0x7f ? '?' : char(c);
    if (shown.size() > kReplyTextLimit)
        shown = shown.substr(0, kReplyTextLimit) + "...";
    return shown;
}

// One job's connection and the three requests it makes: store, size, rename.
class Session
{
public:
    Session(const UploadJob &job, const std::string &authority, const std::atomic<bool> &abort)
        : job(job)
        , abort(abort)
        , curl(curl_easy_init())
    {
        base = "ftp://" + authority + "/";
        const std::vector<std::string> parts = pathSegments(job.remotePath);
        fileName = parts.back();
        folders.assign(parts.begin(), parts.end() - 1);
        // Per entity, so a retry finds its own partial file and never another upload's.
        tempName = fileName + "." + std::to_string(job.entityId) + ".part";
        controlPort = std::stoi(authority.substr(authority.rfind(':') + 1));
        shownUrl = base + joined(parts);
    }

    bool valid() const { return curl != nullptr; }
    const std::string &url() const { return shownUrl; }

    CURLcode store(std::FILE *file, std::int64_t size, std::int64_t offset)
    {
        prepare(urlOf(tempName));
        ReadState state { file, false };
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readChunk);
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, &state);
        curl_easy_setopt(curl.get(), CURLOPT_SEEKFUNCTION, seekTo);
        curl_easy_setopt(curl.get(), CURLOPT_SEEKDATA, &state);
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
        curl_easy_setopt(curl.get(), CURLOPT_FTP_CREATE_MISSING_DIRS,
            static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
        std::rewind(file);
        transferBegan = false;
        const CURLcode rc = perform();
        localReadFailed = state.failed;
        rememberEntryPath();
        return rc;
    }

    // Size of name in the target folder, -1 when the server does not say.
    std::int64_t remoteSize(const std::string &name, CURLcode *rc)
    {
        prepare(urlOf(name));
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        *rc = perform();
        rememberEntryPath();
        curl_off_t size = -1;
        if (*rc == CURLE_OK)
            curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        return size;
    }

    // Replaces the final file by the temporary one.
    CURLcode rename()
    {
        const std::string folder = targetFolder();
        return runCommands({ "*DELE " + folder + fileName, // may not exist
            "RNFR " + folder + tempName, "RNTO " + folder + fileName });
    }

    // Removes what a transfer that was given up left on the server, when it can.
    void removeTemporary() { runCommands({ "*DELE " + targetFolder() + tempName }); }

    const std::string &temporaryName() const { return tempName; }
    bool transferBegun() const { return transferBegan; }
    // The server offered no TLS: the login and the file went in plain FTP.
    bool wentPlain() const { return plain; }
    bool readFailed() const { return localReadFailed; }
    long responseCode() const { return lastResponse; }
    bool ownerRefused(CURLcode rc) const
    {
        return rc == CURLE_COULDNT_CONNECT && serverCheck.refusedOwner();
    }
    std::string reasonFor(CURLcode rc) const
    {
        // A local server that was not let have the login says why, not only that it failed.
        const bool refused = rc == CURLE_COULDNT_CONNECT && !serverCheck.refusal().empty();
        std::string reason = refused ? serverCheck.refusal()
            : errorText[0]           ? errorText
                                     : curl_easy_strerror(rc);
        if (!refused && !replyText.empty())
            reason += " (server reply: " + replyText + ")";
        else if (!refused && lastResponse > 0)
            reason += " (server reply " + std::to_string(lastResponse) + ")";
        replaceAll(&reason, job.password, "****");
        return reason;
    }

private:
    // The target folder as an absolute path, "/" at its end, or relative to the login folder
    // while the entry path is not known.
    std::string targetFolder() const
    {
        std::string prefix;
        if (!entryPath.empty())
            prefix = entryPath.back() == '/' ? entryPath : entryPath + "/";
        return folders.empty() ? prefix : prefix + joined(folders) + "/";
    }

    // The commands name absolute paths because on a reused connection they run before libcurl
    // changes back to the target folder.
    CURLcode runCommands(const std::vector<std::string> &lines)
    {
        std::unique_ptr<curl_slist, SlistDeleter> commands;
        curl_slist *list = nullptr;
        for (const std::string &line : lines)
            list = curl_slist_append(list, line.c_str());
        commands.reset(list);
        prepare(urlOf(fileName));
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_QUOTE, commands.get());
        if (entryPath.empty()) // relative names then need a connection still at login
            curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
        const CURLcode rc = perform();
        curl_easy_setopt(curl.get(), CURLOPT_QUOTE, nullptr);
        return rc;
    }

    static int debugLine(CURL *, curl_infotype type, char *data, size_t size, void *session)
    {
        auto *self = static_cast<Session *>(session);
        if (type == CURLINFO_HEADER_IN)
            self->heard(std::string(data, size));
        else if (type == CURLINFO_HEADER_OUT) // the verb alone: PASS carries the password
            self->lastCommand = std::string(data, size).substr(0, 4);
        return 0;
    }

    void heard(const std::string &line)
    {
        const std::string reply = replyLine(line);
        if (reply.empty())
            return;
        const int code = std::stoi(reply.substr(0, 3));
        transferOpen = code == 125 || code == 150;
        transferBegan = transferBegan || transferOpen;
        if (lastCommand == "AUTH") {
            plain = code != 234;
            return; // a refused AUTH means no TLS here, not a failure
        }
        // The refusal is what tells: a failed MKD says why the folder is missing, and the
        // CWD libcurl tries once more after it only says that it is.
        if (code >= 400 && !(refusalToMkd && lastCommand == "CWD ")) {
            replyText = reply;
            refused = true;
            refusalToMkd = lastCommand == "MKD ";
        } else if (!refused) {
            replyText = reply;
        }
    }

    // A server that fails a transfer (a full disk) may say why on the control connection and
    // close the data connection at once: libcurl then stops at the failed send and closes the
    // control connection unread. Its last words are read here.
    static int closeSocket(void *session, curl_socket_t fd)
    {
        auto *self = static_cast<Session *>(session);
        if (self->transferOpen && self->isControlConnection(fd))
            self->readLastWords(fd);
        return ::close(fd);
    }

    bool isControlConnection(int fd) const
    {
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            return false;
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        const int port = peer.ss_family == AF_INET ? ntohs(in->sin_port)
            : peer.ss_family == AF_INET6           ? ntohs(in6->sin6_port)
                                                   : -1;
        return port == controlPort;
    }

    void readLastWords(int fd)
    {
        transferOpen = false;
        std::string received;
        char buffer[1024];
        pollfd waiting { fd, POLLIN, 0 };
        while (received.size() < 4096 && ::poll(&waiting, 1, kLastWordsMs) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
            if (received.back() == '\n')
                break;
        }
        std::size_t start = 0;
        while (start < received.size()) {
            const std::size_t end = received.find('\n', start);
            const std::string reply = replyLine(received.substr(start, end - start));
            if (!reply.empty()) {
                replyText = reply;
                lastWordsCode = std::stoi(reply.substr(0, 3));
            }
            start = end == std::string::npos ? received.size() : end + 1;
        }
    }

    std::string urlOf(const std::string &name) const
    {
        std::string url = base;
        for (const std::string &f : folders)
            url += escaped(curl.get(), f) + "/";
        return url + escaped(curl.get(), name);
    }

    void prepare(const std::string &url)
    {
        CURL *c = curl.get();
        curl_easy_reset(c); // keeps the open connection for the next request
        errorText[0] = '\0';
        lastResponse = 0;
        replyText.clear();
        refused = false;
        refusalToMkd = false;
        transferOpen = false;
        lastWordsCode = 0;
        const long timeout = job.timeoutSeconds > 0 ? job.timeoutSeconds : 30;
        serverCheck.clear();
        serverCheck.install(c, timeout);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(c, CURLOPT_USERNAME, job.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, job.password.c_str());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
        curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, timeout * 1000);
        // A stalled server: less than one byte a second for the whole time-out.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressTick);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort);
        // Explicit TLS whenever the server offers it, for the login and the data; its
        // certificate checked against the system's trust store. A server without TLS is
        // reached in plain FTP, and the result says so.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CAINFO, trustFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, trustFolder.c_str());
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Session::debugLine);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Session::closeSocket);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    }

    CURLcode perform()
    {
        const CURLcode rc = curl_easy_perform(curl.get());
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &lastResponse);
        if (lastWordsCode > 0)
            lastResponse = lastWordsCode;
        return rc;
    }

    void rememberEntryPath()
    {
        const char *path = nullptr;
        if (entryPath.empty()
            && curl_easy_getinfo(curl.get(), CURLINFO_FTP_ENTRY_PATH, &path) == CURLE_OK && path
            && path[0] == '/' && !hasControlCharacters(path))
            entryPath = path;
    }

    const UploadJob &job;
    const std::atomic<bool> &abort;
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::string base;
    std::string fileName;
    std::string tempName;
    std::vector<std::string> folders;
    std::string shownUrl;
    std::string entryPath;
    char errorText[CURL_ERROR_SIZE] = {};
    long lastResponse = 0;
    ServerLoginCheck serverCheck;
    bool localReadFailed = false;
    int controlPort = 0;
    std::string replyText; // the server's refusal in this request, else its last reply line
    bool refused = false;
    bool refusalToMkd = false;
    std::string lastCommand;
    bool transferOpen = false; // between a 150 and the transfer's final reply
    bool transferBegan = false; // in the last store: the server took the file's first bytes
    int lastWordsCode = 0;
    bool plain = false; // kept with the connection, which AUTH is sent on once
    std::string trustFile = systemRoot() + "/etc/ssl/certs/ca-certificates.crt";
    std::string trustFolder = systemRoot() + "/etc/ssl/certs";
};

bool isPermanent(CURLcode rc)
{
    switch (rc) {
    case CURLE_LOGIN_DENIED: // a wrong password stays wrong; retrying only locks accounts
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_PEER_FAILED_VERIFICATION: // a certificate that fails the check fails again
    case CURLE_SSL_CACERT_BADFILE:
        return true;
    default:
        return false;
    }
}

// Replies a retry cannot change: 5xx refusals (no write right, a refused folder or passive
// mode) and 452, no room left on the server.
bool isRefusedForGood(long reply)
{
    return (reply >= 500 && reply < 600) || reply == 452;
}

// Whether the server may still be asked to remove what a failed transfer left.
bool serverStillAnswers(CURLcode rc)
{
    return rc != CURLE_COULDNT_CONNECT && rc != CURLE_COULDNT_RESOLVE_HOST
        && rc != CURLE_OPERATION_TIMEDOUT && rc != CURLE_ABORTED_BY_CALLBACK;
}

const char *whatFailed(CURLcode rc)
{
    switch (rc) {
    case CURLE_LOGIN_DENIED:
        return "FTP登录失败";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return "连接FTP服务器失败";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "FTP服务器拒绝访问";
    case CURLE_READ_ERROR:
        return "读取本地文件失败";
    case CURLE_ABORTED_BY_CALLBACK:
        return "上传已取消";
    default:
        return "上传文件失败";
    }
}

} // namespace

bool isUploadJobAcceptable(const UploadJob &job)
{
    std::string authority;
    return normaliseHost(job.host, &authority) && !job.localPath.empty()
        && !pathSegments(job.remotePath).empty() && !hasControlCharacters(job.remotePath)
        && !hasControlCharacters(job.user) && !hasControlCharacters(job.password);
}

UploadResult uploadFile(const UploadJob &job, const std::atomic<bool> &abort)
{
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    UploadResult result;
    std::string authority;
    if (!isUploadJobAcceptable(job) || !normaliseHost(job.host, &authority)) {
        result.what = "上传参数无效";
        result.reason = "bad host or path";
        return result;
    }
    struct stat info
    {
    };
    std::unique_ptr<std::FILE, FileCloser> file(openRegularFile(job.localPath, &info));
    if (!file) {
        result.what = "打开本地文件失败";
        result.reason = job.localPath + ": " + std::strerror(errno);
        return result;
    }
    result.size = static_cast<std::int64_t>(info.st_size);
    Session session(job, authority, abort);
    if (!session.valid()) {
        result.what = "上传文件失败";
        result.reason = "libcurl could not start";
        return result;
    }

    bool resumeAllowed = true;
    bool sentSome = false; // a .part may be on the server
    // Once given up, a .part would only take room; nothing resumes it later.
    auto giveUp = [&](CURLcode rc) {
        if (sentSome && !abort.load() && serverStillAnswers(rc))
            session.removeTemporary();
        return result;
    };
    int pause = kFirstPauseSeconds;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result.attempts = attempt;
        CURLcode rc = CURLE_OK;
        // Only a retry resumes: a partial file left by an earlier process may hold other bytes.
        std::int64_t offset = 0;
        if (attempt > 1 && resumeAllowed) {
            CURLcode probe = CURLE_OK;
            const std::int64_t held = session.remoteSize(session.temporaryName(), &probe);
            if (held > 0 && held <= result.size)
                offset = held;
        }
        bool stored = offset == result.size && offset > 0;
        if (!stored) {
            rc = session.store(file.get(), result.size, offset);
            sentSome = sentSome || session.transferBegun();
            stored = rc == CURLE_OK;
        }
        // No APPE here: start from the beginning next time.
        const bool resumeRefused
            = !stored && offset > 0 && rc == CURLE_UPLOAD_FAILED && session.responseCode() >= 500;
        if (resumeRefused)
            resumeAllowed = false;
        if (stored) {
            const std::int64_t held = session.remoteSize(session.temporaryName(), &rc);
            if (rc == CURLE_OK && held == result.size) {
                rc = session.rename();
                if (rc == CURLE_OK) {
                    result.ok = true;
                    result.url = session.url();
                    if (session.wentPlain())
                        result.note = "sent in plain FTP: the server offers no TLS";
                    return result;
                }
                result.what = "重命名上传文件失败";
                result.reason = session.reasonFor(rc);
                if (isRefusedForGood(session.responseCode()))
                    return giveUp(rc);
            } else if (rc == CURLE_OK) {
                result.what = "上传后文件大小不符";
                result.reason = "server holds " + std::to_string(held) + " bytes, sent "
                    + std::to_string(result.size);
                resumeAllowed = held >= 0 && held < result.size;
            } else {
                result.what = whatFailed(rc);
                result.reason = session.reasonFor(rc);
            }
        } else {
            result.what = session.readFailed() ? "读取本地文件失败" : whatFailed(rc);
            result.reason = session.readFailed() ? job.localPath : session.reasonFor(rc);
            if (session.readFailed() || isPermanent(rc) || session.ownerRefused(rc)
                || (!resumeRefused && isRefusedForGood(session.responseCode())))
                return giveUp(rc);
        }
        if (attempt == kAttempts)
            return giveUp(rc);
        for (int waited = 0; waited < pause * 10 && !abort.load(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (abort.load()) {
            result.what = "上传已取消";
            return result;
        }
        pause *= 2;
    }
    return result;
}

} // namespace vantorel
