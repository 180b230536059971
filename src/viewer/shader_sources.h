#pragma once

namespace korvel {

// The viewer's two GLSL stages: flat faces lit by a white headlight at the eye.
extern const char* const vertexShaderSource;
extern const char* const fragmentShaderSource;

}  // namespace korvel
