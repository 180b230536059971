"""A mesh drawn from its pieces on a real Dask LocalCluster of four worker processes (and by
local worker processes): pieces written by VTK's own piece writer (with ghost cells) and by
korvel's splitter (with global point numbers), each picture compared pixel by pixel with the
picture of the whole mesh read and drawn by one process; a worker killed mid-picture; a piece that
cannot be read; what each worker holds against the size of its pieces."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import korvel
from conftest import load_png, local_cluster, run_python, without_display
from korvel.parallel import pieces as drawing

SIZE = (240, 180)

# A block of 10 x 10 x 10 voxels as tetrahedra (5 each: 5,000 cells), the point field T = x + 2y + 3z
# and the cell field c, written by VTK into 4 pieces with one layer of ghost cells each.
VTK_WRITER = """
    import sys
    import vtk

    image = vtk.vtkImageData()
    image.SetDimensions(11, 11, 11)
    image.SetSpacing(0.1, 0.1, 0.1)
    tets = vtk.vtkDataSetTriangleFilter()
    tets.SetInputData(image)
    tets.Update()
    grid = tets.GetOutput()
    field = vtk.vtkDoubleArray()
    field.SetName("T")
    for i in range(grid.GetNumberOfPoints()):
        x, y, z = grid.GetPoint(i)
        field.InsertNextValue(x + 2 * y + 3 * z)
    grid.GetPointData().AddArray(field)
    cells = vtk.vtkDoubleArray()
    cells.SetName("c")
    for i in range(grid.GetNumberOfCells()):
        cells.InsertNextValue(i % 7)
    grid.GetCellData().AddArray(cells)
    piece = vtk.vtkExtractUnstructuredGridPiece()
    piece.SetInputData(grid)
    writer = vtk.vtkXMLPUnstructuredGridWriter()
    writer.SetFileName(sys.argv[1])
    writer.SetInputConnection(piece.GetOutputPort())
    writer.SetNumberOfPieces(4)
    writer.SetStartPiece(0)
    writer.SetEndPiece(3)
    writer.SetGhostLevel(1)
    assert writer.Write() == 1
