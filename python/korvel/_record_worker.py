"""The child process of `korvel record`: records the orbit its job file describes, then exits.

    python -m korvel._record_worker JOB.json

The job (written by korvel record) is a JSON object: "parent", the process id of the korvel
that waits for this one; "mesh", an .npz file with the arrays "points" and "tets"; "frames",
the directory for the frames; "size", [width, height]; "axis", [x, y, z]; and "radius".
"""
import ctypes
import json
import os
import signal
import sys

PR_SET_PDEATHSIG = 1


def end_with(parent):
    """Ends this process when korvel does, however korvel ends: a recording that nobody waits
    for would go on writing frames for the rest of the orbit."""
    if sys.platform.startswith("linux"):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # korvel was gone before the line above
        sys.exit(1)


def main(job_file):
    # A Ctrl-C at the terminal reaches the whole process group; korvel decides what happens.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    with open(job_file) as text:
        job = json.load(text)
    end_with(job["parent"])

    import numpy as np

    from korvel import TetMeshBuffer, Window

    with np.load(job["mesh"]) as data:
        points, tets = data["points"], data["tets"]
    width, height = job["size"]
    window = Window(width, height, False)
    buffer = TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.highlight(axis=job["axis"], radius=job["radius"], prefixPath=job["frames"])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except (RuntimeError, ValueError, OSError) as error:
        print(error)
        sys.exit(1)
