"""The child process of `korvel record`: records the orbit its job file describes, then exits.

    python -m korvel._record_worker JOB.json

The job (written by korvel record) is a JSON object: "parent", the process id of the korvel
that waits for this one; "mesh", an .npz file with the arrays "points" and "tets" and the
mesh's fields as "point_data/NAME" and "cell_data/NAME"; "frames", the directory for the
frames; and "look", the keyword arguments of korvel.record (size, axis, edges, clip, color,
...). The frames are frame-exact: frame i shows the orbit at i/30 s.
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

    from korvel import Mesh, record

    with np.load(job["mesh"]) as data:
        fields = {kind: {key.split("/", 1)[1]: data[key] for key in data.files if key.startswith(kind + "/")}
                  for kind in ("point_data", "cell_data")}
        mesh = Mesh(data["points"], data["tets"], **fields)
    try:
        record(mesh, job["frames"], **job["look"])
    except OSError as error:
        # The same words as the viewer's own, which korvel record looks for.
        print(f"Error while opening file and writing png: {error}")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except (RuntimeError, ValueError, OSError) as error:
        print(error)
        sys.exit(1)
