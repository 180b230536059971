/*
 * Checks that a GlBuffer owns at most one GL name, hands it over on a move and can outlive its
 * window, and that calls from a thread other than the window's are refused. A name of 0 means that
 * nothing is owned.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "gl/gl_object.h"
#include "gl_test_support.h"

using namespace korvel;
using namespace korvel::testing;

TEST(GlOwnershipGLTest, EmptyAndMovedFromOwnersNeedNoContext) {
    // No window exists yet, so resetting, moving and destroying an empty owner must work without
    // GL.
    GlBuffer empty;
    EXPECT_EQ(empty.name(), 0u);
    empty.reset();
    GlBuffer movedInto(std::move(empty));
    EXPECT_EQ(movedInto.name(), 0u);

    Window window(64, 48, false);
    GlBuffer owner(window.context());
    const GLuint name = owner.name();
    EXPECT_NE(name, 0u);
    GlBuffer taken(std::move(owner));
    EXPECT_EQ(owner.name(), 0u);  // the moved-from state is what is tested
    EXPECT_EQ(taken.name(), name);
    // Assigning into the emptied owner gives it the same name back and creates no new buffer.
    owner = std::move(taken);
    EXPECT_EQ(owner.name(), name);
    EXPECT_EQ(taken.name(), 0u);

    window.close();
    owner.reset();  // the context went with the window: no GL call is made
    EXPECT_EQ(owner.name(), 0u);
}

TEST(GlOwnershipGLTest, CallsFromAnotherThreadAreRefused) {
    Window window(64, 48, false);
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    std::string runMessage;
    bool bufferRefused = false;
    std::thread other([&] {
        // An exception leaving a thread's function would end the program, so each refusal is
        // caught here and checked after the join.
        try {
            window.run(1);
        } catch (const std::runtime_error& error) {
            runMessage = error.what();
        }
        try {
            buffer->bufferCells(std::vector<Position>{}, std::vector<Cell>{});
        } catch (const std::runtime_error&) {
            bufferRefused = true;
        }
    });
    other.join();
    EXPECT_NE(runMessage.find("another thread"), std::string::npos) << runMessage;
    EXPECT_TRUE(bufferRefused);
    EXPECT_EQ(buffer->vertexCount(), 12) << "the refused load changed the buffer";
    // The refused call must leave the window usable from its own thread.
    window.run(1);
}
