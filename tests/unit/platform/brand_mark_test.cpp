// The application icon: the brand mark drawn at every theme size, and the icon theme files and
// desktop entry that the build writes from the same drawing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

// The image's pixels as 0xAARRGGBB (cairo keeps them premultiplied; opaque ones are exact).
struct Pixels {
  explicit Pixels(cairo_surface_t* s) : surface(s) { cairo_surface_flush(surface); }
  ~Pixels() { cairo_surface_destroy(surface); }
  int size() const { return cairo_image_surface_get_width(surface); }
  std::uint32_t at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
  // At a point of the mark's 64-unit grid.
  std::uint32_t at_unit(double x, double y) const {
    return at(static_cast<int>(x * size() / 64), static_cast<int>(y * size() / 64));
  }
  cairo_surface_t* surface;
};

bool near(std::uint32_t pixel, unsigned rgb) {
  if ((pixel >> 24) < 240) return false;
  for (int shift : {16, 8, 0}) {
    const int got = static_cast<int>((pixel >> shift) & 0xff);
    const int want = static_cast<int>((rgb >> shift) & 0xff);
    if (std::abs(got - want) > 40) return false;
  }
  return true;
}

TEST(BrandMark, EverySizeShowsSquareDiscAndWave) {
  for (int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    Pixels mark(brand_mark_surface(size));
    ASSERT_EQ(mark.size(), size);
    EXPECT_LT(mark.at(0, 0) >> 24, 128u) << "the square's corners are rounded";
    EXPECT_TRUE(near(mark.at_unit(4, 32), kBrandDark)) << "dark square";
    EXPECT_TRUE(near(mark.at_unit(32, 17), kBrandLight)) << "light disc above the wave";
    EXPECT_TRUE(near(mark.at_unit(32, 47), kBrandLight)) << "light disc below the wave";
    if (size >= 32) {
      // The wave's crests and trough, as the page's header draws it.
      for (const auto& [x, y] : {std::pair{18.5, 29.5}, {31.5, 38.5}, {45.0, 29.5}})
        EXPECT_TRUE(near(mark.at_unit(x, y), kBrandDark)) << "dark wave at " << x << "," << y;
      for (const auto& [x, y] : {std::pair{18.5, 38.0}, {31.5, 30.0}, {45.0, 38.0}})
        EXPECT_TRUE(near(mark.at_unit(x, y), kBrandLight)) << "light disc at " << x << "," << y;
    }
  }
}

TEST(BrandMark, ThemeFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir / "hicolor") << "a file where the theme folder belongs";
  EXPECT_FALSE(write_app_icon_theme(dir.path()).ok());
}

// The build writes the theme files from the drawing; they are the drawing, pixel for pixel.
TEST(BrandMark, BuildShipsTheIconThemeAndTheDesktopEntryNamesIt) {
  const char* build = std::getenv("QUELLORA_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "QUELLORA_BUILD_DIR is not set";
  const std::filesystem::path share = std::filesystem::path(build) / "share";
  // PNG keeps straight colour and cairo premultiplied, so compare after the same round trip.
  testing::TempDir fresh;
  ASSERT_TRUE(write_app_icon_theme(fresh.path()).ok());
  for (int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    const std::filesystem::path file = app_icon_theme_file(share / "icons", size);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    Pixels shipped(cairo_image_surface_create_from_png(file.c_str()));
    ASSERT_EQ(cairo_surface_status(shipped.surface), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(shipped.size(), size);
    ASSERT_EQ(cairo_image_surface_get_height(shipped.surface), size);
    Pixels drawn(
        cairo_image_surface_create_from_png(app_icon_theme_file(fresh.path(), size).c_str()));
    int differing = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) differing += shipped.at(x, y) != drawn.at(x, y);
    EXPECT_EQ(differing, 0);
  }

  std::ifstream entry(share / "applications" / "quellora.desktop");
  ASSERT_TRUE(entry.good());
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_NE(text.str().find("\nIcon=" + std::string(kAppIconName) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace quellora
