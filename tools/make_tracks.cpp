// tools/make_tracks.cpp: compiles a text timeline into sync track files.
//
// Usage: make_tracks TIMELINE BASE
// The timeline holds sections "track NAME", each followed by lines "ROW VALUE INTERPOLATION", where the
// interpolation is step, linear, smooth, ramp or a number; '#' starts a comment. Every section becomes
// BASE_NAME.track. Rows must rise within a track and fit 32 bits; a timeline without a track is an error.
#include "demo/SyncTrack.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

bool parseInterpolation(const std::string& word, int& out)
{
    static const std::map<std::string, int> names = {
        {"step", SyncInterpolation_Step}, {"linear", SyncInterpolation_Linear},
        {"smooth", SyncInterpolation_Smooth}, {"ramp", SyncInterpolation_Ramp}};
    auto it = names.find(word);
    if (it != names.end())
    {
        out = it->second;
        return true;
    }
    char* end = nullptr;
    long v = strtol(word.c_str(), &end, 10);
    if (word.empty() || *end || v < -128 || v > 127)
        return false;
    out = (int)v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s TIMELINE BASE\n", argv[0]);
        return 2;
    }
    // A folder opens as a stream that reads nothing, and a pipe may never end: neither is a timeline.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(argv[1], ec))
    {
        fprintf(stderr, "make_tracks: %s is not a timeline file\n", argv[1]);
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in)
    {
        fprintf(stderr, "make_tracks: cannot open %s\n", argv[1]);
        return 1;
    }

    std::vector<std::pair<std::string, std::vector<SyncKey>>> tracks;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); lineNo++)
    {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        if (first == "track")
        {
            std::string name;
            if (!(words >> name))
            {
                fprintf(stderr, "%s:%d: track without a name\n", argv[1], lineNo);
                return 1;
            }
            tracks.push_back({name, {}});
            continue;
        }
        SyncKey key;
        std::string interp;
        char* end = nullptr;
        errno = 0;
        long long row = strtoll(first.c_str(), &end, 10);
        if (*end == 0 && (errno == ERANGE || row < INT32_MIN || row > INT32_MAX))
        {
            fprintf(stderr, "%s:%d: row %s does not fit 32 bits\n", argv[1], lineNo, first.c_str());
            return 1;
        }
        if (*end || tracks.empty() || !(words >> key.value >> interp) || !parseInterpolation(interp, key.interpolation))
        {
            fprintf(stderr, "%s:%d: expected \"ROW VALUE INTERPOLATION\" inside a track\n", argv[1], lineNo);
            return 1;
        }
        key.row = (FW::S32)row;
        std::vector<SyncKey>& keys = tracks.back().second;
        if (!keys.empty() && keys.back().row >= key.row)
        {
            fprintf(stderr, "%s:%d: rows must rise within track %s\n", argv[1], lineNo, tracks.back().first.c_str());
            return 1;
        }
        keys.push_back(key);
    }
    if (in.bad())
    {
        fprintf(stderr, "make_tracks: cannot read %s\n", argv[1]);
        return 1;
    }
    if (tracks.empty())
    {
        fprintf(stderr, "make_tracks: %s holds no track\n", argv[1]);
        return 1;
    }

    for (const auto& [name, keys] : tracks)
    {
        std::string path = std::string(argv[2]) + "_" + name + ".track";
        if (!saveSyncTrack(path.c_str(), keys.data(), keys.size()))
        {
            fprintf(stderr, "make_tracks: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    printf("make_tracks: wrote %zu tracks to %s_*.track\n", tracks.size(), argv[2]);
    return 0;
}
