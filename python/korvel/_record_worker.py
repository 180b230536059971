"""The child process of `korvel record`: loads the mesh, records the orbit, exits."""
import sys

import numpy as np


def main(mesh_file, output, ax, ay, az, radius, width, height):
    import _pykorvel

    with np.load(mesh_file) as data:
        points, tets = data["points"], data["tets"]
    window = _pykorvel.Window(int(width), int(height), False)
    buffer = _pykorvel.TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.highlight(axis=[float(ax), float(ay), float(az)], radius=float(radius), prefixPath=output)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:]))
    except (RuntimeError, ValueError) as error:
        print(error)
        sys.exit(1)
