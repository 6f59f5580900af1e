#pragma once
// Closing a client's connection from inside a request handler, without an answer.
//
// cpp-httplib hands handlers the request, not its socket, so the socket is found by its two ends:
// the client's address and port and our own port identify exactly one open connection.

#include <string>

// Shuts the connection down in both directions; the library's attempt to answer then fails and it
// closes the socket. Returns false when no such connection is open. (POSIX only.)
bool dropConnection(const std::string& peerAddress, int peerPort, int localPort);
