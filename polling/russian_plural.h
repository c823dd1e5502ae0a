// The form of a Russian noun phrase that goes with a count: "1 запись", "2 записи",
// "5 записей", "11 записей", "21 запись". Every count text of the windows picks its words here.
#pragma once

#include <cstdint>
#include <string_view>

// `one` after 1, 21, 101... (but not 11, 111); `few` after 2-4, 22-24... (but not 12-14);
// `many` after the rest, 0 among them; `n` is a count. The forms may be whole phrases ("верное
// значение", "верных значения", "верных значений") or a verb that agrees with the count; their
// encoding is the caller's, and the result is one of them.
std::string_view RussianPlural(uint64_t n, std::string_view one, std::string_view few,
                               std::string_view many);
