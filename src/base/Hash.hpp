// base/Hash.hpp: FW::Hash and FW::Set, the open-addressing hash tables, and the 32-bit hash functions behind them.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/String.hpp"

#include <concepts>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h> // for the group compares
#endif

namespace FW
{

//------------------------------------------------------------------------
// Hash functions (lookup2 structure, all arithmetic modulo 2^32)
//------------------------------------------------------------------------

U32 hashBytes(const void* ptr, S32 size);                    // hash of size bytes at ptr (size <= 0: zero bytes)
U32 hashWords(const void* ptr, S32 size);                    // the same for a 4-aligned block whose size is a multiple of 4; same results

inline void hashMix(U32& a, U32& b, U32& c)                  // lookup2's mix, in place
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

inline U32 mixHash3(U32 a, U32 b, U32 c)                     // mix of (a, b, c + 0x9E3779B9); returns c
{
    c += 0x9E3779B9u;
    hashMix(a, b, c);
    return c;
}

//------------------------------------------------------------------------
// Key hashes and key equality. A table calls hashKey(key) and equalKeys(a, b) unqualified, so a
// key type of one's own gets them by declaring both in its own namespace.
//------------------------------------------------------------------------

inline U32 hashKey(S32 key) { return mixHash3((U32)key, 0x9E3779B9u, 0); }
inline U32 hashKey(U32 key) { return mixHash3(key, 0x9E3779B9u, 0); }
inline U32 hashKey(U64 key) { return mixHash3((U32)key, (U32)(key >> 32), 0); }
inline U32 hashKey(S64 key) { return hashKey((U64)key); }
template <class T> inline U32 hashKey(T* key) { return mixHash3((U32)(uintptr_t)key, 0x9E3779B9u, 0); } // the address, never the text
inline U32 hashKey(const String& key) { return key.hash(); }

// Integer 2- and 3-vectors (Vec2i, Vec3i): mixHash3(x, y, 0) and mixHash3(x, y, z).
template <class T> concept IntVector2Key = requires(const T& v) {
    requires std::same_as<std::remove_cvref_t<decltype(v.x)>, S32>;
    requires std::same_as<std::remove_cvref_t<decltype(v.y)>, S32>;
} && !requires(const T& v) { v.z; };
template <class T> concept IntVector3Key = requires(const T& v) {
    requires std::same_as<std::remove_cvref_t<decltype(v.x)>, S32>;
    requires std::same_as<std::remove_cvref_t<decltype(v.y)>, S32>;
    requires std::same_as<std::remove_cvref_t<decltype(v.z)>, S32>;
} && !requires(const T& v) { v.w; };

template <IntVector2Key T> inline U32 hashKey(const T& key) { return mixHash3((U32)key.x, (U32)key.y, 0); }
template <IntVector3Key T> inline U32 hashKey(const T& key) { return mixHash3((U32)key.x, (U32)key.y, (U32)key.z); }
template <IntVector2Key T> inline bool equalKeys(const T& a, const T& b) { return a.x == b.x && a.y == b.y; }
template <IntVector3Key T> inline bool equalKeys(const T& a, const T& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

template <class T> inline bool equalKeys(const T& a, const T& b) requires(!IntVector2Key<T> && !IntVector3Key<T>) { return a == b; }

//------------------------------------------------------------------------
// Table entries
//------------------------------------------------------------------------

template <class K, class V> struct HashEntry
{
    K key;
    V value;
};

template <class K> struct SetEntry
{
    K key;
};

namespace detail
{

//------------------------------------------------------------------------
// HashTable<K, E>: the machinery shared by Hash and Set.
// m_hashes[slot]: -1 empty, -2 removed, otherwise the slot's stored hash (key hash >> 1).
// Only slots with a non-negative word hold a constructed entry.
// Capacity: 0 (no arrays) or 8 x 2^k. Before each insertion m_numUsed stays under 60 % of it.
//------------------------------------------------------------------------

// A probe examines a group of 8 slot words as masks: bit j stands for the group's slot j.
// Bits set where the word equals h, and where it is -1 (empty).
inline void groupMasks(const S32* group, S32 h, U32& match, U32& empty)
{
#if defined(__SSE2__)
    __m128i lo = _mm_loadu_si128((const __m128i*)group);
    __m128i hi = _mm_loadu_si128((const __m128i*)(group + 4));
    __m128i hv = _mm_set1_epi32(h);
    __m128i ev = _mm_set1_epi32(-1);
    match = (U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hv))) | ((U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, hv))) << 4);
    empty = (U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, ev))) | ((U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, ev))) << 4);
#else
    match = 0;
    empty = 0;
    for (U32 j = 0; j < 8; j++)
    {
        match |= (U32)(group[j] == h) << j;
        empty |= (U32)(group[j] == -1) << j;
    }
