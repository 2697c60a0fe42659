/*
 * Splits queue text into 32-bit ids in one pass, tracking whether a comma still awaits its
 * integer; each fault throws InvalidArgument quoting the whole text.
 */
#include "QueueText.h"

#include "common/DecimalInteger.h"
#include "kelvara/ClientError.h"

#include <string>

namespace kelvara {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

[[noreturn]] void fail(std::string_view text, const std::string &why)
{
    throw ClientError(ErrorKind::InvalidArgument, "The queue text \"" + std::string(text) + "\" " + why + ".");
}

} // namespace

std::vector<std::int32_t> parseQueueText(std::string_view text)
{
    std::vector<std::int32_t> queues;
    // An integer is wanted at the start and after every comma; blanks between integers also
    // separate them.
    bool integerWanted = false;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
        if (pos == text.size()) {
            break;
        }
        if (text[pos] == ',') {
            // A leading comma, or a second comma right after one, has no integer before it: "1,,2"
            // fails here at its second comma.
            if (queues.empty() || integerWanted) {
                fail(text, "has a comma with no queue id before it");
            }
            integerWanted = true;
            ++pos;
            continue;
        }
        // An integer part ends at the next comma or blank, so "1 2" gives two ids with no comma
        // between them.
        const std::size_t end = text.find_first_of(", \t", pos);
        const std::string_view part = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
        const auto id = parseDecimalInt32(part);
        if (!id) {
            fail(text, "holds \"" + std::string(part) + "\", which is no queue id (a 32-bit integer)");
        }
        queues.push_back(*id);
        integerWanted = false;
        pos += part.size();
    }
    // A comma still awaiting its integer at the end, as in "1,", fails here.
    if (integerWanted) {
        fail(text, "ends with a comma");
    }
    return queues;
}

} // namespace kelvara
