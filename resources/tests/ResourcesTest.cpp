#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OrvatResources.h"
#include "TestFiles.h"

namespace
{
struct Embedded
{
  const char* file;
  const unsigned char* data;
  std::size_t size;
};

// Each array holds its file byte for byte, followed by one zero byte that
// lets text resources be read as C strings.
TEST(Resources, ArraysHoldTheirFilesAndAClosingZero)
{
  const Embedded table[] = {
      {"fonts/OSP-DIN.ttf", resources::D_DIN_otf, resources::D_DIN_otf_size},
      {"fonts/OSP-DIN-Oblique.ttf", resources::D_DIN_Italic_otf, resources::D_DIN_Italic_otf_size},
      {"fonts/OSP-DIN-Expanded.ttf", resources::D_DINExp_otf, resources::D_DINExp_otf_size},
  };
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
}  // namespace
