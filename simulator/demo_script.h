// The built-in demo scene (--demo), kept as script text in one place.
#pragma once

namespace sim {

const char* demo_script();

}  // namespace sim
