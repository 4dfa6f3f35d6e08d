#pragma once
// What the threads that read device sockets through an epoll set share: how many ready
// sockets one wake-up takes, and how a descriptor is watched.
#include <sys/epoll.h>

// More than devices are attached in practice.
inline constexpr int kMostReadyPerTurn = 64;

// Level-triggered, so that a socket left with bytes unread is ready again on the next turn.
inline bool watchReadable(int pollSet, int descriptor) {
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.fd = descriptor;
  return ::epoll_ctl(pollSet, EPOLL_CTL_ADD, descriptor, &interest) == 0;
}
