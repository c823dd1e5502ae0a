// The manual pages against the programs: each option of parampoll-cli's table, and each
// option of parampoll-sim's --help, has an entry in its page's OPTIONS, and the page lists no
// option the program does not take.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "cli_options.h"
#include "temp_dir.h"

namespace {

using Names = std::set<std::string>;

std::string ManPage(const std::string& name) {
  return ReadFileBytes(std::string(PARAMPOLL_MAN_DIR) + "/" + name);
}

// The options named in the tags of the OPTIONS section's entries (the line after each .TP),
// as the program spells them: roff writes a minus as "\-". Each choice of a value an entry
// lists in a nested .TP goes to `values` ("csv" of ".B csv").
Names OptionTags(const std::string& page, Names* values = nullptr) {
  static const std::regex option(R"((^|[ "])((\\-){1,2}[a-z]([a-z0-9]|\\-)*))");
  static const std::regex value(R"(^\.B ([a-z]+)$)");
  Names names;
  std::istringstream in(page);
  std::string line;
  bool in_options = false;
  bool tag_next = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH")) {
      in_options = line == ".SH OPTIONS";
      continue;
    }
    if (!in_options) continue;
    if (line.starts_with(".TP")) {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
         it != std::sregex_iterator(); ++it) {
      names.insert(std::regex_replace((*it)[2].str(), std::regex(R"(\\-)"), "-"));
    }
    std::smatch m;
    if (values != nullptr && std::regex_match(line, m, value)) values->insert(m[1].str());
  }
  return names;
}

// What is in `a` and not in `b`, for a message.
std::string Missing(const Names& a, const Names& b) {
  std::string text;
  for (const std::string& name : a) {
    if (!b.contains(name)) text += " " + name;
  }
  return text;
}

}  // namespace

TEST(ManPage, ParampollCliListsEveryOptionOfTheTable) {
  const std::string page = ManPage("parampoll-cli.1");
  ASSERT_FALSE(page.empty()) << "no page in " << PARAMPOLL_MAN_DIR;
  Names values;
  const Names tags = OptionTags(page, &values);

  Names table;
  Names choices;
  for (const CliOption& option : CliOptionTable()) {
    table.insert(std::string(option.strName));
    if (!option.strShortName.empty()) table.insert(std::string(option.strShortName));
    for (const CliChoice& c : option.choices) choices.insert(std::string(c.strValue));
  }
  EXPECT_EQ(Missing(table, tags), "") << "options of the table without an entry in the page";
  EXPECT_EQ(Missing(tags, table), "") << "entries of the page the program does not take";
  EXPECT_EQ(Missing(choices, values), "") << "values of an option without their entry";
}

TEST(ManPage, ParampollSimListsEveryOptionOfItsHelp) {
  const std::string page = ManPage("parampoll-sim.1");
  ASSERT_FALSE(page.empty()) << "no page in " << PARAMPOLL_MAN_DIR;
  Names tags = OptionTags(page);

  TempDir dir;
  ChildSetup setup;
  setup.out_file = dir.File("help");
  const pid_t pid = StartChild({PARAMPOLL_SIM_PATH, "--help"}, setup);
  ASSERT_GT(pid, 0);
  const int status = EndChild(pid, "parampoll-sim --help", std::chrono::seconds(10));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The help's option lines: "  --link PATH   ...". Its short forms are not listed there, so
  // only the long names are compared.
  const std::regex entry(R"(^  (--[a-z][a-z0-9-]*))");
  Names help;
  std::istringstream in(ReadFileBytes(dir.File("help")));
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, entry)) help.insert(m[1].str());
  }
  ASSERT_FALSE(help.empty()) << "no option in parampoll-sim --help";
  std::erase_if(tags, [](const std::string& name) { return !name.starts_with("--"); });
  EXPECT_EQ(Missing(help, tags), "") << "options of --help without an entry in the page";
  EXPECT_EQ(Missing(tags, help), "") << "entries of the page --help does not list";
}
