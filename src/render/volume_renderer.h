#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/geometry_types.h"
#include "gl/gl_object.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "gl/volume_buffer.h"
#include "mesh/volume_cells.h"

namespace korvel {

// How a volume rendering maps values to light: colours from a table (RGB bytes) spread over
// `range`, and an opacity curve (values in [0, 1] spread over the same range) that says how
// much of the light one `unitLength` of matter (in mesh units) stops. Values beyond the range
// take the colour and opacity of its ends.
struct VolumeLook {
    std::vector<std::uint8_t> table;
    std::array<float, 2> range{0.0f, 1.0f};
    std::vector<float> opacity{1.0f};
    float unitLength = 1.0f;
};

// A layer's field in the cells, seen as coloured, see-through matter: the packed cells on the
// GPU and the transfer function as a texture. Belongs to one context.
class Volume {
public:
    // std::invalid_argument for a look that cannot be drawn (see transferTable), with nothing
    // made; std::bad_alloc when the driver cannot hold the cells.
    Volume(std::shared_ptr<GlContext> context, const VolumeCells& cells, VolumeLook look);

    const VolumeBuffer& buffer() const { return m_buffer; }
    GLuint transfer() const { return m_transfer.name(); }
    const VolumeLook& look() const { return m_look; }
    static constexpr int kTransferEntries = 1024;

private:
    VolumeBuffer m_buffer;
    GlTexture m_transfer;
    VolumeLook m_look;
};

struct GlQueryKind {
    static void create(GLsizei n, GLuint* names) { glGenQueries(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteQueries(n, names); }
};
using GlQuery = GlObject<GlQueryKind>;

// Draws volumes into a frame after its opaque layers, against their depth: for each pixel a
// ray enters the volume's cells through the nearest boundary face the rasterizer finds, walks
// from cell to cell across their faces (the face a ray leaves by found from the cell's planes,
// the cell beyond from its neighbours), and adds each segment's light exactly for a field
// linear in the cell (render/volume_integral.h), front to back, until it leaves the volume, meets
// an opaque surface or is opaque itself. A ray that leaves a volume that is not convex (or is cut)
// enters it again through the next boundary face beyond the point it left: the boundary is
// peeled, one layer of faces a pass, until no ray enters again (Weiler, Kraus, Merz and Ertl,
// IEEE Visualization 2003, and their depth peeling for meshes that are not convex).
class VolumePass {
public:
    VolumePass(const std::shared_ptr<GlContext>& context, int width, int height);

    // Blends `volume` over what the target holds within its region. viewProjection maps scene
    // places to clip space; the context must be current with the target's frame begun.
    void draw(const Volume& volume, RenderTarget& target, const Mat4& viewProjection, float sceneRadius);

private:
    int m_width;
    int m_height;
    GlTexture m_depth;  // the opaque layers' depth, resolved
    GlFramebuffer m_depthFramebuffer;
    GlTexture m_entry;  // the cell a ray enters by, plus one (0: none)
    GlRenderbuffer m_entryDepth;
    GlFramebuffer m_entryFramebuffer;
    GlTexture m_light[2];  // rgb: light gathered so far; a: transparency left
    GlTexture m_state[2];  // r: where the ray last left the volume (its t), or past all
    GlFramebuffer m_walkFramebuffer[2];
    GlTexture m_psi;
    GlVertexArray m_emptyArray;
    GlQuery m_query;
    Shader m_entryShader;
    Shader m_walkShader;
    Shader m_compositeShader;
};

}  // namespace korvel
