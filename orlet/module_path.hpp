#pragma once

#include <string>

namespace orlet {

// The path of the shared library this code lives in, UTF-8; empty when the loader cannot say.
std::string own_library_path();

}  // namespace orlet