#endif
}

// Bits set where the word is negative (empty or removed).
inline U32 groupFreeMask(const S32* group)
{
#if defined(__SSE2__)
    return (U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128((const __m128i*)group))) |
        ((U32)_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128((const __m128i*)(group + 4)))) << 4);
#else
    U32 mask = 0;
    for (U32 j = 0; j < 8; j++)
        mask |= (U32)(group[j] < 0) << j;
    return mask;
#endif
}

// A group mask turned so that bit i is the i-th slot the walk examines, the walk starting at slot start.
inline U32 inProbeOrder(U32 mask, U32 start)
{
    return ((mask >> start) | (mask << (8 - start))) & 0xFFu;
}

template <class K, class E> class HashTable
{
public:
    HashTable() = default;
    HashTable(const HashTable& other) { copyFrom(other); }
    HashTable(HashTable&& other) noexcept { swap(other); }
    ~HashTable() { clear(); }
    HashTable& operator=(const HashTable& other) { if (&other != this) { clear(); copyFrom(other); } return *this; }
    HashTable& operator=(HashTable&& other) noexcept { if (&other != this) { clear(); swap(other); } return *this; }
    void swap(HashTable& other) noexcept;

    S32 getSize() const { return m_numItems; }               // live entries
    S32 getCapacity() const { return m_capacity; }           // slots
    S32 getNumUsed() const { return m_numUsed; }             // live entries plus removed markers
    bool contains(const K& key) const { return find(key) != -1; }
    S32 find(const K& key) const;                            // slot of the entry with that key, or -1
    void setCapacity(S32 numItems);                          // smallest 8 x 2^k that holds max(numItems, size) under 60 %; rehashes when it differs
    void rehash(S32 capacity);                               // rebuilds at exactly capacity (8 x 2^k, above the size); drops removed markers
    void clear();                                            // destroys the entries and releases both arrays
    bool isUsed(S32 slot) const { return m_hashes[slot] >= 0; } // slot holds a live entry
    S32 firstSlot() const { return nextSlot(-1); }           // lowest live slot, or -1
    S32 nextSlot(S32 slot) const;                            // next live slot after slot, or -1
    S32 getSlotHash(S32 slot) const { return m_hashes[slot]; } // the slot's word (-1 empty, -2 removed, else the stored hash)

protected:
    static S32 slotHash(const K& key) { return (S32)(hashKey(key) >> 1); }
    E* insertSlot(const K& key);                             // room for a new entry, not yet constructed
    E* findEntry(const K& key) const { S32 slot = find(key); return (slot == -1) ? nullptr : &m_entries[slot]; }
    void removeSlot(S32 slot) { m_entries[slot].~E(); m_hashes[slot] = -2; m_numItems--; }
    S32 probeFree(S32 hash) const;                           // first empty or removed slot on hash's walk
    __attribute__((noinline)) S32 findPastFirst(const K& key, U32 h) const; // find's walk after its first slot
    bool inEntries(const void* ptr) const                    // ptr points into the entry block
    {
        uintptr_t p = (uintptr_t)ptr, lo = (uintptr_t)m_entries;
        return lo && p >= lo && p < lo + (uintptr_t)m_capacity * sizeof(E);
    }

    // Protected data
    S32 m_capacity = 0;                                      // 0 or 8 x 2^k
    S32 m_numItems = 0;                                      // live entries
    S32 m_numUsed = 0;                                       // slots that are not empty
    S32* m_hashes = nullptr;                                 // one word per slot
    E* m_entries = nullptr;                                  // one entry per slot

private:
    void copyFrom(const HashTable& other);
    static constexpr bool s_overAligned = alignof(E) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    static E* allocEntries(S32 capacity)
    {
        if constexpr (s_overAligned)
            return (E*)::operator new((size_t)capacity * sizeof(E), std::align_val_t(alignof(E)));
        else
            return (E*)::operator new((size_t)capacity * sizeof(E));
    }
    static void freeEntries(E* entries)
    {
        if constexpr (s_overAligned)
            ::operator delete((void*)entries, std::align_val_t(alignof(E)));
        else
            ::operator delete((void*)entries);
    }
};

} // namespace detail

//------------------------------------------------------------------------
// Hash<K, V>: key -> value. add() does not look for an equal key: call find() first when keys
// must be unique. Iterate with for (S32 s = h.firstSlot(); s != -1; s = h.nextSlot(s)) h.getSlot(s).
//------------------------------------------------------------------------

