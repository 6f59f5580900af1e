#pragma once
// Closing a client's connection from inside a request handler.
//
// cpp-httplib hands handlers the request, not its socket, so the socket is found by its two ends:
// the client's address and port and our own port identify exactly one open connection.

#include <string>

// Shuts the connection down in both directions; the library's attempt to answer then fails and it
// closes the socket. Returns false when no such connection is open. (POSIX only.)
bool dropConnection(const std::string& peerAddress, int peerPort, int localPort);

// Stops reading from the connection; call it once the answer is written. The library then finds the
// connection at its end and closes it, so that a body left unread is never taken for the next
// request. Returns false when no such connection is open. (POSIX only.)
bool stopReading(const std::string& peerAddress, int peerPort, int localPort);
