#pragma once

// The one place that decides how OpenGL is included: the loader generated at build time.
#include <glad/glad.h>
