/*
 * Checks dotted-quad IPv4 text by taking four runs of digits off the front of the view, with a dot
 * required between runs and nothing allowed after the fourth.
 */
#include "common/DottedQuad.h"

namespace kelvara {

bool isDottedQuad(std::string_view text)
{
    int parts = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        int number = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            number = number * 10 + (text[digits] - '0');
            ++digits;
        }
        // Leading zeros pass: "010" is three digits worth 10, while "0001" fails on its length.
        if (digits == 0 || digits > 3 || number > 255) {
            return false;
        }
        text.remove_prefix(digits);
        ++parts;
        if (parts < 4) {
            if (!text.starts_with('.')) {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

} // namespace kelvara
