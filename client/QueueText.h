#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvara {

// The queue ids of a registration written as text: decimal integers separated by a comma (with
// blanks around it or not) or by blanks alone, for example "0", "1,2", "1, 2" or "1 2". Blank text
// gives no queues. Raises ClientError (InvalidArgument) naming the fault for anything else: a part
// that is not a 32-bit integer, or a comma with no integer before or after it.
std::vector<std::int32_t> parseQueueText(std::string_view text);

} // namespace kelvara
