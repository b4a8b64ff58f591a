#pragma once

#include "tcpend.h"

#include <curl/curl.h>

#include <string>

namespace vantorel {

// The FTP connections of one upload that go to this machine (a loopback address, another
// address of this machine, or a name that resolves to one): libcurl would connect and send the
// login at once, and any local user may listen on a free port, beside the FTP server or in its
// place while it is down. So such a connection is made here, through libcurl's open-socket
// callback, and handed over only when the kernel says who serves it. The control connection
// must be served by root or a system account. A data connection must be served by a process
// that also holds the server's end of the checked control connection: servers hand their data
// sockets to unprivileged processes of their own (vsftpd's session process runs as its
// nopriv_user), so the owner of a data socket says little, the process that holds it does.
// Connections to other machines are left to libcurl as they are. Lives with its curl handle,
// on the upload's thread.
class ServerLoginCheck
{
public:
    // Installs the callbacks on the handle (again after every curl_easy_reset).
    void install(CURL *curl, long connectTimeoutSeconds);
    // Forgets what the last request met; the checked control connection is kept, as libcurl
    // keeps it for the next request.
    void clear();
    // Why the last request reached no server, when this check stopped it: a server of another
    // user, or a local connection that failed; empty otherwise.
    const std::string &refusal() const;
    // Whether the last request was stopped because of who serves it, which no retry mends.
    bool refusedOwner() const { return !ownerRefusal.empty(); }

private:
    static curl_socket_t openSocket(void *check, curlsocktype purpose, curl_sockaddr *address);
    static int socketOptions(void *check, curl_socket_t socket, curlsocktype purpose);
    curl_socket_t open(curlsocktype purpose, const curl_sockaddr &address);
    bool isDataConnection(const TcpEnd &to) const;
    bool servedByControlProcess(int fd, const TcpEnd &to);

    long timeoutSeconds = 30;
    // The socket connected and checked here that libcurl is about to take.
    curl_socket_t connected = CURL_SOCKET_BAD;
    std::string ownerRefusal;
    std::string connectFailure;
    // The last control connection handed over: where libcurl aimed it, and its two ends.
    bool haveControl = false;
    TcpEnd controlTarget;
    TcpEnd controlOurs;
    TcpEnd controlServer;
};

} // namespace vantorel
