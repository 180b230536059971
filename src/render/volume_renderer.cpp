/*
 * Draws a volume by following one ray per pixel through its cells on the GPU and blending the
 * result over the frame. Volume holds the cells and the transfer function; VolumePass holds the
 * frame-sized working textures and the three shader programs. Its draw copies the opaque depth,
 * then alternates two steps: rasterizing boundary faces to find the cell each ray enters next, and
 * a full-frame walk that gathers light from there. Light and state live in pairs of textures that
 * swap roles after each walk, so that the newest feed the next round and the final composite.
 */
#include "render/volume_renderer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stdexcept>
#include <string>

#include "render/volume_integral.h"

namespace korvel {

namespace {

// Units are fixed for the whole pass: draw binds textures to these numbers and points the sampler
// uniforms at the same ones. Textures that one shader reads together need different units.
constexpr GLint kPlanesUnit = 0;
constexpr GLint kFieldUnit = 1;
constexpr GLint kNeighbourUnit = 2;
constexpr GLint kEntryUnit = 3;
constexpr GLint kLightUnit = 4;
constexpr GLint kStateUnit = 5;
constexpr GLint kDepthUnit = 6;
constexpr GLint kTransferUnit = 7;
constexpr GLint kPsiUnit = 8;
// Entries a side of the psi texture. The constructor sizes the upload by it and the walk shader
// receives it as psiSize, because its lookup has to know where the texel centres lie.
constexpr int kPsiSize = 256;
// A segment is integrated in pieces over which the value changes by at most this fraction of
// the range: the colour map is close enough to linear over each (Moreland and Angel split
// segments at the transfer function's control points to the same end).
constexpr int kPiecesPerRange = 32;
// A ray that leaves and enters again more often than this is left as it is: a mesh would
// need that many separate sheets one behind the other on one pixel.
constexpr int kMostEntries = 64;
// Where a ray has nothing more to gather: past every face.
constexpr float kDone = 3.0e38f;

// The ray through a pixel's centre, in the volume's own places (relative to its origin): from
// the near plane, of unit length, so that t is measured in mesh units.
const char* const kRayFunctions = R"glsl(
uniform mat4 inverseViewProjection;
uniform vec2 frameSize;
uniform sampler2D opaqueDepth;

void pixelRay(vec2 fragCoord, out vec3 origin, out vec3 direction) {
    vec2 ndc = fragCoord / frameSize * 2.0 - 1.0;
    vec4 near = inverseViewProjection * vec4(ndc, -1.0, 1.0);
    vec4 far = inverseViewProjection * vec4(ndc, 1.0, 1.0);
    origin = near.xyz / near.w;
    direction = normalize(far.xyz / far.w - origin);
}

// How far along the ray the nearest opaque surface lies (past everything for none).
float opaqueDistance(vec2 fragCoord, vec3 origin, vec3 direction) {
    float depth = texelFetch(opaqueDepth, ivec2(fragCoord), 0).r;
    if (depth >= 1.0) return 3.0e38;
    vec2 ndc = fragCoord / frameSize * 2.0 - 1.0;
    vec4 p = inverseViewProjection * vec4(ndc, depth * 2.0 - 1.0, 1.0);
    return dot(p.xyz / p.w - origin, direction);
}
)glsl";

// The corner is also passed on unprojected, so that the fragment shader can measure how far along
// its ray the face lies. The cell number is flat because integers cannot be interpolated across a
// face.
const char* const kEntryVertexShader = R"glsl(#version 330 core
layout (location = 0) in vec3 corner;
layout (location = 1) in int cell;
uniform mat4 viewProjection;
flat out int faceCell;
out vec3 place;
void main() {
    faceCell = cell;
    place = corner;
    gl_Position = viewProjection * vec4(corner, 1.0);
}
)glsl";

