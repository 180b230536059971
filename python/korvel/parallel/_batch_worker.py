"""A worker process of korvel.batch: draws the tasks it is given, one after another.

    python -m korvel.parallel._batch_worker PARENT_PID

Tasks arrive pickled on standard input (see korvel.parallel.batch.run_task); after each, the
worker answers ("ok", what the task returned: None for a picture) or ("error", one line saying
why) pickled on standard output. It ends when its input ends, and with the process that started
it, however that one ends.
"""
import os
import pickle
import signal
import sys
from typing import Any, Tuple


def main(parent: str) -> int:
    from korvel.parallel._record_worker import end_with

    # A Ctrl-C at the terminal reaches the whole process group; the parent decides what happens.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    end_with(int(parent))
    # The replies have standard output to themselves: anything printed goes to standard error.
    replies = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    tasks = sys.stdin.buffer

    from korvel.parallel.batch import run_task
    from korvel.parallel.workers import reason

    while True:
        try:
            task = pickle.load(tasks)
        except EOFError:
            return 0
        reply: Tuple[str, Any]
        try:
            reply = ("ok", run_task(task))
        except Exception as error:  # every failure of a task is the task's, reported in one line
            reply = ("error", reason(error))
        pickle.dump(reply, replies, protocol=pickle.HIGHEST_PROTOCOL)
        replies.flush()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
