#pragma once

namespace korvel {

// The shaders of the scene renderer: a surface lit by a key light beside the eye, a fill light
// and an ambient term, coloured by a value through a colour table or plain, with the edges of
// each triangle (the tetrahedra's edges) drawn from its barycentric coordinates.
extern const char* const sceneVertexShaderSource;
extern const char* const sceneFragmentShaderSource;
extern const char* const compositeVertexShaderSource;
extern const char* const compositeFragmentShaderSource;
extern const char* const pickFragmentShaderSource;
// Images drawn over the frame (render/overlay.h), pixel for pixel.
extern const char* const overlayVertexShaderSource;
extern const char* const overlayFragmentShaderSource;

}  // namespace korvel
