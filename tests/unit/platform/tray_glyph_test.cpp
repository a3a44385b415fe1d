// The tray icon's glyph: the shade chosen for a panel stands out against it, the glyph leaves
// its corners clear (the XEmbed tray's panel is read there), and the symbolic SVG draws the
// same shape as the bitmap.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/gtk/brand_mark/tray_glyph.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

TEST(TrayGlyph, ContrastRatiosFollowWcag) {
  const struct {
    unsigned a, b;
    double ratio;
  } cases[] = {
      {0xffffff, 0x000000, 21.0}, {0x000000, 0xffffff, 21.0}, {0x777777, 0xffffff, 4.48},
      {0x202124, 0x202124, 1.0},  {0x202124, 0x000000, 1.30}, {0xff0000, 0xffffff, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.a << " on " << c.b);
    EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01);
  }
}

TEST(TrayGlyph, TheShadeForAPanelStandsOutAgainstIt) {
  const struct {
    unsigned panel;
    GlyphShade shade;
  } cases[] = {
      {0x202124, GlyphShade::light}, {0x000000, GlyphShade::light}, {0x1f6feb, GlyphShade::light},
      {0xf2f2f2, GlyphShade::dark},  {0xffffff, GlyphShade::dark},  {0xffcc00, GlyphShade::dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.panel);
    EXPECT_EQ(glyph_shade_for_panel(c.panel), c.shade);
  }
  // Whatever the panel, the chosen shade reaches 3:1 (the better of black and white always
  // reaches about 4.5:1).
  for (unsigned v = 0; v < 256; v += 5) {
    for (unsigned tint : {0x010101u, 0x010000u, 0x000100u, 0x000001u}) {
      const unsigned panel = (v * tint) & 0xffffff;
      EXPECT_GE(contrast_ratio(glyph_colour(glyph_shade_for_panel(panel)), panel), 4.5)
          << std::hex << panel;
    }
  }
}

// A pixel of a straight-alpha RGBA image, as 0xAARRGGBB.
std::uint32_t pixbuf_at(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  const std::uint32_t alpha = gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 0xff;
  return (alpha << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Points of the 64-unit grid: where the glyph is clear and where it is solid.
constexpr int kClear[][2] = {{1, 1}, {62, 1}, {1, 62}, {30, 30}, {62, 40}, {44, 56}};
constexpr int kSolid[][2] = {{30, 8}, {8, 30}, {30, 51}, {51, 30}, {47, 47}, {53, 53}};

void expect_glyph(GdkPixbuf* pixbuf, GlyphShade shade) {
  const int size = gdk_pixbuf_get_width(pixbuf);
  auto at = [&](const int(&unit)[2]) {
    return pixbuf_at(pixbuf, unit[0] * size / 64, unit[1] * size / 64);
  };
  for (const auto& p : kClear) EXPECT_LT(at(p) >> 24, 16u) << p[0] << "," << p[1];
  for (const auto& p : kSolid) {
    EXPECT_GT(at(p) >> 24, 240u) << p[0] << "," << p[1];
    EXPECT_EQ(at(p) & 0xffffff, glyph_colour(shade)) << p[0] << "," << p[1];
  }
}

TEST(TrayGlyph, FolderHoldsTheSymbolicIconAndBothBitmapsOfOneShape) {
  for (GlyphShade shade : {GlyphShade::light, GlyphShade::dark}) {
    SCOPED_TRACE(shade == GlyphShade::light ? "light" : "dark");
    testing::TempDir dir;
    ASSERT_TRUE(write_tray_icon_folder(dir.path(), shade).ok());
    for (const std::filesystem::path& svg :
         {dir / "quellora-symbolic.svg", dir / "hicolor/scalable/status/quellora-symbolic.svg"}) {
      SCOPED_TRACE(svg.string());
      GError* error = nullptr;
      GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 64, 64, &error);
      ASSERT_NE(drawn, nullptr) << (error != nullptr ? error->message : "");
      expect_glyph(drawn, shade);
      g_object_unref(drawn);
      // Hosts that recolour a symbolic icon fill every shape: nothing may be a stroke.
      std::ifstream in(svg);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str().find("stroke"), std::string::npos);
    }
    for (GlyphShade bitmap : {GlyphShade::light, GlyphShade::dark}) {
      const std::filesystem::path png = dir / (tray_bitmap_icon(bitmap) + ".png");
      GdkPixbuf* drawn = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
      ASSERT_NE(drawn, nullptr) << png;
      expect_glyph(drawn, bitmap);
      g_object_unref(drawn);
    }
  }
}

TEST(TrayGlyph, FolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir / "taken") << "a file where the folder belongs";
  EXPECT_FALSE(write_tray_icon_folder(dir / "taken", GlyphShade::dark).ok());
}

}  // namespace
}  // namespace quellora
