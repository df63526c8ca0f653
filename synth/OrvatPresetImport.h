#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "BLPatcherMatrix.h"
#include "BLText.h"
#include "BLTree.h"
#include "BLValue.h"
#include "OrvatSynthParameters.h"

// Presets of the synth's first generation, in their two text forms: JSON (a
// flat object of first-generation parameter names, "app_version" and the
// modulation matrix "patcher_matrix/data") and XML (one root element "Orvat"
// whose attributes are the parameters). They are read into a first-generation
// value tree, whose one-element paths are first-generation names, and
// converted into current parameter values.
//
// Free functions without state; main thread (they register symbols). Numbers
// in XML text are read with the decimal mark ".", whatever the locale.

namespace orvat
{
// The first generation's matrix: 31 destination rows of 16 source columns,
// row after row; columns 14 and 15 are unused.
inline constexpr int kOrvat1MatrixRows = 31;
inline constexpr int kOrvat1MatrixColumns = 16;
inline constexpr int kOrvat1UsedColumns = 14;

// The current destination of each first-generation destination row.
inline constexpr std::array<int, kOrvat1MatrixRows> kOrvat1DestToV2{1,  2,  3,  4,  5,  9,  10, 12, 16, 15, 17,
                                                                    22, 23, 24, 25, 26, 27, 28, 29, 30, 32, 33,
                                                                    34, 35, 36, 37, 39, 38, 40, 41, 43};

// The current source of each used first-generation source column; sources 7
// and 13 have no first-generation counterpart.
inline constexpr std::array<int, kOrvat1UsedColumns> kOrvat1SourceToV2{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15};

// XML presets older than this plug-in version numbered the matrix's inputs
// and destination rows differently.
inline constexpr std::uint32_t kOrvat1RenumberedVersion = 66304;

// True when "app_version" holds a float and "patcher_matrix/data" a float
// array: a tree read from first-generation JSON.
bool isOrvat1Preset(const bl::Tree<bl::Value>& tree);

// True when the text, after leading white space, begins with the root
// element "<Orvat" followed by white space, "/" or ">". Null gives false.
bool isOrvat1XmlPreset(const char* text);

// The root element's attributes on top of the first generation's defaults,
// with the matrix read from the "patcher_input_" attributes; the empty tree
// for text that is not a first-generation XML preset (or on a symbol hash
// collision). Reading stops at the first malformed attribute; what was read
// before it stays.
bl::Tree<bl::Value> parseOrvat1Xml(const char* text);

// Current parameter values for a first-generation tree: names mapped to
// paths, the envelope and repeat values fixed, the matrix and the trigger
// cords made into "patcher_matrix", the envelope time amounts rescaled.
bl::Tree<bl::Value> convertOrvat1Preset(const bl::Tree<bl::Value>& orvat1);

// The scale file for a first-generation scale name: "12-equal.scl" for an
// empty name, ".scl" appended unless the name ends in it (case-sensitive).
bl::TextFragment orvat1ScaleToScaleFile(const bl::TextFragment& name);

// The current matrix of the cords a first-generation matrix holds (cells
// above 0.5); cells beyond the count, and rows beyond 30, join nothing.
bl::PatcherMatrixRows convertOrvat1PatcherMatrix(const float* cells, std::size_t count);
}  // namespace orvat
