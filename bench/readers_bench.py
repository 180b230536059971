"""Reading a file of 10^6 tetrahedra in each format korvel reads, beside PyVista's read (VTK's
readers) of the same file, in one run on the same cores.

    taskset -c 0,1 .venv/bin/python bench/readers_bench.py [--side 55] [--scratch DIR] [--only legacy]

Every file holds the same block of 6 x side^3 tetrahedra (998,250 for side 55) with a point
field and a cell field, written by VTK (VTU raw and base64, PVTU in 4 pieces, VTM of 2 blocks,
legacy VTK, binary and ASCII) or meshio (Exodus II, XDMF, MSH 4.1 without data). Each figure is the median of 3 reads, each
in a fresh process that has imported its library (korvel or pyvista) and nothing else, after one
read that warms the file cache: what a user's script pays. (Read again in a process that has
already held large arrays, a reader finds its memory in the allocator's free lists and skips the
page faults of fresh memory, which flatters most the readers that copy most.)
"""
from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import korvel
from tables import report, rows


def block(side: int):
    points, tets = korvel.block(side)
    return np.asarray(points, dtype=np.float64), np.asarray(tets, dtype=np.int64)


def write_files(scratch: Path, side: int) -> dict:
    import meshio
    import pyvista as pv
    import vtk

    points, tets = block(side)
    grid = pv.UnstructuredGrid({vtk.VTK_TETRA: tets}, points)
    grid.point_data["T"] = points[:, 0] + 2 * points[:, 1]
    grid.cell_data["id"] = np.arange(len(tets), dtype=np.float64)
    files = {}

    def xml(name, base64):
        writer = vtk.vtkXMLUnstructuredGridWriter()
        writer.SetFileName(str(scratch / name))
        writer.SetInputData(grid)
        writer.SetDataModeToAppended()
        writer.SetEncodeAppendedData(base64)
        writer.SetCompressorTypeToZLib()
        assert writer.Write() == 1
        return scratch / name

    files["VTU (appended raw, zlib)"] = xml("raw.vtu", False)
    files["VTU (appended base64, zlib: VTK's default)"] = xml("base64.vtu", True)
    piece = vtk.vtkExtractUnstructuredGridPiece()
    piece.SetInputData(grid)
    writer = vtk.vtkXMLPUnstructuredGridWriter()
    writer.SetFileName(str(scratch / "pieces.pvtu"))
    writer.SetInputConnection(piece.GetOutputPort())
    writer.SetNumberOfPieces(4)
    writer.SetStartPiece(0)
    writer.SetEndPiece(3)
    writer.SetEncodeAppendedData(False)
    assert writer.Write() == 1
    files["PVTU (4 pieces)"] = scratch / "pieces.pvtu"
    half = len(tets) // 2
    blocks = pv.MultiBlock({"left": grid.extract_cells(np.arange(half)),
                            "right": grid.extract_cells(np.arange(half, len(tets)))})
    multi = vtk.vtkXMLMultiBlockDataWriter()
    multi.SetFileName(str(scratch / "blocks.vtm"))
    multi.SetInputData(blocks)
    multi.SetEncodeAppendedData(False)
    assert multi.Write() == 1
    files["VTM (2 blocks)"] = scratch / "blocks.vtm"
    legacy = vtk.vtkUnstructuredGridWriter()
    legacy.SetFileName(str(scratch / "legacy.vtk"))
    legacy.SetInputData(grid)
    legacy.SetFileTypeToBinary()
    assert legacy.Write() == 1
    files["legacy VTK (binary)"] = scratch / "legacy.vtk"
    legacy.SetFileName(str(scratch / "legacy-ascii.vtk"))
    legacy.SetFileTypeToASCII()
    assert legacy.Write() == 1
    files["legacy VTK (ASCII)"] = scratch / "legacy-ascii.vtk"
    mesh = meshio.Mesh(points, [("tetra", tets)], point_data={"T": grid.point_data["T"]},
                       cell_data={"id": [np.arange(len(tets), dtype=np.float64)]})
    exodus = scratch / "block.e"
    meshio.write(exodus, mesh)
    files["Exodus II"] = exodus
    meshio.write(scratch / "block.xdmf", mesh)
    files["XDMF (HDF5)"] = scratch / "block.xdmf"
    # A mesh as Gmsh writes one, without data sections.
    meshio.write(scratch / "block.msh", meshio.Mesh(points, [("tetra", tets)]), file_format="gmsh", binary=False)
    files["MSH 4.1 (ASCII)"] = scratch / "block.msh"
    return files


FRESH = {
    "korvel": "import korvel\n", "pyvista": "import pyvista\n",
}
READ = {
    "korvel": "korvel.read(path)",
    "pyvista": "data = pyvista.read(path)\nif isinstance(data, pyvista.MultiBlock):\n    data = data.combine()",
}


def fresh_time(library: str, path: Path, repeats: int = 3) -> float:
    """The median time of one read of `path` by `library`, each in a fresh process."""
    script = FRESH[library] + "import sys, time\npath = sys.argv[1]\nstart = time.perf_counter()\n" + READ[library] \
        + "\nprint(time.perf_counter() - start)\n"
    times = []
    for _ in range(repeats):
        done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True)
        times.append(float(done.stdout.split()[-1]))
    return statistics.median(times)


def pyvista_read(path: Path):
    import pyvista as pv

    data = pv.read(str(path))
    if isinstance(data, pv.MultiBlock):
        data = data.combine()
    return data.n_cells


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--side", type=int, default=55)
    parser.add_argument("--scratch", type=Path)
    parser.add_argument("--only", help="only the formats whose name holds this text (say: legacy)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvel-readers-") as temporary:
        scratch = args.scratch or Path(temporary)
        scratch.mkdir(parents=True, exist_ok=True)
        files = write_files(scratch, args.side)
        cells = 6 * args.side ** 3
        print(f"Reading {cells:,} tetrahedra (median of 3 reads, each in a fresh process, warm file cache)")
        for name, path in files.items():
            if args.only and args.only.lower() not in name.lower():
                continue
            korvel.read(path)  # the file in the page cache
            ours = fresh_time("korvel", path)
            try:
                pyvista_read(path)
                theirs = fresh_time("pyvista", path)
                figure = f"korvel {ours:.2f} s, PyVista {theirs:.2f} s (PyVista takes {theirs / ours:.2f}x korvel's time)"
            except Exception as error:  # a format PyVista's readers do not take
                figure = f"korvel {ours:.2f} s, PyVista cannot read it ({type(error).__name__})"
            report(f"read {name}", figure, "at least as fast as PyVista")
    print()
    print("| what | figure | goal |\n|---|---|---|")
    for what, figure, goal in rows:
        print(f"| {what} | {figure} | {goal} |")


if __name__ == "__main__":
    main()
