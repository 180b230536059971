#pragma once

#include "base/geometry_types.h"
#include "platform/gl.h"

namespace korvel {

// One linked GL program. Compile and link errors are printed with the driver's log and
// construction goes on, so a broken program still has a name. The destructor makes no GL
// call: the program goes away with its window's context.
class Shader {
public:
    Shader(const char* vertexSource, const char* fragmentSource, const char* geometrySource = nullptr);
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    void use() const;
    // Both setters look the location up by name on every call and act on the current program.
    void setMat4(const char* name, const Mat4& matrix) const;
    void setVec3(const char* name, const Vec3& vector) const;

    GLuint programId() const { return m_programId; }

private:
    GLuint m_programId = 0;
};

}  // namespace korvel
