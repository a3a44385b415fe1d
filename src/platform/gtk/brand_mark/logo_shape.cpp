#include "platform/gtk/brand_mark/logo_shape.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quellora {
namespace {

struct Point {
  double x, y;
};

Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
  return {a.x - b.x, a.y - b.y};
}
Point operator*(double k, Point a) {
  return {k * a.x, k * a.y};
}

constexpr Point kCentre{32, 32};
constexpr double kRadius = 19.25;
constexpr double kHalfWidth = 2.25;

// The wave's centre line, as the page's path gives it: three cubic curves from (12, 34) to
// (52, 34), each starting where the last ended.
constexpr std::array<std::array<Point, 4>, 3> kWave = {{
    {{{12, 34}, {17, 28}, {21, 28}, {25, 34}}},
    {{{25, 34}, {29, 40}, {33, 40}, {38, 34}}},
    {{{38, 34}, {43, 28}, {47, 28}, {52, 34}}},
}};
// The page ends the wave in round caps just outside the disc; here it runs on straight for a
// few units instead, so each edge of the wave crosses the circle exactly once on either side.
constexpr double kRunOn = 6;
constexpr int kSamplesPerCurve = 32;

Point unit(Point v) {
  const double length = std::hypot(v.x, v.y);
  return {v.x / length, v.y / length};
}

// The centre line as points with their directions of travel.
struct Sample {
  Point at, direction;
};

std::vector<Sample> centre_line() {
  std::vector<Sample> line;
  const Point first = unit(kWave.front()[1] - kWave.front()[0]);
  line.push_back({kWave.front()[0] - kRunOn * first, first});
  for (const auto& c : kWave) {
    for (int i = 0; i <= kSamplesPerCurve; ++i) {
      const double t = static_cast<double>(i) / kSamplesPerCurve, s = 1 - t;
      const Point at =
          (s * s * s) * c[0] + (3 * s * s * t) * c[1] + (3 * s * t * t) * c[2] + (t * t * t) * c[3];
      const Point slope =
          (3 * s * s) * (c[1] - c[0]) + (6 * s * t) * (c[2] - c[1]) + (3 * t * t) * (c[3] - c[2]);
      line.push_back({at, unit(slope)});
    }
  }
  const Point last = unit(kWave.back()[3] - kWave.back()[2]);
  line.push_back({kWave.back()[3] + kRunOn * last, last});
  return line;
}

// One edge of the wave: the centre line moved sideways by `offset` (negative: towards the top).
std::vector<Point> edge(const std::vector<Sample>& line, double offset) {
  std::vector<Point> points;
  for (const Sample& s : line)
    points.push_back(s.at + offset * Point{-s.direction.y, s.direction.x});
  return points;
}

bool inside(Point p) {
  return std::hypot(p.x - kCentre.x, p.y - kCentre.y) < kRadius;
}

// Where the segment from `a` to `b` crosses the circle (one end inside, the other outside).
Point crossing(Point a, Point b) {
  const Point d = b - a, f = a - kCentre;
  const double qa = d.x * d.x + d.y * d.y, qb = 2 * (f.x * d.x + f.y * d.y),
               qc = f.x * f.x + f.y * f.y - kRadius * kRadius;
  const double root = std::sqrt(std::max(0.0, qb * qb - 4 * qa * qc));
  double t = (-qb - root) / (2 * qa);
  if (t < 0 || t > 1) t = (-qb + root) / (2 * qa);
  return a + t * d;
}

double angle_of(Point p) {
  return std::atan2(p.y - kCentre.y, p.x - kCentre.x);
}

// The piece of the disc on one side of an edge: the edge's part inside the disc, then back
// along the circle around the side away from the wave.
void append_piece(cairo_t* cr, const std::vector<Point>& points, bool over_the_top) {
  std::size_t first = 0;
  while (first + 1 < points.size() && !inside(points[first + 1])) ++first;
  std::size_t last = points.size() - 1;
  while (last > 0 && !inside(points[last - 1])) --last;
  const Point entry = crossing(points[first], points[first + 1]);
  const Point exit = crossing(points[last - 1], points[last]);
  cairo_move_to(cr, entry.x, entry.y);
  for (std::size_t i = first + 1; i < last; ++i) cairo_line_to(cr, points[i].x, points[i].y);
  cairo_line_to(cr, exit.x, exit.y);
  // The grid's y grows downwards: the top of the circle lies at decreasing angles.
  if (over_the_top)
    cairo_arc_negative(cr, kCentre.x, kCentre.y, kRadius, angle_of(exit), angle_of(entry));
  else
    cairo_arc(cr, kCentre.x, kCentre.y, kRadius, angle_of(exit), angle_of(entry));
  cairo_close_path(cr);
}

}  // namespace

void append_logo_shape(cairo_t* cr) {
  const std::vector<Sample> line = centre_line();
  cairo_new_sub_path(cr);
  append_piece(cr, edge(line, -kHalfWidth), true);
  cairo_new_sub_path(cr);
  append_piece(cr, edge(line, kHalfWidth), false);
}

std::string logo_shape_svg_path(double scale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, kCentre.x, kCentre.y);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -kCentre.x, -kCentre.y);
  append_logo_shape(cr);
  // The path comes back in the coordinates it is read in: the grid's, scaled.
  cairo_identity_matrix(cr);
  cairo_path_t* path = cairo_copy_path(cr);
  std::string d;
  char number[32];
  auto put = [&](char command, const cairo_path_data_t* points, int count) {
    d += command;
    for (int i = 0; i < count; ++i) {
      std::snprintf(number, sizeof number, "%s%.2f %.2f", i > 0 ? " " : "", points[i].point.x,
                    points[i].point.y);
      d += number;
    }
  };
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* item = &path->data[i];
    switch (item->header.type) {
      case CAIRO_PATH_MOVE_TO:
        put('M', item + 1, 1);
        break;
      case CAIRO_PATH_LINE_TO:
        put('L', item + 1, 1);
        break;
      case CAIRO_PATH_CURVE_TO:
        put('C', item + 1, 3);
        break;
      case CAIRO_PATH_CLOSE_PATH:
        d += 'Z';
        break;
    }
  }
  cairo_path_destroy(path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return d;
}

}  // namespace quellora
