// The picture decoder, built for the formats the editor loads and no other:
// GIF and PNG. The readers of every other format stay out of the plug-in, so
// no outside bytes can reach them.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#include <stb/stb_image.h>
