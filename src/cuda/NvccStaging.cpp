// cuda/NvccStaging.cpp: the staging folder of an nvcc run: making it, the include files, the links and the argument rewriting.
#include "cuda/NvccStaging.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "platform/CacheDirectory.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace FW
{

namespace
{

String absolutePath(const String& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path.getPtr(), ec);
    return ec ? path : String(p.string().c_str());
}

// An #include line for an absolute path, in the form that can hold it; empty when neither can.
String includeLine(const String& path)
{
    if (path.indexOf('\n') >= 0 || path.indexOf('\r') >= 0)
        return String();
    if (path.indexOf('"') < 0)
        return "#include \"" + path + "\"\n";
    if (path.indexOf('>') < 0)
        return "#include <" + path + ">\n";
    return String();
}

bool isIdentifierChar(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// Options whose value is a folder or a definition, given as "-Ivalue", "-I value" or "--include-path=value".
struct ValueOption { const char* name; bool isPath; bool joinsWithEquals; };
const ValueOption s_valueOptions[] = {
    { "--include-path",     true,  true  },
    { "--system-include",   true,  true  },
    { "--define-macro",     false, true  },
    { "-isystem",           true,  false },
    { "-I",                 true,  false },
    { "-D",                 false, false },
};

} // namespace

//------------------------------------------------------------------------

NvccStaging::NvccStaging(void)
{
    // An unpredictable name: a folder that another user made first can neither block a compile nor take its files.
    // A TMPDIR reached through another user's link, or on a path that others could change, is passed over.
    std::error_code ec;
    String base = String(std::filesystem::temp_directory_path(ec).string().c_str());
    if (ec || !base.startsWith("/") || !isPlain(base))
        base = "/tmp";
    bool made = m_folder.makeUnique(base, "fw_nvcc_");
    bool refused = made ? !isPlain(m_folder.getPath()) : errno == EPERM;
    if (refused && base != "/tmp")
    {
        base = "/tmp";
        m_folder = platform::CacheFolder();
        made = m_folder.makeUnique(base, "fw_nvcc_");
    }
    made = made && isPlain(m_folder.getPath());
    if (made)
        m_dir = m_folder.getPath();
    else
        setError("CudaCompiler: Cannot create the nvcc staging folder '%s/fw_nvcc_XXXXXX': %s!", base.getPtr(), strerror(errno));
}

bool NvccStaging::isPlain(const String& s)
{
    if (s.isEmpty())
        return false;
    for (S32 i = 0; i < s.getLength(); i++)
    {
        char c = s[i];
        if (!isIdentifierChar(c, false) && !strchr("-+=/.,:@%", c))
            return false;
    }
    return true;
}

bool NvccStaging::isShellInert(const String& s)
{
    for (S32 i = 0; i < s.getLength(); i++)
        if (strchr("$`\\\"';&|<>()\n\r", s[i]))
            return false;
    return true;
}

bool NvccStaging::isMacroName(const String& s)
{
    S32 n = s.getLength();
    S32 i = 0;
    while (i < n && isIdentifierChar(s[i], i == 0))
        i++;
    if (i == 0)
        return false;
    if (i == n)
        return true;
    // A parameter list: identifiers separated by commas, the last one may be "...", blanks between.
    if (s[i++] != '(' || s[n - 1] != ')')
        return false;
    String list = s.substring(i, n - 1).trim();
    if (list.isEmpty())
        return true;
    Array<String> params;
    list.split(',', params, true);
    for (S32 p = 0; p < params.getSize(); p++)
    {
        String param = params[p].trim();
        if (param == "..." && p == params.getSize() - 1)
            continue;
        bool ok = !param.isEmpty();
        for (S32 j = 0; j < param.getLength() && ok; j++)
            ok = isIdentifierChar(param[j], j == 0);
        if (!ok)
            return false;
    }
    return true;
}

//------------------------------------------------------------------------

String NvccStaging::includeFile(const String& name, const String& prefix, const String& target)
{
    String path = absolutePath(target);
    String line = includeLine(path);
    if (line.isEmpty())
    {
        // A folder that no #include line can name is reached through a link; only the file's own name is left.
        std::filesystem::path p(path.getPtr());
        String folder = linkFolder(String(p.parent_path().string().c_str()));
        if (folder.isEmpty())
            return String();
        line = includeLine(folder + "/" + p.filename().string().c_str());
    }
    if (line.isEmpty())
    {
        setError("CudaCompiler: Cannot pass the path '%s' to nvcc: no #include line can name it!", path.getPtr());
        return String();
    }
    return writeFile(name, prefix + line);
}

String NvccStaging::writeFile(const String& name, const String& text)
{
    if (!m_folder.replaceFile(name.getPtr(), text.getPtr(), text.getLength()))
    {
        setError("CudaCompiler: Cannot write '%s/%s' for nvcc: %s!", m_dir.getPtr(), name.getPtr(), strerror(errno));
        return String();
    }
    return m_dir + "/" + name;
}

String NvccStaging::linkFolder(const String& path)
{
    String name = formatToString("include%d", m_numLinks++);
    if (!m_folder.makeLink(name.getPtr(), absolutePath(path)))
    {
        setError("CudaCompiler: Cannot link the include folder '%s' for nvcc: %s!", path.getPtr(), strerror(errno));
        return String();
    }
    return m_dir + "/" + name;
}

bool NvccStaging::stageArguments(Array<String>& out, const Array<String>& in, String& defines)
{
    FW_ASSERT(!m_dir.isEmpty() && "NvccStaging::stageArguments called on a folder that could not be made");
    for (S32 i = 0; i < in.getSize(); i++)
    {
        const String& arg = in[i];
        if (arg == "--options-file" || arg == "-optf" || arg.startsWith("--options-file=") || arg.startsWith("-optf="))
        {
            setError("CudaCompiler: Cannot pass the option '%s' to nvcc: the options in the file would reach its shell unchecked!", arg.getPtr());
            return false;
        }

        // Split off the value of a folder or definition option.
        const ValueOption* option = NULL;
        String head, value;
        bool separate = false;
        for (const ValueOption& o : s_valueOptions)
        {
            String name = o.name;
            if (arg == name && i + 1 < in.getSize())
                separate = true;
            else if (o.joinsWithEquals ? !arg.startsWith(name + "=") : (!arg.startsWith(name) || arg == name))
                continue;
            option = &o;
            head = separate ? name : (o.joinsWithEquals ? name + "=" : name);
            value = separate ? in[i + 1] : arg.substring(head.getLength());
            break;
        }

        if (!option)
        {
            if (!isShellInert(arg))
            {
                setError("CudaCompiler: Cannot pass the option '%s' to nvcc: its shell would interpret it!", arg.getPtr());
                return false;
            }
            out.add(arg);
            continue;
        }
        if (separate)
            i++;

        String staged = value;
        if (option->isPath && !isPlain(value))
        {
            staged = linkFolder(value);
            if (staged.isEmpty())
                return false;
        }
        else if (!option->isPath && !isShellInert(value))
        {
            // nvcc quotes a definition but does not escape it: the define file carries it instead.
            S32 eq = value.indexOf('=');
            String name = (eq < 0) ? value : value.substring(0, eq);
            String body = (eq < 0) ? String("1") : value.substring(eq + 1);
            if (!isMacroName(name) || body.indexOf('\n') >= 0 || body.indexOf('\r') >= 0 || body.endsWith("\\"))
            {
                setError("CudaCompiler: Cannot pass the definition '%s' to nvcc!", value.getPtr());
                return false;
            }
            defines += "#define " + name + " " + body + "\n";
            continue;
        }
        if (separate)
        {
            out.add(head);
            out.add(staged);
        }
        else
            out.add(head + staged);
    }
    return true;
}

} // namespace FW
