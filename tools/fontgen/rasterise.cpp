/*
 * Turns a recipe into glyph columns with FreeType. rasterise checks the cell geometry, opens the
 * typeface, copies its names for the header and calls make_glyph for each character code.
 * render_ink delivers bare pixels measured from the leftmost ink and the baseline; make_glyph then
 * fits them to the width, moves them into the cell and packs them into column bits. The calls
 * share one FT_Face, whose pixel size and glyph slot change with every render. Problems end in a
 * std::runtime_error, so no partial font is returned.
 */
#include "rasterise.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_DRIVER_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

namespace fontgen {

namespace {

// The classic TrueType interpreter hints both axes, which is what 1-bit glyphs need.
constexpr FT_UInt kInterpreter = TT_INTERPRETER_VERSION_35;

std::string ft_message(FT_Error error) {
  // FreeType returns null here when it was built without its error texts, so the number is shown
  // instead.
  const char* text = FT_Error_String(error);
  return text ? std::string(text) : "FreeType error " + std::to_string(error);
}

void check(FT_Error error, const std::string& what) {
  if (error) throw std::runtime_error(what + ": " + ft_message(error));
}

// Owns the FreeType instance. It must outlive the faces opened from it, since FT_Done_FreeType
// releases them too.
class Library {
 public:
  Library() {
    check(FT_Init_FreeType(&lib_), "cannot start FreeType");
    FT_UInt interpreter = kInterpreter;
    check(FT_Property_Set(lib_, "truetype", "interpreter-version", &interpreter),
          "cannot select the TrueType interpreter");
  }
  ~Library() { FT_Done_FreeType(lib_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

// Owns one open typeface; copying is barred because two owners would release the same handle
// twice.
class Face {
 public:
  Face(FT_Library lib, const std::string& path) {
    check(FT_New_Face(lib, path.c_str(), 0, &face_), "cannot open typeface " + path);
  }
  ~Face() { FT_Done_Face(face_); }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// Microsoft/English names are present in every TrueType font we use; keep the text ASCII so the
// generated sources stay plain.
std::string sfnt_name(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name)) continue;
    // 0x409 is US English. Microsoft entries hold two bytes per character, high byte first, which
    // the loop below depends on.
    if (name.platform_id != TT_PLATFORM_MICROSOFT || name.language_id != 0x409 ||
        name.name_id != name_id)
      continue;
    std::string text;
    // Joins byte pairs, so 0x00 0x41 becomes 'A'; the j + 1 test leaves out an odd last byte.
    for (FT_UInt j = 0; j + 1 < name.string_len; j += 2) {
      const unsigned c = (unsigned(name.string[j]) << 8) | name.string[j + 1];
      if (c == 0xA9)
        text += "(c)";
      else if (c == '\n' || c == '\r' || c == '\t')
        text += ' ';
      else
        text += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    // Collapse the runs of blanks left by line breaks.
    std::string out;
    for (char c : text)
      if (!(c == ' ' && (out.empty() || out.back() == ' '))) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // A missing name gives an empty string, not an error.
  return {};
}

std::string char_name(int code) {
  std::string s = "'";
  s += char(code);
  s += "' (";
  s += std::to_string(code);
  s += ")";
  return s;
}

// Ink of one glyph: columns relative to its leftmost ink, rows relative to the baseline.
struct Ink {
  // Stays 0 for a glyph without ink; low and high then keep their start values and must not be
  // used.
  int width = 0;
  int low = INT_MAX;  // lowest and highest ink row, 0 = first row above the baseline
  int high = INT_MIN;
  std::vector<std::pair<int, int>> pixels;  // (column, row)
};

// Sets the size on every call because narrowing a previous character may have left the face at a
// smaller one.
Ink render_ink(FT_Face face, int code, int x_ppem, int y_ppem) {
  check(FT_Set_Pixel_Sizes(face, FT_UInt(x_ppem), FT_UInt(y_ppem)), "cannot set the size");
  const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
  // Index 0 is the typeface's "missing glyph" shape, which would otherwise be drawn as if it were
  // the character.
  if (index == 0) throw std::runtime_error("the typeface has no glyph for " + char_name(code));
  check(FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO), "cannot load " + char_name(code));
  check(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO), "cannot render " + char_name(code));
  const FT_Bitmap& bm = face->glyph->bitmap;
  Ink ink;
  int left = INT_MAX, right = INT_MIN;
  for (unsigned y = 0; y < bm.rows; ++y) {
    // Steps by pitch, not by width / 8, because bitmap rows can carry padding bytes.
    const unsigned char* line = bm.buffer + ptrdiff_t(y) * bm.pitch;
    for (unsigned x = 0; x < bm.width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
      if (!((line[x / 8] >> (7 - x % 8)) & 1)) continue;
      const int row = face->glyph->bitmap_top - 1 - int(y);
      ink.pixels.emplace_back(int(x), row);
      left = std::min(left, int(x));
      right = std::max(right, int(x));
      ink.low = std::min(ink.low, row);
      ink.high = std::max(ink.high, row);
    }
  }
  if (ink.pixels.empty()) return ink;
  for (auto& p : ink.pixels) p.first -= left;
  ink.width = right - left + 1;
  return ink;
}

// Null means that the character simply takes the width of its ink.
const FixedWidth* fixed_width(const FontRecipe& recipe, int code) {
  for (const FixedWidth& f : recipe.fixed_widths)
    if (f.code == code) return &f;
  return nullptr;
}

Glyph make_glyph(const FontRecipe& recipe, FT_Face face, int code) {
  Glyph g;
  g.code = code;
  g.x_ppem = recipe.x_ppem;
  const FixedWidth* fixed = fixed_width(recipe, code);
  g.fixed = fixed != nullptr;
  const int target = fixed ? fixed->width : -1;
  // The space has no ink and would fail the check below, so its width has to come from the recipe.
  if (code == ' ') {
    if (!g.fixed) throw std::runtime_error("the space needs a fixed width");
    g.width = target;
    g.columns.assign(size_t(target), 0);
    return g;
  }

  Ink ink = render_ink(face, code, recipe.x_ppem, recipe.y_ppem);
  if (ink.pixels.empty()) throw std::runtime_error(char_name(code) + " renders without ink");
  g.ink_width = ink.width;
  // Only the excess is noted here; the ink stays whole until the packing loop drops the columns
  // outside the cell.
  if (g.fixed && ink.width > target && fixed->fit == Fit::kTrim) g.trimmed = ink.width - target;
  // Renders again one pixel per em narrower until the ink fits, leaving the height alone. It gives
  // up below half the recipe's size: 23 may go down to 11. ink_width keeps the first result.
  while (g.fixed && ink.width > target && fixed->fit == Fit::kNarrow) {
    if (--g.x_ppem < recipe.x_ppem / 2)
      throw std::runtime_error(char_name(code) + " does not fit its width of " +
                               std::to_string(target) + " columns");
    ink = render_ink(face, code, g.x_ppem, recipe.y_ppem);
  }
  // Ink of 5 in a width of 8 starts at column 1, leaving two blank columns on the right. Trimming
  // 3 gives left = -1: one column goes on the left, two on the right.
  g.width = g.fixed ? target : ink.width;
  // Centred; trimmed ink loses its odd column on the right.
  const int left = g.trimmed ? -(g.trimmed / 2) : (g.width - ink.width) / 2;

  // From here rows count from the bottom of the cell. Ink taller than the cell is refused, as no
  // shift could make it fit.
  int low = recipe.baseline + ink.low, high = recipe.baseline + ink.high;
  if (high - low + 1 > recipe.rows_drawn)
    throw std::runtime_error(char_name(code) + " is " + std::to_string(high - low + 1) +
                             " rows tall, the cell draws " + std::to_string(recipe.rows_drawn));
  // At most one of the two shifts applies, because the ink is known to fit. A low of -1 moves up
  // by 1; a high of 15 in 15 rows moves down by 1.
  if (low < 0) g.shift = -low;
  if (high > recipe.rows_drawn - 1) g.shift = recipe.rows_drawn - 1 - high;

  g.columns.assign(size_t(g.width), 0);
  // With baseline 4 and no shift, ink at row -2 sets bit 2 of its column.
  for (const auto& [x, row] : ink.pixels)
    if (left + x >= 0 && left + x < g.width)
      g.columns[size_t(left + x)] |= 1u << unsigned(recipe.baseline + row + g.shift);
  return g;
}

// rows_drawn may exceed height but not the bits stored per column: height 14 needs (14 + 7) / 8 =
// 2 bytes, so 15 rows still fit in 16.
void check_recipe(const FontRecipe& recipe) {
  const bool ok = recipe.x_ppem > 0 && recipe.y_ppem > 0 && recipe.height > 0 &&
                  recipe.height_bytes == (recipe.height + 7) / 8 &&
                  recipe.rows_drawn >= recipe.height &&
                  recipe.rows_drawn <= recipe.height_bytes * 8 && recipe.baseline >= 0 &&
                  recipe.baseline < recipe.rows_drawn;
  if (!ok) throw std::runtime_error(recipe.module + ": inconsistent cell geometry");
}

}  // namespace

// The result points to the recipe instead of copying it, so the recipe must outlive the font.
RenderedFont rasterise(const FontRecipe& recipe, const std::string& font_dir) {
  check_recipe(recipe);
  const std::string path = font_dir + "/" + recipe.typeface_file;
  if (!std::filesystem::is_regular_file(path))
    throw std::runtime_error("no typeface " + path + " (see --font-dir)");
  // Declared before the face so that it is destroyed after it.
  Library lib;
  Face face(lib.get(), path);
  if (!FT_IS_SFNT(face.get()))
    throw std::runtime_error(recipe.typeface_file + " is not a TrueType font");

  RenderedFont font;
  font.recipe = &recipe;
  font.typeface.family = sfnt_name(face.get(), TT_NAME_ID_FONT_FAMILY) + " " +
                         sfnt_name(face.get(), TT_NAME_ID_FONT_SUBFAMILY);
  font.typeface.version = sfnt_name(face.get(), TT_NAME_ID_VERSION_STRING);
  font.typeface.copyright = sfnt_name(face.get(), TT_NAME_ID_COPYRIGHT);
  font.typeface.licence_url = sfnt_name(face.get(), TT_NAME_ID_LICENSE_URL);

  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(lib.get(), &major, &minor, &patch);
  font.renderer = "FreeType " + std::to_string(major) + "." + std::to_string(minor) + "." +
                  std::to_string(patch) + ", TrueType hinting (interpreter " +
                  std::to_string(kInterpreter) + "), monochrome rendering";

  // Ascending order without gaps matters: the glyph sheet finds a glyph by its code minus
  // kFirstChar.
  for (int code = kFirstChar; code <= kLastChar; ++code)
    font.glyphs.push_back(make_glyph(recipe, face.get(), code));
  return font;
}

}  // namespace fontgen
