/*
 * Picks the Russian plural form from the count's last two digits.
 */
#include "russian_plural.h"

std::string_view RussianPlural(uint64_t n, std::string_view one, std::string_view few,
                               std::string_view many) {
  const uint64_t last_two = n % 100;
  const uint64_t last = n % 10;
  // Checked first, because 112 ends in 2 but takes `many`.
  if (last_two >= 11 && last_two <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}
