// Wide text of the manager's interface to UTF-8 and back. Ill-formed input (a stray or
// missing continuation byte, an overlong form, a surrogate, a code beyond U+10FFFF) becomes
// U+FFFD, one for each maximal ill-formed piece, as decoders commonly do.
#include "scmfiles.h"

#include <cstdint>

namespace scm {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isScalarValue(uint32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void appendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string toUtf8(LPCWSTR text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        appendUtf8(out, isScalarValue(c) ? c : kReplacement);
    }
    return out;
}

std::wstring fromUtf8(const std::string &text)
{
    std::wstring out;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += wchar_t(lead);
            ++i;
            continue;
        }
        // The length and the allowed range of the second byte follow from the lead byte;
        // the narrower ranges shut out overlong forms, surrogates and codes past U+10FFFF.
        int following = 0;
        uint32_t code = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += wchar_t(kReplacement);
            ++i;
            continue;
        }
        size_t next = i + 1;
        int taken = 0;
        while (taken < following && next < size) {
            const unsigned char byte = static_cast<unsigned char>(text[next]);
            if (byte < low || byte > high)
                break;
            code = (code << 6) | (byte & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++next;
            ++taken;
        }
        out += wchar_t(taken == following ? code : kReplacement);
        i = next;
    }
    return out;
}

} // namespace scm
