// The tray icon's glyph: the shade chosen for a panel stands out against it, the glyph is the
// application icon's silhouette and leaves its corners clear (the XEmbed tray's panel is read
// there), the symbolic SVG draws the same shape as the bitmap, and the host writes the build's
// drawings.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/gtk/brand_mark/brand_mark.h"
#include "platform/gtk/brand_mark/tray_glyph.h"
#include "platform/gtk/tray_backend/tray_icon_files.h"
#include "platform/gtk/tray_backend/tray_icon_shade.h"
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

// Points of the application icon's 64-unit grid where the glyph is clear (the wave's crests
// and trough) and where it is solid (the disc above and below the wave); the glyph draws them
// larger about the centre. Its corners and what lies beyond the disc are clear too.
constexpr double kWave[][2] = {{18.5, 29.5}, {31.5, 38.5}, {45, 29.5}};
constexpr double kDisc[][2] = {{32, 17}, {32, 47}, {18.5, 38}, {31.5, 30}, {45, 38}, {24, 44}};
constexpr double kOutside[][2] = {{1, 1}, {62, 1}, {1, 62}, {62, 62}, {32, 0.5}, {0.5, 32}};

void expect_glyph(GdkPixbuf* pixbuf, GlyphShade shade) {
  const int size = gdk_pixbuf_get_width(pixbuf);
  auto at = [&](const double(&unit)[2], double scale) {
    const double x = 32 + (unit[0] - 32) * scale, y = 32 + (unit[1] - 32) * scale;
    return pixbuf_at(pixbuf, static_cast<int>(x * size / 64), static_cast<int>(y * size / 64));
  };
  for (const auto& p : kWave) EXPECT_LT(at(p, kTrayGlyphScale) >> 24, 16u) << p[0] << "," << p[1];
  for (const auto& p : kOutside) EXPECT_LT(at(p, 1) >> 24, 16u) << p[0] << "," << p[1];
  for (const auto& p : kDisc) {
    EXPECT_GT(at(p, kTrayGlyphScale) >> 24, 240u) << p[0] << "," << p[1];
    EXPECT_EQ(at(p, kTrayGlyphScale) & 0xffffff, glyph_colour(shade)) << p[0] << "," << p[1];
  }
}

GdkPixbuf* decode(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                          nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The tray glyph and the application icon are one silhouette: wherever the glyph is solid the
// icon shows its light disc at that place, and wherever it is clear the icon does not.
TEST(TrayGlyph, IsTheApplicationIconsSilhouette) {
  constexpr int kGlyph = 64, kMark = 256;
  cairo_surface_t* glyph = tray_glyph_surface(kGlyph, GlyphShade::dark);
  cairo_surface_t* mark = brand_mark_surface(kMark);
  cairo_surface_flush(glyph);
  auto pixel = [](cairo_surface_t* s, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                  y * cairo_image_surface_get_stride(s))[x];
  };
  int solid = 0, clear = 0, differing = 0;
  for (int y = 0; y < kGlyph; ++y) {
    for (int x = 0; x < kGlyph; ++x) {
      const unsigned alpha = pixel(glyph, x, y) >> 24;
      if (alpha != 0 && alpha != 255) continue;  // an edge
      // The same place on the icon's grid, then on its pixels.
      const double ux = 32 + (x + 0.5 - 32) / kTrayGlyphScale;
      const double uy = 32 + (y + 0.5 - 32) / kTrayGlyphScale;
      const std::uint32_t m =
          pixel(mark, static_cast<int>(ux * kMark / 64), static_cast<int>(uy * kMark / 64));
      const int green = static_cast<int>((m >> 8) & 0xff);  // 0x12 dark, 0xf8 light
      if (alpha == 255) {
        ++solid;
        differing += green < 0xf0;
      } else {
        ++clear;
        differing += (m >> 24) == 0xff && green > 0x20;
      }
    }
  }
  EXPECT_GT(solid, 1500);
  EXPECT_GT(clear, 1000);
  EXPECT_EQ(differing, 0);
  cairo_surface_destroy(glyph);
  cairo_surface_destroy(mark);
}

// The folder's files: the symbolic icon of each shade in its own folder and a bitmap of each
// shade, all showing the glyph; no icon theme layout (GTK would search its size folders).
TEST(TrayGlyph, IconFolderFilesShowTheGlyphInTheirShade) {
  const std::vector<DrawnFile> files = draw_tray_icon_files();
  for (GlyphShade shade : {GlyphShade::light, GlyphShade::dark}) {
    SCOPED_TRACE(shade == GlyphShade::light ? "light" : "dark");
    const std::string svg = tray_symbolic_folder(shade) + "/quellora-symbolic.svg";
    for (const std::string& name : {svg, tray_bitmap_file(shade)}) {
      SCOPED_TRACE(name);
      auto file = std::find_if(files.begin(), files.end(),
                               [&](const DrawnFile& f) { return f.path == name; });
      ASSERT_NE(file, files.end());
      GdkPixbuf* drawn = decode(file->bytes);
      ASSERT_NE(drawn, nullptr);
      ASSERT_EQ(gdk_pixbuf_get_width(drawn), 64);
      expect_glyph(drawn, shade);
      g_object_unref(drawn);
    }
    // Hosts that recolour a symbolic icon fill every shape: nothing may be a stroke.
    auto file =
        std::find_if(files.begin(), files.end(), [&](const DrawnFile& f) { return f.path == svg; });
    EXPECT_EQ(file->bytes.find("stroke"), std::string::npos);
  }
  for (const DrawnFile& file : files) EXPECT_EQ(file.path.find("hicolor"), std::string::npos);
  EXPECT_NE(tray_symbolic_folder(GlyphShade::light), tray_symbolic_folder(GlyphShade::dark));
}

// The host writes what the build drew, byte for byte, and nothing left from an older release's
// theme layout stays to be searched.
TEST(TrayGlyph, HostWritesTheBuildsDrawingsAndDropsAnOldThemeFolder) {
  const std::vector<DrawnFile> drawn = draw_tray_icon_files();
  const auto compiled = gtk::tray_icon_files();
  ASSERT_EQ(compiled.size(), drawn.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(compiled[i].path, drawn[i].path);
    EXPECT_TRUE(compiled[i].bytes == drawn[i].bytes) << drawn[i].path;
  }

  testing::TempDir dir;
  const std::filesystem::path old_theme = dir / "for-light-panel" / "hicolor";
  std::filesystem::create_directories(old_theme / "scalable" / "status");
  std::ofstream(old_theme / "scalable" / "status" / "quellora-symbolic.svg") << "<svg/>";
  auto start = gtk::prepare_tray_icon_folders(dir.path());
  ASSERT_TRUE(start.ok()) << start.error_text();
  EXPECT_FALSE(std::filesystem::exists(old_theme));
  for (const DrawnFile& file : drawn) {
    std::ifstream in(dir / file.path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(bytes.str() == file.bytes) << file.path;
  }
  EXPECT_EQ(start->icon_name, "quellora-symbolic");
  EXPECT_EQ(start->theme_path, (dir / tray_symbolic_folder(GlyphShade::dark)).string());
}

TEST(TrayGlyph, FolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  std::ofstream(dir / "taken") << "a file where the folder belongs";
  EXPECT_FALSE(gtk::prepare_tray_icon_folders(dir / "taken").ok());
}

}  // namespace
}  // namespace quellora
