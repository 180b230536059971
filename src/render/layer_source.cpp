#include "render/layer_source.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "mesh/volume_cells.h"
#include "render/volume_integral.h"

namespace korvel {

namespace {

// "values must have one entry per cell: 6, not 5"
void checkCount(const char* what, std::size_t given, std::size_t wanted, const char* per) {
    if (given != wanted) {
        throw std::invalid_argument(std::string(what) + " must have one entry per " + per + ": " +
                                    std::to_string(wanted) + ", not " + std::to_string(given));
    }
}

void checkPerCell(const HeldArray<std::uint8_t>& mask, std::size_t cells, const char* what) {
    if (!mask.empty() && mask.size() != cells)
        throw std::invalid_argument(std::string(what) + " has one entry per cell: " + std::to_string(cells));
}

void checkTriangles(const Triangles& triangles) {
    const std::size_t corners = triangles.corners.size();
    if (corners % 3 != 0) {
        throw std::invalid_argument("triangle corners have shape (3T, 3): " + std::to_string(corners) +
                                    " is not a multiple of 3");
    }
    if (!triangles.values.empty() && triangles.values.size() != corners)
        throw std::invalid_argument("triangle values have one entry per corner: " + std::to_string(corners));
    if (!triangles.cells.empty() && triangles.cells.size() != corners / 3) {
        throw std::invalid_argument("triangle cells have one entry per triangle: " +
                                    std::to_string(corners / 3));
    }
    if (!triangles.edgeFlags.empty() && triangles.edgeFlags.size() != corners / 3) {
        throw std::invalid_argument("triangle edge flags have one entry per triangle: " +
                                    std::to_string(corners / 3));
    }
}

void checkValues(const HeldArray<float>& values, std::size_t points, std::size_t cells, bool perCell) {
    if (values.empty()) return;
    checkCount("values", values.size(), perCell ? cells : points, perCell ? "cell" : "point");
}

}  // namespace

TriangleSoup Triangles::soup() const {
    TriangleSoup soup;
    soup.positions.assign(corners.view.begin(), corners.view.end());
    soup.values.assign(values.view.begin(), values.view.end());
    soup.cellOfTriangle.assign(cells.view.begin(), cells.view.end());
    soup.edgeFlags.assign(edgeFlags.view.begin(), edgeFlags.view.end());
    soup.outward = outward;
    return soup;
}

LayerSource::LayerSource(MeshCells cells) {
    const std::size_t count = cells.cells.size();
    if (cells.valueSource == ValueSource::None) {
        cells.values = {};
    } else {
        const bool perCell = cells.valueSource == ValueSource::PerCell;
        checkCount("values", cells.values.size(), perCell ? count : cells.positions.size(),
                   perCell ? "cell" : "point");
    }
    checkPerCell(cells.edgeMasks, count, "an edge mask");
    checkPerCell(cells.keep, count, "a mask");
    m_kind = std::move(cells);
}

LayerSource::LayerSource(FieldVolume volume) {
    // The cells' own checks, and the look's: what the transfer table refuses.
    m_kind = LayerSource(volume.cells).kind();
    volume.cells = std::get<MeshCells>(m_kind);
    transferTable(volume.look.table, volume.look.opacity, volume.look.unitLength, 2);
    m_kind = std::move(volume);
}

LayerSource::LayerSource(Triangles triangles) {
    checkTriangles(triangles);
    m_kind = std::move(triangles);
}

LayerSource::LayerSource(Slices slices) {
    checkTriangles(slices.shown);
    checkValues(slices.values, slices.positions.size(), slices.cells.size(), slices.perCell);
    for (const auto& [origin, normal] : slices.planes) {
        const float length = glm::length(normal);
        if (!(std::isfinite(length) && length > 0.0f) || !std::isfinite(glm::dot(origin, Vec3(1.0f))))
            throw std::invalid_argument("a slice's plane must be finite, with a normal that is not zero");
    }
    m_kind = std::move(slices);
}

void checkStyle(const LayerStyle& style) {
    if (!(style.opacity > 0.0f && style.opacity <= 1.0f))
        throw std::invalid_argument("opacity lies in (0, 1]");
    if (style.table.size() % 3 != 0)
        throw std::invalid_argument("a colour table is whole RGB triples: K x 3 bytes");
}

void showSource(SceneRenderer& renderer, std::size_t index, const LayerSource& source, bool frameWhatIsKept,
                SurfaceSearch* search) {
    if (const auto* mesh = source.as<MeshCells>()) {
        renderer.setLayerMesh(index, mesh->positions.view, mesh->cells.view, mesh->valueSource,
                              mesh->values.view, mesh->edgeMasks.view,
                              mesh->keep.empty() ? nullptr : mesh->keep.data(), frameWhatIsKept, search,
                              mesh->splitBlocks);
        return;
    }
    if (search != nullptr)
        throw std::invalid_argument("a surface search is of a mesh's cells, not of triangles");
    if (const auto* volume = source.as<FieldVolume>()) {
        const MeshCells& cells = volume->cells;
        renderer.layer(index).setVolume(
            packVolumeCells(cells.positions.view, cells.cells.view, cells.values.view,
                            cells.valueSource == ValueSource::PerCell,
                            cells.keep.empty() ? nullptr : cells.keep.data()),
            volume->look);
    } else if (const auto* triangles = source.as<Triangles>()) {
        renderer.layer(index).setTriangles(triangles->soup());
    } else if (const auto* slices = source.as<Slices>()) {
        renderer.layer(index).setTriangles(slices->shown.soup());
    }
}

SourceSearch::SourceSearch(const LayerSource& source) {
    const auto* mesh = source.as<MeshCells>();
    if (mesh == nullptr)
        throw std::invalid_argument("a surface search is of a mesh's cells, not of triangles");
    m_cells = *mesh;
    m_search = std::make_unique<SurfaceSearch>(m_cells.positions.view, m_cells.cells.view,
                                               m_cells.keep.empty() ? nullptr : m_cells.keep.data(),
                                               m_cells.splitBlocks);
}

}  // namespace korvel
