#include <algorithm>
#include <cstring>

#include "ui/msgbox.h"

namespace {

BoxFontSettings g_settings;

}  // namespace

void SetBoxFont(const std::string& faceName, int sizePoints, int charset) {
  const size_t n = std::min(faceName.size(), sizeof g_settings.face - 1);
  std::memcpy(g_settings.face, faceName.data(), n);
  g_settings.face[n] = '\0';
  if (sizePoints != 0) g_settings.points = sizePoints;
  g_settings.charset = charset;
}

const BoxFontSettings& BoxFont() { return g_settings; }
