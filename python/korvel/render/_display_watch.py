"""Keeps a private X server running exactly as long as the process that asked for it.

    python -I _display_watch.py FD XVFB [ARGUMENT ...]

korvel.headless() starts this with a pipe from the asking process on standard input and, on
descriptor FD, the pipe for the server's display number (the server's -displayfd). The server is
ended once standard input reaches its end: the asking process closed its end, or the process
is gone. A pipe closes only when the whole process has ended, whichever of its threads started
us, which is what ties the server to the process rather than to a thread.

Run by path, not as part of the package: it needs nothing but the standard library, and it
starts in a few milliseconds.
"""
import ctypes
import os
import signal
import subprocess
import sys
from typing import List

PR_SET_PDEATHSIG = 1


def main(display_fd: int, command: List[str]) -> None:
    watcher = os.getpid()

    def end_with_watcher() -> None:  # in the server's process, between fork and exec
        # This process has a single thread, so "the parent thread ends" means "this process
        # ends": if the watcher is killed outright, the server goes with it.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != watcher:
            os._exit(1)

    server = subprocess.Popen(command, pass_fds=(display_fd,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=end_with_watcher)
    # Only the server may hold the number's pipe now, so the asker sees its end if the server
    # exits before it announces a display.
    os.close(display_fd)
    try:
        while os.read(0, 4096):
            pass
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2:])
