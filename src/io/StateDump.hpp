// io/StateDump.hpp: a serializable set of named byte blobs whose names carry a stack of owner prefixes.
#pragma once

#include "base/Array.hpp"
#include "base/Hash.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

namespace FW
{

//------------------------------------------------------------------------
// StateDump: full name -> blob. Stream form: S32 count, then count times (String key, Array<U8> blob), in slot order.

class StateDump : public Serializable
{
public:
                    StateDump       (void) {}
                    StateDump       (const StateDump& other) { *this = other; }   // deep copy of every blob
    virtual         ~StateDump      (void);

    // Pushes getFullName(id + "::") on the owner stack.
    void            pushOwner       (const String& id);
    // Removes the top prefix; nothing when the stack is empty.
    void            popOwner        (void);
    // The top prefix followed by name, or name alone when no owner is pushed.
    String          getFullName     (const String& name) const;

    // The blob under the full name, or null.
    const Array<U8>* get            (const String& name) const;

    // Reads the value from the blob under the full name with the typed operator and returns true;
    // false (value untouched) when there is none. A blob shorter than the value reads zeros and sets an error.
    template <class T> bool get     (T& value, const String& name);
    // Stores the bytes the typed operator writes for value under the full name.
    template <class T> void set     (const T& value, const String& name);

    // Stores a copy of size bytes (size <= 0: an empty blob) under the full name, replacing any old one.
    void            setDirect       (const void* data, S32 size, const String& name);
    // Copies size bytes of the blob to data and returns true; false when missing. A blob shorter than size
    // fills the rest of data with zeros.
    bool            getDirect       (void* data, S32 size, const String& name) const;
    // Frees any blob under fullName, then stores blob there (ownership passes to the dump); null only removes.
    void            setInternal     (Array<U8>* blob, const String& fullName);

    S32             getNumEntries   (void) const;
    // Frees every blob and empties the table, keeping its capacity.
    void            clear           (void);
    // Adds a copy of every entry of other; entries of this dump with other names stay. Owners are not copied.
    StateDump&      operator=       (const StateDump& other);

    // Replaces the content with the stream form; stops at the first error (a cut or damaged stream keeps what was read).
    // A count of more than 65536 entries reads nothing more and sets "State dump claims %d entries, more than ...!".
    virtual void    readFromStream  (InputStream& s);
    virtual void    writeToStream   (OutputStream& s) const;

private:
    Hash<String, Array<U8>*> m_values;  // owns the blobs
    Array<String>   m_owners;           // each a complete prefix ending in "::"
    MemoryInputStream m_memIn;
    MemoryOutputStream m_memOut;
};

//------------------------------------------------------------------------

template <class T> bool StateDump::get(T& value, const String& name)
{
    const Array<U8>* blob = get(name);
    if (!blob)
        return false;
    m_memIn.reset(blob->getPtr(), blob->getSize());
    m_memIn >> value;
    return true;
}

template <class T> void StateDump::set(const T& value, const String& name)
{
    m_memOut.clear();
    m_memOut << value;
    setDirect(m_memOut.getPtr(), m_memOut.getSize(), name);
}

} // namespace FW
