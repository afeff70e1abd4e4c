/*
 * Compares a PNG with a stored reference of the same size, pixel by pixel, and can replace the
 * reference in update mode. matches drives it all: it checks the name, decodes the actual image,
 * looks for the reference, decodes that too and compares the packed RGBA words. A match clears old
 * failure images; a mismatch either installs the actual file as the new reference or leaves a copy
 * and a difference picture beside it. The file helpers return an empty string on success and a
 * reason otherwise, which matches turns into the assertion message.
 */
#include "golden.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

namespace golden {
namespace fs = std::filesystem;

namespace {

constexpr int kScreenRows = 240;

// The name becomes part of file names, so '.' and '/' are refused: "../screen" fails at its first
// character and cannot lead out of the folder.
bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Only the update script sets this; any other value is ignored.
bool update_requested() {
  // Read from the environment on every call, so a test can switch the mode between two
  // comparisons.
  const char* v = std::getenv("ZELVIK3_UPDATE_GOLDEN");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Alpha is shown only when the pixel is not opaque: 0x324B58FF gives "#324B58", 0x324B5880 gives
// "#324B5880".
std::string colour(uint32_t p) {
  char text[16];
  if ((p & 0xFF) == 0xFF) {
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(p >> 8));
  } else {
    std::snprintf(text, sizeof text, "#%08X", static_cast<unsigned>(p));
  }
  return text;
}

// Differing pixels red; matching ones a dim grey of the reference so the
// picture stays recognisable; pixels only one image has magenta.
Image difference(const Image& ref, const Image& act) {
  Image d;
  // The canvas takes the larger of each dimension. For 4x3 against 3x4 it is 4x4, and the corner
  // (3, 3), which neither image has, turns magenta as well.
  d.width = std::max(ref.width, act.width);
  d.height = std::max(ref.height, act.height);
  d.pixels.resize(static_cast<size_t>(d.width) * d.height);
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      uint32_t out;
      const bool in_ref = x < ref.width && y < ref.height;
      const bool in_act = x < act.width && y < act.height;
      // Must come before the colour comparison, because Image::at does not check its coordinates.
      if (!in_ref || !in_act) {
        out = 0xFF00FFFF;
      } else if (ref.at(x, y) != act.at(x, y)) {
        out = 0xFF0000FF;
      } else {
        const uint32_t p = ref.at(x, y);
        // Weights 3, 6 and 1 for red, green and blue over 10 keep lum within 0-255, so g lies
        // within 32-95. For 0x324B58 lum is 688 / 10 = 68 and g is 32 + 17 = 49.
        const uint32_t lum =
            (((p >> 24) & 0xFF) * 3 + ((p >> 16) & 0xFF) * 6 + ((p >> 8) & 0xFF)) / 10;
        const uint32_t g = 32 + lum / 4;
        out = g << 24 | g << 16 | g << 8 | 0xFF;
      }
      d.pixels[static_cast<size_t>(y) * d.width + x] = out;
    }
  }
  return d;
}

// Copies the file itself rather than encoding the pixels again. Success is judged by ec, since
// create_directories also returns false when the folder already exists.
std::string install_reference(const fs::path& actual, const fs::path& ref) {
  std::error_code ec;
  fs::create_directories(ref.parent_path(), ec);
  if (ec) return "cannot create " + ref.parent_path().string() + ": " + ec.message();
  fs::copy_file(actual, ref, fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot write " + ref.string() + ": " + ec.message();
  return {};
}

// A file that is not there is no error for remove, and other errors are dropped so that they
// cannot change the result of the comparison.
void remove_leftovers(const fs::path& actual_copy, const fs::path& diff) {
  std::error_code ec;
  fs::remove(actual_copy, ec);
  fs::remove(diff, ec);
}

}  // namespace

// On failure out is left as it was, because its fields are set only after the whole image has been
// decoded.
std::string read_png(const fs::path& path, Image& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    return std::string("cannot read ") + path.string() + ": " + img.message;
  }
  // Has to be set between the two libpng calls: the first fills in the size, and PNG_IMAGE_SIZE
  // and the decoder then use this format. Whatever the PNG's own colour type, four bytes per pixel
  // come out.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr)) {
    std::string why = std::string("cannot decode ") + path.string() + ": " + img.message;
    png_image_free(&img);
    return why;
  }
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    const uint8_t* p = &bytes[i * 4];
    // Shifts rather than a memory copy, so that red lands in the top byte on any byte order;
    // write_png undoes exactly this.
    out.pixels[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  return {};
}

// image.pixels must hold width * height entries: the buffer is sized from the vector, but libpng
// reads as many rows as width and height say.
std::string write_png(const fs::path& path, const Image& image) {
  std::vector<uint8_t> bytes(image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t p = image.pixels[i];
    bytes[i * 4 + 0] = static_cast<uint8_t>(p >> 24);
    bytes[i * 4 + 1] = static_cast<uint8_t>(p >> 16);
    bytes[i * 4 + 2] = static_cast<uint8_t>(p >> 8);
    bytes[i * 4 + 3] = static_cast<uint8_t>(p);
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&img, path.c_str(), 0, bytes.data(), 0, nullptr)) {
    return std::string("cannot write ") + path.string() + ": " + img.message;
  }
  return {};
}

