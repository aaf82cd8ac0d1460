#include "platform/splash_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/desktop_test_support.h"
#include "platform/main_loop.h"

namespace duskmere::platform {
namespace {

struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
  return out << "(" << colour.red << ", " << colour.green << ", " << colour.blue << ")";
}

// What the X server holds for the window: a screenshot of it.
class Screenshot {
 public:
  explicit Screenshot(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr)
      pixels_ = gdk_pixbuf_get_from_window(surface, 0, 0, kSplashWidth, kSplashHeight);
  }
  ~Screenshot() {
    if (pixels_ != nullptr)
      g_object_unref(pixels_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  bool taken() const { return pixels_ != nullptr; }
  void save(const std::string& file) const {
    gdk_pixbuf_save(pixels_, file.c_str(), "png", nullptr, nullptr);
  }
  Rgb at(int x, int y) const {
    const guchar* pixel = gdk_pixbuf_get_pixels(pixels_) + y * gdk_pixbuf_get_rowstride(pixels_) +
                          x * gdk_pixbuf_get_n_channels(pixels_);
    return {pixel[0], pixel[1], pixel[2]};
  }
  // The rightmost column between `top` and `bottom` holding a pixel close to `colour` (fully
  // covered glyph pixels are exactly it; edges are blended), or -1.
  int rightmostNear(Rgb colour, int top, int bottom) const {
    for (int x = kSplashWidth - 1; x >= 0; --x)
      for (int y = top; y < bottom; ++y)
        if (near(at(x, y), colour, 12))
          return x;
    return -1;
  }
  static bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
  }

 private:
  GdkPixbuf* pixels_ = nullptr;
};

constexpr Rgb kBackground{7, 13, 20};
constexpr Rgb kBorder{29, 58, 66};
constexpr Rgb kMark{47, 230, 192};
constexpr Rgb kWordmark{223, 247, 243};
constexpr Rgb kStatus{159, 192, 203};
constexpr Rgb kTrack{11, 28, 41};
constexpr Rgb kFillLeft{47, 230, 192};
constexpr Rgb kFillRight{21, 185, 214};
constexpr Rgb kDetail{95, 151, 166};

class SplashWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initToolkit()); }

  static GtkWindow* splashOnScreen() {
    return test::findToplevel([](GtkWindow* window) {
      const char* title = gtk_window_get_title(window);
      return title != nullptr && std::string(title) == kSplashTitle &&
             gtk_widget_get_mapped(GTK_WIDGET(window));
    });
  }
  // Waits until the window is mapped and painted.
  static GtkWindow* waitForSplash() {
    GtkWindow* window = nullptr;
    test::pumpUntil([&] {
      window = splashOnScreen();
      if (window == nullptr)
        return false;
      const Screenshot shot(window);
      return shot.taken() && shot.at(1, 1) == kBackground;
    });
    return window;
  }
};

