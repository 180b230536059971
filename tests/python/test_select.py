"""korvel.select: the condition language, read and applied to small meshes whose answers follow
from their geometry, and refused, clearly, for anything outside the grammar."""
import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import korvel
from korvel.core.conditions import ConditionError, mask, neighbours, where


def flattened_block():
    """A 2x2x2 block of unit cubes whose corner cube (x, y, z > 1) is crushed: the block's corner
    (2, 2, 2) pushed along the diagonal to (1.1, 1.1, 1.1), which flattens that cube's six
    tetrahedra (all around its diagonal) and no other. Fields follow the cells' places:
    temperature = 100 x per point, a vector field of length 3 per point, 'gmsh:physical' 1 below
    z = 1 and 2 above, a cell field 'pressure' = the cell's id, with a NaN at cell 0."""
    points, tets = korvel.block(2, size=2.0)
    points = points.astype(np.float64)
    centres = points[tets].mean(axis=1)
    corner = np.flatnonzero(np.all(points == 2.0, axis=1))[0]
    points[corner] = 1.1
    pressure = np.arange(len(tets), dtype=np.float64)
    pressure[0] = np.nan
    mesh = korvel.Mesh(points.astype(np.float32), tets,
                       point_data={"temperature": 100.0 * points[:, 0], "flow": np.tile([0.0, 3.0, 0.0], (len(points), 1))},
                       cell_data={"gmsh:physical": np.where(centres[:, 2] > 1, 2, 1), "pressure": pressure,
                                  "my field": np.full(len(tets), 7.0)})
    return mesh, centres


MESH, CENTRES = flattened_block()
IN_CORNER = np.all(CENTRES > 1, axis=1)
X_HIGH = CENTRES[:, 0] > 1  # the cells whose every corner has x >= 1
Z_HIGH = CENTRES[:, 2] > 1
IDS = np.arange(len(MESH.tets))
AT_X2 = np.any(MESH.points[MESH.tets][:, :, 0] == 2, axis=1)  # a corner at x = 2 (the crushed one is at 1.1)


@pytest.mark.parametrize("text, expected", [
    ("quality:scaled_jacobian < 0.2", IN_CORNER),
    ("quality:min_dihedral_angle<10", IN_CORNER),
    ("quality:aspect_ratio >= 4", IN_CORNER),
    ("0.2 <= quality:scaled_jacobian", ~IN_CORNER),
    ("-1e3 < quality:scaled_jacobian <= 2e-1", IN_CORNER),
    ("region in (2)", Z_HIGH),
    ("region in (1, 2,)", np.ones(48, bool)),
    ("region == 1", ~Z_HIGH),
    ("region not in (1)", Z_HIGH),
    ("'gmsh:physical' != 1", Z_HIGH),
    ("gmsh:physical == 2", Z_HIGH),
    ("temperature > 50", X_HIGH),  # a point field: every corner
    ("all(temperature > 50)", X_HIGH),
    ("any(temperature > 50)", np.ones(48, bool)),
    ("any(temperature > 150)", AT_X2),
    ("not any(temperature < 50)", X_HIGH),
    ("flow == 3", np.ones(48, bool)),  # vectors by their length
    ("pressure >= 0", IDS > 0),  # NaN passes no comparison ...
    ("pressure != 5", (IDS > 0) & (IDS != 5)),  # ... not even this one
    ("~(pressure >= 0)", IDS == 0),
    ("\"my field\" == 7 & id < 3", IDS < 3),
    ("id in (3, 40)", np.isin(IDS, [3, 40])),
    ("region == 2 & temperature > 50 | id == 0", (Z_HIGH & X_HIGH) | (IDS == 0)),  # & binds tighter than |
    ("region == 2 & (temperature > 50 | id == 0)", Z_HIGH & (X_HIGH | (IDS == 0))),
    ("region == 2 and not temperature > 50 or id == 0", (Z_HIGH & ~X_HIGH) | (IDS == 0)),
    ("~~(id < 10)", IDS < 10),
    ("pressure > inf | pressure < -inf", np.zeros(48, bool)),
])
def test_conditions_choose_the_cells_their_geometry_says(text, expected):
    chosen = mask(MESH, text)
    assert chosen.dtype == np.uint8 and chosen.shape == (48,)
    np.testing.assert_array_equal(chosen, expected.astype(np.uint8), err_msg=text)
    # Written back out, a condition reads as itself.
    assert where(str(where(text))) == where(text)


def test_long_flat_chains_apply_and_deep_nesting_is_refused_as_a_condition():
    """A thousand alternatives are one flat chain however they are joined; nesting is bounded
    with a ConditionError, not the interpreter's RecursionError."""
    ids = range(0, 48, 2)
    chained = " | ".join(f"id == {i % 48}" for i in range(1000))
    assert np.array_equal(mask(MESH, chained), np.ones(48, np.uint8))
    assert np.array_equal(mask(MESH, " & ".join(["id < 40"] * 1000)), (IDS < 40).astype(np.uint8))
    joined = where("id == 0")
    for i in ids:
        joined = joined | f"id == {i}"
    assert np.array_equal(mask(MESH, joined), np.isin(IDS, ids).astype(np.uint8))
    assert np.array_equal(mask(MESH, "(" * 100 + "id < 3" + ")" * 100), (IDS < 3).astype(np.uint8))
    for deep in ["(" * 2000 + "id < 3" + ")" * 2000, "~" * 2000 + "id < 3", "any(" * 200 + "temperature > 1" + ")" * 200]:
        with pytest.raises(ConditionError, match="nests more than 100 deep"):
            where(deep)


