"""Property-based checks run in a worker process, so that a crash is seen as the worker dying
rather than taking pytest down. Usage: python fuzz_worker.py NAME EXAMPLES. Prints one line
per generated case before running it, then "cases: N" at the end."""
import gc
import os
import shutil
import sys
import tempfile
from pathlib import Path

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

sys.path.insert(0, os.path.dirname(__file__))
import _pykorvel
import korvel
from conftest import first_frame, lit_mask

ALLOWED = (TypeError, ValueError, RuntimeError)
# The package's cube of six tetrahedra, as plain lists: it fills much more of the picture than
# one tetrahedron.
CUBE_POINTS, CUBE_CELLS = (array.tolist() for array in korvel.block(1))
cases = 0
# Frames go under the working directory, which the test makes for this run.
workdir = Path(tempfile.mkdtemp(prefix="korvel-fuzz-", dir="."))


def note(what):
    global cases
    cases += 1
    print(f"case {cases}: {what!r}"[:300], flush=True)


def expect_clear_refusal(call):
    """Runs call; returns True if it was refused with a clear, allowed error."""
    try:
        call()
    except ALLOWED as error:
        assert str(error), "an error without a message"
        return True
    except ZeroDivisionError:  # raised by the generated object itself while being read
        return True
    return False


class RaisesWhileRead:
    def __len__(self):
        return 3

    def __getitem__(self, index):
        raise ZeroDivisionError("generated object refuses to be read")


numbers = st.one_of(
    st.integers(min_value=-(2**40), max_value=2**40),
    st.floats(allow_nan=True, allow_infinity=True),
    st.booleans(),
)
scalars = st.one_of(numbers, st.none(), st.text(max_size=3), st.binary(max_size=3))
nested = st.recursive(scalars, lambda inner: st.lists(inner, max_size=6) | st.tuples(inner, inner, inner), max_leaves=40)
arrays = hnp.arrays(
    dtype=st.sampled_from(["f4", "f8", "i1", "i4", "i8", "u4", "u8", "f2", "b1", "c8", ">f4", ">i8"]),
    shape=hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=6),
    elements=None,
) | hnp.arrays(
    dtype=st.sampled_from(["f4", "f8", "i4", "i8"]),
    shape=st.tuples(st.integers(0, 8), st.sampled_from([2, 3, 4, 5])),
).map(lambda a: np.asfortranarray(a) if a.ndim == 2 and a.shape[0] % 2 else a)
mesh_argument = st.one_of(nested, arrays, st.just(RaisesWhileRead()), st.builds(lambda: [RaisesWhileRead()] * 4))

def common(examples):
    return settings(max_examples=examples, deadline=None, database=None, suppress_health_check=list(HealthCheck))


def reference_cube():
    w = _pykorvel.Window(160, 120, False)
    buf = _pykorvel.TetMeshBuffer()
    buf.bufferCells(CUBE_POINTS, CUBE_CELLS)
    w.setData(buf)
    return lit_mask(first_frame(w, Path(tempfile.mkdtemp(dir=workdir))))


def check_buffer_cells(examples):
    cube = reference_cube()

    @common(examples)
    @given(points=mesh_argument, cells=mesh_argument)
    def property(points, cells):
        note(("bufferCells", points, cells))
        w = _pykorvel.Window(160, 120, False)
        buf = _pykorvel.TetMeshBuffer()
        buf.bufferCells(CUBE_POINTS, CUBE_CELLS)
        w.setData(buf)
        if expect_clear_refusal(lambda: buf.bufferCells(points, cells)):
            # A refused call leaves the cube in place, pixel for pixel up to the orbit's drift.
            picture = lit_mask(first_frame(w, Path(tempfile.mkdtemp(dir=workdir))))
            assert np.mean(picture != cube) < 0.02, "a refused bufferCells changed the mesh"
        else:
            w.run(1)

    property()


class Subclassed(np.ndarray):
    """Arrays of a subclass take the standard item-by-item conversion."""


def laid_out(array, layout):
    if layout == "fortran":
        return np.asfortranarray(array)
    if layout == "strided":
        return np.repeat(array, 2, axis=0)[::2]
    if layout == "reversed":
        return array[::-1]
    if layout == "read-only":
        array.setflags(write=False)
    return array


