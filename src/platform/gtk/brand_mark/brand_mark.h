// The product's brand mark as the application icon, drawn in code with cairo: a dark rounded
// square, a light disc and a dark wave across it, as the page shows it. The window's icon and
// the icon theme files of the desktop entry are both drawn here, so they never drift apart.
#pragma once

#include <cairo.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quellora {

// The name the desktop entry gives as its Icon.
inline constexpr std::string_view kAppIconName = "quellora";
// The sizes an icon theme usually carries for an application, in pixels.
inline constexpr std::array<int, 7> kAppIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The mark's colours, 0xRRGGBB.
inline constexpr unsigned kBrandDark = 0x0B1220;
inline constexpr unsigned kBrandLight = 0xF6F8F5;

// Sets `cr`'s source to the opaque colour 0xRRGGBB.
void set_colour(cairo_t* cr, unsigned rgb);

// Draws the mark into the square (0, 0, size, size) of `cr`.
void draw_brand_mark(cairo_t* cr, double size);

// A new ARGB32 image of the mark, `size` pixels square; the caller destroys it.
cairo_surface_t* brand_mark_surface(int size);

// `surface` as a PNG file's bytes; destroys the surface.
std::string png_bytes(cairo_surface_t* surface);

// Writes `bytes` as the file `file`, making its folder first.
Status write_file(const std::filesystem::path& file, std::string_view bytes);

// Where a theme keeps the icon of one size: "<icons>/hicolor/<n>x<n>/apps/quellora.png".
std::filesystem::path app_icon_theme_file(const std::filesystem::path& icons_dir, int size);

// Writes the icon at every size into the hicolor theme under `icons_dir`.
Status write_app_icon_theme(const std::filesystem::path& icons_dir);

}  // namespace quellora