// A finished ray has 3.0e38 as its state, so the first test discards its faces; a fresh one has
// -3.0e38 and passes it. Discarded fragments write no depth and do not count for the occlusion
// query in draw. The cell is stored plus one so that the cleared value 0 can mean no entry. The
// ray functions are spliced in after the opening piece because #version has to come first.
const std::string kEntryFragmentShader = std::string(R"glsl(#version 330 core
flat in int faceCell;
in vec3 place;
uniform sampler2D previousState;
uniform float tolerance;
layout(location = 0) out int entryCell;
)glsl") + kRayFunctions + R"glsl(
void main() {
    vec3 origin;
    vec3 direction;
    pixelRay(gl_FragCoord.xy, origin, direction);
    float t = dot(place - origin, direction);
    // Only faces beyond where the ray last left the volume, and before any opaque surface.
    float left = texelFetch(previousState, ivec2(gl_FragCoord.xy), 0).r;
    if (t <= left + tolerance) discard;
    if (t >= opaqueDistance(gl_FragCoord.xy, origin, direction)) discard;
    entryCell = faceCell + 1;
}
)glsl";

// Makes one triangle that covers the frame from the vertex number alone: 0, 1 and 2 give (-1, -1),
// (3, -1) and (-1, 3), of which the frame is the part within [-1, 1].
const char* const kFullFrameVertexShader = R"glsl(#version 330 core
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)glsl";

// Each cell has four planes, dot(n, x) = w with n pointing outward, so crossings with a positive
// rate are exits and the nearest is the way out. Clamping the exit to t keeps rounding from
// sending the ray backwards. A field whose w is NaN adds no light, but the ray still crosses the
// cell. Only leaving through a face without a neighbour records a distance to resume from; other
// endings leave 3.0e38, which finishes the ray. Pixels without an entry copy their light, since
// the texture written here becomes the current one.
const std::string kWalkFragmentShader = std::string(R"glsl(#version 330 core
uniform samplerBuffer planes;
uniform samplerBuffer fields;
uniform isamplerBuffer neighbours;
uniform isampler2D entry;
uniform sampler2D previousLight;
uniform sampler2D previousState;
uniform sampler1D transfer;
uniform int transferSize;
uniform vec2 valueRange;
uniform sampler2D psiTable;
uniform int psiSize;
uniform int maxSteps;
uniform int piecesPerRange;
layout(location = 0) out vec4 light;
layout(location = 1) out vec4 state;
const float done = 3.0e38;
)glsl") + kRayFunctions + R"glsl(
vec4 transferAt(float value) {
    float span = valueRange.y - valueRange.x;
    float u = span > 0.0 ? clamp((value - valueRange.x) / span, 0.0, 1.0) : 0.5;
    return texture(transfer, (u * float(transferSize - 1) + 0.5) / float(transferSize));
}

float psiAt(float a, float b) {
    // gamma = x / (1 + x), written so that an infinite depth gives 1.
    vec2 gamma = vec2(1.0) - vec2(1.0) / (vec2(1.0) + vec2(a, b));
    float n = float(psiSize);
    return texture(psiTable, (gamma * (n - 1.0) + 0.5) / n).r;
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 gathered = texelFetch(previousLight, pixel, 0);
    float left = texelFetch(previousState, pixel, 0).r;
    light = gathered;
    int cell = texelFetch(entry, pixel, 0).r - 1;
    if (cell < 0) {
        state = vec4(done);
        return;
    }
    vec3 origin;
    vec3 direction;
    pixelRay(gl_FragCoord.xy, origin, direction);
    float nearest = opaqueDistance(gl_FragCoord.xy, origin, direction);
    vec3 color = gathered.rgb;
    float through = gathered.a;
    // Where the ray enters its first cell: the farthest of the planes it crosses inward.
    float t = left;
    for (int k = 0; k < 4; ++k) {
        vec4 plane = texelFetch(planes, cell * 4 + k);
        float rate = dot(plane.xyz, direction);
        if (rate < 0.0) t = max(t, (plane.w - dot(plane.xyz, origin)) / rate);
    }
    float next = done;
    for (int step = 0; step < maxSteps; ++step) {
        float leave = 3.0e38;
        int face = -1;
        for (int k = 0; k < 4; ++k) {
            vec4 plane = texelFetch(planes, cell * 4 + k);
            float rate = dot(plane.xyz, direction);
            if (rate > 0.0) {
                float at = (plane.w - dot(plane.xyz, origin)) / rate;
                if (at < leave) {
                    leave = at;
                    face = k;
                }
            }
        }
        if (face < 0) break;  // a cell of no volume: nothing beyond it is known
        leave = max(leave, t);
        float end = min(leave, nearest);
        vec4 field = texelFetch(fields, cell);
        if (!isnan(field.w) && end > t) {
            float front = dot(field.xyz, origin + t * direction) + field.w;
            float back = dot(field.xyz, origin + end * direction) + field.w;
            // The transfer function is linear between its samples, not over a whole range: a
            // segment that crosses much of the range is split where the value has changed by
            // a piece of it, so that a coarse mesh shows what a fine one does.
            float span = max(valueRange.y - valueRange.x, 1e-30);
            int pieces = int(clamp(ceil(abs(back - front) / span * float(piecesPerRange)), 1.0,
                                   float(piecesPerRange)));
            float length = (end - t) / float(pieces);
            vec4 f = transferAt(front);
            for (int i = 1; i <= pieces; ++i) {
                vec4 b = transferAt(mix(front, back, float(i) / float(pieces)));
                float a = f.a * length;
                float c = b.a * length;
                float zeta = exp(-0.5 * (a + c));
                float psi = psiAt(a, c);
                color += through * (f.rgb * (1.0 - psi) + b.rgb * max(psi - zeta, 0.0));
                through *= zeta;
                f = b;
            }
        }
        t = leave;
        if (leave >= nearest || through < 1.0 / 1024.0) break;
        int beyond = texelFetch(neighbours, cell)[face];
        if (beyond < 0) {
            next = t;  // out of the volume here; it may enter again farther on
            break;
        }
        cell = beyond;
    }
    light = vec4(color, through);
    state = vec4(next);
}
)glsl";

