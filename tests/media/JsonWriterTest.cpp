// The summary's JSON: escapes, UTF-8 from wide text on either wchar_t size,
// and the commas between members of nested containers.
#include <gtest/gtest.h>

#include <cmath>

#include "JsonWriter.h"

namespace
{

std::wstring Emoji()
{
    // U+1F600 as the platform's wide text holds it.
    if (sizeof(wchar_t) == 2)
        return std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    return std::wstring(1, static_cast<wchar_t>(0x1F600));
}

struct StringCase
{
    std::wstring text;
    std::string json;
};

TEST(JsonWriter, EscapesAndEncodesStrings)
{
    const StringCase cases[] = {
        {L"", "\"\""},
        {L"plain C:\\clips\\a.mp4", "\"plain C:\\\\clips\\\\a.mp4\""},
        {L"say \"hi\"", "\"say \\\"hi\\\"\""},
        {L"tab\tline\nret\r", "\"tab\\tline\\nret\\r\""},
        {std::wstring(L"\x01\x1f\x7f"), "\"\\u0001\\u001f\\u007f\""},
        {L"caf\x00e9 \x20ac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {Emoji(), "\"\xf0\x9f\x98\x80\""},
        // A lone half of a pair cannot be encoded: the replacement character.
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\"\xef\xbf\xbdx\""},
        {L"</tag>/", "\"</tag>/\""},
    };
    for (const StringCase &c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << "case " << (&c - cases);
}

TEST(JsonWriter, SeparatesMembersOfNestedContainers)
{
    CJsonWriter w;
    w.BeginObject();
    w.Key(L"a").Unsigned(18446744073709551615ull);
    w.Key(L"b").BeginArray().Int(-1).Bool(true).Null().BeginObject().EndObject().BeginArray().EndArray();
    w.EndArray();
    w.Key(L"c").BeginObject().Key(L"x").Number(1.23456, 2).Key(L"y").Number(NAN).EndObject();
    w.Key(L"d").Raw("{\"k\":1}");
    w.Key(L"e").Number(-INFINITY).Key(L"f").String(L"z");
    w.EndObject();
    EXPECT_EQ(w.Text(),
              "{\"a\":18446744073709551615,\"b\":[-1,true,null,{},[]],\"c\":{\"x\":1.23,\"y\":null},"
              "\"d\":{\"k\":1},\"e\":null,\"f\":\"z\"}");
}

} // namespace
