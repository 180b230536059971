"""TetMeshBuffer from Python: conversions, refusals that keep the mesh, shared ownership."""
import numpy as np
import pytest

import _pykorvel
import korvel
from conftest import lit_mask, run_python

DEFAULT_POINTS = [[-0.5, -0.5, -0.5], [0.5, -0.5, -0.5], [0.0, -0.5, 0.5], [0.0, 0.5, 0.0]]

# The package's cube of six tetrahedra, as plain lists: it fills much more of the picture than
# one tetrahedron.
CUBE_POINTS, CUBE_CELLS = (array.tolist() for array in korvel.block(1))


class SubArray(np.ndarray):
    """Arrays of a subclass are read item by item, like any other sequence."""


def show(window, points=CUBE_POINTS, cells=CUBE_CELLS):
    """Fills a new buffer with the mesh, gives it to the window and returns it."""
    buf = _pykorvel.TetMeshBuffer()
    buf.bufferCells(points, cells)
    window.setData(buf)
    return buf


def same_picture(a, b, tolerance=0.02):
    """The lit areas agree to within `tolerance` of the frame (the orbit may have moved a
    degree or two between two captures)."""
    return np.mean(lit_mask(a) != lit_mask(b)) < tolerance


@pytest.fixture
def cube_frame(small_frame):
    return small_frame(show)


@pytest.fixture
def default_frame(small_frame):
    return small_frame()


def test_cube_and_default_tetrahedron_look_different(cube_frame, default_frame):
    assert lit_mask(cube_frame).mean() > 1.5 * lit_mask(default_frame).mean() > 0
    assert not same_picture(cube_frame, default_frame)


@pytest.mark.parametrize(
    "points, cells",
    [
        (CUBE_POINTS, CUBE_CELLS),
        (tuple(tuple(p) for p in CUBE_POINTS), tuple(tuple(c) for c in CUBE_CELLS)),
        (np.array(CUBE_POINTS, dtype=np.float64), np.array(CUBE_CELLS, dtype=np.int64)),
        (np.array(CUBE_POINTS, dtype=np.float32), np.array(CUBE_CELLS, dtype=np.int32)),
        (np.asfortranarray(np.array(CUBE_POINTS, dtype=np.float32)), np.array(CUBE_CELLS, dtype=np.uint8)),
        ([[np.float32(v) for v in p] for p in CUBE_POINTS], [[np.int16(i) for i in c] for c in CUBE_CELLS]),
        ([[int(v) for v in p] for p in CUBE_POINTS], CUBE_CELLS),
        (np.array(CUBE_POINTS, dtype=">f4"), np.array(CUBE_CELLS, dtype=">i8")),
        (np.repeat(np.array(CUBE_POINTS, dtype=np.float64), 2, axis=0)[::2], np.repeat(np.array(CUBE_CELLS), 2, axis=1)[:, ::2]),
        (np.array(CUBE_POINTS, dtype=np.float32).view(SubArray), np.array(CUBE_CELLS, dtype=np.int32).view(SubArray)),
        (np.array(CUBE_POINTS, dtype=np.float16), np.array(CUBE_CELLS, dtype=np.float32)),
    ],
    ids=["lists", "tuples", "float64-int64", "float32-int32", "fortran-uint8", "numpy-scalars", "int-coordinates",
         "big-endian", "strided", "ndarray-subclass", "float16-float32"],
)
def test_sequences_of_any_kind_give_the_same_mesh(points, cells, small_frame, cube_frame):
    assert same_picture(small_frame(lambda w: show(w, points, cells)), cube_frame)


BAD_ARGUMENTS = [
    ([[0, 0]] * 4, [[0, 1, 2, 3]]),
    ([[0, 0, 0, 0]] * 4, [[0, 1, 2, 3]]),
    (DEFAULT_POINTS, [[0, 1, 2]]),
    (DEFAULT_POINTS, [[0, 1, 2, 3, 0]]),
    (DEFAULT_POINTS, [[0.0, 1.0, 2.0, 3.0]]),
    (DEFAULT_POINTS, [[0, 1, 2, np.float64(3)]]),
    (DEFAULT_POINTS, [[0, 1, 2, 2**31]]),
    (DEFAULT_POINTS, np.array([[0, 1, 2, 3]], dtype=np.float64)),
    (DEFAULT_POINTS, np.array([[0, 1, 2, 2**31]], dtype=np.int64)),
    (DEFAULT_POINTS, np.array([[0, 1, 2, -(2**31) - 1]], dtype=np.int64)),
    (np.zeros((4, 2), dtype=np.float32), np.array([[0, 1, 2, 3]], dtype=np.int32)),
    (np.zeros((4, 3), dtype=np.float32), np.array([[0, 1, 2]], dtype=np.int32)),
    (np.zeros((4, 3), dtype=np.float32), np.array([0, 1, 2, 3], dtype=np.int32)),
    (np.zeros((4, 3), dtype=np.float32), np.array([["0", "1", "2", "3"]])),
    (DEFAULT_POINTS, [[0, 1, 2, -(2**31) - 1]]),
    ("abc", [[0, 1, 2, 3]]),
    (DEFAULT_POINTS, "0123"),
    (DEFAULT_POINTS, b"0123"),
    ([["a", 0, 0]] * 4, [[0, 1, 2, 3]]),
    ([[None, 0, 0]] * 4, [[0, 1, 2, 3]]),
    (None, None),
    (5, [[0, 1, 2, 3]]),
]


