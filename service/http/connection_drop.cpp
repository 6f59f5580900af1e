/*
 * Finds one of this process's open sockets by trying its descriptors in turn, then shuts it down.
 * Both public functions search through socketOf, which compares each socket's two ends as
 * endpointOf writes them, and differ only in the directions they shut. No result is kept, so each
 * call scans afresh.
 */
#include "http/connection_drop.h"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct Endpoint {
    std::string address;
    int port = -1;
};

// The numeric address and port, the same way the HTTP library writes them into the request.
Endpoint endpointOf(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        // The default port of -1 matches no real connection.
        return {};
    }
    return {host, std::atoi(service)};
}

int socketOf(const std::string& peerAddress, int peerPort, int localPort) {
    rlimit limit{};
    // The cap keeps the scan short when the limit is huge or unlimited: 1024 gives descriptors 0
    // to 1023, unlimited gives 0 to 65535.
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? int(std::min<rlim_t>(limit.rlim_cur, 1 << 16)) : 1024;
    for (int fd = 0; fd < highest; ++fd) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // Fails for unused numbers, plain files and listening sockets, which are skipped.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
        const auto remote = endpointOf(peer, peerLength);
        if (remote.port != peerPort || remote.address != peerAddress) continue;
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        if (endpointOf(local, localLength).port != localPort) continue;
        return fd;
    }
    return -1;
}

}  // namespace

bool dropConnection(const std::string& peerAddress, int peerPort, int localPort) {
    const int fd = socketOf(peerAddress, peerPort, localPort);
    // Shutting down leaves the descriptor open, so the library still owns and closes it.
    return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
}

bool stopReading(const std::string& peerAddress, int peerPort, int localPort) {
    const int fd = socketOf(peerAddress, peerPort, localPort);
    return fd >= 0 && ::shutdown(fd, SHUT_RD) == 0;
}