def test_conditions_combine_as_objects_and_text():
    combined = korvel.cells([12, 40]) | "region == 1"
    assert combined == where("id in (12, 40) | region == 1")
    np.testing.assert_array_equal(combined.mask(MESH), (np.isin(IDS, [12, 40]) | ~Z_HIGH).astype(np.uint8))
    assert ("region == 2" & ~korvel.cells([47])) == where("region == 2 & ~(id in (47))")
    given_mask = np.zeros(48, bool)
    given_mask[[1, 2]] = True
    np.testing.assert_array_equal(mask(MESH, given_mask), given_mask)
    assert repr(where("id<3")) == "korvel.where('id < 3')"


@pytest.mark.parametrize("text, words", [
    ("temprature > 300", "unknown field 'temprature': this mesh's fields are flow, gmsh:physical, my field, "
                         "pressure, temperature"),
    ("quality:skew < 0.2", "unknown quality measure 'skew'"),
    ("quality: < 0.2", "quality: needs a name after the colon"),
    ("quality:scaled_jacobian => 0.2", "unknown operator '=>': use '>='"),
    ("region = 2", "unknown operator '=': use '=='"),
    ("region == 2 && id < 3", "unknown operator '&&': use '&'"),
    ("id ** 2 > 3", "unknown operator '**'"),
    ("region in (7, 2)", "no region 7 in this mesh (its regions: 1, 2)"),
    ("id == 48", "no cell 48: this mesh's cells are 0 to 47"),
    ("id in (1.5)", "cell ids are whole numbers, not 1.5"),
    ("any(region == 1)", "any(...) and all(...) hold conditions on point fields; region is per cell"),
    ("all(pressure > 1)", "pressure is a cell field"),
    ("any(all(temperature > 1))", "any(...) and all(...) do not nest: any(all(temperature > 1))"),
    ("region in (2", "expected ',' or ')' to close the '(' at column 11, found the end"),
    ("(id < 3", "expected ')' to close the '(' at column 1"),
    ("quality:scaled_jacobian <", "expected a number, found the end"),
    ("temperature > 'hot'", "expected a number, found \"'hot'\""),
    ("1 < 2", "expected a field, region, id or quality:<measure>, found '2'"),
    ("region 2", "expected a comparison (< <= > >= == !=) or 'in', found '2'"),
    ("id < 3 id > 4", "expected '&', '|' or the end, found 'id' (at column 8"),
    ("   ", "the condition is empty"),
    ("'gmsh:physical > 1", "the quoted name starting at"),
    ("max(temperature) > 3", "max(...) is not part of conditions"),
    ("__import__('os').system('rm -rf /')", "looks like code"),
    ("temperature.__class__ > 1", "looks like code"),
    ("open('/etc/passwd')", "looks like code"),
    ("[c for c in cells]", "looks like code"),
    ("x; import os", "looks like code"),
    ("__class__ > 1", "'__class__' is not a field name"),
    ("lambda: 1", "looks like code"),
])
def test_what_is_not_a_condition_is_an_error_naming_it(text, words):
    with pytest.raises(ConditionError) as error:
        mask(MESH, text)
    message = str(error.value)
    assert words in message
    assert "\n" not in message


def test_region_needs_a_mesh_with_regions():
    with pytest.raises(ConditionError, match="this mesh carries no region ids"):
        mask(korvel.block(1), "region == 1")


@pytest.mark.parametrize("spec, error", [
    (42, TypeError), (np.zeros(5, np.float32), TypeError), (np.zeros(47, bool), ValueError),
])
def test_where_takes_text_conditions_or_masks(spec, error):
    with pytest.raises(error):
        mask(MESH, spec)


@settings(max_examples=400, deadline=None)
@given(st.text(alphabet="()&|~!<>=,.'\"_:-+ 0123456789eEinotalyqurgdspmfxj", max_size=40))
def test_any_text_is_read_as_a_condition_or_refused_as_one(text):
    """Whatever is typed, the parser either reads a condition or raises ConditionError: it never
    fails in another way, and never runs anything."""
    try:
        condition = where(text)
    except ConditionError:
        return
    assert where(str(condition)) == condition


def test_the_neighbours_of_a_cell_share_a_corner_with_it():
    points, tets = korvel.block(3)
    for cell in (0, 77, len(tets) - 1):
        around = neighbours((points, tets), cell)
        shared = np.array([len(set(t) & set(tets[cell])) > 0 for t in tets])
        shared[cell] = False
        np.testing.assert_array_equal(around, shared)
    with pytest.raises(ValueError, match="no cell 162"):
        neighbours((points, tets), 162)
