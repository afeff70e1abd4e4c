#include "font_recipes.h"

namespace fontgen {

namespace {

constexpr const char* kLiberationLicence =
    "GNU GPL v2 with the Liberation font exceptions (Debian package fonts-liberation)";
constexpr const char* kDejaVuLicence =
    "Bitstream Vera Fonts licence, DejaVu changes public domain (Debian package fonts-dejavu-core)";

std::vector<FontRecipe> make_fonts() {
  std::vector<FontRecipe> fonts;

  // Liberation Sans is metric-compatible with Arial; 23 ppem gives the digit widths the screens
  // were laid out with and fills the 24 rows with descenders included.
  FontRecipe arial;
  arial.module = "Arial16";
  arial.prefix = "arialUnicodeMS_16pt";
  arial.description = "16-point sans-serif font (splash and PC-mode titles)";
  arial.typeface_file = "liberation/LiberationSans-Regular.ttf";
  arial.licence = kLiberationLicence;
  arial.x_ppem = 23;
  arial.y_ppem = 23;
  arial.height = 24;
  arial.height_bytes = 3;
  arial.rows_drawn = 24;
  arial.baseline = 5;
  // Arial's "1" has no foot; Liberation's is cut to the flag's width rather than squeezed
  // to one-pixel strokes.
  arial.fixed_widths = {{' ', 2},  {'0', 11}, {'1', 7, Fit::kTrim},
                        {'2', 11}, {'3', 11}, {'4', 12},
                        {'5', 11}, {'6', 11}, {'7', 11},
                        {'8', 11}, {'9', 11}, {'W', 20}};
  arial.sheet_scale = 3;
  fonts.push_back(arial);

  // Liberation Serif is metric-compatible with Times New Roman; 16 ppem is 12 pt at 96 dpi.
  // The baseline sits on row 4 so capitals reach row 14, the row past Height.
  FontRecipe times;
  times.module = "TimesNewRoman12";
  times.prefix = "timesNewRoman12pt";
  times.description = "12-point serif font (messages, digital trigger menu, PC-mode screen)";
  times.typeface_file = "liberation/LiberationSerif-Regular.ttf";
  times.licence = kLiberationLicence;
  times.x_ppem = 16;
  times.y_ppem = 16;
  times.height = 14;
  times.height_bytes = 2;
  times.rows_drawn = 15;
  times.baseline = 4;
  times.fixed_widths = {{' ', 2}, {'0', 6}, {'1', 4}, {'2', 6}, {'3', 6},  {'4', 7},  {'5', 6},
                        {'6', 6}, {'7', 7}, {'8', 6}, {'9', 6}, {'A', 11}, {'W', 15}, {'b', 7}};
  times.sheet_scale = 4;
  fonts.push_back(times);

  // A monospaced sans-serif like Lucida Console. 11 ppem high keeps descenders and ascenders
  // within the 12 rows drawn; 13 ppem wide gives Lucida's 8-column pitch and its bitmap size.
  FontRecipe lucida;
  lucida.module = "lucidaConsole10";
  lucida.prefix = "lucidaConsole10pt";
  lucida.description = "10-point monospaced sans-serif font (main screen, buttons, indicators)";
  lucida.typeface_file = "dejavu/DejaVuSansMono.ttf";
  lucida.licence = kDejaVuLicence;
  lucida.x_ppem = 13;
  lucida.y_ppem = 11;
  lucida.height = 11;
  lucida.height_bytes = 2;
  lucida.rows_drawn = 12;
  lucida.baseline = 3;
  lucida.fixed_widths = {{' ', 2}, {'0', 6}, {'1', 7}, {'2', 5}, {'3', 5}, {'4', 6}, {'5', 4},
                         {'6', 6}, {'7', 6}, {'8', 6}, {'9', 6}, {'W', 8}, {'x', 6}};
  lucida.sheet_scale = 4;
  fonts.push_back(lucida);

  return fonts;
}

}  // namespace

const std::vector<FontRecipe>& firmware_fonts() {
  static const std::vector<FontRecipe> fonts = make_fonts();
  return fonts;
}

}  // namespace fontgen