def mesh_arrays(columns):
    dtypes = ["f4", "f8", ">f4", ">f8", "f2", "i4", "i8", ">i4", ">i8", "u4", "u8", "i2", "b1"]
    shapes = st.one_of(
        st.tuples(st.integers(0, 7), st.sampled_from([columns, columns, columns, 2, 3, 4, 5])),
        hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=5),
    )
    return st.tuples(hnp.arrays(dtype=st.sampled_from(dtypes), shape=shapes),
                     st.sampled_from(["c", "c", "fortran", "strided", "reversed", "read-only"])).map(
        lambda pair: laid_out(*pair))


def outcome(call):
    try:
        call()
        return "accepted"
    except TypeError:
        return "TypeError"  # the message lists the arguments' reprs, which differ by class
    except (ValueError, RuntimeError) as error:
        return f"{type(error).__name__}: {error}"


def check_array_paths(examples):
    """NumPy arrays read in place are accepted and refused exactly as the standard
    item-by-item conversion accepts and refuses the same arrays."""
    w = _pykorvel.Window(64, 48, False)
    buf = _pykorvel.TetMeshBuffer()
    w.setData(buf)

    @common(examples)
    @given(points=mesh_arrays(3), cells=mesh_arrays(4), small=st.booleans())
    def property(points, cells, small):
        if small and cells.dtype.kind in "iu" and cells.size and points.shape[:1] != (0,):
            cells = cells % max(len(points), 1)  # mostly valid indices, so that loads happen too
        note(("array paths", points.dtype.str, points.shape, points.strides, cells.dtype.str, cells.shape,
              cells.strides))
        direct = outcome(lambda: buf.bufferCells(points, cells))
        standard = outcome(lambda: buf.bufferCells(points.view(Subclassed), cells.view(Subclassed)))
        assert direct == standard, (direct, standard)
        w.run(1)

    property()


def check_window_and_run(examples):
    sizes = st.one_of(st.integers(-5, 700), st.integers(32768, 2**31 - 1), st.integers(-(2**31), -1), scalars)

    # A frame count the window takes is drawn, every frame of it: more than a few would only make
    # the run long (2**40 frames never end), so whole numbers above 2 are left to the window's
    # own tests; the rest of scalars' values are refused or taken as they come.
    frames = st.one_of(st.integers(-3, 2), scalars.filter(lambda v: not isinstance(v, int) or v <= 2))

    @common(examples)
    @given(width=sizes, height=sizes, visible=st.one_of(st.booleans(), scalars), frames=frames)
    def property(width, height, visible, frames):
        note(("Window", width, height, visible, frames))
        holder = []
        if not expect_clear_refusal(lambda: holder.append(_pykorvel.Window(width, height, visible))):
            w = holder[0]
            if frames == 0 and w is not None:
                frames = 1  # run(0) on a visible window would wait for the user
            expect_clear_refusal(lambda: w.run(frames))
            expect_clear_refusal(lambda: w.setData(frames))

    property()


def check_highlight(examples):
    axis = st.one_of(st.lists(numbers, min_size=0, max_size=5), arrays, scalars)
    radius = st.one_of(numbers, scalars)
    prefix = st.one_of(
        st.text(max_size=20).map(lambda t: "missing-dir-" + t),
        st.binary(max_size=20).map(lambda b: b"missing-\xff-" + b),
        st.integers(300, 5000).map(lambda n: "x" * n),
        st.text(max_size=5).map(lambda t: "with\0nul" + t),
        scalars,
    )

    @common(examples)
    @given(axis=axis, radius=radius, prefix=prefix)
    def property(axis, radius, prefix):
        note(("highlight", axis, radius, prefix))
        w = _pykorvel.Window(96, 72, False)
        refused = expect_clear_refusal(lambda: w.highlight(axis, radius, prefix))
        if refused:
            # The window is untouched: a real recording still starts and captures.
            first_frame(w, Path(tempfile.mkdtemp(dir=workdir)))

    property()


