// base/HashBench.cpp: FW::Hash insert, find and remove with S32 and FW::String keys, against std::unordered_map.
#include "base/Hash.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace FW;

namespace
{

// Times insertion, lookup and removal on two hash tables behind one small interface, so the same
// template drives both. The key lists are built once in static storage and shared by the
// benchmarks; positions below kNumKeys are inserted with their index as the value, and positions
// from there to twice kNumKeys are left out to serve as misses. A table type must pass checkOnce
// before its loop is timed, and a wrong answer there ends the process.
constexpr S32 kNumKeys = 100000;

const std::vector<S32>& intKeys()
{
    static std::vector<S32> keys = [] {
        // With 201000 draws from 2^32 values about five duplicates are expected (201000^2 / 2^33),
        // so the 1000 spare entries leave well over 200000 distinct keys for the resize below to
        // cut down.
        std::vector<S32> k((size_t)kNumKeys * 2 + 1000); // spare for the few duplicates
        std::mt19937 rng(1);
        for (auto& v : k)
            v = (S32)rng();
        // std::unique drops only neighbouring duplicates, so the sort has to come first.
        std::sort(k.begin(), k.end());
        k.erase(std::unique(k.begin(), k.end()), k.end());
        // Undoes the sort. Without it the inserted half would hold the smaller keys in ascending
        // order, and the misses would all be larger than the hits.
        std::shuffle(k.begin(), k.end(), rng);
        k.resize((size_t)kNumKeys * 2); // the first half is inserted, the second half misses
        return k;
    }();
    return keys;
}

const std::vector<std::string>& stdStringKeys()
{
    static std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        // The product wraps modulo 2^32, and an odd multiplier maps different i to different
        // results, so the strings are distinct without a duplicate pass: i = 1 gives
        // uniform_2654435761 and i = 2 gives uniform_1013904226.
        for (S32 i = 0; i < kNumKeys * 2; i++)
            k.push_back("uniform_" + std::to_string((U32)(i * 2654435761u)));
        return k;
    }();
    return keys;
}

// Made from stdStringKeys in the same order, so position i holds the same text for both tables.
const std::vector<String>& fwStringKeys()
{
    static std::vector<String> keys = [] {
        std::vector<String> k;
        for (const std::string& s : stdStringKeys())
            k.push_back(String(s.c_str()));
        return k;
    }();
    return keys;
}

// Picks the key list by key type. There is no general definition, so a new key type needs its own
// specialisation here.
template <class K> const std::vector<K>& keysFor();
template <> const std::vector<S32>& keysFor<S32>() { return intKeys(); }
template <> const std::vector<String>& keysFor<String>() { return fwStringKeys(); }
template <> const std::vector<std::string>& keysFor<std::string>() { return stdStringKeys(); }

// The same three operations over both tables.
template <class K> struct FwTable
{
    Hash<K, S32> h;
    void insert(const K& k, S32 v) { h.add(k, v); }
    // On a miss v keeps what the caller put in it; StdTable does the same, and checkOnce and
    // findBench both set it before the call.
    bool find(const K& k, S32& v) const { const S32* p = h.search(k); if (p) v = *p; return p != nullptr; }
    void remove(const K& k) { h.remove(k); }
    S32 size() const { return h.getSize(); }
};

template <class K> struct StdTable
{
    std::unordered_map<K, S32> h;
    // emplace leaves an existing entry as it is. The key lists hold no duplicates, so a fill never
    // meets that case.
    void insert(const K& k, S32 v) { h.emplace(k, v); }
    bool find(const K& k, S32& v) const { auto it = h.find(k); if (it != h.end()) v = it->second; return it != h.end(); }
    void remove(const K& k) { h.erase(k); }
    S32 size() const { return (S32)h.size(); }
};

// Stores the position as the value, which lets checkOnce tell a right entry from a wrong one. K
// cannot be deduced from the argument, so callers name both types.
template <class Table, class K> void fill(Table& t)
{
    const auto& keys = keysFor<K>();
    for (S32 i = 0; i < kNumKeys; i++)
        t.insert(keys[(size_t)i], i);
}

template <class Table, class K> void checkOnce()
{
    // A static in a template exists once per instantiation, so each pair of table and key type
    // gets its own check.
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    Table t;
    fill<Table, K>(t);
    const auto& keys = keysFor<K>();
    bool ok = t.size() == kNumKeys;
    for (S32 i = 0; i < kNumKeys * 2 && ok; i++)
    {
        // No position is -1, so a find that reports a hit without writing the value fails the
        // comparison.
        S32 v = -1;
        // The find runs before v is compared. Position 5 must be found with value 5; position
        // 100005 must be missing, and its value is then not looked at.
        ok = t.find(keys[(size_t)i], v) == (i < kNumKeys) && (i >= kNumKeys || v == i);
    }
    // Removes the even positions, 50000 of the 100000, so the size must drop to exactly half.
    for (S32 i = 0; i < kNumKeys && ok; i += 2)
        t.remove(keys[(size_t)i]);
    ok = ok && t.size() == kNumKeys / 2;
    if (!ok)
    {
        fprintf(stderr, "HashBench: table gives wrong results\n");
        abort();
    }
}

