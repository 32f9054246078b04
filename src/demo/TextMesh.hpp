// demo/TextMesh.hpp: the glyph table of letter meshes and the text meshes built from it.
#pragma once

#include "mesh/Mesh.hpp"

#include <array>
#include <string>

// One mesh per character code (an unsigned byte); null where the character has no glyph. The table owns them.
typedef std::array<FW::MeshBase*, 256> Alphabet;

// Loads a to z, '<' ("less"), '3' and '!' from directory + "/" + name + ".obj", turned upright (+90 degrees about
// x) and lifted by 2.7. A glyph that fails to load stays null with the reader's error pending. Returns the table.
Alphabet& loadAlphabet(Alphabet& table, const std::string& directory);
// Deletes every glyph and nulls the table.
void      freeAlphabet(Alphabet& table);
// Returns a new MeshVertex mesh (owned by the caller) with one glyph per visible character: columns 2.5 apart,
// lines 3.7 apart downwards, every letter but i shifted 0.8 to the left, glyphs scaled by 4.5. Letters are looked
// up in lowercase; a character without a glyph takes its column and draws nothing.
FW::Mesh<FW::MeshVertex>* makeTextMesh(const Alphabet& table, const std::string& text);
