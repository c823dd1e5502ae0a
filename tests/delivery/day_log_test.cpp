// The plan run's dated CSV log on real files: a file a day with its header once, rows kept
// while a file refuses them and written once when it takes them, the rescue at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "day_log.h"
#include "temp_dir.h"

namespace {

// The three columns give the header "time,point,value", and each expected row below follows that
// same order.
constexpr unsigned kColumns = COLUMN_TIME | COLUMN_POINT | COLUMN_VALUE;

// Builds a record in month 12 of a fixed year, on the given day and hour, with an offset of 3 *
// 3600 = 10800 s, so that IsoTime prints +03:00. It sets only time, point and value, the fields
// the three logged columns read.
PollRecord Row(int day, int hour, const std::string& point, const std::string& value) {
  PollRecord r;
  r.time = {2026, 12, day, hour, 0, 0, 0, 3 * 3600};
  r.strPoint = point;
  r.strValue = value;
  return r;
}

// Each test gets its own fresh TempDir. file_ and cause_ receive the file name and the cause that
// a failed Flush reports.
class DayLogTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_, cause_;
};

// The file a row goes to is chosen from the row's own local day, not from when the row was added.
// The day-18 row added between two day-17 rows lands in the day-18 file, and the two day-17 rows
// keep their relative order.
TEST_F(DayLogTest, RowsGoToTheFileOfTheirDayUnderOneHeader) {
  CDayCsvLog log(dir_.path(), kColumns);
  log.Add(Row(17, 23, "flow", "1"));
  log.Add(Row(18, 0, "flow", "2"));
  log.Add(Row(17, 23, "temp", "3"));
  ASSERT_TRUE(log.Flush(file_, cause_)) << cause_;
  // A Flush that succeeds leaves nothing waiting.
  EXPECT_EQ(log.WaitingRows(), 0u);
  // This second Flush appends to the day-18 file that now exists, so that file shows the header
  // once even though it was written twice.
  log.Add(Row(18, 1, "temp", "4"));
  ASSERT_TRUE(log.Flush(file_, cause_)) << cause_;

  EXPECT_EQ(ReadFileBytes(dir_.File("parampoll-2026-12-17.csv")),
            "time,point,value\r\n"
            "2026-12-17T23:00:00.000+03:00,flow,1\r\n"
            "2026-12-17T23:00:00.000+03:00,temp,3\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File("parampoll-2026-12-18.csv")),
            "time,point,value\r\n"
            "2026-12-18T00:00:00.000+03:00,flow,2\r\n"
            "2026-12-18T01:00:00.000+03:00,temp,4\r\n");
}

// The day's file already holds a header and a row from an earlier run. Adding to it must keep that
// content and write no header of its own.
TEST_F(DayLogTest, ARunAddingToTheDaysFileWritesNoSecondHeader) {
  const std::string day = dir_.File("parampoll-2026-12-17.csv");
  WriteFileBytes(day, "time,point,value\r\n2026-12-17T01:00:00.000+03:00,flow,0\r\n");
  CDayCsvLog log(dir_.path(), kColumns);
  log.Add(Row(17, 2, "flow", "1"));
  ASSERT_TRUE(log.Flush(file_, cause_)) << cause_;
  EXPECT_EQ(ReadFileBytes(day),
            "time,point,value\r\n"
            "2026-12-17T01:00:00.000+03:00,flow,0\r\n"
            "2026-12-17T02:00:00.000+03:00,flow,1\r\n");
}

TEST_F(DayLogTest, RowsAFileRefusesWaitAndAreWrittenOnceWhenItTakesThem) {
  const std::string day = dir_.File("parampoll-2026-12-17.csv");
  // A directory sitting at the file's path makes every attempt to open it for writing fail until
  // the directory is removed.
  ASSERT_EQ(::mkdir(day.c_str(), 0700), 0);  // the day's file cannot be written
  CDayCsvLog log(dir_.path(), kColumns);
  log.Add(Row(17, 1, "flow", "1"));
  // The day-18 row still reaches its own file in the same Flush, even though the day-17 file
  // refuses its row.
  log.Add(Row(18, 1, "flow", "2"));  // another day's file is not held up by it
  EXPECT_FALSE(log.Flush(file_, cause_));
  // A refusal names the refused file and a non-empty cause. Only the refused day's single row
  // stays waiting.
  EXPECT_EQ(file_, day);
  EXPECT_FALSE(cause_.empty());
  EXPECT_EQ(log.WaitingRows(), 1u);
  EXPECT_NE(ReadFileBytes(dir_.File("parampoll-2026-12-18.csv")).find(",flow,2\r\n"),
            std::string::npos);

  // A new row for the day that is still refused joins its queue behind the earlier row rather than
  // being written ahead of it.
  log.Add(Row(17, 2, "flow", "3"));
  EXPECT_FALSE(log.Flush(file_, cause_));
  EXPECT_EQ(log.WaitingRows(), 2u);
  // Once the directory is gone the file can be created. The two waiting rows are written in the
  // order they were added, each exactly once, under a header, because the file is new.
  ASSERT_EQ(::rmdir(day.c_str()), 0);
  ASSERT_TRUE(log.Flush(file_, cause_)) << cause_;
  EXPECT_EQ(ReadFileBytes(day),
            "time,point,value\r\n"
            "2026-12-17T01:00:00.000+03:00,flow,1\r\n"
            "2026-12-17T02:00:00.000+03:00,flow,3\r\n");
}

// Finish is the last chance for rows still waiting. They go to a rescue file beside their own
// file, or are counted as lost when even that cannot be written.
TEST_F(DayLogTest, AtTheEndRefusedRowsGoBesideTheirFileOrAreCountedLost) {
  const std::string day = dir_.File("parampoll-2026-12-17.csv");
  ASSERT_EQ(::mkdir(day.c_str(), 0700), 0);
  {
    CDayCsvLog log(dir_.path(), kColumns);
    log.Add(Row(17, 1, "flow", "1"));
    // nRows counts the one waiting row and nLost is zero, because the rescue file took it. The
    // rescue file holds the same header and row as the day file would have.
    const CDayCsvLog::FinalWrite end = log.Finish();
    EXPECT_EQ(end.nRows, 1u);
    EXPECT_EQ(end.nLost, 0u);
    ASSERT_EQ(end.rescued.size(), 1u);
    EXPECT_EQ(ReadFileBytes(end.rescued[0]),
              "time,point,value\r\n2026-12-17T01:00:00.000+03:00,flow,1\r\n");
  }
  {
    // Inside a folder that does not exist neither the day file nor a rescue file can be created.
    // Both rows are therefore counted lost, nothing is rescued, and a cause is reported.
    CDayCsvLog log(dir_.File("no-such-folder"), kColumns);
    log.Add(Row(17, 1, "flow", "1"));
    log.Add(Row(17, 2, "flow", "2"));
    const CDayCsvLog::FinalWrite end = log.Finish();
    EXPECT_EQ(end.nLost, 2u);
    EXPECT_TRUE(end.rescued.empty());
    EXPECT_FALSE(end.strCause.empty());
  }
}

}  // namespace