template <class Table, class K> void insertBench(benchmark::State& state)
{
    checkOnce<Table, K>();
    for (auto _ : state)
    {
        // The table starts empty with no space reserved and dies at the end of the loop body, so
        // growth and destruction are part of the measured time.
        Table t;
        fill<Table, K>(t);
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * kNumKeys);
}

template <class Table, class K> void findBench(benchmark::State& state)
{
    checkOnce<Table, K>();
    Table t;
    fill<Table, K>(t);
    const auto& keys = keysFor<K>();
    // Summing the results keeps the returned flag in use, as the DoNotOptimize on v does for the
    // value.
    S64 hits = 0;
    for (auto _ : state)
    {
        // Half hits, half misses, in shuffled order.
        for (S32 i = 0; i < kNumKeys * 2; i++)
        {
            S32 v = 0;
            hits += t.find(keys[(size_t)i], v);
            benchmark::DoNotOptimize(v);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kNumKeys * 2);
}

template <class Table, class K> void removeBench(benchmark::State& state)
{
    checkOnce<Table, K>();
    const auto& keys = keysFor<K>();
    for (auto _ : state)
    {
        state.PauseTiming();
        // The fill runs with the clock stopped, because removal empties the table and the next
        // iteration needs a full one.
        Table t;
        fill<Table, K>(t);
        state.ResumeTiming();
        for (S32 i = 0; i < kNumKeys; i++)
            t.remove(keys[(size_t)i]);
        benchmark::DoNotOptimize(t.size());
        state.PauseTiming(); // the table's destruction is not part of the removal
        {
            // t itself is destroyed at the end of the loop body, after the clock runs again, so
            // its contents are handed to a temporary that ends inside this block.
            Table gone(std::move(t));
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNumKeys);
}

void BM_Hash_Insert_S32(benchmark::State& s) { insertBench<FwTable<S32>, S32>(s); }
void BM_StdUnorderedMap_Insert_S32(benchmark::State& s) { insertBench<StdTable<S32>, S32>(s); }
void BM_Hash_Find_S32(benchmark::State& s) { findBench<FwTable<S32>, S32>(s); }
void BM_StdUnorderedMap_Find_S32(benchmark::State& s) { findBench<StdTable<S32>, S32>(s); }
void BM_Hash_Remove_S32(benchmark::State& s) { removeBench<FwTable<S32>, S32>(s); }
void BM_StdUnorderedMap_Remove_S32(benchmark::State& s) { removeBench<StdTable<S32>, S32>(s); }

// Each table gets its own string type here, so these rows compare the string's hashing, comparison
// and copying along with the table.
void BM_Hash_Insert_String(benchmark::State& s) { insertBench<FwTable<String>, String>(s); }
void BM_StdUnorderedMap_Insert_String(benchmark::State& s) { insertBench<StdTable<std::string>, std::string>(s); }
void BM_Hash_Find_String(benchmark::State& s) { findBench<FwTable<String>, String>(s); }
void BM_StdUnorderedMap_Find_String(benchmark::State& s) { findBench<StdTable<std::string>, std::string>(s); }
void BM_Hash_Remove_String(benchmark::State& s) { removeBench<FwTable<String>, String>(s); }
void BM_StdUnorderedMap_Remove_String(benchmark::State& s) { removeBench<StdTable<std::string>, std::string>(s); }

} // namespace

// Name puts the key type after a slash, so a filter such as Insert/S32 selects the rows of both
// tables.
BENCHMARK(BM_Hash_Insert_S32)->Name("BM_Hash_Insert/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Insert_S32)->Name("BM_StdUnorderedMap_Insert/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Find_S32)->Name("BM_Hash_Find/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Find_S32)->Name("BM_StdUnorderedMap_Find/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Remove_S32)->Name("BM_Hash_Remove/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Remove_S32)->Name("BM_StdUnorderedMap_Remove/S32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Insert_String)->Name("BM_Hash_Insert/String")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Insert_String)->Name("BM_StdUnorderedMap_Insert/String")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Find_String)->Name("BM_Hash_Find/String")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Find_String)->Name("BM_StdUnorderedMap_Find/String")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash_Remove_String)->Name("BM_Hash_Remove/String")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap_Remove_String)->Name("BM_StdUnorderedMap_Remove/String")->Unit(benchmark::kMillisecond);