TEST_F(SplashWindowTest, HalfwayShowsTheGeometryAndColoursOfTheDesign) {
  auto splash = createSplashWindow([] {
    return SplashContent{"Updating launcher to v2.13\u2026", "50%  \u00B7  1.0 / 2.0 MB", 0.5};
  });
  ASSERT_TRUE(splash);
  GtkWindow* window = waitForSplash();
  ASSERT_NE(window, nullptr);

  EXPECT_FALSE(gtk_window_get_decorated(window));
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 300);
  gtk_window_get_position(window, &x, &y);
  EXPECT_EQ(x, (1920 - 480) / 2);  // the virtual screen is 1920x1080
  EXPECT_EQ(y, (1080 - 300) / 2);

  const Screenshot shot(window);
  ASSERT_TRUE(shot.taken());
  // For people to look at, beside the test program.
  shot.save("splash-window.png");
  // A one-pixel frame, with the background right inside it.
  for (const auto& [px, py] : {std::pair{0, 0}, {479, 0}, {0, 299}, {479, 299}, {240, 0}, {0, 150}})
    EXPECT_EQ(shot.at(px, py), kBorder) << px << "," << py;
  EXPECT_EQ(shot.at(1, 1), kBackground);
  EXPECT_EQ(shot.at(478, 298), kBackground);

  // The diamond around (40, 103), nothing in the corners of its box.
  EXPECT_EQ(shot.at(40, 103), kMark);
  EXPECT_EQ(shot.at(40, 98), kMark);
  EXPECT_EQ(shot.at(34, 97), kBackground);
  EXPECT_EQ(shot.at(46, 109), kBackground);

  // The bar: 400 pixels from x 40, rows 196 to 203; half of it filled with the gradient.
  EXPECT_TRUE(Screenshot::near(shot.at(40, 200), kFillLeft, 3)) << shot.at(40, 200);
  EXPECT_TRUE(Screenshot::near(shot.at(239, 200), kFillRight, 3)) << shot.at(239, 200);
  EXPECT_TRUE(Screenshot::near(shot.at(40, 196), kFillLeft, 3)) << shot.at(40, 196);
  EXPECT_TRUE(Screenshot::near(shot.at(239, 203), kFillRight, 3)) << shot.at(239, 203);
  for (const auto& [px, py] : {std::pair{240, 200}, {439, 196}, {439, 203}})
    EXPECT_EQ(shot.at(px, py), kTrack) << px << "," << py;
  for (const auto& [px, py] : {std::pair{39, 200}, {440, 200}, {100, 195}, {100, 204}})
    EXPECT_EQ(shot.at(px, py), kBackground) << px << "," << py;

  // The wordmark, status and detail lines in their colours, each in its own band.
  EXPECT_GT(shot.rightmostNear(kWordmark, 86, 125), 150);
  EXPECT_GT(shot.rightmostNear(kStatus, 146, 170), 150);
  EXPECT_GT(shot.rightmostNear(kDetail, 216, 240), 120);
  EXPECT_EQ(shot.rightmostNear(kWordmark, 130, 300), -1);
}

TEST_F(SplashWindowTest, RepaintsWhatTheCallerNowSaysUntilClosed) {
  bool failed = false;
  int fraction = 0;
  int paints = 0;
  auto splash = createSplashWindow([&] {
    ++paints;
    return SplashContent{failed ? "Update failed \u2014 continuing with the current version\u2026"
                                : "Updating launcher to v2.13\u2026",
                         "", fraction / 100.0};
  });
  ASSERT_TRUE(splash);
  GtkWindow* window = waitForSplash();
  ASSERT_NE(window, nullptr);
  int shortText = -1;
  {
    const Screenshot shot(window);
    shortText = shot.rightmostNear(kStatus, 146, 170);
    EXPECT_EQ(shot.at(40, 200), kTrack);  // nothing filled at 0
  }
  ASSERT_GT(shortText, 40);

  // Nobody asks for a repaint: the window's own timer picks up the new state.
  failed = true;
  fraction = 100;
  EXPECT_TRUE(test::pumpUntil([&] {
    const Screenshot shot(window);
    return shot.rightmostNear(kStatus, 146, 170) > shortText + 50 &&
           Screenshot::near(shot.at(439, 200), kFillRight, 3);
  }));

  splash.reset();
  EXPECT_TRUE(test::pumpUntil([] { return splashOnScreen() == nullptr; }));
  const int paintsWhenClosed = paints;
  // Another splash repaints a few times on the same timer: the closed one, were it still
  // about, would have been repainted meanwhile too.
  int laterPaints = 0;
  auto later = createSplashWindow([&] {
    ++laterPaints;
    return SplashContent{"Updating launcher to v2.14\u2026", "", 0};
  });
  ASSERT_TRUE(later);
  EXPECT_TRUE(test::pumpUntil([&] { return laterPaints >= 3; }));
  EXPECT_EQ(paints, paintsWhenClosed);
}

}  // namespace
}  // namespace duskmere::platform
