#pragma once
// Guards the machine's own /sys: the stand-in mounts only in a mount namespace of its own.
//
// The reference is init's mount namespace. Where /proc/1/ns/mnt cannot be read (a sandbox may
// hide it even from root), the oldest ancestor of this process whose link can be read stands
// in for init: a private namespace made with unshare differs from it, the host's does not.
#include <string>
#include <sys/types.h>

// The link text of /proc/<pid>/ns/mnt ("mnt:[4026531832]"); empty when it cannot be read.
std::string mountNamespaceOf(pid_t pid);
// Init's mount namespace or, failing that, that of the oldest readable ancestor; empty when
// not even this process's link can be read.
std::string referenceMountNamespace();
// Why mounting would be unsafe with these two namespaces; empty when it is safe.
std::string sharedMountNamespaceProblem(const std::string& own, const std::string& reference);
// The same for this process.
std::string mountNamespaceProblem();
