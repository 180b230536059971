/*
 * Supplies the GLSL 3.30 sources for lit surfaces, the blending of see-through ones, picking and
 * images laid on top. The surface vertex shader passes eye-space position, value and barycentric
 * coordinates to a fragment shader that writes either a finished colour or weighted sums; the
 * composite shader divides those sums, so it has to run after the see-through layers are drawn.
 * Attribute locations 0 to 2 and output locations 0 and 1 are a contract with the vertex arrays
 * and framebuffers. The composite and overlay vertex shaders read no attributes: they build their
 * corners from gl_VertexID, for three vertices and a strip of four.
 */
#include "render/scene_shaders.h"

namespace korvel {

// Needs unindexed triangle draws that start at a multiple of three, since the corner comes from
// gl_VertexID % 3; another start would rotate the corners and put the flags on the wrong edges. A
// triangle's three corners must carry the same edgeFlags, or the raise would vary across the face.
// With flags 5 (bits 0 and 2) the edges opposite corners 0 and 2 are drawn: bit 1 is clear, so
// barycentric.y runs from 1 to 2 and the other two decide the minimum taken in the fragment
// shader. Adding 0.5 before int() rounds to the nearest whole number.
const char* const sceneVertexShaderSource = R"glsl(#version 330 core
layout (location = 0) in vec3 position;
layout (location = 1) in float value;
// Which of the triangle's edges are drawn: bit k for the edge opposite corner k. A face of a
// hexahedron split into triangles leaves its diagonal out.
layout (location = 2) in float edgeFlags;

uniform mat4 view;
uniform mat4 projection;

out vec3 viewPosition;
out float shownValue;
out vec3 barycentric;

void main() {
    vec4 p = view * vec4(position, 1.0);
    viewPosition = p.xyz;
    shownValue = value;
    // Triangles are drawn as plain lists: the corner's place in its triangle is its index mod 3.
    int corner = gl_VertexID % 3;
    barycentric = vec3(corner == 0, corner == 1, corner == 2);
    // An edge left out has its opposite corner's coordinate raised by one on the whole
    // triangle, so it never comes near zero there; its rate across the screen is unchanged.
    int flags = int(edgeFlags + 0.5);
    barycentric += vec3((flags & 1) == 0, (flags & 2) == 0, (flags & 4) == 0);
    gl_Position = projection * p;
})glsl";

// The normal comes from screen derivatives of the eye-space position, so shading is flat per face
// and needs no normal attribute. Table lookups aim at texel centres: with 5 entries and range 0 to
// 10, value 5 gives t = 0.5 and coordinate (0.5 * 4 + 0.5) / 5 = 0.5, the middle of entry 2. NaN
// is tested before any arithmetic on the value. See-through output puts plain opacity in the first
// alpha because the composite reads that channel as the fraction left revealed: blending must
// start it at 1 and multiply by 1 - a, while the colour channels add up.
const char* const sceneFragmentShaderSource = R"glsl(#version 330 core
in vec3 viewPosition;
in float shownValue;
in vec3 barycentric;

// Opaque layers write their colour to the first output only. See-through layers write the
// weighted sums of order-independent transparency to both.
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 weightSum;

uniform vec3 surfaceColor;
uniform bool useTable;
uniform sampler1D colorTable;
uniform bool tableNearest;
uniform int tableSize;
uniform vec2 valueRange;
uniform vec3 nanColor;
uniform bool edges;
uniform float edgeWidth;
uniform vec3 edgeColor;
uniform bool translucent;
uniform float opacity;

// Light directions in eye space: a key light above and to the left of the eye, a fill light
// from the lower right. Faces turned to the camera are lit well short of white, and faces of
// different orientation keep different shades.
const vec3 keyLight = normalize(vec3(-0.45, 0.55, 1.0));
const vec3 fillLight = normalize(vec3(0.7, -0.35, 0.6));
const float ambient = 0.28;
const float keyStrength = 0.55;
const float fillStrength = 0.22;