template <class K, class V> class Hash : public detail::HashTable<K, HashEntry<K, V>>
{
    using Base = detail::HashTable<K, HashEntry<K, V>>;
public:
    using Entry = HashEntry<K, V>;

    V& add(const K& key, const V& value) { return emplace(key, value); } // inserts (key and value may come from this table); returns the new value
    V& add(const K& key, V&& value) { return emplace(key, std::move(value)); }
    V& add(const K& key) { return emplace(key, V()); }      // inserts a default value
    V remove(const K& key);                                  // removes the key's entry and returns its value; V() and no change when absent
    V* search(const K& key) { Entry* e = Base::findEntry(key); return e ? &e->value : nullptr; } // the key's value, or null
    const V* search(const K& key) const { const Entry* e = Base::findEntry(key); return e ? &e->value : nullptr; }
    V& get(const K& key) { return *search(key); }            // the key's value; the key must be present
    const V& get(const K& key) const { return *search(key); }
    Entry& getSlot(S32 slot) { return Base::m_entries[slot]; } // entry of a live slot
    const Entry& getSlot(S32 slot) const { return Base::m_entries[slot]; }

private:
    template <class VV> V& emplace(const K& key, VV&& value)
    {
        // Growth moves the entries, so arguments taken from them are copied first.
        if (Base::inEntries(&key) || Base::inEntries(&value))
        {
            K keyCopy(key);
            V valueCopy(std::forward<VV>(value));
            return (new (Base::insertSlot(keyCopy)) Entry{std::move(keyCopy), std::move(valueCopy)})->value;
        }
        return (new (Base::insertSlot(key)) Entry{key, std::forward<VV>(value)})->value;
    }
};

//------------------------------------------------------------------------
// Set<K>: the same table holding keys only.
//------------------------------------------------------------------------

template <class K> class Set : public detail::HashTable<K, SetEntry<K>>
{
    using Base = detail::HashTable<K, SetEntry<K>>;
public:
    using Entry = SetEntry<K>;

    const K& add(const K& key)                               // inserts (key may come from this set); returns the stored key
    {
        if (Base::inEntries(&key))
        {
            K keyCopy(key); // growth moves the entries
            return (new (Base::insertSlot(keyCopy)) Entry{std::move(keyCopy)})->key;
        }
        return (new (Base::insertSlot(key)) Entry{key})->key;
    }
    K remove(const K& key);                                  // removes the key and returns it; K() and no change when absent
    const K* search(const K& key) const { const Entry* e = Base::findEntry(key); return e ? &e->key : nullptr; } // the stored key, or null
    const K& getSlot(S32 slot) const { return Base::m_entries[slot].key; } // key of a live slot
};

//------------------------------------------------------------------------

namespace detail
{

template <class K, class E> void HashTable<K, E>::swap(HashTable& other) noexcept
{
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_numItems, other.m_numItems);
    std::swap(m_numUsed, other.m_numUsed);
    std::swap(m_hashes, other.m_hashes);
    std::swap(m_entries, other.m_entries);
}

template <class K, class E> void HashTable<K, E>::copyFrom(const HashTable& other)
{
    if (!other.m_capacity)
        return;
    m_hashes = new S32[other.m_capacity];
    m_entries = allocEntries(other.m_capacity);
    for (S32 i = 0; i < other.m_capacity; i++)
    {
        m_hashes[i] = other.m_hashes[i];
        if (m_hashes[i] >= 0)
            new (&m_entries[i]) E(other.m_entries[i]);
    }
    m_capacity = other.m_capacity;
    m_numItems = other.m_numItems;
    m_numUsed = other.m_numUsed;
}

template <class K, class E> void HashTable<K, E>::clear()
{
    if (m_entries)
    {
        if constexpr (!std::is_trivially_destructible_v<E>)
            for (S32 i = 0; i < m_capacity; i++)
                if (m_hashes[i] >= 0)
                    m_entries[i].~E();
        freeEntries(m_entries);
    }
    delete[] m_hashes;
    m_capacity = 0;
    m_numItems = 0;
    m_numUsed = 0;
    m_hashes = nullptr;
    m_entries = nullptr;
}

// Most walks end at the first slot (h & (capacity - 1)): it alone is read first, inline, so that no other
// cache line is touched; the rest of the walk is out of line.
template <class K, class E> inline S32 HashTable<K, E>::find(const K& key) const
{
    if (!m_capacity)
        return -1;
    U32 h = (U32)slotHash(key);
    U32 slot = h & ((U32)m_capacity - 1);
    __builtin_prefetch(&m_entries[slot]); // fetched alongside the word, for the key compare of a hit
    S32 word = m_hashes[slot];
    if (word == (S32)h && equalKeys(m_entries[slot].key, key))
        return (S32)slot;
    if (word == -1)
        return -1;
    return findPastFirst(key, h);
}

