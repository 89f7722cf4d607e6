// The agent window's layout in twips, as the family's window was designed, and its conversion
// to pixels (15 twips a pixel, or at a screen's real resolution). A control's position is
// relative to its container.
#pragma once

#include <cmath>

namespace qen::platform::layout {

inline constexpr int kTwipsPerPixel = 15;

// The client area.
inline constexpr int kClientWidthTwips = 5730;
inline constexpr int kClientHeightTwips = 2100;

struct ControlLayout {
  const char* name;
  const char* container;  // "Window" for the form itself
  int left, top, width, height;
};

inline constexpr ControlLayout kFrame1 = {"Frame1", "Window", 120, 0, 2052, 2052};
inline constexpr ControlLayout kWolfPic = {"WolfPic", "Frame1", 120, 240, 1812, 1692};
inline constexpr ControlLayout kLabel1 = {"Label1", "WolfPic", 240, 480, 1212, 612};
inline constexpr ControlLayout kFrame3 = {"Frame3", "Window", 2280, 0, 3372, 2052};
inline constexpr ControlLayout kScroll = {"cScroll", "Frame3", 3000, 240, 252, 1692};
inline constexpr ControlLayout kCommands[3] = {
    {"Command(0)", "Frame3", 120, 240, 2772, 492},
    {"Command(1)", "Frame3", 120, 840, 2772, 492},
    {"Command(2)", "Frame3", 120, 1440, 2772, 492},
};

inline constexpr const char* kLabel1Caption = "<Insert cuddly wolf animation here>";
inline constexpr const char* kInitialCaption = "Tovik";
inline constexpr int kReadTimeInterval = 500;  // ms
inline constexpr int kMouserInterval = 1;      // ms

inline constexpr int kTwipsPerInch = 1440;

// Twips to whole pixels, to the nearest pixel, at 15 twips a pixel (96 dots per inch).
inline int Pixels(int twips) {
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

// Twips to whole pixels at a screen's real resolution, to the nearest pixel.
inline int PixelsAt(int twips, int dots_per_inch) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dots_per_inch / kTwipsPerInch));
}

}  // namespace qen::platform::layout
