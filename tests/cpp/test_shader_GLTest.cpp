/*
 * Builds shader programs in a real GL context and checks both the GL state and the console
 * messages. Each test opens its own window, makes its context current, starts the capture and only
 * then constructs a Shader, because compiling and linking report from the constructor. A broken
 * stage does not throw: it leaves two messages, first the stage's, then the link's.
 */
#include <gtest/gtest.h>

#include "gl/shader.h"
#include "gl_test_support.h"
#include "viewer/shader_sources.h"

using namespace korvel;
using korvel::testing::ConsoleCapture;

TEST(ShaderGLTest, BuiltInSourcesAreByteExactAndCompileSilently) {
    EXPECT_EQ(std::string(vertexShaderSource).size(), 409u);
    EXPECT_EQ(std::string(fragmentShaderSource).size(), 1045u);
    Window window(320, 240, false);
    const CurrentContext current(*window.context());
    ConsoleCapture console;
    Shader shader(vertexShaderSource, fragmentShaderSource);
    EXPECT_TRUE(console.lines.empty());
    GLint linked = 0;
    glGetProgramiv(shader.programId(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    // Setting a uniform the program does not use is ignored without a GL error.
    while (glGetError() != GL_NO_ERROR) {
    }
    // glGetError returns one recorded error per call, so the loop above runs until none is left.
    // The program is put in use first because glUniform calls act on the current program.
    shader.use();
    shader.setVec3("lightPos", Vec3(1, 2, 3));
    shader.setMat4("noSuchUniform", Mat4(1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderGLTest, BrokenVertexStageReportsCompileThenLinkFailure) {
    Window window(320, 240, false);
    const CurrentContext current(*window.context());
    ConsoleCapture console;
    Shader shader("#version 330 core\nvoid main(){ this is not glsl }", fragmentShaderSource);
    ASSERT_EQ(console.lines.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the next line
    // asks for some text after the prefix.
    EXPECT_EQ(console.lines[0].rfind("Vertex m_shader compilation failed: ", 0), 0u);
    EXPECT_GT(console.lines[0].size(), std::string("Vertex m_shader compilation failed: ").size());
    EXPECT_EQ(console.lines[1].rfind("Linking program failed: ", 0), 0u);
    EXPECT_NE(shader.programId(), 0u);
}

TEST(ShaderGLTest, GeometryStageCompilesLinksAndReportsItsOwnFailure) {
    Window window(320, 240, false);
    const CurrentContext current(*window.context());
    ConsoleCapture console;
    const char* passThrough = R"glsl(#version 330 core
layout (triangles) in;
layout (triangle_strip, max_vertices = 3) out;
in vec3 Normal[];
in vec3 FragPos[];
out vec3 gNormal;
out vec3 gFragPos;
void main(){
    for (int i = 0; i < 3; ++i) {
        gl_Position = gl_in[i].gl_Position; gNormal = Normal[i]; gFragPos = FragPos[i]; EmitVertex();
    }
    EndPrimitive();
})glsl";
    // With a geometry stage in between, the fragment inputs must match its outputs gNormal and
    // gFragPos, not the vertex stage's.
    const char* fragment = R"glsl(#version 330 core
in vec3 gNormal;
in vec3 gFragPos;
out vec4 FragColor;
void main(){ FragColor = vec4(normalize(gNormal) + gFragPos, 1.0); })glsl";
    Shader good(vertexShaderSource, fragment, passThrough);
    EXPECT_TRUE(console.lines.empty());

    Shader broken(vertexShaderSource, fragment, "#version 330 core\nlayout (triangles) in; oops");
    // The good program left the capture empty, so both lines belong to the broken one.
    ASSERT_EQ(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[0].rfind("Geometry m_shader compilation failed: ", 0), 0u);
    EXPECT_EQ(console.lines[1].rfind("Linking program failed: ", 0), 0u);
}