vec3 baseColor() {
    if (!useTable) return surfaceColor;
    if (isnan(shownValue)) return nanColor;
    float span = valueRange.y - valueRange.x;
    float t = span > 0.0 ? clamp((shownValue - valueRange.x) / span, 0.0, 1.0) : 0.5;
    if (tableNearest) {
        // One entry per whole value from the low end: the value's own colour, never a blend.
        float entry = clamp(floor(shownValue - valueRange.x + 0.5), 0.0, float(tableSize - 1));
        return texture(colorTable, (entry + 0.5) / float(tableSize)).rgb;
    }
    return texture(colorTable, (t * float(tableSize - 1) + 0.5) / float(tableSize)).rgb;
}

void main() {
    vec3 normal = normalize(cross(dFdx(viewPosition), dFdy(viewPosition)));
    vec3 towardsEye = normalize(-viewPosition);
    if (dot(normal, towardsEye) < 0.0) normal = -normal;
    float light = ambient + keyStrength * max(dot(normal, keyLight), 0.0) +
                  fillStrength * max(dot(normal, fillLight), 0.0);
    vec3 color = baseColor() * light;
    if (edges) {
        // Distance to the nearest side of the triangle in pixels: the smallest barycentric
        // coordinate over its rate across the screen (one derivative, not three).
        float smallest = min(min(barycentric.x, barycentric.y), barycentric.z);
        float nearest = smallest / max(fwidth(smallest), 1e-6);
        float cover = 1.0 - smoothstep(edgeWidth * 0.5 - 0.5, edgeWidth * 0.5 + 0.5, nearest);
        color = mix(color, edgeColor, cover);
    }
    if (!translucent) {
        fragColor = vec4(color, 1.0);
        weightSum = vec4(0.0);
        return;
    }
    // The weight favours what is near and opaque (McGuire and Bavoil's equation 10).
    float a = opacity;
    float depth = gl_FragCoord.z;
    float weight = clamp(pow(min(1.0, a * 10.0) + 0.01, 3.0) * 1e8 * pow(1.0 - depth * 0.9, 3.0), 1e-2, 3e3);
    fragColor = vec4(color * a * weight, a);
    weightSum = vec4(a * weight, 0.0, 0.0, 0.0);
})glsl";

// One triangle that covers the frame, made from the vertex index alone.
const char* const compositeVertexShaderSource = R"glsl(#version 330 core
void main() {
    vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
})glsl";

// The weighted mean colour of the see-through layers, with their joint coverage as alpha.
const char* const compositeFragmentShaderSource = R"glsl(#version 330 core
uniform sampler2D sums;
uniform sampler2D weights;
out vec4 fragColor;

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 sum = texelFetch(sums, pixel, 0);
    float revealed = sum.a;
    if (revealed >= 1.0) discard;
    float weight = max(texelFetch(weights, pixel, 0).r, 1e-5);
    fragColor = vec4(sum.rgb / weight, 1.0 - revealed);
})glsl";

// Picking: each fragment says which layer and which of its triangles it shows, as bytes
// (triangle index + 1 in RGB, layer + 1 in A); zero where nothing is drawn.
const char* const pickFragmentShaderSource = R"glsl(#version 330 core
uniform int layerNumber;
out vec4 fragColor;

void main() {
    uint id = uint(gl_PrimitiveID) + 1u;
    fragColor = vec4(float(id & 255u), float((id >> 8) & 255u), float((id >> 16) & 255u), float(layerNumber)) / 255.0;
})glsl";

// One image's rectangle (left column, top row counted from the frame's top, width, height) as
// two triangles of a strip.
const char* const overlayVertexShaderSource = R"glsl(#version 330 core
uniform ivec4 rect;
uniform ivec2 frame;
void main() {
    vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    vec2 pixel = vec2(rect.x, frame.y - rect.y - rect.w) + corner * vec2(rect.zw);
    gl_Position = vec4(pixel / vec2(frame) * 2.0 - 1.0, 0.0, 1.0);
})glsl";

// Texel for pixel, with no filtering: text and colour bars stay as sharp as Pillow drew them.
const char* const overlayFragmentShaderSource = R"glsl(#version 330 core
uniform sampler2D image;
uniform ivec4 rect;
uniform ivec2 frame;
out vec4 fragColor;

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    fragColor = texelFetch(image, ivec2(pixel.x - rect.x, frame.y - 1 - pixel.y - rect.y), 0);
})glsl";

}  // namespace korvel
