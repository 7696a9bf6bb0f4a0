// A JSON text written in order: objects, arrays and values, with the commas
// and escapes where they belong. Text comes as wide strings (UTF-16 on
// Windows, UTF-32 elsewhere) and goes out as UTF-8; a lone surrogate becomes
// U+FFFD, so the text is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CJsonWriter
{
  public:
    CJsonWriter &BeginObject();
    CJsonWriter &EndObject();
    CJsonWriter &BeginArray();
    CJsonWriter &EndArray();
    // The name of the next member of the object being written.
    CJsonWriter &Key(const std::wstring &name);

    CJsonWriter &String(const std::wstring &text);
    CJsonWriter &Bool(bool value);
    CJsonWriter &Int(int64_t value);
    CJsonWriter &Unsigned(uint64_t value);
    // With `decimals` places; NaN and the infinities, which JSON cannot
    // hold, are written as null.
    CJsonWriter &Number(double value, int decimals = 3);
    CJsonWriter &Null();
    // A value that is JSON text already (another run's summary).
    CJsonWriter &Raw(const std::string &json);

    const std::string &Text() const { return m_text; }

  private:
    // The comma before a value or key that is not the first of its container.
    void BeforeValue();

    std::string m_text;
    std::vector<bool> m_empty; // per open container: nothing written in it yet
    bool m_afterKey = false;
};

// Wide text as UTF-8.
std::string Utf8FromWide(const std::wstring &text);
// The text as a JSON string, quotes included: quote, backslash and control
// characters escaped, everything else as UTF-8.
std::string JsonString(const std::wstring &text);