const char* const kCompositeFragmentShader = R"glsl(#version 330 core
uniform sampler2D gathered;
out vec4 fragColor;
void main() {
    vec4 light = texelFetch(gathered, ivec2(gl_FragCoord.xy), 0);
    // Premultiplied: the frame is kept as much as the volume lets through.
    fragColor = vec4(light.rgb, 1.0 - light.a);
}
)glsl";

// Allocates storage without contents, to be drawn into later. NEAREST is required here: the
// default minifying filter expects mipmaps, which are not made, and integer textures such as the
// entry one cannot be filtered linearly.
void frameTexture(GLuint name, GLint format, GLenum layout, GLenum type, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, layout, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Leaves `unit` active, so later texture calls act on it; draw selects unit 0 again at its end.
void bindTexture(GLint unit, GLenum target, GLuint name) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(target, name);
}

// glUniform1i writes to the program in use, so `shader` must be in use already. A name the program
// lacks gives location -1, which OpenGL silently ignores.
void setSampler(const Shader& shader, const char* name, GLint unit) {
    glUniform1i(glGetUniformLocation(shader.programId(), name), unit);
}

}  // namespace

Volume::Volume(std::shared_ptr<GlContext> context, const VolumeCells& cells, VolumeLook look)
    : m_buffer(context), m_transfer(context), m_look(std::move(look)) {
    // Runs before the upload, so a look that cannot be drawn throws before any cell is sent. It
    // reads m_look because `look` has been moved from.
    const auto table = transferTable(m_look.table, m_look.opacity, m_look.unitLength, kTransferEntries);
    m_buffer.upload(cells);
    const CurrentContext current(*context);
    glBindTexture(GL_TEXTURE_1D, m_transfer.name());
    // Colour goes in rgb and extinction in alpha. Extinctions reach 1e30, which needs 32-bit
    // floats: half floats end at 65504.
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, kTransferEntries, 0, GL_RGBA, GL_FLOAT, table.data());
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_1D, 0);
}

