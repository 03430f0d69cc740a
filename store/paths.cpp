/*
 * Strips trailing slashes from a folder path but keeps a lone root slash.
 */
#include "store/paths.h"

std::string WithoutFinalSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}
