"""Local worker processes that draw tasks one after another (see korvel._batch_worker), and the
ranges a recording's frames are cut into for them. korvel.parallel.batch and korvel.render.series_video give them
their tasks."""
from __future__ import annotations

import glob
import os
import pickle
import selectors
import signal
import subprocess
import sys
from typing import IO, TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from ..render.outputs import PARTIAL_MARK, partial_name

if TYPE_CHECKING:
    from ..render.outputs import Progress


def default_jobs() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # pragma: no cover - not Linux
        return max(1, os.cpu_count() or 1)


def reason(error: BaseException) -> str:
    """One line saying why."""
    if isinstance(error, OSError) and error.strerror:
        text = error.strerror
    else:
        text = str(error) or type(error).__name__
    return " ".join(text.split())


# How the failure of a task whose worker died begins.
DEATH = "the worker drawing it"


class _Worker:
    def __init__(self, jobs: int) -> None:
        # Mesa's software rasterizer starts a thread per core in every process: the workers
        # share the cores among them instead, unless the user chose.
        environment = dict(os.environ)
        environment.setdefault("LP_NUM_THREADS", str(max(1, default_jobs() // jobs)))
        # The worker's standard error goes nowhere: what it has to say comes back as replies,
        # and the terminal keeps one clean progress bar.
        self.process = subprocess.Popen(
            [sys.executable, "-m", "korvel.parallel._batch_worker", str(os.getpid())], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
        assert self.process.stdin is not None and self.process.stdout is not None
        self.tasks: IO[bytes] = self.process.stdin
        self.replies: IO[bytes] = self.process.stdout
        self.task: Optional[int] = None

    def give(self, index: int, task: tuple) -> None:
        self.task = index
        pickle.dump(task, self.tasks, protocol=pickle.HIGHEST_PROTOCOL)
        self.tasks.flush()

    def reply(self) -> tuple[str, str | None]:
        return pickle.load(self.replies)

    def death(self) -> str:
        status = self.process.wait()
        if status < 0:
            return f"{DEATH} was killed by {signal.Signals(-status).name}"
        return f"{DEATH} exited with status {status}"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.tasks, self.replies):
            try:
                stream.close()
            except OSError:
                pass


def run_locally(tasks: Sequence[tuple], jobs: int, done: Callable[[int, Optional[str]], None],
                partial_beside: Sequence[str] = (), results: Optional[Dict[int, Any]] = None) -> None:
    """Runs the tasks on `jobs` worker processes, one task per worker at a time, and calls
    done(index, None) for each that went through, done(index, reason) for each that failed.
    Workers that die are replaced. On the way out, whatever ends the run, every worker is
    ended and the partial files they may have left beside the paths named are removed. What
    each task that went through returned goes into `results`, by index, when given."""
    pending = list(range(len(tasks)))[::-1]
    selector = selectors.DefaultSelector()
    workers: List[_Worker] = []

    def start_on(worker: Optional[_Worker] = None) -> None:
        if not pending:
            if worker is not None:
                selector.unregister(worker.replies)
                worker.tasks.close()  # the worker ends when its input does
            return
        if worker is None:
            worker = _Worker(jobs)
            workers.append(worker)
            selector.register(worker.replies, selectors.EVENT_READ, worker)
        index = pending.pop()
        try:
            worker.give(index, tasks[index])
        except OSError:
            # It died before taking the task, which fails with it (given to the next worker
            # instead, a worker that cannot start would be replaced for ever); the read below
            # finds this one gone.
            worker.task = None
            done(index, worker.death())

    try:
        for _ in range(min(jobs, len(tasks))):
            start_on()
        while selector.get_map():
            for key, _ in selector.select():
                worker: _Worker = key.data
                try:
                    status, message = worker.reply()
                except (EOFError, OSError, pickle.UnpicklingError):
                    selector.unregister(worker.replies)
                    if worker.task is not None:
                        done(worker.task, worker.death())
                    worker.stop()
                    start_on()
                    continue
                index, worker.task = worker.task, None
                if index is not None:
                    if status == "ok" and results is not None:
                        results[index] = message
                    done(index, None if status == "ok" else message)
                start_on(worker)
    finally:
        for worker in workers:
            worker.stop()
        remove_partials(partial_beside, [w.process.pid for w in workers])


def remove_partials(paths: Sequence[str], pids: Optional[Sequence[int]] = None) -> None:
    """Removes the temporary files a killed writer left beside these paths: all of them, or
    those of the given processes (their names carry the writer's process id)."""
    for path in paths:
        directory = os.path.dirname(os.fspath(path)) or "."
        for partial in glob.glob(os.path.join(glob.escape(directory), "*" + PARTIAL_MARK + "*")):
            pid, _, tag = partial.rsplit(PARTIAL_MARK, 1)[1].partition("-")
            if not pid.isdigit() or (pids is not None and int(pid) not in pids):
                continue
            if os.path.basename(partial_name(path, int(pid), tag)) == os.path.basename(partial):
                try:
                    os.unlink(partial)
                except OSError:
                    pass


def frame_ranges(total: int, parts: int) -> List[range]:
    """`total` frame numbers cut into `parts` contiguous ranges of nearly equal length."""
    parts = max(1, min(parts, total))
    bounds = [round(i * total / parts) for i in range(parts + 1)]
    return [range(bounds[i], bounds[i + 1]) for i in range(parts)]


def range_tally(total: int,
                progress: Progress | None = None) -> Tuple[Callable[[range, Optional[str]], None], List[str]]:
    """done(numbers, failure) for the ranges of a recording of `total` frames: it counts the
    frames finished for progress(done, total) and keeps a line for each range that failed."""
    finished = [0]
    failures: List[str] = []

    def done(numbers: range, failure: Optional[str]) -> None:
        if failure is not None:
            failures.append(f"frames {numbers.start} to {numbers.stop - 1}: {failure}")
            return
        finished[0] += len(numbers)
        if progress is not None:
            progress(finished[0], total)

    return done, failures
