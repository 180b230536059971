#pragma once

namespace korvel {

// The shaders of the scene renderer: a surface lit by a key light beside the eye, a fill light
// and an ambient term, coloured by a value through a colour table or plain, with the edges of
// each triangle (the tetrahedra's edges) drawn from its barycentric coordinates.
extern const char* const sceneVertexShaderSource;
extern const char* const sceneFragmentShaderSource;

}  // namespace korvel
