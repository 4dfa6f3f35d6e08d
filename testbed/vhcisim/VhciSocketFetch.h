#pragma once
// Takes a copy of the socket that a process named in its attach line, as the kernel takes
// the socket from the writer's descriptor table.
#include <sys/types.h>

#include <string>

// The thread group (process) of a thread id, from /proc/<tid>/status; 0 when unknown.
pid_t processOfThread(pid_t tid);
// A new descriptor of ours for descriptor `fd` of the process of thread `tid`; -1 with the
// reason in error when it cannot be had.
int fetchDescriptor(pid_t tid, int fd, std::string& error);
// Whether fd is a connected AF_UNIX stream socket; the reason in error when not.
bool isConnectedUnixStream(int fd, std::string& error);