::testing::AssertionResult matches(const fs::path& actual, std::string_view name,
                                   const Options& options) {
  if (!valid_name(name)) {
    return ::testing::AssertionFailure()
           << "golden: bad reference name \"" << name << "\" (letters, digits, '_', '-')";
  }
  const fs::path ref_dir =
      options.ref_dir.empty() ? fs::path(ZELVIK3_GOLDEN_REF_DIR) : options.ref_dir;
  const fs::path ref = ref_dir / (std::string(name) + ".png");
  // Failure images go beside the actual PNG, never into the reference folder.
  const fs::path dir = actual.parent_path();
  const fs::path actual_copy = dir / (std::string(name) + ".actual.png");
  const fs::path diff_path = dir / (std::string(name) + ".diff.png");
  const bool update = update_requested();

  // Decoded before the reference is looked at, so even update mode cannot install a file that is
  // not a readable PNG.
  Image act;
  if (std::string why = read_png(actual, act); !why.empty()) {
    return ::testing::AssertionFailure() << "golden: " << why;
  }

  std::error_code ec;
  // An error while looking counts as a missing reference, since this overload then returns false.
  if (!fs::exists(ref, ec)) {
    if (update) {
      if (std::string why = install_reference(actual, ref); !why.empty()) {
        return ::testing::AssertionFailure() << "golden: " << why;
      }
      std::printf("golden: created %s\n", ref.c_str());
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "golden: no reference " << ref.string() << " for " << actual.string()
           << "; create it with scripts/update-golden.sh";
  }

  Image exp;
  if (std::string why = read_png(ref, exp); !why.empty()) {
    return ::testing::AssertionFailure() << "golden: " << why;
  }

  // Describes the difference for both outcomes: the failure message and the line printed after an
  // update.
  std::ostringstream report;
  // Pixels are compared only at equal sizes, as the loop uses one pair of coordinates for both
  // images.
  if (exp.width != act.width || exp.height != act.height) {
    report << "size " << act.width << "x" << act.height << ", reference " << exp.width << "x"
           << exp.height;
  } else {
    size_t count = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < act.height; ++y) {
      for (int x = 0; x < act.width; ++x) {
        if (act.at(x, y) == exp.at(x, y)) continue;
        // Rows are scanned from the top and left to right, so (2, 1) is reported before (3, 2).
        // Alpha counts too, as whole words are compared.
        if (count++ == 0) fx = x, fy = y;
      }
    }
    if (count == 0) {
      remove_leftovers(actual_copy, diff_path);
      return ::testing::AssertionSuccess();
    }
    // For a 240-row shot the row is also given counted from the bottom: image row 200 is screen
    // row 39.
    report << count << " pixel(s) differ; first at image (" << fx << ", " << fy << ")";
    // Screenshots have the top screen row first; name the pixel as the firmware does too.
    if (act.height == kScreenRows)
      report << " = screen (" << fx << ", " << kScreenRows - 1 - fy << ")";
    report << ": actual " << colour(act.at(fx, fy)) << ", reference " << colour(exp.at(fx, fy));
  }

  // Reached only when something differs, so an update run leaves matching references untouched.
  if (update) {
    if (std::string why = install_reference(actual, ref); !why.empty()) {
      return ::testing::AssertionFailure() << "golden: " << why;
    }
    remove_leftovers(actual_copy, diff_path);
    std::printf("golden: updated %s (%s)\n", ref.c_str(), report.str().c_str());
    return ::testing::AssertionSuccess();
  }

  auto failure = ::testing::AssertionFailure();
  failure << "golden: " << actual.string() << " does not match " << ref.string() << ": "
          << report.str();
  // A test may already have named its image <name>.actual.png; copying a file onto itself would be
  // an error.
  if (actual_copy != actual) {
    fs::copy_file(actual, actual_copy, fs::copy_options::overwrite_existing, ec);
    failure << "\n  actual: " << actual_copy.string();
    if (ec) failure << " (not written: " << ec.message() << ")";
  }
  // A picture that cannot be written only adds a note; the mismatch is still what is returned.
  if (std::string why = write_png(diff_path, difference(exp, act)); why.empty()) {
    failure << "\n  difference: " << diff_path.string();
  } else {
    failure << "\n  difference not written: " << why;
  }
  return failure;
}

// A folder that cannot be created is not reported here; it shows when the caller writes its image.
fs::path output_path(std::string_view name) {
  const fs::path dir(ZELVIK3_GOLDEN_OUT_DIR);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir / (std::string(name) + ".png");
}

}  // namespace golden
