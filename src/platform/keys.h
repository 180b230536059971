#pragma once

namespace korvel {

// The platform's key, button and modifier codes, which everything above it reads. They have
// the values of GLFW's codes (the window system most input comes from), which the GLFW
// window checks at compile time, so events pass through without a table.
namespace keys {
constexpr int kSpace = 32;
constexpr int kMinus = 45;
constexpr int k0 = 48;
constexpr int kEqual = 61;
constexpr int kA = 65;
constexpr int kC = 67;
constexpr int kD = 68;
constexpr int kE = 69;
constexpr int kF = 70;
constexpr int kL = 76;
constexpr int kN = 78;
constexpr int kO = 79;
constexpr int kP = 80;
constexpr int kR = 82;
constexpr int kS = 83;
constexpr int kV = 86;
constexpr int kW = 87;
constexpr int kX = 88;
constexpr int kY = 89;
constexpr int kZ = 90;
constexpr int kLeftBracket = 91;
constexpr int kRightBracket = 93;
constexpr int kEscape = 256;
constexpr int kTab = 258;
constexpr int kKeypad0 = 320;
}  // namespace keys

namespace buttons {
constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr int kMiddle = 2;
}  // namespace buttons

namespace modifiers {
constexpr int kShift = 0x0001;
}  // namespace modifiers

}  // namespace korvel
