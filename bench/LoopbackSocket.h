#pragma once
// TCP sockets on 127.0.0.1 for the benchmark's baselines. Every socket these hand out sends
// small segments at once (as the hub link's do) and gives up a read or write after 10 s, so
// that a baseline whose peer stopped answering ends instead of hanging. Any thread.

// A listener on a free port, which it stores in `port`; -1 when there is none.
int listenOnLoopback(unsigned short& port);
// A connected socket; -1 when the connection failed.
int connectToLoopback(unsigned short port);
// For a socket accepted from the listener.
void prepareLoopbackSocket(int socket);
