#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "OrvatResources.h"
#include "SVG.h"
#include "TestFiles.h"
#include "VG.h"

namespace
{
struct Embedded
{
  std::string file;
  const unsigned char* data;
  std::size_t size;
  std::uint64_t checksum;  // of the decoded pixels; 0 for what is no picture
};

struct Icon
{
  const char* name;
  const unsigned char* data;
  float width;
  float height;
  unsigned int rgb;  // packed as the parser packs colours: red in the low byte
};

const Embedded kPictures[] = {
    {"pictures/background.gif", resources::background_gif, resources::background_gif_size, 11199818850057459525u},
    {"pictures/background_dark.gif", resources::background_dark_gif, resources::background_dark_gif_size,
     16429343016018072197u},
};

// (4, 16, 82) for the file page and the infinity sign, (26, 25, 25) for the
// dots, (2, 39, 82) for the wave and fill icons.
const Icon kIcons[] = {
    {"ellipsis", resources::ellipsis_svg, 128, 128, 0x19191a},
    {"ellipsis_small", resources::ellipsis_small_svg, 128, 128, 0x19191a},
    {"infinity", resources::infinity_svg, 120, 60, 0x521004},
    {"file", resources::file_svg, 128, 128, 0x521004},
    {"square", resources::square_svg, 128, 128, 0x522702},
    {"sine", resources::sine_svg, 128, 128, 0x522702},
    {"saw", resources::saw_svg, 128, 128, 0x522702},
    {"x2", resources::x2_svg, 128, 128, 0x522702},
    {"div2", resources::div2_svg, 128, 128, 0x522702},
    {"random", resources::random_svg, 128, 128, 0x522702},
};

// Each array holds its file byte for byte, followed by one zero byte that
// lets text resources be read as C strings.
TEST(Resources, ArraysHoldTheirFilesAndAClosingZero)
{
  std::vector<Embedded> table = {
      {"fonts/OSP-DIN.ttf", resources::D_DIN_otf, resources::D_DIN_otf_size, 0},
      {"fonts/OSP-DIN-Oblique.ttf", resources::D_DIN_Italic_otf, resources::D_DIN_Italic_otf_size, 0},
      {"fonts/OSP-DIN-Expanded.ttf", resources::D_DINExp_otf, resources::D_DINExp_otf_size, 0},
      kPictures[0],
      kPictures[1],
  };
  for (const Icon& icon : kIcons)
  {
    const std::string file = std::string("icons/") + icon.name + ".svg";
    table.push_back({file, icon.data, std::strlen(reinterpret_cast<const char*>(icon.data)), 0});
  }
  for (const Embedded& e : table)
  {
    SCOPED_TRACE(e.file);
    const std::string bytes = testsupport::readFile(std::filesystem::path(ORVAT_RESOURCES_DIR) / e.file);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(e.size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.size), bytes);
    EXPECT_EQ(e.data[e.size], 0);
  }
}

// Both pictures decode as 2000 x 1400, the 10 : 7 ratio of the editor grid,
// and cover it: every pixel opaque. Their decoded pixels are pinned by a
// checksum (FNV-1a over the rows), so that a faster decode that changes a
// pixel shows.
TEST(Resources, BackgroundPicturesAreOpaqueAndFillTheGrid)
{
  NVGcontext* vg = nvgCreateCairo(16, 16, 0);
  ASSERT_NE(vg, nullptr);
  std::set<std::uint32_t> firstPixels;
  for (const Embedded& picture : kPictures)
  {
    SCOPED_TRACE(picture.file);
    const int image = nvgCreateImageMem(vg, 0, picture.data, static_cast<int>(picture.size));
    ASSERT_GT(image, 0);
    int w = 0, h = 0;
    nvgImageSize(vg, image, &w, &h);
    EXPECT_EQ(w, 2000);
    EXPECT_EQ(h, 1400);
    const NVGimageData data = nvgImageData(vg, image);
    ASSERT_NE(data.pixels, nullptr);
    int translucent = 0;
    std::uint64_t checksum = 0xcbf29ce484222325u;
    for (int y = 0; y < data.height; ++y)
    {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data.pixels + static_cast<std::size_t>(y) * data.stride);
      for (int x = 0; x < data.width; ++x)
      {
        translucent += (row[x] >> 24) != 0xFF;
        checksum = (checksum ^ row[x]) * 0x100000001b3u;
      }
    }
    EXPECT_EQ(translucent, 0);
    EXPECT_EQ(checksum, picture.checksum);
    firstPixels.insert(*reinterpret_cast<const std::uint32_t*>(data.pixels));
  }
  // Two different pictures, one for each theme.
  EXPECT_EQ(firstPixels.size(), 2u);
  nvgDelete(vg);
}

// Each icon parses with its size equal to its view box and draws in one
// colour, which widgets replace with a theme colour when they tint it.
TEST(Resources, IconsParseAtTheirViewBoxSizeInOneColour)
{
  for (const Icon& icon : kIcons)
  {
    SCOPED_TRACE(icon.name);
    std::string text(reinterpret_cast<const char*>(icon.data));
    NSVGimage* image = nsvgParse(text.data(), "px", 96.0f);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, icon.width);
    EXPECT_EQ(image->height, icon.height);
    int shapes = 0;
    for (const NSVGshape* shape = image->shapes; shape; shape = shape->next)
    {
      ++shapes;
      for (const NSVGpaint* paint : {&shape->fill, &shape->stroke})
      {
        if (paint->type == NSVG_PAINT_NONE) continue;
        ASSERT_EQ(paint->type, NSVG_PAINT_COLOR);
        EXPECT_EQ(paint->color & 0xFFFFFFu, icon.rgb);
      }
      EXPECT_NE(shape->paths, nullptr);
    }
    EXPECT_GT(shapes, 0);
    nsvgDelete(image);
  }
}
}  // namespace
