// Data shared by the font generator's stages: what to render, and what came out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontgen {

inline constexpr const char* kGeneratorVersion = "1";
inline constexpr int kFirstChar = 32;
inline constexpr int kLastChar = 126;
inline constexpr int kFontSpace = 2;

// How ink wider than its fixed width is made to fit.
enum class Fit {
  kNarrow,  // render at fewer pixels per em horizontally
  kTrim,    // cut columns evenly off both sides (for wide serifs that narrowing would thin)
};

// A width the screen layout depends on; the ink is centred in it.
struct FixedWidth {
  char code;
  int width;
  Fit fit = Fit::kNarrow;
};

struct FontRecipe {
  std::string module;         // output file stem, e.g. "Arial16"
  std::string prefix;         // table names: prefix + "FontInfo" / "Descriptors" / "Bitmaps"
  std::string description;    // one line for the header comment
  std::string typeface_file;  // relative to the font directory
  std::string licence;        // short licence statement of the typeface
  int x_ppem = 0;             // pixels per em, horizontally and vertically
  int y_ppem = 0;
  int height = 0;        // FONT_INFO.Height
  int height_bytes = 0;  // FONT_INFO.HeightBytes
  int rows_drawn = 0;    // rows the string drawer paints per column
  int baseline = 0;      // cell row the typeface's baseline falls on
  std::vector<FixedWidth> fixed_widths;
  int sheet_scale = 4;
};

struct Glyph {
  int code = 0;
  int width = 0;                  // columns in the table
  std::vector<uint32_t> columns;  // bit r set = ink in cell row r
  int ink_width = 0;              // ink columns as rendered at the font's size
  int x_ppem = 0;                 // horizontal size actually used (smaller when condensed)
  int trimmed = 0;                // ink columns cut off to fit the fixed width
  int shift = 0;                  // rows moved up (+) or down (-) to fit the cell
  bool fixed = false;

  bool ink(int column, int row) const { return (columns[column] >> row) & 1u; }
};

struct TypefaceInfo {
  std::string family;  // "Liberation Sans Regular"
  std::string version;
  std::string copyright;
  std::string licence_url;
};

struct RenderedFont {
  const FontRecipe* recipe = nullptr;
  TypefaceInfo typeface;
  std::string renderer;       // rasteriser and hinting, for the header
  std::vector<Glyph> glyphs;  // kFirstChar..kLastChar

  int bitmap_bytes() const {
    int columns = 0;
    for (const Glyph& g : glyphs) columns += g.width;
    return columns * recipe->height_bytes;
  }
};

}  // namespace fontgen