template <class K, class E> S32 HashTable<K, E>::findPastFirst(const K& key, U32 h) const
{
    U32 mask = (U32)m_capacity - 1;
    U32 first = h & mask & ~7u;
    U32 base = first;
    U32 stride = ((h >> 17) & ~31u) | 24u;
    U32 start = h & 7u;
    U32 skip = 1u; // the first slot is done
    do
    {
        // The walk through a group ends at its first empty slot; only words equal to h before it compare keys.
        U32 match, empty;
        groupMasks(m_hashes + base, (S32)h, match, empty);
        match = inProbeOrder(match, start) & ~skip;
        empty = inProbeOrder(empty, start);
        skip = 0u;
        for (U32 m = match & ((empty & (0u - empty)) - 1u); m; m &= m - 1)
        {
            S32 slot = (S32)(base + ((start + (U32)__builtin_ctz(m)) & 7u));
            if (equalKeys(m_entries[slot].key, key))
                return slot;
        }
        if (empty)
            return -1;
        base = (base + stride) & mask & ~7u;
        stride += 32;
    }
    while (base != first);
    return -1;
}

template <class K, class E> S32 HashTable<K, E>::probeFree(S32 hash) const
{
    U32 h = (U32)hash;
    U32 mask = (U32)m_capacity - 1;
    U32 first = h & mask & ~7u;
    U32 base = first;
    U32 stride = ((h >> 17) & ~31u) | 24u;
    U32 start = h & 7u;
    do
    {
        U32 free = inProbeOrder(groupFreeMask(m_hashes + base), start);
        if (free)
            return (S32)(base + ((start + (U32)__builtin_ctz(free)) & 7u));
        base = (base + stride) & mask & ~7u;
        stride += 32;
    }
    while (base != first);
    return -1; // unreachable while the table stays under 60 % used
}

template <class K, class E> E* HashTable<K, E>::insertSlot(const K& key)
{
    if (!m_capacity)
        setCapacity(0);
    else if ((S64)m_numUsed * 100 >= (S64)m_capacity * 60)
    {
        if ((S64)m_numItems * 100 < (S64)m_capacity * 45)
            rehash(m_capacity);
        else if (m_capacity > 0x3FFFFFFF)
            failCapacityOverflow();
        else
            rehash(m_capacity * 2);
    }

    S32 h = slotHash(key);
    S32 slot = probeFree(h);
    if (m_hashes[slot] == -1)
        m_numUsed++;
    m_numItems++;
    m_hashes[slot] = h;
    return &m_entries[slot];
}

template <class K, class E> void HashTable<K, E>::setCapacity(S32 numItems)
{
    S64 needed = (numItems > m_numItems) ? numItems : m_numItems;
    S64 capacity = 8;
    while (capacity * 60 < needed * 100)
        capacity <<= 1;
    if (capacity > 0x40000000)
        failCapacityOverflow();
    if (capacity != m_capacity)
        rehash((S32)capacity);
}

template <class K, class E> void HashTable<K, E>::rehash(S32 capacity)
{
    FW_ASSERT(capacity >= 8 && (capacity & (capacity - 1)) == 0 && "Hash::rehash needs a power of two of at least 8");
    FW_ASSERT(capacity > m_numItems && "Hash::rehash to a capacity that cannot hold the entries");

    S32* oldHashes = m_hashes;
    E* oldEntries = m_entries;
    S32 oldCapacity = m_capacity;

    m_capacity = capacity;
    m_numUsed = m_numItems;
    m_hashes = new S32[capacity];
    m_entries = allocEntries(capacity);
    for (S32 i = 0; i < capacity; i++)
        m_hashes[i] = -1;

    for (S32 i = 0; i < oldCapacity; i++)
    {
        S32 h = oldHashes[i];
        if (h < 0)
            continue;
        S32 slot = probeFree(h);
        m_hashes[slot] = h;
        new (&m_entries[slot]) E(std::move(oldEntries[i]));
        oldEntries[i].~E();
    }

    if (oldEntries)
        freeEntries(oldEntries);
    delete[] oldHashes;
}

template <class K, class E> S32 HashTable<K, E>::nextSlot(S32 slot) const
{
    for (S32 i = (slot < -1) ? 0 : slot + 1; i < m_capacity; i++)
        if (m_hashes[i] >= 0)
            return i;
    return -1;
}

} // namespace detail

template <class K, class V> V Hash<K, V>::remove(const K& key)
{
    S32 slot = Base::find(key);
    if (slot == -1)
        return V();
    V value = std::move(Base::m_entries[slot].value);
    Base::removeSlot(slot);
    return value;
}

template <class K> K Set<K>::remove(const K& key)
{
    S32 slot = Base::find(key);
    if (slot == -1)
        return K();
    K stored = std::move(Base::m_entries[slot].key);
    Base::removeSlot(slot);
    return stored;
}

} // namespace FW
