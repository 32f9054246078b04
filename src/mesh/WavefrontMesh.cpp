// mesh/WavefrontMesh.cpp: the OBJ and MTL line readers and the OBJ/MTL/PNG writer.
//
// [SECTION] Working set
// [SECTION] Small parsers
// [SECTION] Texture statements
// [SECTION] MTL reader
// [SECTION] OBJ reader
// [SECTION] Writer
#include "mesh/WavefrontMesh.hpp"

#include "base/Error.hpp"
#include "base/Hash.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"
#include "mesh/TexturePixels.hpp"
#include "platform/FileSystem.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace FW
{

//------------------------------------------------------------------------
// [SECTION] Working set

namespace
{

// A material's values are what the libraries' lines set, the library named last winning where two set the same
// value, as if every "mtllib " line read its file again. Each library is read once: its lines edit its own
// definitions, and a material is put together from them when a face first uses it.
//
// A library may name far more materials than a mesh uses, so a name costs little more than its bytes: it lives in
// one pool, and a library's definition of it comes only with the first line that sets a value. The records are kept
// in blocks that never move (std::deque), so that no growth holds a table twice.
struct ObjMaterialEntry
{
    S32             name = 0;               // offset of its NUL-terminated bytes in ObjImportState::names
    S32             firstDefinition = -1;   // into ObjImportState::definitions, chained through MtlDefinition::next in
    S32             lastDefinition = -1;    // the order the libraries were first read; -1 when none sets a value
    S32             submesh = -1;           // -1 until a face first uses the material
};

// Which values of a material a library's lines set.
enum MaterialValue
{
    Value_Diffuse       = 0,    // 4 bits: r, g, b, alpha
    Value_Specular      = 4,    // 3 bits
    Value_Glossiness    = 7,
    Value_DisplacementCoef,
    Value_DisplacementBias,
    Value_Texture,              // one bit per TextureType
};

// The default material's values with the library's; the textures, which few definitions have, apart.
struct MtlDefinition
{
    S32             library = -1;   // into ObjImportState::libraries
    S32             next = -1;      // the name's definition in a library read later, or -1
    U32             set = 0;        // bits (1 << MaterialValue) of the values the library sets
    S32             textures = -1;  // the first of its slots set, into ObjImportState::definitionTextures
    Vec4f           diffuse = Material().diffuse;
    Vec3f           specular = Material().specular;
    F32             glossiness = Material().glossiness;
    F32             displacementCoef = Material().displacementCoef;
    F32             displacementBias = Material().displacementBias;
};

// One texture slot that a definition sets.
struct MtlTexture
{
    Texture         texture;
    S32             slot = 0;
    S32             next = -1;      // the definition's next slot set, or -1
};

struct MtlLibrary
{
    S64             lastNamed = 0;  // the number of the latest "mtllib " line that named it
};

struct ObjImportState
{
    Mesh<ObjVertex>*            mesh = nullptr;
    Array<Vec3f>                positions;
    Array<Vec2f>                texCoords;
    Array<Vec3f>                normals;
    Hash<Vec3i, S32>            vertexHash;     // (position, texCoord, normal) index triple -> mesh vertex
    std::deque<ObjMaterialEntry> materials;
    Hash<U32, S32>              materialSlots;  // a name's hash, or the next free number after it -> into materials
    Array<char>                 names;
    std::deque<MtlDefinition>   definitions;
    std::deque<MtlTexture>      definitionTextures;
    Array<MtlLibrary>           libraries;
    std::map<std::pair<U64, U64>, S32> libraryFiles;   // (device, inode) -> library: the file, however a line spells it
    std::map<std::pair<U64, U64>, Texture> textureFiles; // (device, inode) -> the texture read from the file, held to the end
    S64                         numLibraryLines = 0;
    Array<S32>                  polygon;
    Array<Vec3i>                pendingTris;    // of the current submesh, not yet stored in it
    Array<ObjVertex>            vertices;       // moved into the mesh at the end
    S32                         currentSubmesh = -1;
    S32                         defaultSubmesh = -1;
    String                      fileName;       // of the OBJ, for messages
};

const S32 s_initialCapacity = 4096;
// No line that a mesh needs comes near this: it is a face or a polyline of over half a million corners, each with
// full v/vt/vn references. A longer line (a file without line breaks, say) ends the reading with an error, so the
// line buffer never grows with the file.
const S32 s_maxLineBytes = 16 << 20;

} // namespace

//------------------------------------------------------------------------
// [SECTION] Small parsers

namespace
{

// Backslashes in content paths come from the tools of other systems; the file system here wants '/'.
String toSlashes(const String& s)
{
    String r = s;
    if (r.indexOf('\\') == -1)
        return r;
    String out;
    for (S32 i = 0; i < r.getLength(); i++)
        out.append(r[i] == '\\' ? '/' : r[i]);
    return out;
}

// [+-]digits accumulated in 64 bits and saturated, so that a long digit run resolves out of range instead of wrapping.
bool parseIndex(const char*& ptr, S64& value)
{
    const char* p = ptr;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = (*p++ == '-');
    if (*p < '0' || *p > '9')
        return false;
    S64 v = 0;
    while (*p >= '0' && *p <= '9')
    {
        if (v < ((S64)1 << 40))
            v = v * 10 + (*p - '0');
        p++;
    }
    value = neg ? -v : v;
    ptr = p;
    return true;
}

S32 resolveIndex(S64 idx, S32 count)
{
    S64 r = (idx < 0) ? count + idx : idx - 1;
    return (r >= 0 && r < count) ? (S32)r : -1;
}

// Rest of a keyword line: the text after the keyword, without trailing blanks.
String restOfLine(const char* ptr)
{
    const char* end = ptr + strlen(ptr);
    while (end > ptr && (end[-1] == ' ' || end[-1] == '\t'))
        end--;
    return String(ptr, end);
}

bool atEnd(const char*& ptr)
{
    parseSpaces(ptr);
    return *ptr == 0;
}

// Skips any further space-separated numbers; always true, so it chains in conditions.
bool skipNumbers(const char*& ptr)
{
    F32 ignored;
    for (;;)
    {
        const char* q = ptr;
        parseSpaces(q);
        if (!parseFloat(q, ignored))
            return true;
        ptr = q;
    }
}

} // namespace

bool parseFloats(const char*& cursor, F32* out, S32 count)
{
    const char* p = cursor;
    F32 tmp[16];
    FW_ASSERT(count >= 0 && count <= 16 && "parseFloats reads at most 16 numbers");
    for (S32 i = 0; i < count; i++)
    {
        if (i > 0)
            parseSpaces(p);
        if (!parseFloat(p, tmp[i]))
            return false;
    }
    for (S32 i = 0; i < count; i++)
        out[i] = tmp[i];
    cursor = p;
    return true;
}

//------------------------------------------------------------------------
// [SECTION] Texture statements

namespace
{

// One option of a texture statement, p at its '-'; false for an unknown or malformed one.
bool parseTextureOption(const char*& p, TextureSpec& out)
{
    static const char* const s_types[] = { "sphere", "cube_top", "cube_bottom", "cube_front", "cube_back", "cube_left", "cube_right" };
    F32 v[3];
    if (parseLiteral(p, "-blendu ") || parseLiteral(p, "-blendv ") || parseLiteral(p, "-cc ") || parseLiteral(p, "-clamp "))
    {
        parseSpaces(p);
        return parseLiteral(p, "on") || parseLiteral(p, "off");
    }
    if (parseLiteral(p, "-mm "))
    {
        parseSpaces(p);
        if (!parseFloats(p, v, 2))
            return false;
        out.base = v[0];
        out.gain = v[1];
        return true;
    }
    if (parseLiteral(p, "-o ") || parseLiteral(p, "-s ") || parseLiteral(p, "-t "))
    {
        // Two numbers, and a third when one follows.
        parseSpaces(p);
        if (!parseFloats(p, v, 2))
            return false;
        const char* q = p;
        parseSpaces(q);
        if (parseFloat(q, v[2]))
            p = q;
        return true;
    }
    if (parseLiteral(p, "-texres ") || parseLiteral(p, "-bm "))
    {
        parseSpaces(p);
        return parseFloat(p, v[0]);
    }
    if (parseLiteral(p, "-type "))
    {
        parseSpaces(p);
        for (const char* t : s_types)
            if (parseLiteral(p, t))
                return true;
    }
    return false;
}

// The named file in the MTL's directory; no texture for a blank name, and an import's error is not kept. With an
// import's state, each image file is read once per import: a library that names two files in turn on many lines
// would otherwise read one of them again for each line, as the slot lets go of the other.
Texture importTexture(ObjImportState* state, const String& name, const String& dirName)
{
    // Leading slashes would escape the MTL's directory; trailing blanks are not part of the name.
    const char* s = name.getPtr();
    const char* e = s + name.getLength();
    while (*s == '/' || *s == '\\')
        s++;
    while (e > s && (e[-1] == ' ' || e[-1] == '\t'))
        e--;
    if (e <= s)
        return Texture();
    String path = dirName + "/" + toSlashes(String(s, e));
    platform::FileInfo info;
    Texture texture;
    if (!state || !platform::getFileInfo(path.getPtr(), true, info) || !info.isRegular)
        texture = Texture::import(path);
    else
    {
        auto known = state->textureFiles.try_emplace(std::make_pair(info.device, info.inode));
        if (known.second)
            known.first->second = Texture::import(path);
        texture = known.first->second;
    }
    clearError();
    return texture;
}

bool parseTextureMap(const char*& cursor, TextureSpec& out, const String& dirName, ObjImportState* state)
{
    out.texture = Texture();
    out.base = 0.0f;
    out.gain = 1.0f;
    if (hasError())
        return false;

    const char* p = cursor;
    String name;
    bool haveName = false;
    for (;;)
    {
        parseSpaces(p);
        if (!*p)
            break;
        if (*p == '-')
        {
            if (!parseTextureOption(p, out))
                return false;
            continue;
        }
        if (haveName)
            return false;
        haveName = true;
        const char* start = p;
        while (*p && !(*p == '-' && p > start && p[-1] == ' '))
            p++;
        name.set(start, p);
    }
    cursor = p;
    out.texture = importTexture(state, name, dirName);
    return true;
}

} // namespace

bool parseTextureMap(const char*& cursor, TextureSpec& out, const String& dirName)
{
    return parseTextureMap(cursor, out, dirName, nullptr);
}

//------------------------------------------------------------------------
// [SECTION] MTL reader

namespace
{

// The next line of in that holds more than blanks or a comment, past its leading blanks. Null at the end, at an error
// (looked for every 256 lines) or at a line longer than s_maxLineBytes, which sets an error naming fileName.
const char* nextContentLine(BufferedInputStream& in, S32& lineNum, const String& fileName)
{
    for (;;)
    {
        lineNum++;
        if ((lineNum & 255) == 0 && hasError())
            return nullptr;
        const char* p = in.readLine(true, true);
        if (!p)
        {
            if (in.isLineTooLong())
                setError("Line %d of '%s' is longer than %d bytes!", lineNum, fileName.getPtr(), s_maxLineBytes);
            return nullptr;
        }
        parseSpaces(p);
        if (*p && *p != '#')
            return p;
    }
}

// The material of that name (into state.materials), or -1 when no library names it. Names whose hashes meet take
// the next free numbers after it, so that the table holds a number per name and no copy of it.
S32 findMaterial(const ObjImportState& state, const String& name)
{
    for (U32 slot = name.hash();; slot++)
    {
        const S32* at = state.materialSlots.search(slot);
        if (!at)
            return -1;
        const char* stored = state.names.getPtr() + state.materials[*at].name;
        if (memcmp(stored, name.getPtr(), (size_t)name.getLength() + 1) == 0)
            return *at;
    }
}

// The material that a "newmtl name" line opens, added when no library named it before.
S32 openMaterial(ObjImportState& state, const String& name)
{
    S32 at = findMaterial(state, name);
    if (at != -1)
        return at;
    U32 slot = name.hash();
    while (state.materialSlots.search(slot))
        slot++;
    at = (S32)state.materials.size();
    state.materials.emplace_back().name = state.names.getSize();
    state.names.add(name.getPtr(), name.getLength() + 1);
    state.materialSlots.add(slot, at);
    return at;
}

// The material's definition in the library, made at the first line there that sets a value: a name repeated in the
// same library edits its first definition there.
MtlDefinition& definitionIn(ObjImportState& state, S32 material, S32 library)
{
    ObjMaterialEntry& entry = state.materials[material];
    if (entry.lastDefinition != -1 && state.definitions[entry.lastDefinition].library == library)
        return state.definitions[entry.lastDefinition];
    S32 at = (S32)state.definitions.size();
    state.definitions.emplace_back().library = library;
    if (entry.lastDefinition == -1)
        entry.firstDefinition = at;
    else
        state.definitions[entry.lastDefinition].next = at;
    entry.lastDefinition = at;
    return state.definitions[at];
}

// The numbers of a Ka, Kd or Ks line (kind 'a', 'd' or 's'), as many as there are up to three; only Kd and Ks are
// kept, and the spectral and xyz forms change nothing.
void parseColor(MtlDefinition& def, char kind, const char* p)
{
    parseSpaces(p);
    if (parseLiteral(p, "spectral ") || parseLiteral(p, "xyz "))
        return;
    F32 v[3];
    S32 n = 0;
    for (; n < 3; n++)
    {
        parseSpaces(p);
        if (!parseFloat(p, v[n]))
            break;
    }
    for (S32 i = 0; i < n; i++)
    {
        if (kind == 'd')
        {
            def.diffuse[i] = v[i];
            def.set |= 1u << (Value_Diffuse + i);
        }
        else if (kind == 's')
        {
            def.specular[i] = v[i];
            def.set |= 1u << (Value_Specular + i);
        }
    }
}

void parseOpacity(MtlDefinition& def, const char* p)
{
    F32 v;
    parseSpaces(p);
    if (parseFloat(p, v))
    {
        def.diffuse.w = v;
        def.set |= 1u << (Value_Diffuse + 3);
    }
}

// Every glossiness stored is positive, so a line without a number changes nothing, here as in the material put
// together from the libraries.
void parseGlossiness(MtlDefinition& def, const char* p)
{
    F32 v;
    parseSpaces(p);
    if (parseFloat(p, v))
    {
        def.glossiness = v;
        def.set |= 1u << Value_Glossiness;
    }
    if (!(def.glossiness > 0.0f))
    {
        def.glossiness = 1.0f;
        def.specular = Vec3f(0.0f);
        def.set |= 7u << Value_Specular;
    }
}

void setTexture(ObjImportState& state, MtlDefinition& def, S32 slot, const Texture& texture)
{
    S32* link = &def.textures;
    while (*link != -1 && state.definitionTextures[*link].slot != slot)
        link = &state.definitionTextures[*link].next;
    if (*link == -1)
    {
        *link = (S32)state.definitionTextures.size();
        state.definitionTextures.emplace_back().slot = slot;
    }
    state.definitionTextures[*link].texture = texture;
    def.set |= 1u << (Value_Texture + slot);
}

// A disp line: its texture, and its -mm base and gain as the displacement's bias and coefficient.
void parseDisplacement(ObjImportState& state, MtlDefinition& def, const char* p, const String& dirName)
{
    TextureSpec tex;
    parseTextureMap(p, tex, dirName, &state);
    def.displacementCoef = tex.gain;
    def.displacementBias = tex.base * tex.gain;
    def.set |= (1u << Value_DisplacementCoef) | (1u << Value_DisplacementBias);
    setTexture(state, def, TextureType_Displacement, tex.texture);
}

// The slot of a texture statement other than disp, past its keyword; -1 for any other line.
S32 textureSlot(const char*& p)
{
    if (parseLiteral(p, "map_Ks "))
        return TextureType_Specular;
    if (parseLiteral(p, "map_Kd "))
        return TextureType_Diffuse;
    if (parseLiteral(p, "map_d ") || parseLiteral(p, "map_D ") || parseLiteral(p, "map_opacity "))
        return TextureType_Alpha;
    if (parseLiteral(p, "bump ") || parseLiteral(p, "map_bump ") || parseLiteral(p, "map_Bump "))
        return TextureType_Normal;
    if (parseLiteral(p, "refl "))
        return TextureType_Environment;
    return -1;
}

void parseMtl(ObjImportState& state, BufferedInputStream& in, const String& mtlName, const String& dirName, S32 library)
{
    S32 current = -1;   // the material edited; property lines before the first "newmtl " are ignored
    S32 lineNum = 0;

    while (const char* p = nextContentLine(in, lineNum, mtlName))
    {
        if (parseLiteral(p, "newmtl "))
        {
            parseSpaces(p);
            String name = restOfLine(p);
            if (!name.isEmpty())
                current = openMaterial(state, name);
            continue;
        }
        if (current == -1)
            continue;

        auto def = [&]() -> MtlDefinition& { return definitionIn(state, current, library); };
        if (parseLiteral(p, "Ka "))
            continue;   // kept by no material
        if (parseLiteral(p, "Kd ") || parseLiteral(p, "Ks "))
            parseColor(def(), p[-2], p);
        else if (parseLiteral(p, "d "))
            parseOpacity(def(), p);
        else if (parseLiteral(p, "Ns "))
            parseGlossiness(def(), p);
        else if (parseLiteral(p, "disp "))
            parseDisplacement(state, def(), p, dirName);
        else
        {
            S32 slot = textureSlot(p);
            if (slot != -1)
            {
                TextureSpec tex;
                parseTextureMap(p, tex, dirName, &state);
                setTexture(state, def(), slot, tex.texture);
            }
        }
    }
}

// The entry's material: the default one with the values of its definitions, those of the library named last on top.
Material materialOf(const ObjImportState& state, const ObjMaterialEntry& entry)
{
    std::vector<S32> order;
    for (S32 d = entry.firstDefinition; d != -1; d = state.definitions[d].next)
        order.push_back(d);
    auto lastNamed = [&](S32 def) { return state.libraries[state.definitions[def].library].lastNamed; };
    std::stable_sort(order.begin(), order.end(), [&](S32 a, S32 b) { return lastNamed(a) < lastNamed(b); });

    Material out;
    for (S32 d : order)
    {
        const MtlDefinition& def = state.definitions[d];
        const MtlDefinition& m = def;
        auto has = [&](S32 value) { return (def.set >> value) & 1u; };
        for (S32 i = 0; i < 4; i++)
            if (has(Value_Diffuse + i))
                out.diffuse[i] = m.diffuse[i];
        for (S32 i = 0; i < 3; i++)
            if (has(Value_Specular + i))
                out.specular[i] = m.specular[i];
        if (has(Value_Glossiness))
            out.glossiness = m.glossiness;
        if (has(Value_DisplacementCoef))
            out.displacementCoef = m.displacementCoef;
        if (has(Value_DisplacementBias))
            out.displacementBias = m.displacementBias;
        for (S32 t = def.textures; t != -1; t = state.definitionTextures[t].next)
            out.textures[state.definitionTextures[t].slot] = state.definitionTextures[t].texture;
    }
    return out;
}

//------------------------------------------------------------------------
// [SECTION] OBJ reader

void flushPending(ObjImportState& state)
{
    if (state.currentSubmesh == -1 || state.pendingTris.getSize() == 0)
        return;
    // A submesh's first faces take exactly their room: a growth quantum for each of many small submeshes would cost
    // far more than their lines.
    Array<Vec3i>& indices = state.mesh->mutableIndices(state.currentSubmesh);
    if (indices.getSize() == 0)
        indices.set(state.pendingTris);
    else
        indices.add(state.pendingTris);
    state.pendingTris.clear();
}

void parseFace(ObjImportState& state, const char* p)
{
    state.polygon.clear();
    for (;;)
    {
        parseSpaces(p);
        S64 idx[3] = { 0, 0, 0 };
        if (!parseIndex(p, idx[0]))
        {
            if (*p)
                return; // a broken reference drops the rest of the face
            break;
        }
        for (S32 field = 1; field <= 3 && parseChar(p, '/'); field++)
        {
            S64 v = 0;
            if (parseIndex(p, v) && field < 3)
                idx[field] = v;
        }

        Vec3i key(resolveIndex(idx[0], state.positions.getSize()),
                  resolveIndex(idx[1], state.texCoords.getSize()),
                  resolveIndex(idx[2], state.normals.getSize()));
        const S32* found = state.vertexHash.search(key);
        if (found)
            state.polygon.add(*found);
        else
        {
            S32 v = state.vertices.getSize();
            state.vertexHash.add(key, v);
            state.polygon.add(v);
            ObjVertex& vert = state.vertices.add();
            vert.p = (key.x >= 0) ? state.positions[key.x] : Vec3f(0.0f);
            vert.t = (key.y >= 0) ? state.texCoords[key.y] : Vec2f(0.0f);
            vert.n = (key.z >= 0) ? state.normals[key.z] : Vec3f(0.0f);
        }
    }

    if (state.currentSubmesh == -1)
    {
        if (state.defaultSubmesh == -1)
            state.defaultSubmesh = state.mesh->addSubmesh();
        state.currentSubmesh = state.defaultSubmesh;
    }
    for (S32 i = 2; i < state.polygon.getSize(); i++)
        state.pendingTris.add(Vec3i(state.polygon[0], state.polygon[i - 1], state.polygon[i]));
}

void parseObj(ObjImportState& state, BufferedInputStream& in, const String& dirName)
{
    S32 lineNum = 0;
    while (const char* p = nextContentLine(in, lineNum, state.fileName))
    {
        F32 v[3];
        if (parseLiteral(p, "v "))
        {
            // Exporters append a w or r g b colours; only x y z are kept.
            parseSpaces(p);
            if (parseFloats(p, v, 3) && skipNumbers(p) && atEnd(p))
                state.positions.add(Vec3f(v[0], v[1], v[2]));
        }
        else if (parseLiteral(p, "vt "))
        {
            parseSpaces(p);
            if (parseFloats(p, v, 2) && skipNumbers(p) && atEnd(p))
                state.texCoords.add(Vec2f(v[0], 1.0f - v[1]));
        }
        else if (parseLiteral(p, "vn "))
        {
            parseSpaces(p);
            if (parseFloats(p, v, 3) && atEnd(p))
                state.normals.add(Vec3f(v[0], v[1], v[2]));
        }
        else if (parseLiteral(p, "f "))
            parseFace(state, p);
        else if (parseLiteral(p, "usemtl "))
        {
            parseSpaces(p);
            String name = restOfLine(p);
            flushPending(state);
            S32 material = findMaterial(state, name);
            if (material == -1)
                state.currentSubmesh = -1;
            else
            {
                ObjMaterialEntry* entry = &state.materials[material];
                if (entry->submesh == -1)
                {
                    entry->submesh = state.mesh->addSubmesh();
                    state.mesh->material(entry->submesh) = materialOf(state, *entry);
                }
                state.currentSubmesh = entry->submesh;
            }
        }
        else if (parseLiteral(p, "mtllib "))
        {
            parseSpaces(p);
            String name = restOfLine(p);
            if (name.isEmpty() || dirName.isEmpty())
                continue;
            if (hasError())
                break;
            String path = dirName + "/" + toSlashes(name);
            // Devices and pipes never end; a library is a regular file.
            platform::FileInfo info;
            if (platform::getFileInfo(path.getPtr(), true, info) && info.isRegular)
            {
                // Read again, a library would set the same values, so a later line only brings its values back on
                // top of those of the libraries named in between.
                auto known = state.libraryFiles.try_emplace(std::make_pair(info.device, info.inode), state.libraries.getSize());
                S32 library = known.first->second;
                if (known.second)
                {
                    state.libraries.add();
                    File file(path, File::ModeRead);
                    BufferedInputStream mtl(file, 65536);
                    mtl.setMaxLineBytes(s_maxLineBytes);   // a line past it ends the library like its end
                    parseMtl(state, mtl, path, path.getDirName(), library);
                }
                state.libraries[library].lastNamed = ++state.numLibraryLines;
            }
            clearError();
        }
    }
    flushPending(state);
}

} // namespace

Mesh<ObjVertex>* importWavefrontMesh(BufferedInputStream& stream, const String& fileName)
{
    ObjImportState state;
    state.mesh = new Mesh<ObjVertex>;
    state.fileName = fileName;
    state.positions.reserve(s_initialCapacity);
    state.texCoords.reserve(s_initialCapacity);
    state.normals.reserve(s_initialCapacity);
    state.vertexHash.setCapacity(s_initialCapacity);
    state.pendingTris.reserve(s_initialCapacity);
    state.vertices.reserve(s_initialCapacity);

    S32 oldMaxLineBytes = stream.getMaxLineBytes();
    stream.setMaxLineBytes(s_maxLineBytes);
    parseObj(state, stream, fileName.getDirName());
    stream.setMaxLineBytes(oldMaxLineBytes);

    state.mesh->resetVertices(state.vertices.getSize());
    if (state.vertices.getSize())
        memcpy(state.mesh->getMutableVertexPtr(), state.vertices.getPtr(), (size_t)state.vertices.getNumBytes());
    state.mesh->compact();
    return state.mesh;
}

//------------------------------------------------------------------------
// [SECTION] Writer

namespace
{

// A texture file name the reader takes back as one name: it must not start an option.
String readableName(const String& stem)
{
    String out;
    for (S32 i = 0; i < stem.getLength(); i++)
    {
        char c = stem[i];
        if (c == '-' && (i == 0 || stem[i - 1] == ' '))
            c = '_';
        out.append(c);
    }
    return out;
}

String stemOf(const String& path)
{
    String name = path.getFileName();
    S32 dot = name.indexOf('.');
    return (dot == -1) ? name : name.substring(0, dot);
}

// The v, vt and vn lines, then each submesh's faces, under "usemtl <index>" when there is a library.
void writeObjLines(BufferedOutputStream& out, const Mesh<ObjVertex>& obj, bool withMaterials)
{
    for (S32 i = 0; i < obj.numVertices(); i++)
    {
        const Vec3f& p = obj.vertex(i).p;
        out.writef("v %g %g %g\n", p.x, p.y, p.z);
    }
    out.writef("\n");
    for (S32 i = 0; i < obj.numVertices(); i++)
    {
        const Vec2f& t = obj.vertex(i).t;
        out.writef("vt %g %g\n", t.x, 1.0f - t.y);
    }
    out.writef("\n");
    for (S32 i = 0; i < obj.numVertices(); i++)
    {
        const Vec3f& n = obj.vertex(i).n;
        out.writef("vn %g %g %g\n", n.x, n.y, n.z);
    }

    for (S32 i = 0; i < obj.numSubmeshes(); i++)
    {
        out.writef("\n");
        if (withMaterials)
            out.writef("usemtl %d\n", i);
        const Array<Vec3i>& tris = obj.indices(i);
        for (S32 j = 0; j < tris.getSize(); j++)
        {
            Vec3i t = tris[j] + Vec3i(1);
            out.writef("f %d/%d/%d %d/%d/%d %d/%d/%d\n", t.x, t.x, t.x, t.y, t.y, t.y, t.z, t.z, t.z);
        }
    }
}

// The PNG file names of a mesh's images: each distinct image once, named after its texture's ID.
struct TextureNames
{
    Hash<const Image*, S32> index;      // image -> index into names
    Array<String>           names;
    Array<const Image*>     images;
};

void nameTextures(const Mesh<ObjVertex>& obj, TextureNames& out)
{
    Set<String> used;
    for (S32 i = 0; i < obj.numSubmeshes(); i++)
        for (S32 slot = 0; slot < TextureType_Max; slot++)
        {
            const Texture& tex = obj.material(i).textures[slot];
            if (!hasPixels(tex) || out.index.contains(tex.getImage()))
                continue;
            String stem = readableName(stemOf(tex.getID()));
            if (stem.isEmpty())
                stem = String().setFormat("tex%d", out.names.getSize());
            String name = stem;
            for (S32 k = 0; used.contains(name + ".png"); k++)
                name = String().setFormat("%s_%d", stem.getPtr(), k);
            name += ".png";
            used.add(name);
            out.index.add(tex.getImage(), out.names.getSize());
            out.names.add(name);
            out.images.add(tex.getImage());
        }
}

// The statement of one texture slot of a material; nothing for a slot that the format has no statement for.
void writeTextureLine(BufferedOutputStream& mtl, const Material& mat, S32 slot, const char* name)
{
    switch (slot)
    {
    case TextureType_Diffuse:       mtl.writef("map_Kd %s\n", name); break;
    case TextureType_Alpha:         mtl.writef("map_d %s\n", name); break;
    case TextureType_Displacement:
    {
        // A zero gain would write an infinite base that the reader rejects.
        F32 b = (mat.displacementCoef != 0.0f) ? mat.displacementBias / mat.displacementCoef : 0.0f;
        if (!std::isfinite(b))
            b = 0.0f;
        mtl.writef("disp -mm %g %g %s\n", b, mat.displacementCoef, name);
        break;
    }
    case TextureType_Normal:        mtl.writef("bump %s\n", name); break;
    case TextureType_Environment:   mtl.writef("refl -type sphere %s\n", name); break;
    case TextureType_Specular:      mtl.writef("map_Ks %s\n", name); break;
    default:                        break;
    }
}

// One "newmtl <index>" block per submesh.
void writeMtlLines(BufferedOutputStream& mtl, const Mesh<ObjVertex>& obj, const TextureNames& textures)
{
    for (S32 i = 0; i < obj.numSubmeshes(); i++)
    {
        const Material& mat = obj.material(i);
        if (i > 0)
            mtl.writef("\n");
        mtl.writef("newmtl %d\n", i);
        mtl.writef("Ka 0 0 0\n");
        mtl.writef("Kd %g %g %g\n", mat.diffuse.x, mat.diffuse.y, mat.diffuse.z);
        mtl.writef("d %g\n", mat.diffuse.w);
        mtl.writef("Ks %g %g %g\n", mat.specular.x, mat.specular.y, mat.specular.z);
        mtl.writef("Ns %g\n", mat.glossiness);
        for (S32 slot = 0; slot < TextureType_Max; slot++)
        {
            const Texture& tex = mat.textures[slot];
            const S32* idx = hasPixels(tex) ? textures.index.search(tex.getImage()) : nullptr;
            if (idx)
                writeTextureLine(mtl, mat, slot, textures.names[*idx].getPtr());
        }
    }
}

} // namespace

void exportWavefrontMesh(BufferedOutputStream& out, const MeshBase* mesh, const String& fileName, ReplaceFileGroup& files)
{
    FW_ASSERT(mesh && mesh->hasCpuData() && "exportWavefrontMesh needs a mesh with its CPU data");
    Mesh<ObjVertex> obj(*mesh);

    String base = stemOf(fileName);
    String dir = fileName.getDirName();

    if (!base.isEmpty())
        out.writef("mtllib %s.mtl\n\n", base.getPtr());
    writeObjLines(out, obj, !base.isEmpty());
    if (base.isEmpty())
        return;

    TextureNames textures;
    nameTextures(obj, textures);
    // Each file is prepared once written, which lets go of its descriptor: a model with hundreds of textures keeps
    // no more open than one with a few. A failure there is the group's at its commit.
    {
        ReplaceFile& file = files.add(dir + "/" + base + ".mtl");
        BufferedOutputStream mtl(file, 65536, false, false);
        writeMtlLines(mtl, obj, textures);
        mtl.flush();
        file.prepare();
    }

    // The PNG writer that exportImage picks for these names, into files of the group.
    for (S32 i = 0; i < textures.images.getSize(); i++)
    {
        ReplaceFile& file = files.add(dir + "/" + textures.names[i]);
        exportLodePngImage(file, textures.images[i]);
        file.prepare();
    }
}

} // namespace FW
