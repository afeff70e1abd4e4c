// The panel's PNG writer in the browser: there is no file system to write to
// and no libpng, so the picture goes to the page, which encodes it (a real
// PNG through the canvas) and offers it as a download named after the shot.
#include <string>

#include "png_writer.h"
#include "web_page.h"

namespace board {

std::string write_png(const std::string& path, const Framebuffer& framebuffer) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
    name.resize(name.size() - 4);
  web::shot(name, framebuffer);
  return {};
}

}  // namespace board
