/*
 * Builds a JSON text by appending to one string, and converts wide text to UTF-8 on the way. Each
 * value or key first passes through BeforeValue, which decides on the comma from two pieces of
 * state: a stack with one flag per open container, and a mark that a key has just been written.
 * Strings and keys go through JsonString, which escapes the bytes that Utf8FromWide delivers.
 * Calls must come in document order, with each container closed by its matching End call and each
 * key followed by one value.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace
{

constexpr uint32_t kReplacement = 0xFFFD;

// The lead byte tells the length and each further byte carries six bits: U+00E9 becomes C3 A9, and
// U+20AC becomes E2 82 AC. Surrogates and values above 0x10FFFF must be replaced beforehand, as
// nothing here rejects them.
void AppendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

std::string Utf8FromWide(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // Pairs are joined only where wchar_t has 16 bits: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. With a wider wchar_t each half is replaced on its own.
        if (sizeof(wchar_t) == 2 && IsHighSurrogate(c) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<uint32_t>(text[i + 1])))
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF)
            c = kReplacement;
        AppendUtf8(out, c);
    }
    return out;
}

std::string JsonString(const std::wstring &text)
{
    std::string out = "\"";
    for (char c : Utf8FromWide(text))
    {
        // Where char is signed, the bytes of a multi-byte character are negative and would pass
        // for control characters in the test below; the unsigned copy prevents that.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u == 0x7F)
            {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04x", u);
                out += escape;
            }
            else
                out += c;
        }
    }
    return out + "\"";
}

// For {"a":1,"b":2} the first key finds the flag true and adds no comma, each number only clears
// m_afterKey, and the second key adds the comma. Outside any container nothing is added.
void CJsonWriter::BeforeValue()
{
    if (m_afterKey)
    {
        m_afterKey = false;
        return;
    }
    if (!m_empty.empty())
    {
        if (!m_empty.back())
            m_text += ',';
        m_empty.back() = false;
    }
}

CJsonWriter &CJsonWriter::BeginObject()
{
    // Must come before the push: the comma belongs to the enclosing container, whose flag is still
    // on top of the stack.
    BeforeValue();
    m_text += '{';
    m_empty.push_back(true);
    return *this;
}

CJsonWriter &CJsonWriter::EndObject()
{
    m_text += '}';
    // Uncovers the parent's flag, which BeginObject already set to false, so the next sibling gets
    // its comma. An End call needs an open container, since the stack must not be empty here.
    m_empty.pop_back();
    return *this;
}

CJsonWriter &CJsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_empty.push_back(true);
    return *this;
}

CJsonWriter &CJsonWriter::EndArray()
{
    m_text += ']';
    m_empty.pop_back();
    return *this;
}

CJsonWriter &CJsonWriter::Key(const std::wstring &name)
{
    // The key takes the comma for the whole member; setting m_afterKey afterwards keeps the value
    // from adding another.
    BeforeValue();
    m_text += JsonString(name) + ':';
    m_afterKey = true;
    return *this;
}

CJsonWriter &CJsonWriter::String(const std::wstring &text)
{
    BeforeValue();
    m_text += JsonString(text);
    return *this;
}

CJsonWriter &CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

CJsonWriter &CJsonWriter::Int(int64_t value)
{
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

CJsonWriter &CJsonWriter::Unsigned(uint64_t value)
{
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

CJsonWriter &CJsonWriter::Number(double value, int decimals)
{
    // Leaves before BeforeValue, because Null calls it itself; running it twice would write a
    // comma too many.
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    char text[64];
    snprintf(text, sizeof(text), "%.*f", decimals, value);
    m_text += text;
    return *this;
}

CJsonWriter &CJsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
    return *this;
}

// The text is copied without a check, so it must be exactly one complete JSON value for the result
// to stay valid.
CJsonWriter &CJsonWriter::Raw(const std::string &json)
{
    BeforeValue();
    m_text += json;
    return *this;
}
