"""The child process of `korvel record`: records the orbit its job file describes, then exits.

    python -m korvel.parallel._record_worker JOB.json

The job (written by korvel record) is a JSON object: "parent", the process id of the korvel
that waits for this one; "mesh", an .npz file with the arrays "points" and "tets" and the
mesh's fields as "point_data/NAME" and "cell_data/NAME"; "frames", the directory for the
frames; "look", the keyword arguments of korvel.record (size, axis, edges, clip, color, camera,
jobs, ...); "region_names", the names of the mesh's regions by id; and "scheduler", the address
of a Dask scheduler to draw on, or null. The frames are frame-exact: frame i shows the orbit at
i/30 s. With "series", the path of a time series, the frames are its steps instead (korvel.record_series;
its steps' pieces drawn on "scheduler" or by look's "jobs" when they are partitioned meshes);
with "pieces", the path of a partitioned mesh, its pieces are drawn by the scheduler's workers or by
look's "jobs" local processes, and the frames here (korvel.parallel.pieces).
"""
import ctypes
import json
import os
import signal
import sys
from typing import Any, Callable

PR_SET_PDEATHSIG = 1
# The exit status that tells korvel record a frame could not be written (a full disk, a
# directory taken away); any other failure exits with 1 and prints its reason last.
WRITE_FAILED = 3
# The exit status that tells korvel record the job asks for what cannot be drawn (a field the
# mesh lacks, a condition that keeps no cells: the user's mistake), its reason printed last.
REFUSED = 4


def end_with(parent: int) -> None:
    """Ends this process when korvel does, however korvel ends: a recording that nobody waits
    for would go on writing frames for the rest of the orbit."""
    if sys.platform.startswith("linux"):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # korvel was gone before the line above
        sys.exit(1)


def _client(job: dict) -> Any:
    """The dask.distributed Client of the job's scheduler, or None to draw here."""
    if not job.get("scheduler"):
        return None
    from korvel.parallel.batch import connect

    return connect(job["scheduler"])


def _recorded(draw: Callable[[], Any]) -> int:
    """0 once `draw` has written its frames; WRITE_FAILED, said, when a frame could not be written."""
    try:
        draw()
    except OSError as error:
        print(f"a frame could not be written: {error}")
        return WRITE_FAILED
    return 0


def main(job_file: str) -> int:
    # A Ctrl-C at the terminal reaches the whole process group; korvel decides what happens.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with open(job_file) as text:
        job = json.load(text)
    end_with(job["parent"])

    import numpy as np

    from korvel import Mesh, record, record_series

    if "pieces" in job:
        from korvel import pieces

        look = dict(job["look"])
        client = _client(job)
        return _recorded(lambda: record(pieces(job["pieces"], client=client, jobs=look.pop("jobs", None)),
                                        job["frames"], **look))
    if "series" in job:
        look = dict(job["look"])
        look.pop("axis", None)
        client = _client(job)
        return _recorded(lambda: record_series(job["series"], job["frames"], client=client, **look))
    with np.load(job["mesh"]) as data:
        fields = {kind: {key.split("/", 1)[1]: data[key] for key in data.files if key.startswith(kind + "/")}
                  for kind in ("point_data", "cell_data")}
        names = {int(tag): name for tag, name in job.get("region_names", {}).items()}
        mesh = Mesh(data["points"], data["tets"], point_data=fields["point_data"], cell_data=fields["cell_data"],
                    region_names=names)
    client = _client(job)
    return _recorded(lambda: record(mesh, job["frames"], client=client, write_on=job.get("write_on", "client"),
                                    **job["look"]))


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except ValueError as error:
        print(error)
        sys.exit(REFUSED)
    except (RuntimeError, OSError) as error:
        print(error)
        sys.exit(1)