// Sizes are fixed for the life of the object: the working textures are width by height and draw
// sets its viewport to match, so a frame of another size needs another VolumePass. The OpenGL
// calls in the body go to whichever context is current, so that has to be `context`.
VolumePass::VolumePass(const std::shared_ptr<GlContext>& context, int width, int height)
    : m_width(width),
      m_height(height),
      m_depth(context),
      m_depthFramebuffer(context),
      m_entry(context),
      m_entryDepth(context),
      m_entryFramebuffer(context),
      m_light{GlTexture(context), GlTexture(context)},
      m_state{GlTexture(context), GlTexture(context)},
      m_walkFramebuffer{GlFramebuffer(context), GlFramebuffer(context)},
      m_psi(context),
      m_emptyArray(context),
      m_query(context),
      m_entryShader(kEntryVertexShader, kEntryFragmentShader.c_str()),
      m_walkShader(kFullFrameVertexShader, kWalkFragmentShader.c_str()),
      m_compositeShader(kFullFrameVertexShader, kCompositeFragmentShader) {
    // The opaque layers' depth in the render target's own format, which a blit needs.
    frameTexture(m_depth.name(), GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, m_depthFramebuffer.name());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depth.name(), 0);
    glDrawBuffer(GL_NONE);
    // Integers keep cell numbers exact; single-precision floats would start to merge neighbouring
    // numbers above 2^24 = 16777216.
    frameTexture(m_entry.name(), GL_R32I, GL_RED_INTEGER, GL_INT, width, height);
    // This depth picks the nearest entry face and is cleared every round, so it is kept apart from
    // the copied opaque depth. No shader samples it, so a renderbuffer is enough.
    glBindRenderbuffer(GL_RENDERBUFFER, m_entryDepth.name());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_entryFramebuffer.name());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_entry.name(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_entryDepth.name());
    // There are two sets because a shader must not sample a texture it is drawing into: a walk
    // reads set `current` and writes the other.
    for (int i = 0; i < 2; ++i) {
        frameTexture(m_light[i].name(), GL_RGBA32F, GL_RGBA, GL_FLOAT, width, height);
        // R32F can hold kDone, which lies just below the single-precision limit of about 3.4e38.
        frameTexture(m_state[i].name(), GL_R32F, GL_RED, GL_FLOAT, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, m_walkFramebuffer[i].name());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_light[i].name(), 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, m_state[i].name(), 0);
        // Matches the walk shader's outputs: location 0 is the light, location 1 the state. By
        // default only attachment 0 would be written.
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
        // The binding is reset before throwing, so the rejected framebuffer is not still bound
        // while the members are destroyed.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            throw std::runtime_error("the OpenGL driver cannot draw volumes into frames of " +
                                     std::to_string(width) + " by " + std::to_string(height) + " pixels");
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<float>& psi = psiTable(kPsiSize);
    glBindTexture(GL_TEXTURE_2D, m_psi.name());
    // psiTable runs a along columns and b along rows, which become the s and t coordinates; the
    // shader's psiAt passes (a, b) in that order.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kPsiSize, kPsiSize, 0, GL_RED, GL_FLOAT, psi.data());
    // Filtering between entries makes the looked-up psi approximate, so it can fall slightly below
    // zeta; the walk shader therefore holds psi - zeta at 0 or more.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void VolumePass::draw(const Volume& volume, RenderTarget& target, const Mat4& viewProjection,
                      float sceneRadius) {
    const PixelRegion& region = target.region();
    // Rays enter only through boundary faces, so without any there is nothing to draw. Returning
    // here leaves the OpenGL state untouched.
    if (region.width <= 0 || region.height <= 0 || volume.buffer().boundaryFaceCount() == 0) return;
    // The volume's own places are relative to its origin; rays are found in them.
    const glm::dmat4 toClip =
        glm::dmat4(viewProjection) * glm::translate(glm::dmat4(1.0), glm::dvec3(volume.buffer().origin()));
    // The product and its inverse are computed in double and rounded only here, so that a large
    // origin can cancel against the view's own offset before digits are lost.
    const Mat4 relative(toClip);
    const Mat4 inverse(glm::inverse(toClip));
    // The distance at which a ray left and the rasterized distance of a face at the same place
    // differ by rounding; without a margin the ray could enter again where it just left. A radius
    // of 100 gives 0.001 mesh units.
    const float tolerance = 1e-5f * sceneRadius;
    glViewport(0, 0, m_width, m_height);

    // The opaque layers' depth, one sample a pixel, for rays to stop at.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.drawFramebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_depthFramebuffer.name());
    // Both rectangles are the same, as a multisampled source requires, and depth can be blitted
    // only with NEAREST.
    glBlitFramebuffer(region.x, region.y, region.x + region.width, region.y + region.height, region.x,
                      region.y, region.x + region.width, region.y + region.height, GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);

    // Only set 0 is cleared, since the first walk reads it and writes set 1. An alpha of 1 means
    // that all light still passes, so if no ray enters, the composite leaves the frame as it was.
    glBindFramebuffer(GL_FRAMEBUFFER, m_walkFramebuffer[0].name());
    const float nothingYet[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const float beforeAll[4] = {-kDone, -kDone, -kDone, -kDone};
    glClearBufferfv(GL_COLOR, 0, nothingYet);
    glClearBufferfv(GL_COLOR, 1, beforeAll);
    // The walk writes running totals that already include the earlier rounds; blending would mix
    // them in a second time.
    glDisable(GL_BLEND);
    bindTexture(kDepthUnit, GL_TEXTURE_2D, m_depth.name());
    bindTexture(kTransferUnit, GL_TEXTURE_1D, volume.transfer());
    bindTexture(kPsiUnit, GL_TEXTURE_2D, m_psi.name());
    volume.buffer().bindCells(kPlanesUnit, kFieldUnit, kNeighbourUnit);
    // Both shaders contain the ray functions and read the previous state. Sharing these uniforms
    // gives a pixel the same ray in both, so their distances can be compared.
    const auto rayUniforms = [&](const Shader& shader) {
        shader.use();
        shader.setMat4("inverseViewProjection", inverse);
        glUniform2f(glGetUniformLocation(shader.programId(), "frameSize"), static_cast<float>(m_width),
                    static_cast<float>(m_height));
        setSampler(shader, "opaqueDepth", kDepthUnit);
        setSampler(shader, "previousState", kStateUnit);
    };
    int current = 0;
    for (int pass = 0; pass < kMostEntries; ++pass) {
        // The nearest boundary face, facing the eye, beyond where each ray last left.
        glBindFramebuffer(GL_FRAMEBUFFER, m_entryFramebuffer.name());
        // An integer target needs the integer clear; the result of a glClear on its colour is
        // undefined.
        const GLint none[4] = {0, 0, 0, 0};
        glClearBufferiv(GL_COLOR, 0, none);
        // Each round starts with fresh depths: a ray's next entry lies farther away than its last,
        // and the old depth would reject it under GL_LESS.
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        // Culling the faces turned away leaves those through which a ray goes in, so a place where
        // it comes out is not taken for an entry.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        rayUniforms(m_entryShader);
        m_entryShader.setMat4("viewProjection", relative);
        glUniform1f(glGetUniformLocation(m_entryShader.programId(), "tolerance"), tolerance);
        // Stays bound for the walk below, which reads the same state while it writes the other
        // set.
        bindTexture(kStateUnit, GL_TEXTURE_2D, m_state[current].name());
        glBeginQuery(GL_ANY_SAMPLES_PASSED, m_query.name());
        volume.buffer().drawBoundary();
        glEndQuery(GL_ANY_SAMPLES_PASSED);
        glDisable(GL_CULL_FACE);
        // Stays off through the composite as well: its triangle has a depth of its own, and the
        // test would reject it wherever an opaque surface is nearer.
        glDisable(GL_DEPTH_TEST);
        GLuint entered = 0;
        // Waits for the GPU's answer, which costs a stall each round but ends the loop as soon as
        // no ray enters. `current` is not swapped on this exit, so it still names the newest
        // light.
        glGetQueryObjectuiv(m_query.name(), GL_QUERY_RESULT, &entered);
        if (entered == 0) break;

        // Every ray that entered walks through the cells until it leaves, stops or is opaque.
        glBindFramebuffer(GL_FRAMEBUFFER, m_walkFramebuffer[1 - current].name());
        rayUniforms(m_walkShader);
        setSampler(m_walkShader, "planes", kPlanesUnit);
        setSampler(m_walkShader, "fields", kFieldUnit);
        setSampler(m_walkShader, "neighbours", kNeighbourUnit);
        setSampler(m_walkShader, "entry", kEntryUnit);
        setSampler(m_walkShader, "previousLight", kLightUnit);
        setSampler(m_walkShader, "transfer", kTransferUnit);
        setSampler(m_walkShader, "psiTable", kPsiUnit);
        const GLuint program = m_walkShader.programId();
        glUniform1i(glGetUniformLocation(program, "transferSize"), Volume::kTransferEntries);
        glUniform1i(glGetUniformLocation(program, "psiSize"), kPsiSize);
        // With 32, a segment over a quarter of the range is cut into 8 pieces, and one over the
        // whole range or more into 32.
        glUniform1i(glGetUniformLocation(program, "piecesPerRange"), kPiecesPerRange);
        glUniform2f(glGetUniformLocation(program, "valueRange"), volume.look().range[0],
                    volume.look().range[1]);
        // A straight ray crosses a convex cell at most once, so the cell count plus one is enough:
        // 501 steps for 500 cells. The bound also ends a walk that rounding sends in circles, and
        // it is capped at 2^20 = 1048576.
        glUniform1i(glGetUniformLocation(program, "maxSteps"),
                    static_cast<GLint>(std::min<std::size_t>(volume.buffer().cellCount() + 1, 1u << 20)));
        bindTexture(kEntryUnit, GL_TEXTURE_2D, m_entry.name());
        bindTexture(kLightUnit, GL_TEXTURE_2D, m_light[current].name());
        // The core profile needs a vertex array bound for any draw, even one that reads no
        // attributes.
        glBindVertexArray(m_emptyArray.name());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        // The set just written becomes the one that the next round, or the composite, reads.
        current = 1 - current;
    }

    // Over the frame: what lies behind is kept as much as the volume lets through.
    glBindFramebuffer(GL_FRAMEBUFFER, target.drawFramebuffer());
    glEnable(GL_BLEND);
    // The source colour is already weighted, hence GL_ONE. With gathered light 0.3 and
    // transparency 0.25, alpha is 0.75, and a frame value of 0.8 becomes 0.3 + 0.25 * 0.8 = 0.5.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    m_compositeShader.use();
    bindTexture(kLightUnit, GL_TEXTURE_2D, m_light[current].name());
    setSampler(m_compositeShader, "gathered", kLightUnit);
    glBindVertexArray(m_emptyArray.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // These are fixed settings, not the ones found on entry: a caller that had blending on or
    // another depth function has to set them again.
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // A unit keeps a separate binding for each target, so each loop names the target its textures
    // were bound to.
    for (const GLint unit : {kPlanesUnit, kFieldUnit, kNeighbourUnit})
        bindTexture(unit, GL_TEXTURE_BUFFER, 0);
    for (const GLint unit : {kEntryUnit, kLightUnit, kStateUnit, kDepthUnit, kPsiUnit})
        bindTexture(unit, GL_TEXTURE_2D, 0);
    bindTexture(kTransferUnit, GL_TEXTURE_1D, 0);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace korvel