"""


@pytest.fixture(scope="module")
def cluster():
    with local_cluster(4) as client:
        yield client


def block_mesh(n):
    points, tets = korvel.block(n)
    points = points.astype(np.float64)
    return korvel.Mesh(points=points, tets=tets,
                       point_data={"T": points[:, 0] + 2 * points[:, 1] + 3 * points[:, 2]},
                       cell_data={"c": (np.arange(len(tets)) % 7).astype(np.float64)})


@pytest.fixture(scope="module")
def partitioned(tmp_path_factory):
    """{"vtk": the .pvtu VTK wrote (ghost cells, no global ids), "split": korvel's (global ids)}."""
    folder = tmp_path_factory.mktemp("pieces")
    vtk_file = folder / "vtk" / "block.pvtu"
    vtk_file.parent.mkdir()
    pytest.importorskip("vtk")
    written = run_python(VTK_WRITER.replace("sys.argv[1]", repr(str(vtk_file))))
    assert written.returncode == 0, written.stderr
    split_file = folder / "split" / "block.pvtu"
    split_file.parent.mkdir()
    drawing.split(block_mesh(10), 4, split_file)
    return {"vtk": str(vtk_file), "split": str(split_file)}


def test_the_pieces_are_what_was_split(partitioned):
    vtk_pieces = [korvel.read(path) for path in korvel.pieces(partitioned["vtk"]).paths]
    assert sum("vtkGhostType" in mesh.cell_data for mesh in vtk_pieces) == 4  # the case the seams must survive
    for writer, source in partitioned.items():
        paths = korvel.pieces(source).paths
        assert len(paths) == 4
        cells = sum(len(drawing.read_piece(path).tets) for path in paths)
        assert cells == len(korvel.read(source).tets) == {"vtk": 5000, "split": 6000}[writer]


def test_a_split_never_writes_over_what_it_splits(tmp_path):
    # The pieces of run.pvtu are run_0.vtu, run_1.vtu, ...: splitting run_1.vtu into run.pvtu
    # would replace the file being read before its last piece is written.
    source = tmp_path / "run_1.vtu"
    korvel.Mesh(*korvel.block(3)).to_meshio().write(source)
    before = source.read_bytes()
    with pytest.raises(ValueError, match="is a file being read"):
        drawing.split(str(source), 2, tmp_path / "run.pvtu")
    assert source.read_bytes() == before and sorted(p.name for p in tmp_path.iterdir()) == ["run_1.vtu"]
    assert drawing.split(str(source), 2, tmp_path / "other.pvtu") == [str(tmp_path / "other_0.vtu"),
                                                                       str(tmp_path / "other_1.vtu")]


# Each look as Scene.add takes it; the one-process picture of the whole mesh is the truth.
LOOKS = {
    "plain": dict(),
    "edges and a point field": dict(edges=True, color="T"),
    "cut, a cell field": dict(clip="x<0.45", color="c", edges=True),
    "where, with a ghost hull": dict(where="T > 2.5", color="T"),
    "shrink under a cut": dict(shrink=0.7, clip="y<0.6"),
    "slices": dict(slice="x=0.37,z=0.5", color="T"),
    "level surfaces": dict(contour="T"),
    "see-through": dict(opacity=0.3, color="c"),
}


def picture(source, look, **place):
    scene = korvel.Scene(size=SIZE)
    scene.add(source, **look)
    return scene.snapshot(view="iso", **place).array


def assert_same_picture(ours, truth, see_through=False):
    """Equal pixel for pixel; with see-through layers, equal but for at most one level of a
    channel in at most 0.1% of the pixels: their sums are added in another order when the
    faces come from the pieces."""
    assert ours.shape == truth.shape
    lit = np.any(truth[..., :3] != truth[0, 0, :3], axis=2)
    assert lit.mean() > 0.2  # a picture of something
    if not see_through:
        assert np.array_equal(ours, truth), f"{np.count_nonzero(np.any(ours != truth, axis=2))} pixels differ"
        return
    difference = np.abs(ours.astype(int) - truth.astype(int)).max(axis=2)
    assert difference.max() <= 1, f"{np.count_nonzero(difference > 1)} pixels differ by up to {difference.max()}"
    assert np.count_nonzero(difference) <= 0.001 * difference.size, np.count_nonzero(difference)


@pytest.mark.parametrize("writer", ["vtk", "split"])
@pytest.mark.parametrize("look", list(LOOKS), ids=list(LOOKS))
def test_the_pieces_composited_are_the_one_process_picture(partitioned, cluster, writer, look):
    source = partitioned[writer]
    truth = picture(korvel.read(source), LOOKS[look])
    ours = picture(korvel.pieces(source, client=cluster), LOOKS[look])
    assert_same_picture(ours, truth, see_through="opacity" in LOOKS[look] or "where" in LOOKS[look])


def test_the_seams_are_found_by_ids_and_by_coordinates_alike(partitioned, tmp_path):
    # The splitter cuts the block into 4 slabs of 1,500 cells (2.5 layers of cubes each): the faces
    # between them are left out whether matched by the pieces' global point numbers or, once
    # those are taken away, by the corners' coordinates, and the block's outside is what is left.
    import meshio

    plan = drawing.LayerPlan("faces")
    numbered = korvel.pieces(partitioned["split"], jobs=2)
    bare = []
    for path in numbered.paths:
        mesh = korvel.read(path)
        assert "GlobalPointIds" in mesh.point_data
        bare.append(str(tmp_path / os.path.basename(path)))
        meshio.write(bare[-1], meshio.Mesh(mesh.points, [("tetra", mesh.tets)]))
    seams = []
    for source in (numbered, korvel.pieces(bare, jobs=2)):
        gathered = drawing.gather(source, [plan])
        seams.append(gathered.seam_triangles)
        assert len(gathered.soups[0]) == 6 * 10 * 10 * 2  # the block's own outside, alone
    assert seams[0] == seams[1] and seams[0][0] > 2 * 3 * 10 * 10 * 2  # 3 seams at least as large as a square


def test_an_orbit_of_pieces_is_the_orbit_of_the_whole(partitioned, cluster, tmp_path):
    look = dict(size=(96, 72), color="T", clip="z<0.7", colorbar=False)
    whole = korvel.record(korvel.read(partitioned["split"]), tmp_path / "one", **look)
    ours = korvel.record(partitioned["split"], tmp_path / "two", client=cluster, **look)
    assert len(ours.frames) == len(whole.frames)
    for number in (0, 133, len(whole.frames) - 1):
        assert_same_picture(load_png(ours.frames[number]), load_png(whole.frames[number]))


def hold_the_first_piece(marker):
    """A worker plugin that stops the first worker to start drawing a piece (it writes its
    process id to `marker` and sleeps), so that the test can kill it mid-picture."""
    from distributed.diagnostics.plugin import WorkerPlugin

    class HoldFirstPiece(WorkerPlugin):
        name = "korvel-test-hold-first-piece"

        def transition(self, key, start, finish, **kwargs):
            if finish != "executing" or "piece_parts" not in str(key):
                return
            try:
                handle = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                return
            os.write(handle, str(os.getpid()).encode())
            os.close(handle)
            time.sleep(120)

    return HoldFirstPiece()


def test_a_worker_killed_mid_picture_still_gives_the_picture(partitioned, cluster, tmp_path):
    marker = tmp_path / "held"
    cluster.register_plugin(hold_the_first_piece(str(marker)))
    try:
        found = {}
        run = threading.Thread(target=lambda: found.update(picture=korvel.snapshot(
            partitioned["vtk"], tmp_path / "p.png", size=SIZE, edges=True, color="T", client=cluster).array))
        run.start()
        deadline = time.monotonic() + 60
        while not (marker.exists() and marker.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        os.kill(int(marker.read_text()), signal.SIGKILL)
        run.join(timeout=120)
        assert not run.is_alive() and "picture" in found
    finally:
        cluster.unregister_worker_plugin("korvel-test-hold-first-piece")
    truth = korvel.snapshot(korvel.read(partitioned["vtk"]), size=SIZE, edges=True, color="T").array
    assert_same_picture(found["picture"], truth)
    assert_same_picture(load_png(tmp_path / "p.png"), truth)
    deadline = time.monotonic() + 60
    while len(cluster.scheduler_info()["workers"]) < 4 and time.monotonic() < deadline:
        time.sleep(0.1)


def test_a_local_worker_killed_has_its_piece_drawn_by_another(partitioned, tmp_path):
    psutil = pytest.importorskip("psutil")
    found = {}
    run = threading.Thread(target=lambda: found.update(picture=korvel.snapshot(
        partitioned["split"], size=SIZE, edges=True, color="T", jobs=2).array))
    run.start()
    killed = None
    deadline = time.monotonic() + 60
    while killed is None and run.is_alive() and time.monotonic() < deadline:
        for child in psutil.Process().children(recursive=True):
            try:
                if "korvel.parallel._batch_worker" in " ".join(child.cmdline()):
                    child.kill()
                    killed = child.pid
                    break
            except psutil.NoSuchProcess:
                continue
        time.sleep(0.01)
    run.join(timeout=120)
    assert killed is not None and not run.is_alive()
    truth = korvel.snapshot(korvel.read(partitioned["split"]), size=SIZE, edges=True, color="T").array
    assert_same_picture(found["picture"], truth)


@pytest.mark.parametrize("where", ["cluster", "local"])
def test_a_piece_that_cannot_be_read_is_named_and_nothing_is_written(partitioned, cluster, tmp_path, where):
    folder = tmp_path / "broken"
    folder.mkdir()
    paths = drawing.split(block_mesh(4), 3, folder / "b.pvtu")
    with open(paths[1], "r+b") as file:  # the middle piece, cut short
        file.truncate(os.path.getsize(paths[1]) // 2)
    target = tmp_path / "out.png"
    options = dict(client=cluster) if where == "cluster" else dict(jobs=2)
    with pytest.raises(ValueError, match=r"piece b_1\.vtu cannot be read"):
        korvel.snapshot(folder / "b.pvtu", target, size=SIZE, **options)
    assert sorted(os.listdir(tmp_path)) == ["broken"]


def test_each_worker_holds_in_proportion_to_its_pieces(tmp_path, cluster):
    mesh = block_mesh(24)  # 82,944 cells
    whole_bytes = sum(np.asarray(a).nbytes for a in (mesh.points, mesh.tets, *mesh.point_data.values(),
                                                     *mesh.cell_data.values()))
    peaks = {}
    plan = drawing.LayerPlan("faces", color="T", range=(0.0, 6.0))
    splits = {}
    for count in (2, 8):
        (tmp_path / f"{count}").mkdir()
        drawing.split(mesh, count, tmp_path / f"{count}" / "m.pvtu")
        splits[count] = korvel.pieces(tmp_path / f"{count}" / "m.pvtu", client=cluster)
        drawing.gather(splits[count], [plan])  # what a worker loads once, before the first piece
    for count, split in splits.items():
        results = drawing.gather(split, [plan], measure=True).results
        for result in results:
            # Its piece's arrays, a few times over, and a fixed allowance for what any task makes.
            assert result.traced_peak < 4 * result.array_bytes + 2**20, (result.traced_peak, result.array_bytes)
        peaks[count] = max(r.traced_peak for r in results)
    # What a task held at its most in Python's and NumPy's allocations (the native surface search's
    # own are not traced) follows its piece: a quarter of the piece, clearly less memory (not a
    # quarter: every slab's faces across the block are as large whatever the count, and a task has
    # a fixed part that grows with what the worker ran before), and the biggest piece's task holds
    # less than the whole mesh's arrays.
    assert peaks[8] < 0.75 * peaks[2] and peaks[2] < whole_bytes


def korvel_command(*arguments):
    return subprocess.run([sys.executable, "-m", "korvel", *map(str, arguments)], capture_output=True, text=True,
                          env=without_display(), timeout=180)


def test_the_commands_draw_pieces_on_local_processes_and_on_the_scheduler(partitioned, cluster, tmp_path):
    source = partitioned["split"]
    done = korvel_command("snapshot", source, "-o", tmp_path / "cli.png", "--size", f"{SIZE[0]}x{SIZE[1]}",
                          "--jobs", "2", "--clip", "x<0.45", "--color", "T")
    assert done.returncode == 0, done.stderr
    assert "4 pieces" in done.stdout
    truth = korvel.snapshot(korvel.read(source), size=SIZE, clip="x<0.45", color="T").array
    assert_same_picture(load_png(tmp_path / "cli.png"), truth)

    done = korvel_command("record", source, "-o", tmp_path / "frames", "--size", "96x72", "--no-colorbar",
                          "--color", "T", "--scheduler", cluster.scheduler_info()["address"])
    assert done.returncode == 0, done.stderr
    assert "4 pieces" in done.stdout
    from korvel.render.single import record_frames

    (tmp_path / "whole").mkdir()
    for frame in record_frames(korvel.read(source), tmp_path / "whole", [0, 400], size=(96, 72), colorbar=False,
                               color="T"):
        assert_same_picture(load_png(tmp_path / "frames" / frame.name), load_png(frame))


@pytest.mark.parametrize("command", ["snapshot", "record"])
def test_a_look_the_pieces_cannot_show_is_the_users_mistake_in_one_line(partitioned, tmp_path, command):
    # Found by the workers (the pieces are never read here), and said as a mistake of the command's.
    done = korvel_command(command, partitioned["split"], "-o", tmp_path / "out.png" if command == "snapshot"
                          else tmp_path / "frames", "--size", "96x72", "--jobs", "2", "--color", "nope")
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("korvel: error: no field 'nope'") and done.stderr.count("\n") == 1, done.stderr


@pytest.mark.parametrize("look, message", [
    (dict(where=korvel.cells([1, 2])), "each piece numbers its own"),
    (dict(glyphs="T"), "glyphs= is not drawn from pieces"),
    (dict(clip="x<0.5", crinkle=False), "smooth clip"),
    (dict(where="T > 1e9"), "the condition given keeps no cells of the pieces"),
])
def test_what_pieces_cannot_show_is_refused(partitioned, look, message):
    with pytest.raises(ValueError, match=message):
        korvel.Scene(size=SIZE).add(korvel.pieces(partitioned["split"], jobs=1), **look)


# Composited by depth, each worker draws its own pieces with the shared camera and framing, and of
# each pixel the nearest is kept. The camera is the one process's to the bit; the pixels differ only
# on lines one pixel wide where pieces meet or end on screen: the 4 samples of such a pixel are
# averaged by each piece's drawing apart, over its own background, where one process averages them
# over both pieces. Lines, not areas: at twice the size, the share of the picture that differs halves.
OPAQUE_LOOKS = {name: look for name, look in LOOKS.items() if "opacity" not in look and "where" not in look}
OPAQUE_LOOKS["where, no hull"] = dict(where="T > 2.5", context="none", color="T")


@pytest.mark.parametrize("look", list(OPAQUE_LOOKS), ids=list(OPAQUE_LOOKS))
def test_the_pieces_composited_by_depth_differ_from_one_process_on_seam_lines_alone(partitioned, cluster, look):
    source = partitioned["split"]
    shares = []
    for size in (SIZE, (2 * SIZE[0], 2 * SIZE[1])):
        truth_scene = korvel.Scene(size=size)
        truth_scene.add(korvel.read(source), **OPAQUE_LOOKS[look])
        truth = truth_scene.snapshot(view="iso")
        scene = korvel.Scene(size=size)
        scene.add(korvel.pieces(source, client=cluster, composite="depth"), **OPAQUE_LOOKS[look])
        ours = scene.snapshot(view="iso")
        assert ours.camera == truth.camera
        lit = np.any(truth.array[..., :3] != truth.array[0, 0, :3], axis=2)
        differ = np.any(ours.array != truth.array, axis=2)
        shares.append(differ.sum() / lit.sum())
        # What was sent: from each piece, a colour (4 bytes) and a depth (4) for each pixel of its drawing.
        assert drawing.last_composite.bytes_moved == 4 * 8 * scene._mesh_width * size[1]
    assert shares[0] < 0.12 and shares[1] < 0.65 * shares[0], shares


def test_depth_compositing_refuses_what_is_see_through(partitioned):
    parts = korvel.pieces(partitioned["split"], jobs=1, composite="depth")
    for look in (dict(opacity=0.5), dict(where="T > 2.5")):  # a condition's hull is see-through
        with pytest.raises(ValueError, match="composite='depth' draws opaque layers only"):
            korvel.Scene(size=SIZE).add(parts, **look)
    with pytest.raises(ValueError, match="composite is 'gather' or 'depth'"):
        korvel.pieces(partitioned["split"], composite="sorted")
