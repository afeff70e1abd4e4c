// zelvik3-fontgen: renders the firmware's three bitmap fonts from TrueType typefaces.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "font_recipes.h"
#include "rasterise.h"
#include "glyph_sheet.h"
#include "table_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvik3-fontgen --out DIR [--font-dir DIR] [--sheets DIR] [--list]\n"
    "  --out DIR        write Arial16.cpp, TimesNewRoman12.cpp and lucidaConsole10.cpp into DIR\n"
    "  --font-dir DIR   directory holding liberation/ and dejavu/ "
    "(default /usr/share/fonts/truetype)\n"
    "  --sheets DIR     also write <module>.png, every glyph enlarged, into DIR\n"
    "  --list           print each font's glyph widths and bitmap size\n";

// An empty directory name means that this output was not asked for.
struct Options {
  std::string out_dir;
  std::string font_dir = "/usr/share/fonts/truetype";
  std::string sheet_dir;
  bool list = false;
};

// A type of its own lets main answer a wrong command line with the usage text and exit code 2. As
// it derives from std::runtime_error, its handler must come before the general one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns false when help is asked for, without looking at later arguments, and throws UsageError
// on a bad command line.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as it stands and moves i past it, so the loop does not read the
    // value as an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      into = argv[++i];
    };
    if (arg == "--out")
      value(o.out_dir);
    else if (arg == "--font-dir")
      value(o.font_dir);
    else if (arg == "--sheets")
      value(o.sheet_dir);
    else if (arg == "--list")
      o.list = true;
    else if (arg == "--help" || arg == "-h")
      return false;
    else
      throw UsageError("unknown option " + arg);
  }
  // --font-dir only says where to read, so alone it gives no work.
  if (o.out_dir.empty() && o.sheet_dir.empty() && !o.list)
    throw UsageError("nothing to do: give --out, --sheets or --list");
  return true;
}

// Writes beside the target and renames, so a failed run leaves the old file whole.
void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary name is in the same directory, which keeps the rename within one file system.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << text;
    // Closing flushes the buffer, so a late write error shows in the stream state before the
    // rename replaces the old file.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

void list_font(const fontgen::RenderedFont& font) {
  std::printf("%s (%s, %dx%d ppem): %d bitmap bytes\n", font.recipe->module.c_str(),
              font.typeface.family.c_str(), font.recipe->x_ppem, font.recipe->y_ppem,
              font.bitmap_bytes());
  for (const fontgen::Glyph& g : font.glyphs) {
    std::printf(" %c%d", char(g.code), g.width);
    // Marks glyphs whose ink at the font's own size differs from the fixed width. The space is
    // left out because its ink_width stays 0.
    if (g.fixed && g.ink_width != g.width && g.code != ' ') std::printf("(ink %d)", g.ink_width);
    if (g.shift) std::printf("[%+d]", g.shift);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    if (!parse(argc, argv, options)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Everything is rendered before anything is written.
    std::vector<fontgen::RenderedFont> fonts;
    // Must stay a reference: each RenderedFont keeps a pointer to its recipe, and a copy in the
    // loop would be gone when the fonts are written.
    for (const fontgen::FontRecipe& recipe : fontgen::firmware_fonts()) {
      try {
        fonts.push_back(fontgen::rasterise(recipe, options.font_dir));
      } catch (const std::exception& e) {
        // Adds the font's name, since the inner message may mention only a character or a FreeType
        // error.
        throw std::runtime_error(recipe.module + ": " + e.what());
      }
    }
    if (options.list)
      for (const auto& font : fonts) list_font(font);
    // Both directories are checked before the first file is written, so a wrong --sheets does not
    // leave only the sources updated. The list has been printed by then.
    for (const std::string* dir : {&options.out_dir, &options.sheet_dir})
      if (!dir->empty() && !std::filesystem::is_directory(*dir))
        throw std::runtime_error("no such directory: " + *dir);
    for (const auto& font : fonts) {
      if (!options.out_dir.empty())
        write_file(std::filesystem::path(options.out_dir) / (font.recipe->module + ".cpp"),
                   fontgen::font_module_source(font));
      if (!options.sheet_dir.empty())
        fontgen::write_glyph_sheet(
            font, (std::filesystem::path(options.sheet_dir) / (font.recipe->module + ".png"))
                      .string());
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zelvik3-fontgen: %s\n%s", e.what(), kUsage);
    // Exit code 2 marks a wrong command line, 1 a failure while rendering or writing.
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvik3-fontgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
