// The namespaces of a sandbox (its uid and gid maps: credentials.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <sched.h>

// Gives 0 or the errno value itself, not -1. The kernel refuses a new user namespace to a process
// with more than one thread.
int unshare_user() { return unshare(CLONE_NEWUSER) == 0 ? 0 : errno; }

// CLONE_NEWPID leaves the caller in its old PID namespace; the first child forked afterwards
// becomes PID 1 of the new one.
int unshare_rest() {
    return unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) == 0 ? 0 : errno;
}

#else

int unshare_user() { return ENOSYS; }
int unshare_rest() { return ENOSYS; }

#endif
