/*
 * Paints text with a rendered font into an in-memory RGB image and saves it as a PNG through
 * libpng. write_glyph_sheet measures its texts first, because the image cannot grow, then draws
 * down the page: title, character rows on visible cells, samples at double size, and samples at
 * real size on light and dark. The drawing goes through draw_text, whose advance must match
 * text_columns or lines would run past the computed width. The y steps must likewise match the sum
 * that gives the height.
 */
#include "glyph_sheet.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace fontgen {

namespace {

// Rows of these go to libpng as raw bytes, so the struct must stay exactly three bytes in red,
// green, blue order.
struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kCell{222, 226, 232};      // a glyph's columns, rows drawn
constexpr Rgb kBaseline{196, 214, 240};  // the baseline row inside a cell
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kScreen{0, 0, 32};  // the scope draws light text on a dark background
constexpr Rgb kScreenInk{255, 255, 255};

class Image {
 public:
  Image(int width, int height)
      : width_(width), height_(height), pixels_(size_t(width * height), kPaper) {}
  int width() const { return width_; }
  int height() const { return height_; }

  // y counts down from the top of the image.
  void fill(int x, int y, int w, int h, Rgb c) {
    // Clips pixel by pixel, so a block partly or wholly outside the image loses those pixels
    // instead of writing out of bounds.
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        if (i >= 0 && i < width_ && j >= 0 && j < height_) pixels_[size_t(j * width_ + i)] = c;
  }
  const Rgb* row(int y) const { return &pixels_[size_t(y * width_)]; }

 private:
  int width_, height_;
  std::vector<Rgb> pixels_;
};

// Finds a glyph by position, which relies on the glyphs being stored in code order from
// kFirstChar: 'A' is 65 - 32 = index 33. The cast keeps bytes above 127 from turning negative;
// they give null like other codes outside the range.
const Glyph* glyph_of(const RenderedFont& font, char c) {
  const int code = static_cast<unsigned char>(c);
  if (code < kFirstChar || code > kLastChar) return nullptr;
  return &font.glyphs[size_t(code - kFirstChar)];
}

// Width of a text as the string drawer lays it out, gaps included.
int text_columns(const RenderedFont& font, std::string_view text) {
  int x = 0;
  for (char c : text) {
    const Glyph* g = glyph_of(font, c);
    // The gap follows the last character too, and a character without a glyph still takes a gap.
    // Two Arial16 "1"s measure 2 x (7 + 2) = 18.
    x += (g ? g->width : 0) + kFontSpace;
  }
  return x;
}

// Draws text with its cell's top row at image row top; returns the x after the text.
int draw_text(Image& img, const RenderedFont& font, std::string_view text, int x, int top,
              int scale, bool cells, Rgb ink, Rgb background) {
  const FontRecipe& recipe = *font.recipe;
  for (char c : text) {
    const Glyph* g = glyph_of(font, c);
    const int width = g ? g->width : 0;
    for (int col = 0; col < width; ++col) {
      for (int row = 0; row < recipe.rows_drawn; ++row) {
        Rgb colour = background;
        if (cells) colour = row == recipe.baseline ? kBaseline : kCell;
        if (g->ink(col, row)) colour = ink;
        // Font rows count up from the bottom of the cell, image rows down from the top. With 15
        // rows at scale 4, row 14 lands at top and row 0 at top + 56.
        img.fill(x + col * scale, top + (recipe.rows_drawn - 1 - row) * scale, scale, scale,
                 colour);
      }
    }
    x += (width + kFontSpace) * scale;
  }
  return x;
}

void write_png(const Image& img, const std::string& path) {
  // The unique_ptr closes the file on every way out, the throwing ones included.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // info stays null when either structure could not be made, so one test covers both.
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot start libpng");
  }
  // libpng reports errors by jumping back here, so this must come before the calls that write.
  // Keep objects with destructors out of the code below that can jump, since longjmp does not run
  // them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, png_uint_32(img.width()), png_uint_32(img.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.height(); ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(img.row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // stdio may still hold the end of the file, so a full disk can first show here; the result of
  // the closing fclose is not seen.
  if (std::fflush(file.get()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void write_glyph_sheet(const RenderedFont& font, const std::string& path) {
  const FontRecipe& recipe = *font.recipe;
  const int scale = recipe.sheet_scale;
  const int margin = 12;
  // Three enlarged font rows separate the lines: 15 rows at scale 4 give 60 + 12 = 72 pixels.
  const int line = recipe.rows_drawn * scale + 3 * scale;

  std::vector<std::string> charset_lines;
  // The 95 characters make five lines of 16 and a last one of 15.
  for (int first = kFirstChar; first <= kLastChar; first += 16) {
    std::string s;
    for (int c = first; c < first + 16 && c <= kLastChar; ++c) s += char(c);
    charset_lines.push_back(s);
  }
  const std::vector<std::string> samples = {"Zelvik 3", "0123456789 -+.,:;%",
                                            "CH A 500mV  CH B 2V  250ns  1.5s  x10",
                                            "The quick brown fox jumps over the lazy dog.",
                                            "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG!"};
  const std::string title =
      recipe.prefix + "FontInfo (" + font.typeface.family + ", " +
      (recipe.x_ppem == recipe.y_ppem ? "" : std::to_string(recipe.x_ppem) + "x") +
      std::to_string(recipe.y_ppem) + " ppem)";

  // Each text counts at the scale it is drawn with. The real-size samples need no check, being
  // half as wide as the doubled ones.
  int width = text_columns(font, title) * 2;
  for (const std::string& s : charset_lines) width = std::max(width, text_columns(font, s) * scale);
  for (const std::string& s : samples) width = std::max(width, text_columns(font, s) * 2);
  width += 2 * margin;
  const int small_line = recipe.rows_drawn + 4;
  const int big_line = small_line * 2;
  const int samples_n = int(samples.size());
  // The terms follow the y steps below in order; a block added there needs its height added here.
  const int height = margin + big_line + margin + int(charset_lines.size()) * line + margin +
                     samples_n * big_line + margin + samples_n * small_line + margin +
                     samples_n * small_line + margin;

  Image img(width, height);
  int y = margin;
  draw_text(img, font, title, margin, y, 2, false, kInk, kPaper);
  y += big_line + margin;
  for (const std::string& s : charset_lines) {
    draw_text(img, font, s, margin, y, scale, true, kInk, kPaper);
    y += line;
  }
  y += margin;
  for (const std::string& s : samples) {
    draw_text(img, font, s, margin, y, 2, false, kInk, kPaper);
    y += big_line;
  }
  y += margin;
  // Real size, once as ink on paper and once as on the scope's dark screen.
  for (const std::string& s : samples) {
    draw_text(img, font, s, margin, y, 1, false, kInk, kPaper);
    y += small_line;
  }
  // The band is filled before the text because draw_text paints only glyph cells, and the gaps
  // between them would otherwise stay paper white.
  img.fill(0, y, width, height - y, kScreen);
  y += margin;
  for (const std::string& s : samples) {
    draw_text(img, font, s, margin, y, 1, false, kScreenInk, kScreen);
    y += small_line;
  }
  write_png(img, path);
}

}  // namespace fontgen