def test_refused_arguments_raise_type_error_and_keep_the_mesh(small_frame, cube_frame):
    def attempt(w):
        buf = show(w)
        for points, cells in BAD_ARGUMENTS:
            with pytest.raises(TypeError, match="incompatible function arguments"):
                buf.bufferCells(points, cells)
        with pytest.raises(TypeError):
            buf.bufferCells(DEFAULT_POINTS)
        with pytest.raises(TypeError):
            buf.bufferCells(arg0=DEFAULT_POINTS, arg1=[[0, 1, 2, 3]])
        # An out-of-range index is a value error that names the cell and the index.
        for cells, where in [([[0, 1, 2, 3], [0, 1, 2, 8]], "cell 1 has vertex index 8"),
                             ([[0, -1, 2, 3]], "cell 0 has vertex index -1")]:
            with pytest.raises(ValueError, match=where):
                buf.bufferCells(CUBE_POINTS, cells)
        with pytest.raises(ValueError, match="outside \\[0, 0\\)"):
            buf.bufferCells([], [[0, 0, 0, 0]])

    assert same_picture(small_frame(attempt), cube_frame)


@pytest.mark.parametrize(
    "points, cells",
    [
        ([], []),
        (np.zeros((0, 3)), np.zeros((0, 4), dtype=np.int32)),
        (DEFAULT_POINTS, []),
        ([[1, 2, 3]], [[0, 0, 0, 0]]),
        ([[1, 2, 3]] * 4, [[0, 1, 2, 3]]),
    ],
    ids=["empty", "empty-arrays", "no-cells", "single-point", "coincident-points"],
)
def test_meshes_that_draw_nothing(points, cells, small_frame):
    assert not lit_mask(small_frame(lambda w: show(w, points, cells))).any()


def test_non_finite_coordinates_do_not_hide_the_mesh(small_frame, cube_frame):
    points = [[float("nan"), 0.0, float("inf")]] + CUBE_POINTS
    cells = [[i + 1 for i in c] for c in CUBE_CELLS]
    assert same_picture(small_frame(lambda w: show(w, points, cells)), cube_frame)


def test_window_keeps_drawing_a_buffer_python_dropped(small_frame, cube_frame):
    def load_then_drop(w):
        buf = show(w)
        del buf  # only the window holds it now

    assert same_picture(small_frame(load_then_drop), cube_frame)


def test_refilling_an_attached_buffer_shows_the_new_mesh(small_frame, cube_frame):
    def refill(w):
        buf = _pykorvel.TetMeshBuffer()
        w.setData(buf)
        w.setData(buf)
        w.run(2)
        buf.bufferCells(CUBE_POINTS, CUBE_CELLS)

    assert same_picture(small_frame(refill), cube_frame)


def test_set_data_refuses_what_is_not_a_buffer_and_keeps_the_mesh(small_frame, cube_frame):
    def attempt(w):
        buf = show(w)
        for bad in (None, w, [buf], 3):
            with pytest.raises(TypeError):
                w.setData(bad)
        with pytest.raises(TypeError):
            w.setData(buf, buf)

    assert same_picture(small_frame(attempt), cube_frame)


def test_buffers_and_windows_in_any_order():
    result = run_python(
        """
        import gc, _pykorvel
        try:
            _pykorvel.TetMeshBuffer()
        except RuntimeError as error:
            print("before:", error)

        w1 = _pykorvel.Window(160, 120, False)
        b1 = _pykorvel.TetMeshBuffer()
        w2 = _pykorvel.Window(160, 120, False)
        b2 = _pykorvel.TetMeshBuffer()
        w2.setData(b2)
        try:
            w2.setData(b1)
        except ValueError as error:
            print("foreign:", error)
        w1.setData(b1)
        w1.run(1); w2.run(1)
        del w1
        gc.collect()
        try:
            b1.bufferCells([[0, 0, 0]] * 4, [[0, 1, 2, 3]])
        except RuntimeError as error:
            print("orphan:", error)
        w2.run(1)
        del b1, w2
        gc.collect()
        del b2
        print("done")
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "before: TetMeshBuffer needs an OpenGL context: create a Window first"
    assert lines[1].startswith("foreign: this TetMeshBuffer belongs to another Window")
    assert lines[2].startswith("orphan: this TetMeshBuffer's Window has been destroyed")
    assert lines[3] == "done" and result.stderr == ""