def check_lifetimes(examples):
    operation = st.one_of(
        st.tuples(st.just("window"), st.booleans()),
        st.tuples(st.just("buffer"), st.integers(0, 3)),
        st.tuples(st.just("drop_window"), st.integers(0, 3)),
        st.tuples(st.just("drop_buffer"), st.integers(0, 3)),
        st.tuples(st.just("set_data"), st.integers(0, 3), st.integers(0, 3)),
        st.tuples(st.just("run"), st.integers(0, 3)),
        st.tuples(st.just("fill"), st.integers(0, 3)),
        st.tuples(st.just("collect"),),
    )
    survivors = []

    @common(examples)
    @given(st.lists(operation, max_size=25))
    def property(operations):
        note(("lifetimes", operations))
        windows, buffers = [], []
        for op in operations:
            kind = op[0]
            if kind == "window" and len(windows) < 3:
                windows.append(_pykorvel.Window(64, 48, op[1]))
            elif kind == "buffer":
                expect_clear_refusal(lambda: buffers.append(_pykorvel.TetMeshBuffer()))
            elif kind == "drop_window" and windows:
                windows.pop(op[1] % len(windows))
            elif kind == "drop_buffer" and buffers:
                buffers.pop(op[1] % len(buffers))
            elif kind == "set_data" and windows and buffers:
                w, b = windows[op[1] % len(windows)], buffers[op[2] % len(buffers)]
                expect_clear_refusal(lambda: w.setData(b))
            elif kind == "run" and windows:
                windows[op[1] % len(windows)].run(1)
            elif kind == "fill" and buffers:
                b = buffers[op[1] % len(buffers)]
                expect_clear_refusal(lambda: b.bufferCells(CUBE_POINTS, CUBE_CELLS))
            elif kind == "collect":
                gc.collect()
        # Keep some alive until the interpreter exits.
        survivors.append((windows[:1], buffers[:2]))

    property()


def check_legacy_vtk(examples):
    """Legacy VTK files damaged every way (bytes changed, cut, repeated, counts rewritten), ASCII
    and binary: the native reader returns a grid or refuses with a message, and reading the
    file as a mesh does the same."""
    import vtk

    points, tets = korvel.block(1)
    grid = vtk.vtkUnstructuredGrid()
    vtk_points = vtk.vtkPoints()
    for p in np.asarray(points, dtype=float):
        vtk_points.InsertNextPoint(*p)
    grid.SetPoints(vtk_points)
    for cell in np.asarray(tets):
        grid.InsertNextCell(vtk.VTK_TETRA, 4, [int(v) for v in cell])
    field = vtk.vtkDoubleArray()
    field.SetName("T")
    for k in range(len(points)):
        field.InsertNextValue(k)
    grid.GetPointData().SetScalars(field)
    originals = []
    for version in (42, 51):
        for binary in (False, True):
            path = workdir / f"grid-{version}-{binary}.vtk"
            writer = vtk.vtkUnstructuredGridWriter()
            writer.SetFileName(str(path))
            writer.SetInputData(grid)
            writer.SetFileVersion(version)
            if binary:
                writer.SetFileTypeToBinary()
            writer.Write()
            originals.append(path.read_bytes())
    target = workdir / "damaged.vtk"
    edits = st.lists(st.tuples(st.sampled_from(["set", "cut", "repeat", "number"]), st.integers(0, 10**6),
                               st.integers(0, 255), st.sampled_from([b"0", b"-1", b"4294967296", b"99999999999",
                                                                     b"1e300", b"nan", b"", b"\n"])),
                     min_size=1, max_size=4)

    @common(examples)
    @given(original=st.sampled_from(range(len(originals))), edits=edits)
    def property(original, edits):
        data = bytearray(originals[original])
        for kind, at, value, word in edits:
            at %= max(len(data), 1)
            if kind == "set" and data:
                data[at] = value
            elif kind == "cut":
                del data[at:]
            elif kind == "repeat":
                data[at:at] = data[at:at + value]
            else:  # a count or a number replaced by another
                start = at
                while start < len(data) and not chr(data[start]).isdigit():
                    start += 1
                end = start
                while end < len(data) and chr(data[end]).isdigit():
                    end += 1
                data[start:end] = word
        note(("legacy vtk", original, edits))
        target.write_bytes(bytes(data))
        try:
            korvel._native.read_legacy_vtk(str(target))
        except (ValueError, NotImplementedError) as error:
            assert str(error)
        try:
            korvel.read(target)
        except ValueError as error:
            assert str(error)

    property()


if __name__ == "__main__":
    name, examples = sys.argv[1], int(sys.argv[2])
    try:
        globals()[f"check_{name}"](examples)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"cases: {cases}", flush=True)
