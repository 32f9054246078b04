// io/StateDump.cpp: owner prefixes, blob storage and the stream form of FW::StateDump.
#include "io/StateDump.hpp"

#include "base/Error.hpp"

#include <cstring>

namespace FW
{

namespace
{

// A thousand times the entries of any state here (the camera's and the application's are a few dozen): a count past
// it is damage, refused before the loop, which would otherwise walk millions of the 8-byte empty entries a file can hold.
const S32 c_maxEntries = 65536;

} // namespace

StateDump::~StateDump(void)
{
    clear();
}

void StateDump::pushOwner(const String& id)
{
    m_owners.add(getFullName(id + "::"));
}

void StateDump::popOwner(void)
{
    if (m_owners.getSize() > 0)
        m_owners.removeLast();
}

String StateDump::getFullName(const String& name) const
{
    if (m_owners.getSize() == 0)
        return name;
    return m_owners.getLast() + name;
}

const Array<U8>* StateDump::get(const String& name) const
{
    Array<U8>* const* blob = m_values.search(getFullName(name));
    return blob ? *blob : nullptr;
}

void StateDump::setDirect(const void* data, S32 size, const String& name)
{
    Array<U8>* blob = new Array<U8>;
    if (size > 0)
        blob->set((const U8*)data, size);
    setInternal(blob, getFullName(name));
}

bool StateDump::getDirect(void* data, S32 size, const String& name) const
{
    const Array<U8>* blob = get(name);
    if (!blob)
        return false;
    // A blob from a file may be shorter than the caller's value; never read past it.
    S32 num = (blob->getSize() < size) ? blob->getSize() : size;
    if (num > 0)
        memcpy(data, blob->getPtr(), (size_t)num);
    if (size > num)
        memset((U8*)data + (num > 0 ? num : 0), 0, (size_t)(size - (num > 0 ? num : 0)));
    return true;
}

void StateDump::setInternal(Array<U8>* blob, const String& fullName)
{
    if (m_values.contains(fullName))
        delete m_values.remove(fullName);
    if (blob)
        m_values.add(fullName, blob);
}

S32 StateDump::getNumEntries(void) const
{
    return m_values.getSize();
}

void StateDump::clear(void)
{
    for (S32 slot = m_values.firstSlot(); slot != -1; slot = m_values.nextSlot(slot))
        delete m_values.getSlot(slot).value;
    S32 capacity = m_values.getCapacity();
    m_values.clear();
    if (capacity > 0)
        m_values.rehash(capacity);
}

StateDump& StateDump::operator=(const StateDump& other)
{
    if (&other == this)
        return *this;
    for (S32 slot = other.m_values.firstSlot(); slot != -1; slot = other.m_values.nextSlot(slot))
    {
        const auto& entry = other.m_values.getSlot(slot);
        setInternal(new Array<U8>(*entry.value), entry.key);
    }
    return *this;
}

void StateDump::readFromStream(InputStream& s)
{
    clear();

    // Stop at this stream's first error, whether or not an older one is pending.
    String older = clearError();

    S32 count = 0;
    s >> count;
    if (count > c_maxEntries && !hasError())
        setError("State dump claims %d entries, more than the %d it may hold!", count, c_maxEntries);
    for (S32 i = 0; i < count && !hasError(); i++)
    {
        String key;
        Array<U8>* blob = new Array<U8>;
        s >> key >> *blob;
        if (hasError())
        {
            delete blob; // a cut entry is dropped whole
            break;
        }
        setInternal(blob, key);
    }

    if (older.getLength() > 0)
        restoreError(older);
}

void StateDump::writeToStream(OutputStream& s) const
{
    s << (S32)m_values.getSize();
    for (S32 slot = m_values.firstSlot(); slot != -1; slot = m_values.nextSlot(slot))
    {
        const auto& entry = m_values.getSlot(slot);
        s << entry.key << *entry.value;
    }
}

} // namespace FW
