/*
 * Turns GLSL source text into one linked program: the constructor compiles each stage, links them
 * and hands the stage objects back to GL, after which use() must make the program current before
 * either setter writes a uniform.
 */
#include "gl/shader.h"

#include <glm/gtc/type_ptr.hpp>
#include <string>

#include "platform/console.h"

namespace korvel {

namespace {

// Room for the driver's log of a failed stage or link; a longer log is cut short.
constexpr GLsizei kLogBytes = 512;

// Returns the shader's name even when compilation fails, so the caller attaches and deletes it the
// same way in both cases.
GLuint compileStage(GLenum stage, const char* source, const char* failurePrefix, char* log) {
    const GLuint shader = glCreateShader(stage);
    // The null length array tells GL that the source ends at its terminating zero.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        // GL counts the terminating zero in the size, so at most 511 characters of the log are
        // kept.
        glGetShaderInfoLog(shader, kLogBytes, nullptr, log);
        printLine(std::string(failurePrefix) + log);
    }
    return shader;
}

}  // namespace

Shader::Shader(const char* vertexSource, const char* fragmentSource, const char* geometrySource) {
    char log[kLogBytes] = {};
    const GLuint vertex =
        compileStage(GL_VERTEX_SHADER, vertexSource, "Vertex m_shader compilation failed: ", log);
    const GLuint fragment =
        compileStage(GL_FRAGMENT_SHADER, fragmentSource, "Fragment m_shader compilation failed: ", log);
    GLuint geometry = 0;
    if (geometrySource != nullptr) {
        geometry =
            compileStage(GL_GEOMETRY_SHADER, geometrySource, "Geometry m_shader compilation failed: ", log);
    }

    m_programId = glCreateProgram();
    glAttachShader(m_programId, vertex);
    if (geometrySource != nullptr) glAttachShader(m_programId, geometry);
    glAttachShader(m_programId, fragment);
    glLinkProgram(m_programId);
    GLint status = 0;
    glGetProgramiv(m_programId, GL_LINK_STATUS, &status);
    if (status == 0) {
        glGetProgramInfoLog(m_programId, kLogBytes, nullptr, log);
        printLine(std::string("Linking program failed: ") + log);
    }

    // A shader still attached is only marked here; GL frees it once the program is deleted.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (geometrySource != nullptr) glDeleteShader(geometry);
}

void Shader::use() const { glUseProgram(m_programId); }

void Shader::setMat4(const char* name, const Mat4& matrix) const {
    const GLint location = glGetUniformLocation(m_programId, name);
    // An unknown or optimized-out name gives location -1, which GL silently ignores.
    glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(matrix));
}

void Shader::setVec3(const char* name, const Vec3& vector) const {
    const GLint location = glGetUniformLocation(m_programId, name);
    glUniform3fv(location, 1, glm::value_ptr(vector));
}

}  // namespace korvel
