// C header export: C source text defining one byte array that holds the
// texture's version-3 container file, to be embedded in a program and loaded
// from memory. The bytes are exactly those the container writer produces.
#include "Core/ByteReader.h"
#include "Core/KeptMemory.h"
#include "Containers/Formats.h"

#include <string_view>

namespace keltexture
{

namespace
{
// Keywords of C and C++, which cannot name an array.
constexpr std::string_view Keywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "restrict", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "typeof", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor",
    "xor_eq", "A8BIT",
};

bool IsIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends text built from "0x%02x," per byte, so the output matches the
// formatted form byte for byte without a call per byte.
class HexText
{
public:
    explicit HexText(std::vector<uint8_t>& target) : text(target) {}

    void Write(std::string_view piece) { text.insert(text.end(), piece.begin(), piece.end()); }

    // Every byte as "0x%02x,", with a newline after each byte whose index
    // leaves `perLine` - 1 when divided by `perLine`.
    void WriteBytes(const uint8_t* bytes, uint64_t count, uint64_t perLine)
    {
        static constexpr char Digits[] = "0123456789abcdef";
        for (uint64_t i = 0; i < count; ++i)
        {
            const char entry[5] = {'0', 'x', Digits[bytes[i] >> 4], Digits[bytes[i] & 15], ','};
            text.insert(text.end(), entry, entry + 5);
            if (i % perLine == perLine - 1)
                text.push_back('\n');
        }
    }

private:
    std::vector<uint8_t>& text;
};
} // namespace

std::string MakeCIdentifier(const std::string& name)
{
    std::string identifier;
    for (const char c : name)
        identifier += IsIdentifierCharacter(c) ? c : '_';
    // A name may not begin with a digit, and names that begin with '_' are
    // the compiler's at file scope.
    if (identifier.empty() || identifier[0] == '_' || (identifier[0] >= '0' && identifier[0] <= '9'))
        identifier = "texture_" + identifier;
    for (const std::string_view keyword : Keywords)
        if (identifier == keyword)
            return identifier + "_texture";
    return identifier;
}

bool CKELTexture::WriteCHeaderFile(std::vector<uint8_t>& bytes, const std::string& arrayName) const
{
    bytes.clear();
    std::vector<uint8_t> container;
    if (!WriteKELFile(container))
        return false;

    // Five characters per byte, a newline per 32 bytes, and the fixed text.
    ReserveWorkingMemory(bytes, container.size() * 5 + container.size() / 32 + 512);
    HexText text(bytes);
    text.Write("/********************************************************** \n"
               " * Vorlune\n"
               " **********************************************************/\n\n"
               "#ifndef A8BIT \n"
               " #define A8BIT static const unsigned char\n"
               "#endif\n\n"
               "A8BIT ");
    text.Write(MakeCIdentifier(arrayName));
    text.Write("[] = {\n");

    // The container: 52 header bytes, whose last word is the size of the
    // meta-data blocks that follow, then the data.
    ByteReader reader(container.data(), container.size());
    const uint8_t* head = reader.Take(TextureHeaderSize);
    if (head == nullptr)
        return false;
    text.Write("\n/* Header */\n");
    text.WriteBytes(head, TextureHeaderSize, 4);

    const uint32_t metaDataBytes = LoadU32(head + TextureHeaderSize - 4);
    ByteReader blocks(reader.Peek(metaDataBytes), metaDataBytes);
    if (!reader.Skip(metaDataBytes))
        return false;
    if (metaDataBytes != 0)
        text.Write("\n/* Meta Data */\n");
    while (blocks.Remaining() > 0)
    {
        // Code, key and size on a line each, then the block's data.
        const uint8_t* fields = blocks.Take(MetaDataBlockOverhead);
        const uint8_t* data = fields != nullptr ? blocks.Take(LoadU32(fields + 8)) : nullptr;
        if (data == nullptr)
            return false;
        text.WriteBytes(fields, MetaDataBlockOverhead, 4);
        text.WriteBytes(data, LoadU32(fields + 8), 32);
        text.Write("\n");
    }

    text.Write("\n/* Data */\n");
    text.WriteBytes(container.data() + reader.Position(), reader.Remaining(), 32);
    text.Write("};\n");
    return true;
}

} // namespace keltexture
