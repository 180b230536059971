/*
 * Shades triangles whose vertices carry no normals. The vertex stage passes on an eye-space
 * position, the value to colour by and a mark for the triangle's corner. The fragment stage takes
 * the face normal from the first, the base colour from the second and the edge lines from the
 * third.
 */
#include "viewer/scene_shaders.h"

namespace korvel {

// Positions go out in eye space because the fragment stage fixes its lights there. The corner
// numbering needs unindexed triangles starting at a multiple of 3: vertex 7 is corner 1 and gets
// (0, 1, 0).
const char* const sceneVertexShaderSource = R"glsl(#version 330 core
layout (location = 0) in vec3 position;
layout (location = 1) in float value;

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
    gl_Position = projection * p;
})glsl";

// The position's screen derivatives lie in the face, so their cross product is its normal, flipped
// towards the eye so both sides are lit. A face square to the view axis gets 0.28 + 0.55 * 0.815 +
// 0.22 * 0.608, about 0.86. NaN is tested first because clamp has no defined result for it.
// Lookups hit texel centres: in nearest mode, value 5 with low end 2 and 8 entries reads at 3.5 /
// 8. An edge of width 1 fades out one pixel inside its triangle.
const char* const sceneFragmentShaderSource = R"glsl(#version 330 core
in vec3 viewPosition;
in float shownValue;
in vec3 barycentric;

out vec4 fragColor;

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
    fragColor = vec4(color, 1.0);
})glsl";

}  // namespace korvel
