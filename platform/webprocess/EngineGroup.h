#pragma once

#include <signal.h>
#include <unistd.h>

namespace platform::engine_group {

// The help program's process group, which its engine's processes are forked into.
// Its id is the program's own process id, which names no other group: the kernel
// gives a process id to no new process while a group of that number lives, and only
// the program made one of its own. Signalled by that id, it reaches the engine and
// never the parent's group (the application's, maybe), whichever group the program
// is in by then: on a signal it leaves for its parent's, maybe while another thread
// ends the group. Each step is a system call, safe in a signal handler.

// The program leads a group of its own.
inline void form() { ::setpgid(0, 0); }

// Ends every process of it, the program too while it is in it.
inline void end() { ::kill(-::getpid(), SIGKILL); }

// Moves the program into its parent's group, so that its group's end is not its
// own; false where it cannot (its parent has gone).
inline bool leaveForTheParents() {
    const pid_t parentsGroup = ::getpgid(::getppid());
    return parentsGroup > 0 && ::setpgid(0, parentsGroup) == 0;
}

} // namespace platform::engine_group
