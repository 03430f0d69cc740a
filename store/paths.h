// Folder paths spelled one way.
#pragma once

#include <string>

// A folder without its final slashes ("/" stays "/"), so that paths built from it are
// spelled the same way whether or not the folder ended with one.
std::string WithoutFinalSlashes(std::string folder);
