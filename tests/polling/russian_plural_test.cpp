// The rule every count text of the windows takes its words by: "1 запись", "2 записи",
// "5 записей", and the teens, which take the many form whatever their last digit.
#include "russian_plural.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(RussianPlural, TheFormFollowsTheLastTwoDigits) {
  struct Case {
    uint64_t n;
    const char* text;  // the count with its form
  };
  const Case cases[] = {
      {0, "0 записей"},
      {1, "1 запись"},
      {2, "2 записи"},
      {4, "4 записи"},
      {5, "5 записей"},
      {11, "11 записей"},
      {12, "12 записей"},
      {14, "14 записей"},
      {21, "21 запись"},
      {22, "22 записи"},
      {25, "25 записей"},
      {101, "101 запись"},
      {111, "111 записей"},
      {112, "112 записей"},
      {1004, "1004 записи"},
      {1011, "1011 записей"},
      {18446744073709551615u, "18446744073709551615 записей"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::to_string(c.n) + ' ' + std::string(RussianPlural(c.n, "запись", "записи", "записей"));
    EXPECT_EQ(text, c.text) << c.n;
  }
}

// The forms are whatever the caller gives, whole phrases or an agreeing verb, returned as
// they are.
TEST(RussianPlural, ReturnsTheCallersFormsAsGiven) {
  EXPECT_EQ(RussianPlural(21, "найден", "найдено", "найдено"), "найден");
  EXPECT_EQ(RussianPlural(3, "верное значение", "верных значения", "верных значений"),
            "верных значения");
  EXPECT_EQ(RussianPlural(13, "", "few", "many"), "many");
  EXPECT_EQ(RussianPlural(1, "", "few", "many"), "");
}
